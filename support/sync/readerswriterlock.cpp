#include "support/sync/readerswriterlock.h"

#include <cstring>

namespace koivi {
ReadersWriterLock::Mutex::Mutex(nQVAPAL000::tStatus& status) noexcept {
    std::memset(static_cast<void*>(&block), 0, sizeof block);
    if (!status.isError()) {
        nQVAPAL000::tMutex::initialise(block, status);
    }
}

ReadersWriterLock::Mutex::~Mutex() {
    nQVAPAL000::tMutex::finalise(block);
}

ReadersWriterLock::ReadersWriterLock(nQVAPAL000::tStatus& status) noexcept
    : mutex_(status), semaphore_(1, status) {}

ReadersWriterLock::~ReadersWriterLock() = default;

void ReadersWriterLock::beginRead() noexcept {
    nQVAPAL000::tMutex::lock(&mutex_.block);
    if (++readers_ == 1) {
        // Later readers queue on the mutex until the first one holds the semaphore.
        semaphore_.wait();
    }
    nQVAPAL000::tMutex::unlock(&mutex_.block);
}

void ReadersWriterLock::endRead() noexcept {
    nQVAPAL000::tMutex::lock(&mutex_.block);
    if (--readers_ == 0) {
        semaphore_.post();
    }
    nQVAPAL000::tMutex::unlock(&mutex_.block);
}

void ReadersWriterLock::beginWrite() noexcept {
    semaphore_.wait();
}

void ReadersWriterLock::endWrite() noexcept {
    semaphore_.post();
}

}  // namespace koivi
