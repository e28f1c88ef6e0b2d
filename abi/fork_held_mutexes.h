// Process-wide mutexes of a library that a child made by fork must find free and whose state it
// must not find half-changed: the parent's fork takes each of them (so that no section is under
// way when it forks) and gives them back after, and the child finds them free. Only for mutexes
// of short sections that wait for nothing but each other (no session's lock, no condition, no
// lock of another library), so that the fork never waits for a thread that waits for the forking
// thread. A section that nests two of them takes them in the order in which they were listed.
// Every library that serves calls keeps this rule alike, the stand-ins too, which is why it lives
// here.
//
// The forking thread's own sections go through while the fork holds the mutexes: a library that put
// its own fork handlers in place after the program's (loaded by dlopen without the driver in the
// process, abi/fork_host.h) runs its prepare before the program's and its parent and child handlers
// after them, and the program's handlers may call the driver there, which may reach this library.
// What the forking thread does there is alone: the other threads' sections are done or not begun.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <mutex>

#include "abi/fork_host.h"

namespace qvapal {

// What a library's fork does beside its listed mutexes: nothing.
struct NoOtherForkWork {
    static void prepareFork() noexcept {}
    static void parentAfterFork() noexcept {}
    static void childAfterFork() noexcept {}
};

// One list per `Tag`; a library names a tag type of its own (with internal linkage, or hidden),
// so that its list and handlers are its own. `Outer` is the library's other fork work, which
// nests around the listed mutexes: its prepare runs before they are taken (it may wait for
// sections that take them), its parent and child handlers after they are given back. One
// registration serves both, so that their order never depends on which was put in place first.
template <typename Tag, typename Outer = NoOtherForkWork>
class ForkHeldMutexes {
  public:
    // A mutex for the list (std::lock_guard, std::unique_lock; no condition waits on it).
    class Mutex {
      public:
        Mutex() = default;
        Mutex(const Mutex&) = delete;
        Mutex& operator=(const Mutex&) = delete;
        void lock() noexcept {
            if (!heldForThisThread()) {
                mutex_.lock();
            }
        }
        void unlock() noexcept {
            if (!heldForThisThread()) {
                mutex_.unlock();
            }
        }

      private:
        friend class ForkHeldMutexes;
        std::mutex mutex_;
    };

    // Puts the fork handlers in place, once: with the driver's when the driver is in the process,
    // else with the C library (abi/fork_host.h). A library does so while it loads (the first
    // addition does too), so that they run around those a program put in place later, whatever
    // the program's handlers call.
    static bool handle() noexcept {
        static const bool handled = putForkWorkInPlace(&prepare, &parent, &child);
        return handled;
    }

    // Adds `mutex`, which lives for the rest of the process, to the list; the first addition
    // puts the fork handlers in place, once the list has it: every fork through them then takes
    // the first mutex, so that no two forks' handlers overlap. Lists hold at most kCapacity
    // mutexes: a library lists its few at load (a further one is left out, and a fork finds it as
    // it happens to be).
    static void hold(Mutex& mutex) noexcept {
        const size_t n = count_.load(std::memory_order_relaxed);
        if (n < kCapacity) {
            mutexes_[n] = &mutex.mutex_;
            count_.store(n + 1, std::memory_order_release);
        }
        (void)handle();
    }

    static constexpr size_t kCapacity = 16;

  private:
    static void prepare() noexcept {
        Outer::prepareFork();
        const size_t n = count_.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; ++i) {
            mutexes_[i]->lock();
        }
        taken_.store(n, std::memory_order_relaxed);
        forker_.store(pthread_self(), std::memory_order_relaxed);
    }
    // Gives back what the prepare took: the list may have grown since (a fork while the library
    // loads), and a mutex added meanwhile is not the fork's to give back.
    static void unlockAll() noexcept {
        forker_.store(pthread_t{}, std::memory_order_relaxed);
        for (size_t i = taken_.load(std::memory_order_relaxed); i > 0; --i) {
            mutexes_[i - 1]->unlock();
        }
    }
    static void parent() noexcept {
        unlockAll();
        Outer::parentAfterFork();
    }
    // The fork's own hold is all the child has of them: a plain mutex is freed by any thread.
    static void child() noexcept {
        unlockAll();
        Outer::childAfterFork();
    }

    // Only the forking thread ever finds its own id here: it stored it, and clears it before it
    // gives the mutexes back.
    static bool heldForThisThread() noexcept {
        return pthread_equal(forker_.load(std::memory_order_relaxed), pthread_self()) != 0;
    }

    static inline std::mutex* mutexes_[kCapacity] = {};
    // The thread whose fork holds the mutexes, until it gives them back (none: zero).
    static inline std::atomic<pthread_t> forker_{};
    static inline std::atomic<size_t> count_{0};
    // How many of them the fork under way took (its prepare, which holds the first of them, wrote it).
    static inline std::atomic<size_t> taken_{0};
};

}  // namespace qvapal
