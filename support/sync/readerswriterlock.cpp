#include "support/sync/readerswriterlock.h"

#include <cerrno>
#include <cstdint>

namespace koivi {

ReadersWriterLock::ReadersWriterLock(nQVAPAL000::tStatus& status) noexcept {
    if (status.isError()) {
        return;
    }
    pthread_rwlockattr_t attributes;
    if (pthread_rwlockattr_init(&attributes) != 0) {
        nQVAPAL000::raise(status, qvapalerr_softwareFaultAPALInternalUseOnly, nQVAPAL000::site::kMutexCreate);
        return;
    }
    // Nested reader sections rely on readers going first.
    bool made = pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_READER_NP) == 0;
    while (made && made_ < kSlots) {
        made = pthread_rwlock_init(&slots_[made_].lock, &attributes) == 0;
        made_ += made ? 1 : 0;
    }
    pthread_rwlockattr_destroy(&attributes);
    if (!made) {
        nQVAPAL000::raise(status, qvapalerr_softwareFaultAPALInternalUseOnly, nQVAPAL000::site::kMutexCreate);
    }
}

ReadersWriterLock::~ReadersWriterLock() {
    for (unsigned i = 0; i < made_; ++i) {
        pthread_rwlock_destroy(&slots_[i].lock);
    }
}

ReadersWriterLock::Slot& ReadersWriterLock::ownSlot() noexcept {
    // Thread descriptors lie far apart; a multiplicative hash spreads their high bits over
    // the slots. Two threads on one slot only share it, which is still correct.
    const auto self = static_cast<uint64_t>(pthread_self());
    return slots_[(self * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
}

void ReadersWriterLock::beginRead() noexcept {
    // Only running out of reader places fails; it waits as a writer would make it wait.
    while (pthread_rwlock_rdlock(&ownSlot().lock) == EAGAIN) {
    }
}

void ReadersWriterLock::endRead() noexcept {
    pthread_rwlock_unlock(&ownSlot().lock);
}

void ReadersWriterLock::beginWrite() noexcept {
    // Always in slot order, so that two writers never hold parts of the row each.
    for (Slot& slot : slots_) {
        pthread_rwlock_wrlock(&slot.lock);
    }
}

void ReadersWriterLock::endWrite() noexcept {
    for (Slot& slot : slots_) {
        pthread_rwlock_unlock(&slot.lock);
    }
}

}  // namespace koivi
