// The lock of one engine session. It nests for the thread that holds it; other threads take it
// in the order in which they asked, so a thread that calls on a session in a loop cannot keep
// a thread that waits between two of its calls out. The holder is known by a number no other
// thread of the process ever has (a thread id is reused once its thread has ended), and a
// thread that ends while it holds locks gives them back: a lock is never handed on to a thread
// that starts later.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ivi/iviengine.h"

namespace ivistandin {

class SessionLock {
  public:
    explicit SessionLock(ViSession session) noexcept : session_(session) {}
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    // The lock of session `session` when the calling thread holds it, else null. A session
    // stays open while a thread holds its lock (disposing of it waits for its turn), so the
    // holder reaches it without looking the session up.
    static SessionLock* heldByCaller(ViSession session);

    // Takes one level for the calling thread; waits for its turn while another thread holds
    // the lock. IVI_ERROR_INVALID_SESSION_HANDLE when the session was disposed of first.
    ViStatus lock();
    // Gives one level of the calling thread back; IVI_ERROR_SESSION_NOT_LOCKED when the
    // thread holds none.
    ViStatus unlock();
    // Ends the lock for good once it is the calling thread's turn (at once when it holds the
    // lock): threads waiting for it then fail. False when it had ended already.
    bool dispose();

    // The calling thread's levels, whether any thread holds the lock, and how many threads
    // wait for their turn.
    int depthOfCaller();
    bool held();
    int waiters();

  private:
    friend class LockHolder;
    // Drops every level of `holder` (its thread ends).
    void abandon(uint64_t holder) noexcept;

    // Requires: `guard` holds mutex_. The calling thread holds a level on success; `first`
    // tells whether it held none before.
    ViStatus acquire(uint64_t holder, std::unique_lock<std::mutex>& guard, bool& first);

    const ViSession session_;
    std::mutex mutex_;
    std::condition_variable released_;
    // Holder number (0 while free) and its levels.
    uint64_t owner_ = 0;
    int depth_ = 0;
    // Turns: a thread that asks takes the next number and waits until `serving_` is its own.
    uint64_t nextTicket_ = 0;
    uint64_t serving_ = 0;
    bool disposed_ = false;
};

}  // namespace ivistandin
