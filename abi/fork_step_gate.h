// The steps calls make on the state of a library's sessions, and forks: a fork waits for the steps
// under way and keeps new ones out until it is done, so that a child finds every session's state
// whole and no session's mutex held, whatever the parent's other threads were doing, without
// touching any session. (A fork that locked every session's mutex would write to each session's
// memory after the fork too, in the parent and in the child, where every such write copies a page:
// its cost would grow with the sessions open.) What a session keeps for threads (a condition and
// its waiting threads, the levels of a lock) it makes fresh in the child on its first use there,
// by the fork generation it was last made in.
//
// A step is short and waits for nothing that a fork waits for: no session's lock (a wait on a
// condition leaves the step while it waits, ForkStepGate::Mutex with std::condition_variable_any),
// no other step of the same gate (steps do not nest, and a thread waits for another's section of
// a ForkStepGate::Mutex outside a step), nothing of a library whose fork handler runs before this
// gate's prepare. Readers of different threads write no cache line in common:
// each thread counts its steps in a slot of its own. Every library that serves calls keeps this
// rule alike, the stand-ins too, which is why it lives here.
//
// The forking thread itself is never kept out nor waited for: a fork made by a signal handler
// that interrupted one of its steps does not wait for that step (it cannot end before the handler
// returns), a thread that waits at the closed gate takes no signal until it leaves the wait, and
// the program's own fork handlers, which run between this gate's and the others in whatever order
// they were put in place, make their steps while the gate is closed to every other thread. What
// the forking thread does there is alone: the others' steps are done or not begun.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "abi/cancellation.h"
#include "abi/signals_blocked.h"

namespace qvapal {

// One gate per `Tag` (a type of the library's own, with internal linkage or hidden). The owner's
// fork handlers call prepareFork, parentAfterFork and childAfterFork, in the order in which its
// other fork work nests with the steps.
template <typename Tag>
class ForkStepGate {
  public:
    // Begins a step of the calling thread; waits while a fork is under way.
    // requires: the thread is in no step of this gate.
    static void enter() noexcept {
        const uintptr_t own = ownWord();
        Slot& slot = slotOf(own);
        // Marked before it is counted, and unmarked after: a fork by a signal handler of this
        // thread never waits for a count of its own.
        setOwnWord(own | kInStep);
        for (;;) {
            // Counted before the gate is looked at, and the fork closes the gate before it looks
            // at the counts: one of the two sees the other.
            slot.steps.fetch_add(1, std::memory_order_seq_cst);
            if (!closed_.load(std::memory_order_seq_cst) ||
                forker_.load(std::memory_order_relaxed) == pthread_self()) {
                return;
            }
            slot.steps.fetch_sub(1, std::memory_order_release);
            // Unmarked while it waits, so that the signal held off meanwhile lands where the thread
            // is in no step: its handler's fork then waits for every other step of the slot (which
            // a thread beyond the slots' number shares), and its handler's own steps leave the mark
            // as they found it.
            setOwnWord(own);
            waitWhileClosed();
            setOwnWord(own | kInStep);
        }
    }
    // Ends the step the calling thread began.
    static void leave() noexcept {
        const uintptr_t own = ownWord();
        slotOf(own).steps.fetch_sub(1, std::memory_order_release);
        setOwnWord(own & ~kInStep);
    }

    // How many forks made this process from the one that first used the gate: an object records
    // it when it makes what it keeps for threads, and makes that anew where it differs.
    static uint64_t generation() noexcept { return generation_.load(std::memory_order_acquire); }

    // A mutex whose every section is a step (std::lock_guard, std::unique_lock, and
    // std::condition_variable_any, whose wait leaves the step while it waits).
    class Mutex {
      public:
        Mutex() = default;
        Mutex(const Mutex&) = delete;
        Mutex& operator=(const Mutex&) = delete;
        // A thread that finds the mutex held waits for it outside a step: the holder may be a
        // thread whose signal handler interrupted its section to fork, and that fork waits for
        // every step but its own thread's, while the holder goes on only once the handler returns.
        void lock() noexcept {
            for (unsigned tries = 0;; ++tries) {
                enter();
                if (mutex_.try_lock()) {
                    return;
                }
                leave();
                // Nor is the wait a place for a thread's cancellation to act: lock cannot unwind.
                const CancellationDeferred deferred;
                pause(tries);
            }
        }
        void unlock() noexcept {
            mutex_.unlock();
            leave();
        }

      private:
        std::mutex mutex_;
    };

    // In the parent, before the fork: one fork at a time waits until no step of another thread
    // is under way. What it does is safe in a signal handler that interrupted a step of this
    // gate (thread keys, atomics, and mutexes no step holds).
    static void prepareFork() noexcept {
        const CancellationDeferred deferred;
        forkMutex_.lock();
        closed_.store(true, std::memory_order_seq_cst);
        const uintptr_t own = ownWordIfAny();
        const Slot* const ownSlot = own != 0 ? &slotOf(own) : nullptr;
        for (Slot& slot : slots_) {
            // Its own step, which it interrupted, counts once at most in its slot (or not yet).
            const long allowed = &slot == ownSlot && (own & kInStep) != 0 ? 1 : 0;
            for (unsigned tries = 0; slot.steps.load(std::memory_order_seq_cst) > allowed; ++tries) {
                pause(tries);
            }
        }
        forker_.store(pthread_self(), std::memory_order_relaxed);
        // Threads that found the gate closed wait for this mutex from now on, and none is on
        // the condition's way in while the process forks.
        waitMutex_.lock();
    }
    static void parentAfterFork() noexcept {
        forker_.store(pthread_t{}, std::memory_order_relaxed);
        closed_.store(false, std::memory_order_seq_cst);
        waitMutex_.unlock();
        opened_.notify_all();
        forkMutex_.unlock();
    }
    // In the child, its only thread. A thread of the parent may have counted itself in a slot
    // for an instant (it found the gate closed): the counts start again from none, but for the
    // step of the forking thread that a signal handler's fork interrupted.
    static void childAfterFork() noexcept {
        for (Slot& slot : slots_) {
            slot.steps.store(0, std::memory_order_relaxed);
        }
        const uintptr_t own = ownWordIfAny();
        if ((own & kInStep) != 0) {
            slotOf(own).steps.store(1, std::memory_order_relaxed);
        }
        forker_.store(pthread_t{}, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_acq_rel);
        closed_.store(false, std::memory_order_seq_cst);
        waitMutex_.unlock();
        // The threads that waited on it are not in the child.
        new (&opened_) std::condition_variable;
        forkMutex_.unlock();
    }

  private:
    // The wait holds waitMutex_ at instants a signal could land on, and a fork in a handler that
    // ran there would wait in its prepare for that mutex, held by its own thread (or, behind the
    // fork of another thread, hold it from that fork's prepare). So the thread takes no
    // asynchronous signal until it has let go of the mutex: a handler's fork would wait for the
    // fork under way all the same, whose end is what opens the gate. A signal that came meanwhile
    // lands once the thread has let go, before it marks and counts itself in again, where no fork
    // waits for it: not inside the step, which the fork of another thread would wait for while the
    // handler's fork waits for that one.
    static void waitWhileClosed() noexcept {
        // Nor is the wait a place for a thread's cancellation to act: a step cannot unwind.
        const CancellationDeferred deferred;
        const AsyncSignalsBlocked blocked;
        std::unique_lock<std::mutex> wait(waitMutex_);
        while (closed_.load(std::memory_order_acquire)) {
            opened_.wait(wait);
        }
    }

    static constexpr unsigned kSlots = 64;
    // Two cache lines each: neighbouring lines move between cores together.
    struct alignas(128) Slot {
        std::atomic<long> steps{0};
    };

    // The fork waits for a step that another thread may be descheduled in: it yields, then
    // sleeps a little, rather than spin on a loaded machine.
    static void pause(unsigned tries) noexcept {
        if (tries < 64) {
            (void)sched_yield();
        } else {
            const timespec little{0, 20000};
            (void)nanosleep(&little, nullptr);
        }
    }

    // Where each thread keeps its slot number plus one, and kInStep while it is inside a step: a
    // thread key, not a thread-local variable (the thread sanitizer does not follow those of a
    // library loaded at run time). Never deleted. Without a key, a thread's slot follows from its
    // thread id, and a fork by a signal handler that interrupted one of its steps waits for ever.
    static constexpr uintptr_t kInStep = uintptr_t{1} << 16;
    struct Key {
        pthread_key_t key{};
        bool made = pthread_key_create(&key, nullptr) == 0;
    };
    static Key& key() noexcept {
        static Key* const made = published(new Key);
        return *made;
    }
    static Key* published(Key* made) noexcept {
        madeKey_.store(made, std::memory_order_release);
        return made;
    }
    static uintptr_t hashedWord() noexcept {
        const auto self = static_cast<uint64_t>(pthread_self());
        return static_cast<uintptr_t>((self * 0x9E3779B97F4A7C15ull) >> 58) + 1;
    }
    // The calling thread's word, with a slot given at its first step.
    static uintptr_t ownWord() noexcept {
        const Key& k = key();
        if (!k.made) {
            return hashedWord();
        }
        auto own = reinterpret_cast<uintptr_t>(pthread_getspecific(k.key));
        if (own == 0) {
            own = nextSlot_.fetch_add(1, std::memory_order_relaxed) % kSlots + 1;
            // Only a thread's first store under a key can fail, for want of memory: it waits for
            // it, so that the thread never changes slot.
            while (pthread_setspecific(k.key, reinterpret_cast<void*>(own)) != 0) {
                (void)sched_yield();
            }
        }
        return own;
    }
    // The same, 0 for a thread that never made a step (or without a key): gives no slot.
    // It never makes the key: a fork's prepare may run in a signal handler, where an allocation
    // may meet the allocator's lock held by the interrupted code; without a key no thread made a
    // step yet.
    static uintptr_t ownWordIfAny() noexcept {
        const Key* const k = madeKey_.load(std::memory_order_acquire);
        return k != nullptr && k->made ? reinterpret_cast<uintptr_t>(pthread_getspecific(k->key)) : 0;
    }
    // Requires: the thread's word is stored already (ownWord), so that this store cannot fail.
    static void setOwnWord(uintptr_t own) noexcept {
        const Key& k = key();
        if (k.made) {
            (void)pthread_setspecific(k.key, reinterpret_cast<void*>(own));
        }
    }
    static Slot& slotOf(uintptr_t own) noexcept { return slots_[(own & (kInStep - 1)) - 1]; }
    static_assert(kSlots == 64, "the hashed slot takes the hash's top six bits");

    static inline Slot slots_[kSlots];
    static inline std::atomic<Key*> madeKey_{nullptr};
    static inline std::atomic<unsigned> nextSlot_{0};
    static inline std::atomic<bool> closed_{false};
    // The thread that closed the gate for its fork, until the fork is done (none: zero).
    static inline std::atomic<pthread_t> forker_{};
    static inline std::atomic<uint64_t> generation_{0};
    static inline std::mutex forkMutex_;
    static inline std::mutex waitMutex_;
    static inline std::condition_variable opened_;
};

}  // namespace qvapal
