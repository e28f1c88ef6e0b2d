// The mutex of the reference counts of the COM-style objects.
#pragma once

#include <pthread.h>

#include <cstdint>

// A plain, non-recursive mutex that records its holder. Finding it held right after
// locking means that the same thread locked it twice: a programming error that stops the
// process.
class CQVMutex {
  public:
    CQVMutex();
    ~CQVMutex();
    CQVMutex(const CQVMutex&) = delete;
    CQVMutex& operator=(const CQVMutex&) = delete;

    // requires: not held by this thread (a second lock stops the process).
    void lock();
    // requires: held by this thread.
    void unlock();

    // Free again, in a child made by fork whatever the parent's threads held (fork_handled.h).
    // requires: the only thread of a child made by fork.
    void remakeInChild() noexcept;

  private:
    struct Block {
        int32_t held;
        pthread_t holder;
        pthread_mutex_t mutex;
    };
    Block* block_;
};
