/*
 * Wraps a tMutex whose creation error is stored at construction and thrown by lock().
 */
#include "support/sync/singletonmutex.h"

#include <cstring>

namespace qvapal {

SingletonMutex::SingletonMutex() noexcept {
    std::memset(static_cast<void*>(&mutex_), 0, sizeof mutex_);
    if (!creationStatus_.isError()) {
        nQVAPAL000::tMutex::initialise(mutex_, creationStatus_);
    }
}

SingletonMutex::~SingletonMutex() {
    nQVAPAL000::tMutex::finalise(mutex_);
}

void SingletonMutex::lock() {
    // Thrown before the mutex is taken, so a failed call leaves nothing to unlock.
    creationStatus_.throwIfError();
    nQVAPAL000::tMutex::lock(&mutex_);
}

void SingletonMutex::unlock() noexcept {
    nQVAPAL000::tMutex::unlock(&mutex_);
}

}  // namespace qvapal
