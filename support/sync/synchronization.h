// Recursive priority-inheritance mutexes and counting semaphores of the platform layer.
// Every synchronisation primitive of the product lives in this folder (support/sync/);
// each header states what a caller must ensure ("requires:").
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>

#include "support/qvapal/tstatus.h"

namespace QV_LIBRARY_NAMESPACE::nQVAPAL000 {

// A recursive mutex with priority inheritance. Holders keep a pointer to the heap block
// (null when creation failed); process-wide mutexes may keep the block in place and
// use initialise/finalise instead.
struct tMutex {
    pthread_mutex_t mutex;
    bool initialised;

    // Null and nothing allocated when the status already holds an error or the mutex
    // cannot be made (-52003). Running out of memory throws std::bad_alloc.
    static tMutex* create(tMutex*& handle, tStatus& status);
    // Null does nothing.
    static void destroy(tMutex* handle) noexcept;
    // The system call's result; nothing is recorded. The same thread may lock again; each
    // lock needs its own unlock.
    // requires: a handle that create or initialise made.
    static int lock(tMutex* handle) noexcept;
    // requires: held by this thread.
    static int unlock(tMutex* handle) noexcept;

    // Makes the mutex of a zeroed block in place; -52003 when it cannot be made.
    static void initialise(tMutex& block, tStatus& status) noexcept;
    // Destroys the mutex of a block when it was made.
    // requires: held by no thread (also for destroy).
    static void finalise(tMutex& block) noexcept;

    // Makes a mutex that was made free again, in a child made by fork whatever the parent's
    // threads held (a priority-inheritance mutex names its owner, which the child does not
    // have); see support/sync/fork_handled.h.
    // requires: the only thread of a child made by fork.
    void remakeInChild() noexcept;
};

// An unnamed, process-private counting semaphore.
class tSemaphore {
  public:
    // Created whatever the caller's status holds; a failure is merged into it.
    tSemaphore(int32_t initialCount, tStatus& status) noexcept;
    ~tSemaphore();
    tSemaphore(const tSemaphore&) = delete;
    tSemaphore& operator=(const tSemaphore&) = delete;

    bool exists() const noexcept { return handle_ != nullptr; }
    // Blocks until the count is positive, then decrements it. An interrupted wait goes
    // on waiting; any other failure returns without a report. Any thread may post what
    // another waited for: a semaphore has no owner.
    // requires: exists().
    void wait() noexcept;
    // The system call's result.
    // requires: exists().
    int post() noexcept;

  private:
    sem_t storage_;
    sem_t* handle_ = nullptr;
};

}  // namespace QV_LIBRARY_NAMESPACE::nQVAPAL000
