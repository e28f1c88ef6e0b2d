// The lock of one engine session. It nests for the thread that holds it. It is fair in the end
// rather than at every turn: a thread that runs may take the lock while it is free, even with
// threads waiting, so that calls in a loop on one session keep their pace instead of paying a
// wake-up per call; threads that wait are served among themselves in the order in which they
// came, and the first of them, once it has waited kHandOff at the head of the line, is handed
// the lock by the next unlock, so that no thread waits for ever. An unlock wakes one waiting
// thread at most.
//
// The holder is known by a number no other thread of the process ever has (a thread id is
// reused once its thread has ended), and a thread that ends while it holds locks gives them
// back: a lock is never handed on to a thread that starts later. A thread cancelled while it
// waits leaves the line (the wait is a cancellation point). In a child process made by fork
// the lock keeps only the levels of the thread that forked; the child drops the places of
// the threads it does not have, at the lock's first use there (the fork touches no lock).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "abi/fork_step_gate.h"
#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"

namespace ivistandin {

// The engine's steps on its sessions' data against forks; its generation also tells each
// session lock when it is first used in a child.
struct EngineForkTag;
using EngineSteps = qvapal::ForkStepGate<EngineForkTag>;

class SessionLock {
  public:
    using Clock = std::chrono::steady_clock;
    // How long the first waiting thread lets running threads take the lock before it, unless a
    // test set another time (setHandOff).
    static constexpr Clock::duration kHandOff = std::chrono::milliseconds(1);
    // What lockUntil answers when the deadline came first.
    static constexpr ViStatus kTimedOut = IVISTANDIN_LOCK_TIMED_OUT;

    explicit SessionLock(ViSession session);
    ~SessionLock();
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    // The lock of session `session` when the calling thread holds it, else null. A session
    // stays open while a thread holds its lock (disposing of it waits for its turn), so the
    // holder reaches it without looking the session up.
    static SessionLock* heldByCaller(ViSession session);

    // Takes one level for the calling thread; waits while another thread holds the lock.
    // IVI_ERROR_INVALID_SESSION_HANDLE when the session was disposed of first.
    ViStatus lock();
    // The same, waiting no later than `deadline`: kTimedOut when it has not got the lock by
    // then (the thread then holds no level it did not hold before).
    ViStatus lockUntil(Clock::time_point deadline);
    // Gives one level of the calling thread back; IVI_ERROR_SESSION_NOT_LOCKED when the
    // thread holds none.
    ViStatus unlock();
    // Ends the lock for good once the calling thread has it (at once when it holds the lock):
    // threads waiting for it then fail. False when it had ended already.
    bool dispose();

    // The calling thread's levels, whether any thread holds the lock, and how many threads
    // wait for it.
    int depthOfCaller();
    bool held();
    int waiters();

    // Around a fork, from the engine's fork handler (engine_state.h). The child notes the forking
    // thread, whose levels alone each lock keeps, from its first use there.
    static void prepareFork() noexcept;
    static void parentAfterFork() noexcept;
    static void childAfterFork() noexcept;

    // For tests: the hand-off time of every lock from now on (negative: kHandOff again).
    static void setHandOff(Clock::duration handOff) noexcept;

  private:
    friend class LockHolder;
    struct Waiter;
    class Place;

    // Drops every level of `holder` (its thread ends).
    void abandon(uint64_t holder) noexcept;

    // Requires: `guard` holds mutex_. The calling thread holds a level on success; `first`
    // tells whether it held none before. Untimed when `deadline` is null.
    ViStatus acquire(uint64_t holder, std::unique_lock<std::mutex>& guard, const Clock::time_point* deadline,
                     bool& first);
    ViStatus lockFor(const Clock::time_point* deadline);
    // Requires: mutex_ held, depth_ just fell to 0. Hands the lock to the first waiting thread
    // when it has waited long enough, else leaves it free and wakes that thread.
    void release() noexcept;
    // Requires: mutex_ held. Takes `w` out of the line; the next first waiting thread starts
    // its wait at the head from now, and is woken when the lock is free.
    void leave(Waiter& w) noexcept;
    // Requires: mutex_ held. Wakes the first waiting thread unless it was woken already.
    void wakeFirst() noexcept;
    // Whether the first waiting thread has waited at the head of the line for the hand-off time.
    // Requires: mutex_ held, a thread waiting.
    bool handOffDue() const noexcept;
    // Requires: mutex_ not held by this thread; called before it is taken. In a process made by
    // fork since the lock was last used, makes the mutex anew (a thread of the parent may have
    // held it at the fork), keeps the levels of the thread that forked only and forgets every
    // waiting thread.
    void freshen() noexcept;

    const ViSession session_;
    std::mutex mutex_;
    // The fork generation of the process the mutex and the state below were last made in.
    std::atomic<uint64_t> generation_{EngineSteps::generation()};
    // Holder number (0 while free) and its levels.
    uint64_t owner_ = 0;
    int depth_ = 0;
    // The waiting threads in the order they came; each waits on its own condition.
    Waiter* first_ = nullptr;
    Waiter* last_ = nullptr;
    int waiting_ = 0;
    bool disposed_ = false;
};

}  // namespace ivistandin
