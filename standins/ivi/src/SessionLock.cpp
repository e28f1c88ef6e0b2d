#include "SessionLock.h"

#include <algorithm>
#include <pthread.h>

#include <atomic>
#include <vector>

#include "thread_keyed.h"

namespace ivistandin {
namespace {

std::atomic<uint64_t> g_lastHolder{0};
std::atomic<uint64_t> g_forker{0};
std::atomic<SessionLock::Clock::rep> g_handOff{SessionLock::kHandOff.count()};

}  // namespace

// The calling thread as a holder of session locks: its number, and the locks it holds, which
// it gives back when the thread ends. A lock stays alive while its thread holds it: disposing
// of its session waits for its turn. The holder is never destroyed while the process ends
// (thread_keyed.h): a thread waiting for a lock of the ending thread is not woken then to run
// on into objects that are being destroyed, and exit handlers still lock sessions.
class LockHolder {
  public:
    static LockHolder& current() { return threadKeyed<LockHolder>(); }
    // The calling thread's number, 0 when it never took a lock (it then holds none).
    static uint64_t currentIdIfAny() noexcept {
        const LockHolder* me = threadKeyedIfMade<LockHolder>();
        return me != nullptr ? me->id_ : 0;
    }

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

// The thread that forked the process: a lock keeps its levels alone in the child. The fork
// touches no lock, so that it costs the same however many sessions are open: each lock puts
// itself in order at its first use in the child (freshen). Only what was half-way there matters
// to threads, which the child does not have: who holds the lock, at which levels, and who waits.
// One lock at a time is put in order, under a mutex that the fork keeps free for the child.
namespace {

std::mutex& freshening() noexcept {
    static std::mutex* const made = new std::mutex;
    return *made;
}

}  // namespace

void SessionLock::prepareFork() noexcept {
    freshening().lock();
}

void SessionLock::parentAfterFork() noexcept {
    freshening().unlock();
}

void SessionLock::childAfterFork() noexcept {
    g_forker.store(LockHolder::currentIdIfAny(), std::memory_order_relaxed);
    freshening().unlock();
}

void SessionLock::freshen() noexcept {
    const uint64_t now = EngineSteps::generation();
    if (generation_.load(std::memory_order_acquire) == now) {
        return;
    }
    std::lock_guard<std::mutex> one(freshening());
    if (generation_.load(std::memory_order_relaxed) == now) {
        return;
    }
    (void)pthread_mutex_init(mutex_.native_handle(), nullptr);
    // A thread of the process that forked last never held a lock before the fork by a number a
    // later thread of the child has: the numbers only grow.
    const uint64_t forker = g_forker.load(std::memory_order_relaxed);
    if (depth_ > 0 && (forker == 0 || owner_ != forker)) {
        owner_ = 0;
        depth_ = 0;
    }
    // The waiting threads' places lie on stacks the child has copied but never runs.
    first_ = nullptr;
    last_ = nullptr;
    waiting_ = 0;
    generation_.store(now, std::memory_order_release);
}

// One thread waiting for the lock, on its own stack while it waits.
struct SessionLock::Waiter {
    explicit Waiter(uint64_t h) noexcept : holder(h) {}
    const uint64_t holder;
    // Since when it is the first of the line.
    Clock::time_point firstSince{};
    std::condition_variable woken;
    Waiter* previous = nullptr;
    Waiter* next = nullptr;
    // The lock was handed to it (its level is taken, it is out of the line).
    bool granted = false;
    // Woken and not yet looked at the lock since: a second wake-up would be wasted.
    bool notified = false;
};

// A waiting thread's place in the line. Should the wait end by a thread's cancellation (the
// wait is a cancellation point, and the unwinding finds the mutex held again), the thread leaves
// the line, and a lock handed to it meanwhile goes on to the next.
class SessionLock::Place {
  public:
    Place(SessionLock& lock, Waiter& w) noexcept : lock_(lock), w_(w) {}
    ~Place() {
        if (!done_) {
            if (w_.granted) {
                lock_.owner_ = 0;
                lock_.depth_ = 0;
                lock_.release();
            } else {
                lock_.leave(w_);
            }
        }
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    void done() noexcept { done_ = true; }

  private:
    SessionLock& lock_;
    Waiter& w_;
    bool done_ = false;
};

SessionLock::SessionLock(ViSession session) : session_(session) {}

SessionLock::~SessionLock() = default;

SessionLock* SessionLock::heldByCaller(ViSession session) {
    return LockHolder::current().find(session);
}

void SessionLock::wakeFirst() noexcept {
    if (first_ != nullptr && !first_->notified) {
        first_->notified = true;
        first_->woken.notify_one();
    }
}

void SessionLock::leave(Waiter& w) noexcept {
    (w.previous != nullptr ? w.previous->next : first_) = w.next;
    (w.next != nullptr ? w.next->previous : last_) = w.previous;
    --waiting_;
    if (w.previous == nullptr && first_ != nullptr) {
        first_->firstSince = Clock::now();
        if (depth_ == 0) {
            wakeFirst();
        }
    }
    w.previous = w.next = nullptr;
}

void SessionLock::setHandOff(Clock::duration handOff) noexcept {
    g_handOff.store((handOff.count() < 0 ? kHandOff : handOff).count(), std::memory_order_relaxed);
}

bool SessionLock::handOffDue() const noexcept {
    return Clock::now() - first_->firstSince >= Clock::duration(g_handOff.load(std::memory_order_relaxed));
}

void SessionLock::release() noexcept {
    if (first_ == nullptr) {
        return;
    }
    Waiter& w = *first_;
    if (!handOffDue()) {
        wakeFirst();
        return;
    }
    owner_ = w.holder;
    depth_ = 1;
    w.granted = true;
    leave(w);
    // Under the mutex: the waiter's condition lives on its stack until it has seen the grant.
    w.woken.notify_one();
}

ViStatus SessionLock::acquire(uint64_t holder, std::unique_lock<std::mutex>& guard,
                              const Clock::time_point* deadline, bool& first) {
    first = false;
    if (disposed_) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    if (depth_ > 0 && owner_ == holder) {
        ++depth_;
        return VI_SUCCESS;
    }
    if (depth_ == 0 && (first_ == nullptr || !handOffDue())) {
        owner_ = holder;
        depth_ = 1;
        first = true;
        return VI_SUCCESS;
    }
    Waiter w(holder);
    w.previous = last_;
    (last_ != nullptr ? last_->next : first_) = &w;
    last_ = &w;
    ++waiting_;
    if (first_ == &w) {
        w.firstSince = Clock::now();
    }
    Place inLine(*this, w);
    for (;;) {
        if (w.granted) {
            break;
        }
        if (disposed_) {
            leave(w);
            inLine.done();
            return IVI_ERROR_INVALID_SESSION_HANDLE;
        }
        if (depth_ == 0 && first_ == &w) {
            owner_ = holder;
            depth_ = 1;
            leave(w);
            break;
        }
        w.notified = false;
        if (deadline == nullptr) {
            w.woken.wait(guard);
        } else if (w.woken.wait_until(guard, *deadline) == std::cv_status::timeout && !w.granted &&
                   !disposed_ && !(depth_ == 0 && first_ == &w)) {
            leave(w);
            inLine.done();
            return kTimedOut;
        }
    }
    inLine.done();
    first = true;
    return VI_SUCCESS;
}

ViStatus SessionLock::lockFor(const Clock::time_point* deadline) {
    LockHolder& me = LockHolder::current();
    bool first = false;
    ViStatus status = VI_SUCCESS;
    freshen();
    {
        std::unique_lock<std::mutex> guard(mutex_);
        status = acquire(me.id(), guard, deadline, first);
    }
    if (first) {
        try {
            me.holds(this);
        } catch (const std::bad_alloc&) {
            (void)unlock();
            return IVI_ERROR_OUT_OF_MEMORY;
        }
    }
    return status;
}

ViStatus SessionLock::lock() {
    return lockFor(nullptr);
}

ViStatus SessionLock::lockUntil(Clock::time_point deadline) {
    return lockFor(&deadline);
}

ViStatus SessionLock::unlock() {
    LockHolder& me = LockHolder::current();
    freshen();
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
        release();
    }
    me.letGo(this);
    return VI_SUCCESS;
}

bool SessionLock::dispose() {
    LockHolder& me = LockHolder::current();
    freshen();
    {
        std::unique_lock<std::mutex> guard(mutex_);
        bool first = false;
        if (acquire(me.id(), guard, nullptr, first) != VI_SUCCESS) {
            return false;
        }
        disposed_ = true;
        owner_ = 0;
        depth_ = 0;
        for (Waiter* w = first_; w != nullptr; w = w->next) {
            w->woken.notify_one();
        }
    }
    me.letGo(this);
    return true;
}

int SessionLock::depthOfCaller() {
    const uint64_t me = LockHolder::current().id();
    freshen();
    std::lock_guard<std::mutex> guard(mutex_);
    return owner_ == me ? depth_ : 0;
}

bool SessionLock::held() {
    freshen();
    std::lock_guard<std::mutex> guard(mutex_);
    return depth_ > 0;
}

int SessionLock::waiters() {
    freshen();
    std::lock_guard<std::mutex> guard(mutex_);
    return disposed_ ? 0 : waiting_;
}

void SessionLock::abandon(uint64_t holder) noexcept {
    freshen();
    std::lock_guard<std::mutex> guard(mutex_);
    if (depth_ == 0 || owner_ != holder) {
        return;
    }
    owner_ = 0;
    depth_ = 0;
    // Under the mutex, as in unlock.
    release();
}

}  // namespace ivistandin
