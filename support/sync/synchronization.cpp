/*
 * Wraps pthread mutexes and POSIX semaphores so that a failed creation lands in a tStatus, while
 * lock, unlock and post hand back the system call's result. A tMutex is made by initialise and
 * unmade by finalise, and create and destroy add only the heap block around them. The initialised
 * flag ties these steps together: it is set only once the mutex is made, so finalise and
 * remakeInChild leave an unmade block alone. In tSemaphore handle_ plays that part, staying null
 * unless sem_init succeeds.
 */
#include "support/sync/synchronization.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "support/sync/cancellation.h"

namespace QV_LIBRARY_NAMESPACE::nQVAPAL000 {

void tMutex::initialise(tMutex& block, tStatus& status) noexcept {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        raise(status, qvapalerr_softwareFaultAPALInternalUseOnly, site::kMutexCreate);
        return;
    }
    bool made = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0;
    // Without priority inheritance the mutex still works; a kernel that refuses the
    // protocol is no reason to fail.
    (void)pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    // A failed settype skips the making, yet the attributes are destroyed on both paths; a mutex
    // already made from them is unaffected.
    made = made && pthread_mutex_init(&block.mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    if (!made) {
        raise(status, qvapalerr_softwareFaultAPALInternalUseOnly, site::kMutexCreate);
        return;
    }
    block.initialised = true;
}

void tMutex::remakeInChild() noexcept {
    if (!initialised) {
        return;
    }
    // Destroying a mutex that a thread of the parent held would be undefined, so its bytes are
    // wiped instead. Clearing the flag first leaves the block marked as unmade if initialise
    // fails.
    std::memset(static_cast<void*>(&mutex), 0, sizeof mutex);
    initialised = false;
    tStatus made;
    initialise(*this, made);
}

void tMutex::finalise(tMutex& block) noexcept {
    if (block.initialised) {
        pthread_mutex_destroy(&block.mutex);
        block.initialised = false;
    }
}

tMutex* tMutex::create(tMutex*& handle, tStatus& status) {
    handle = nullptr;
    if (status.isError()) {
        return nullptr;
    }
    tMutex* block = new tMutex();
    std::memset(static_cast<void*>(block), 0, sizeof *block);
    initialise(*block, status);
    if (status.isError()) {
        // The flag is still false from the zeroing, so finalise does not touch the unmade mutex.
        finalise(*block);
        delete block;
        return nullptr;
    }
    handle = block;
    return block;
}

void tMutex::destroy(tMutex* handle) noexcept {
    if (handle == nullptr) {
        return;
    }
    finalise(*handle);
    delete handle;
}

int tMutex::lock(tMutex* handle) noexcept {
    return pthread_mutex_lock(&handle->mutex);
}

int tMutex::unlock(tMutex* handle) noexcept {
    return pthread_mutex_unlock(&handle->mutex);
}

tSemaphore::tSemaphore(int32_t initialCount, tStatus& status) noexcept {
    tStatus local;
    // A negative count becomes a huge unsigned one: -1 turns into 4294967295, above the system's
    // maximum, and ends in the EINVAL case.
    if (sem_init(&storage_, 0, static_cast<unsigned>(initialCount)) == 0) {
        handle_ = &storage_;
    } else {
        switch (errno) {
            case EINVAL:
                raise(local, qvapalerr_invalidParameter, site::kSemaphoreInvalid);
                break;
            case ENOSPC:
                raise(local, qvapalerr_osFault, site::kSemaphoreNoSpace);
                break;
            case ENOSYS:
                raise(local, qvapalerr_notSupported, site::kSemaphoreNotSupported);
                break;
            case EPERM:
                raise(local, qvapalerr_softwareFaultAPALInternalUseOnly, site::kSemaphorePermission);
                break;
            default:
                raise(local, qvapalerr_osFault, site::kSemaphoreOther);
                break;
        }
    }
    status.mergeFrom(local);
}

tSemaphore::~tSemaphore() {
    if (handle_ != nullptr) {
        sem_destroy(handle_);
        handle_ = nullptr;
    }
}

void tSemaphore::wait() noexcept {
    // The wait is a cancellation point, and no unwinding may leave this function.
    const qvapal::CancellationDeferred deferred;
    while (sem_wait(handle_) != 0 && errno == EINTR) {
    }
}

int tSemaphore::post() noexcept {
    return sem_post(handle_);
}

}  // namespace QV_LIBRARY_NAMESPACE::nQVAPAL000
