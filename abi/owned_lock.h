// A lock whose word is its holder: the fork's handlers see whether the forking thread holds it (a
// signal handler that forks may have interrupted that thread inside), and no instant lies between
// taking it and being known as its holder. For short sections that wait for no lookup: a waiter
// yields, then sleeps a little. Every library whose fork takes a lock that its own calls hold keeps
// it alike, the stand-ins too, which is why it lives here.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "abi/cancellation.h"

namespace qvapal {

class OwnedLock {
  public:
    void lock() noexcept {
        const uintptr_t self = callerId();
        for (unsigned tries = 0;; ++tries) {
            uintptr_t none = 0;
            if (owner_.compare_exchange_weak(none, self, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return;
            }
            pauseWaiting(tries);
        }
    }
    void unlock() noexcept { owner_.store(0, std::memory_order_release); }
    bool heldByCaller() const noexcept { return owner_.load(std::memory_order_relaxed) == callerId(); }
    // In a child of a fork, whose only thread is the one that forked: a holder the child does not
    // have lets go.
    void childAfterFork() noexcept {
        if (!heldByCaller()) {
            owner_.store(0, std::memory_order_relaxed);
        }
    }

    static uintptr_t callerId() noexcept { return static_cast<uintptr_t>(pthread_self()); }
    // Waits for another thread that runs: yields, then sleeps a little rather than spin on a
    // loaded machine. No place for a cancellation: the waits are in functions that cannot unwind.
    static void pauseWaiting(unsigned tries) noexcept {
        if (tries < 64) {
            (void)sched_yield();
        } else {
            const CancellationDeferred deferred;
            const timespec little{0, 20000};
            (void)nanosleep(&little, nullptr);
        }
    }

  private:
    std::atomic<uintptr_t> owner_{0};
};

}  // namespace qvapal
