/*
 * Implements a recursive lock as a pthread mutex kept on the heap beside its owner's thread
 * identifier and a nesting depth. Locking fills in both after the mutex is acquired, and unlocking
 * uses them to ignore calls from threads that do not hold it.
 */
#include "support/sync/cqvcs.h"

#include <new>

#include "support/wareloft/realtime.h"

namespace Wareloft {

CqvSyncObject::~CqvSyncObject() = default;

namespace {

void makeMutex(MutexHolder* holder) noexcept {
    holder->owner.store(pthread_t{}, std::memory_order_relaxed);
    holder->depth = 0;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    if (isRealtimeKernel()) {
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    }
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&holder->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

}  // namespace

MutexHolder* createMutex() {
    auto* holder = new MutexHolder;
    makeMutex(holder);
    return holder;
}

void remakeMutexInChild(MutexHolder* holder) noexcept {
    if (holder != nullptr) {
        // Initialises in place, so pointers to the holder stay valid; an owner and depth copied
        // from the parent are cleared too.
        makeMutex(holder);
    }
}

void destroyMutex(MutexHolder* holder) noexcept {
    if (holder != nullptr) {
        pthread_mutex_destroy(&holder->mutex);
        delete holder;
    }
}

CqvCS::CqvCS() : holder_(createMutex()) {}

CqvCS::~CqvCS() {
    destroyMutex(holder_);
}

bool CqvCS::lock(int32_t) noexcept {
    pthread_mutex_lock(&holder_->mutex);
    holder_->owner.store(pthread_self(), std::memory_order_relaxed);
    ++holder_->depth;
    return true;
}

void CqvCS::unlock() noexcept {
    // Only the owner can see its own identifier here; for any other thread the value
    // is someone else's or none, so the unlocked read decides correctly.
    if (!pthread_equal(holder_->owner.load(std::memory_order_relaxed), pthread_self())) {
        return;
    }
    if (holder_->depth > 0) {
        --holder_->depth;
    }
    // After two locks the depth goes 2, 1, 0, and only at 0 is the owner cleared. This precedes
    // the release, because a later store could wipe the next owner's identifier.
    if (holder_->depth == 0) {
        holder_->owner.store(pthread_t{}, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&holder_->mutex);
}

}  // namespace Wareloft
