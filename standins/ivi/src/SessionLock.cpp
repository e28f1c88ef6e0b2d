#include "SessionLock.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "thread_keyed.h"

namespace ivistandin {
namespace {

std::atomic<uint64_t> g_lastHolder{0};

}  // namespace

// The calling thread as a holder of session locks: its number, and the locks it holds, which
// it gives back when the thread ends. A lock stays alive while its thread holds it: disposing
// of its session waits for its turn. The holder is never destroyed while the process ends
// (thread_keyed.h): a thread waiting for a lock of the ending thread is not woken then to run
// on into objects that are being destroyed, and exit handlers still lock sessions.
class LockHolder {
  public:
    static LockHolder& current() { return threadKeyed<LockHolder>(); }

    LockHolder() = default;
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    ~LockHolder() {
        for (SessionLock* lock : held_) {
            lock->abandon(id_);
        }
    }

    uint64_t id() const noexcept { return id_; }
    void holds(SessionLock* lock) { held_.push_back(lock); }
    void letGo(const SessionLock* lock) noexcept {
        const auto found = std::find(held_.begin(), held_.end(), lock);
        if (found != held_.end()) {
            held_.erase(found);
        }
    }
    SessionLock* find(ViSession session) const noexcept {
        for (SessionLock* lock : held_) {
            if (lock->session_ == session) {
                return lock;
            }
        }
        return nullptr;
    }

  private:
    const uint64_t id_ = g_lastHolder.fetch_add(1, std::memory_order_relaxed) + 1;
    std::vector<SessionLock*> held_;
};

SessionLock* SessionLock::heldByCaller(ViSession session) {
    return LockHolder::current().find(session);
}

ViStatus SessionLock::acquire(uint64_t holder, std::unique_lock<std::mutex>& guard, bool& first) {
    first = false;
    if (disposed_) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    if (depth_ > 0 && owner_ == holder) {
        ++depth_;
        return VI_SUCCESS;
    }
    const uint64_t ticket = nextTicket_++;
    released_.wait(guard, [&] { return disposed_ || (depth_ == 0 && serving_ == ticket); });
    if (disposed_) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    ++serving_;
    owner_ = holder;
    depth_ = 1;
    first = true;
    return VI_SUCCESS;
}

ViStatus SessionLock::lock() {
    LockHolder& me = LockHolder::current();
    bool first = false;
    ViStatus status = VI_SUCCESS;
    {
        std::unique_lock<std::mutex> guard(mutex_);
        status = acquire(me.id(), guard, first);
    }
    if (first) {
        try {
            me.holds(this);
        } catch (...) {
            (void)unlock();
            return IVI_ERROR_OUT_OF_MEMORY;
        }
    }
    return status;
}

ViStatus SessionLock::unlock() {
    LockHolder& me = LockHolder::current();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (depth_ == 0 || owner_ != me.id()) {
            return IVI_ERROR_SESSION_NOT_LOCKED;
        }
        if (--depth_ > 0) {
            return VI_SUCCESS;
        }
        owner_ = 0;
        // Under the mutex: once it is free, the next holder may dispose of the session, and
        // the caller may hold no reference that keeps the lock alive.
        if (nextTicket_ != serving_) {
            released_.notify_all();
        }
    }
    me.letGo(this);
    return VI_SUCCESS;
}

bool SessionLock::dispose() {
    LockHolder& me = LockHolder::current();
    {
        std::unique_lock<std::mutex> guard(mutex_);
        bool first = false;
        if (acquire(me.id(), guard, first) != VI_SUCCESS) {
            return false;
        }
        disposed_ = true;
        owner_ = 0;
        depth_ = 0;
    }
    released_.notify_all();
    me.letGo(this);
    return true;
}

int SessionLock::depthOfCaller() {
    const uint64_t me = LockHolder::current().id();
    std::lock_guard<std::mutex> guard(mutex_);
    return owner_ == me ? depth_ : 0;
}

bool SessionLock::held() {
    std::lock_guard<std::mutex> guard(mutex_);
    return depth_ > 0;
}

int SessionLock::waiters() {
    std::lock_guard<std::mutex> guard(mutex_);
    return disposed_ ? 0 : static_cast<int>(nextTicket_ - serving_);
}

void SessionLock::abandon(uint64_t holder) noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    if (depth_ == 0 || owner_ != holder) {
        return;
    }
    owner_ = 0;
    depth_ = 0;
    // Under the mutex, as in unlock.
    released_.notify_all();
}

}  // namespace ivistandin
