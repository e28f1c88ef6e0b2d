// A plain, non-recursive mutex for the short sections that guard one object's state made
// on first use (a bound table, a framework handle, a cache slot). It is built at compile
// time, so a function-local one costs no guard, and it registers nothing at unload: a
// library that holds one can still be unloaded.
#pragma once

#include <mutex>
#include <new>

namespace qvapal {

class PlainMutex {
  public:
    constexpr PlainMutex() noexcept = default;
    PlainMutex(const PlainMutex&) = delete;
    PlainMutex& operator=(const PlainMutex&) = delete;

    // requires: not held by this thread (a second lock deadlocks).
    void lock() { mutex_.lock(); }
    // requires: held by this thread.
    void unlock() noexcept { mutex_.unlock(); }

    // Free again, in a child made by fork whatever the parent's threads held (fork_handled.h).
    // requires: the only thread of a child made by fork.
    void remakeInChild() noexcept { new (&mutex_) std::mutex(); }

  private:
    std::mutex mutex_;
};

// Holds a PlainMutex for the life of the scope.
// requires: the mutex outlives the lock.
using PlainLock = std::lock_guard<PlainMutex>;

}  // namespace qvapal
