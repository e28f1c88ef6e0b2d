// The stand-in engine's session lock hands itself to the first waiting thread once that thread
// has waited the hand-off time, and not before: under real threads, with threads cancelled or
// held still around the hand-off (the rest of the lock's cases:
// ivi_standin_lock_concurrency_test.cpp).
//
// The test program stands between the engine and the C library's clock_gettime: while a case
// stops the steady clock, the lock's waits are placed on it at the times the case chooses,
// whatever the machine's load.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "tests/ivi/parked_thread.h"
#include "tests/ivi/standin_lock_test.h"
#include "tests/support/isolated.h"

namespace {

// Whether the steady clock (CLOCK_MONOTONIC) is stopped, and where, in nanoseconds.
std::atomic<bool> gClockStopped{false};
std::atomic<int64_t> gStoppedAt{0};

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* time) noexcept {
    using ClockFn = int (*)(clockid_t, timespec*);
    static std::atomic<ClockFn> real{nullptr};
    ClockFn read = real.load(std::memory_order_acquire);
    if (read == nullptr) {
        read = reinterpret_cast<ClockFn>(dlsym(RTLD_NEXT, "clock_gettime"));
        real.store(read, std::memory_order_release);
    }
    if (clock == CLOCK_MONOTONIC && gClockStopped.load()) {
        const int64_t at = gStoppedAt.load();
        time->tv_sec = static_cast<time_t>(at / 1000000000);
        time->tv_nsec = static_cast<long>(at % 1000000000);
        return 0;
    }
    return read(clock, time);
}

namespace {

// Stops the steady clock well behind the real one: a wait until a time on it, which the system
// measures by the real clock, is over at once.
void stopSteadyClock() {
    timespec now{};
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &now), 0);
    const int64_t real = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    gStoppedAt = std::max<int64_t>(real - int64_t{3600} * 1000000000, 1000000000);
    gClockStopped = true;
}

using namespace qvtest;
using std::chrono::milliseconds;
using StandinLockConcurrency = qvtest::StandinLockTest;

// A thread in line behind the first: it takes the lock, says so, and gives it straight back.
struct NextInLine {
    explicit NextInLine(ViSession vi)
        : thread([this, vi] {
              if (Ivi_LockSession(vi, nullptr) == VI_SUCCESS) {
                  gotIt = true;
                  Ivi_UnlockSession(vi, nullptr);
              }
          }) {}
    // Whether it took the lock within `ms` milliseconds, counted in sleeps (the steady clock may
    // be stopped). Where it did not, nothing wakes it any more: the process of the case ends
    // without it.
    bool tookItWithin(int ms) {
        for (int waited = 0; !gotIt.load() && waited < ms; ++waited) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        if (!gotIt.load()) {
            thread.detach();
            return false;
        }
        thread.join();
        return true;
    }
    std::atomic<bool> gotIt{false};
    std::thread thread;
};

// A thread that waits for the session's lock, and keeps the depth it found the lock at once it
// took it, before it gives it back.
struct DepthWaiter {
    explicit DepthWaiter(ViSession vi)
        : thread([this, vi] {
              EXPECT_EQ(Ivi_LockSession(vi, nullptr), VI_SUCCESS);
              depth = ivistandin_LockDepth(vi);
              EXPECT_EQ(Ivi_UnlockSession(vi, nullptr), VI_SUCCESS);
          }) {}
    std::atomic<ViInt32> depth{-1};
    std::thread thread;
};

// A thread that waits for the session's lock and, woken before its cancellation, holds it until
// its cancellation ends it, which gives the lock back.
int startHoldingUntilCancelled(ViSession* vi, pthread_t* thread) {
    return pthread_create(
        thread, nullptr,
        [](void* session) -> void* {
            if (Ivi_LockSession(*static_cast<ViSession*>(session), nullptr) == VI_SUCCESS) {
                for (;;) {
                    pthread_testcancel();
                    std::this_thread::sleep_for(milliseconds(1));
                }
            }
            return nullptr;
        },
        vi);
}

// With `waiter` held still at the head of the line, the holder gives the lock back and asks again
// at once: it takes the lock back before the waiting thread (`holderTakesIt`), or finds it handed
// on. Whoever had the turn, the waiting thread, let go, has the lock in the end.
void handBackWhileParked(ViSession vi, DepthWaiter& waiter, bool holderTakesIt) {
    ASSERT_EQ(Ivi_UnlockSession(vi, nullptr), VI_SUCCESS);
    const ViStatus again = ivistandin_LockSessionWithin(vi, 0.0);
    EXPECT_EQ(again, holderTakesIt ? VI_SUCCESS : IVISTANDIN_LOCK_TIMED_OUT)
        << (holderTakesIt ? "the unlock handed the lock on" : "the holder took the lock back");
    EXPECT_EQ(ivistandin_LockWaiters(vi), holderTakesIt ? 1 : 0);
    gUnpark = true;
    if (again == VI_SUCCESS) {
        EXPECT_EQ(Ivi_UnlockSession(vi, nullptr), VI_SUCCESS);
    }
    waiter.thread.join();
    EXPECT_EQ(waiter.depth.load(), 1);
    EXPECT_EQ(ivistandin_IsLocked(vi), 0);
}

// The unlock hands the lock to the first waiting thread (B, at the head of the line for longer
// than the hand-off time), and B is cancelled before it woke to take it: the lock goes on to the
// next waiting thread (C) without another unlock. 200 rounds, so that the cancellation meets B
// both before and after it woke.
TEST_F(StandinLockConcurrency, ALockHandedToAThreadCancelledBeforeItWokeGoesOnToTheNext) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the undefined-behaviour sanitizer";
#endif
#ifdef __SANITIZE_THREAD__
    // A wait cancelled in pthread_cond_wait takes its mutex back inside the C library, where the
    // thread sanitizer does not see it: the rounds after one such cancellation report races on
    // data that the mutex guards.
    GTEST_SKIP() << "cancellation inside a condition wait is outside what the thread sanitizer follows";
#endif
    qvtest::runBounded(kDeadline, [&] {
        for (int round = 0; round < 200; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
            pthread_t b{};
            ASSERT_EQ(startHoldingUntilCancelled(&vi_, &b), 0);
            awaitWaiters(vi_, 1);
            NextInLine c(vi_);
            awaitWaiters(vi_, 2);
            // B's turn at the head outlasts the hand-off time (1 ms): the unlock hands B the lock.
            std::this_thread::sleep_for(milliseconds(5));
            ASSERT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            ASSERT_EQ(pthread_cancel(b), 0);
            ASSERT_EQ(pthread_join(b, nullptr), 0);
            if (!c.tookItWithin(2000)) {
                FAIL() << "the lock stayed with no one while C waited";
            }
            ASSERT_EQ(ivistandin_LockWaiters(vi_), 0);
            ASSERT_EQ(ivistandin_IsLocked(vi_), 0);
        }
    });
}

// With a hand-off time of none, a lock handed to a thread (B) that is cancelled before it woke
// to take it, or that took it and then ended by the cancellation, is handed straight on to the
// next waiting thread (C, held still so that its own wake-up cannot take it): the lock is never
// free between them for a looper to take. 100 rounds, so that the cancellation meets B both
// before and after it woke.
TEST_F(StandinLockConcurrency, ALockHandedToACancelledThreadGoesStraightOnAtAHandOffOfNoTime) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the undefined-behaviour sanitizer";
#endif
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "cancellation inside a condition wait is outside what the thread sanitizer follows";
#endif
    qvtest::runBounded(kDeadline, [&] {
        ASSERT_EQ(parkOnSignal(), 0);
        ivistandin_SetLockHandOff(0.0);
        for (int round = 0; round < 100; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            gParked = false;
            gUnpark = false;
            ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
            pthread_t b{};
            ASSERT_EQ(startHoldingUntilCancelled(&vi_, &b), 0);
            awaitWaiters(vi_, 1);
            DepthWaiter c(vi_);
            awaitWaiters(vi_, 2);
            ASSERT_EQ(parkThread(c.thread.native_handle()), 0);
            ASSERT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            ASSERT_EQ(pthread_cancel(b), 0);
            ASSERT_EQ(pthread_join(b, nullptr), 0);
            EXPECT_EQ(ivistandin_IsLocked(vi_), 1) << "the lock was left free after B";
            const ViStatus looper = ivistandin_LockSessionWithin(vi_, 0.0);
            EXPECT_EQ(looper, IVISTANDIN_LOCK_TIMED_OUT);
            if (looper == VI_SUCCESS) {
                EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            }
            gUnpark = true;
            c.thread.join();
            ASSERT_EQ(c.depth.load(), 1);
            ASSERT_EQ(ivistandin_IsLocked(vi_), 0);
            ASSERT_EQ(ivistandin_LockWaiters(vi_), 0);
        }
        ivistandin_SetLockHandOff(-1.0);
    });
}

// A thread that takes and gives back the lock in a loop cannot keep out a thread that waits:
// that thread's turn comes before the looper's next one.
TEST_F(StandinLockConcurrency, ALooperCannotKeepAWaitingThreadOut) {
    qvtest::runBounded(kDeadline, [&] {
        std::atomic<bool> stop{false};
        std::atomic<long> looped{0};
        std::thread looper([&] {
            while (!stop.load()) {
                Ivi_LockSession(vi_, nullptr);
                ++looped;
                Ivi_UnlockSession(vi_, nullptr);
            }
        });
        while (looped.load() < 100) {
            std::this_thread::yield();
        }
        for (int k = 0; k < 200; ++k) {
            const auto asked = std::chrono::steady_clock::now();
            ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
            EXPECT_LT(std::chrono::steady_clock::now() - asked, milliseconds(1000)) << "turn " << k;
            ASSERT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        }
        stop = true;
        looper.join();
    });
}

// The clock runs in a case of the hand-off.
constexpr double kClockRuns = -1.0;

struct HandOffCase {
    const char* name;
    // As asked of the engine: a negative time restores its own, a millisecond.
    ViReal64 handOffSeconds;
    // How long the waiting thread has waited at the head of the line when the holder gives the
    // lock back, on a clock stopped as it came into the line; or kClockRuns.
    double waitedSeconds;
    // Whether the holder, asking again right after its unlock, takes the lock before the thread
    // waiting at the head of the line.
    bool holderTakesItAgain;
};

// While the first waiting thread has waited less than the hand-off time, a thread that runs takes
// the free lock before it, so that calls in a loop keep their pace; once it has waited that long,
// the next unlock hands it the lock. The waiting thread is held still while the holder gives the
// lock back and asks again at once, so that its own wake-up cannot decide the turn. The times
// asked are seconds, and a negative one gives the engine's own millisecond back, not none: those
// cases stop the clock, so that the waiting thread has waited exactly what the case says.
TEST_F(StandinLockConcurrency, TheFirstWaitingThreadIsHandedTheLockOnceItWaitedTheHandOffTime) {
    const HandOffCase cases[] = {
        {"waited less than the hand-off time (an hour)", 3600.0, kClockRuns, true},
        {"waited the hand-off time (none)", 0.0, kClockRuns, false},
        {"waited no time of the engine's own hand-off time (a negative one asked)", -1.0, 0.0, true},
        {"waited the engine's own hand-off time (a negative one asked)", -1.0, 0.001, false},
        {"waited half a second of a minute's hand-off time", 60.0, 0.5, true},
        {"waited a minute's hand-off time", 60.0, 60.0, false},
    };
    for (const HandOffCase& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::runBounded(kDeadline, [&] {
            ASSERT_EQ(parkOnSignal(), 0);
            ivistandin_SetLockHandOff(c.handOffSeconds);
            ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
            const bool stopped = c.waitedSeconds != kClockRuns;
            if (stopped) {
                stopSteadyClock();
            }
            DepthWaiter waiter(vi_);
            awaitWaiters(vi_, 1);
            ASSERT_EQ(parkThread(waiter.thread.native_handle()), 0);
            if (stopped) {
                gStoppedAt += static_cast<int64_t>(c.waitedSeconds * 1e9);
            }
            ASSERT_NO_FATAL_FAILURE(handBackWhileParked(vi_, waiter, c.holderTakesItAgain));
        });
    }
}

// A hand-off time of none is none, not the engine's own: the unlock that follows a thread's
// coming into the line hands it the lock, however soon, and the holder asking again at once
// finds it taken. The rounds make a millisecond's hand-off (which a slow round may pass anyway)
// show in one of them at least.
TEST_F(StandinLockConcurrency, AHandOffOfNoTimeHandsTheLockToAThreadThatHasJustComeIntoTheLine) {
    qvtest::runBounded(kDeadline, [&] {
        ivistandin_SetLockHandOff(0.0);
        for (int round = 0; round < 50; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
            // The waiting thread keeps the lock it is handed until the holder has asked again.
            std::atomic<bool> asked{false};
            std::thread waiter([&] {
                EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
                while (!asked.load()) {
                    std::this_thread::sleep_for(milliseconds(1));
                }
                EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            });
            while (ivistandin_LockWaiters(vi_) < 1) {
            }
            ASSERT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            const ViStatus again = ivistandin_LockSessionWithin(vi_, 0.0);
            EXPECT_EQ(again, IVISTANDIN_LOCK_TIMED_OUT);
            if (again == VI_SUCCESS) {
                EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            }
            asked = true;
            waiter.join();
        }
        ivistandin_SetLockHandOff(-1.0);
        EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
    });
}

// A thread that comes to the head of the line because the one before it left (its time was up)
// starts its wait at the head then, not when it came: while that wait is recent a thread that
// runs still takes the free lock before it. The hand-off time (a minute) is far shorter than
// the time since the clock's start, and far longer than the case; the new first thread is held
// still while the holder gives the lock back and asks again at once.
TEST_F(StandinLockConcurrency, AThreadThatComesToTheHeadOfTheLineStartsItsWaitThere) {
    qvtest::runBounded(kDeadline, [&] {
        ASSERT_EQ(parkOnSignal(), 0);
        ivistandin_SetLockHandOff(60.0);
        ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
        std::atomic<ViStatus> firstAnswer{-2};
        // Long enough for the second thread to queue behind it.
        std::thread first([&] { firstAnswer = ivistandin_LockSessionWithin(vi_, 2.0); });
        awaitWaiters(vi_, 1);
        DepthWaiter second(vi_);
        awaitWaiters(vi_, 2);
        first.join();
        EXPECT_EQ(firstAnswer.load(), IVISTANDIN_LOCK_TIMED_OUT);
        ASSERT_EQ(ivistandin_LockWaiters(vi_), 1);
        ASSERT_EQ(parkThread(second.thread.native_handle()), 0);
        // The unlock must not hand the lock to a thread that only just came to the head.
        ASSERT_NO_FATAL_FAILURE(handBackWhileParked(vi_, second, true));
    });
}

// The first waiting thread (A), woken by an unlock that does not hand it the lock (its turn at
// the head is recent: the clock stands still, the hand-off time is a minute), is cancelled before
// it looks at the lock: A is held in a signal handler across the unlock, and its cancellation acts
// there. The lock is free as A leaves the line, and the thread behind it (B) takes it.
TEST_F(StandinLockConcurrency, AWokenFirstThreadCancelledBeforeItLookedLetsTheNextTakeTheFreeLock) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the undefined-behaviour sanitizer";
#endif
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "cancellation inside a condition wait is outside what the thread sanitizer follows";
#endif
    qvtest::runBounded(kDeadline, [&] {
        ASSERT_EQ(parkOnSignal(), 0);
        gParked = false;
        gUnpark = false;
        ivistandin_SetLockHandOff(60.0);
        stopSteadyClock();
        ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
        pthread_t a{};
        ASSERT_EQ(pthread_create(
                      &a, nullptr,
                      [](void* vi) -> void* {
                          if (Ivi_LockSession(*static_cast<ViSession*>(vi), nullptr) == VI_SUCCESS) {
                              Ivi_UnlockSession(*static_cast<ViSession*>(vi), nullptr);
                          }
                          return nullptr;
                      },
                      &vi_),
                  0);
        awaitWaiters(vi_, 1);
        NextInLine b(vi_);
        awaitWaiters(vi_, 2);
        ASSERT_EQ(parkThread(a), 0);
        ASSERT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        ASSERT_EQ(pthread_cancel(a), 0);
        // Its cancellation acts in the handler, which waits by cancellation points.
        void* ended = nullptr;
        ASSERT_EQ(pthread_join(a, &ended), 0);
        EXPECT_EQ(ended, PTHREAD_CANCELED);
        gUnpark = true;
        if (!b.tookItWithin(5000)) {
            FAIL() << "the lock stayed free while B waited at the head of the line";
        }
        EXPECT_EQ(ivistandin_LockWaiters(vi_), 0);
        EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
    });
}

// A thread behind the first that leaves the line (its own time was up) does not restart the first
// thread's wait at the head: the first thread, past the hand-off time (a minute, on a clock the
// case moves), is handed the lock by the next unlock although the holder asks again at once.
TEST_F(StandinLockConcurrency, AThreadLeavingFromBehindTheFirstLeavesTheFirstThreadsTurnAsItWas) {
    qvtest::runBounded(kDeadline, [&] {
        ASSERT_EQ(parkOnSignal(), 0);
        gParked = false;
        gUnpark = false;
        ivistandin_SetLockHandOff(60.0);
        stopSteadyClock();
        ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
        DepthWaiter first(vi_);
        awaitWaiters(vi_, 1);
        std::atomic<ViStatus> secondAnswer{-2};
        std::thread second([&] { secondAnswer = ivistandin_LockSessionWithin(vi_, 10.0); });
        awaitWaiters(vi_, 2);
        ASSERT_EQ(parkThread(first.thread.native_handle()), 0);
        // Past both the second thread's time and the first one's hand-off.
        gStoppedAt += int64_t{61} * 1000000000;
        second.join();
        EXPECT_EQ(secondAnswer.load(), IVISTANDIN_LOCK_TIMED_OUT);
        ASSERT_EQ(ivistandin_LockWaiters(vi_), 1);
        ASSERT_NO_FATAL_FAILURE(handBackWhileParked(vi_, first, false));
        gClockStopped = false;
        ivistandin_SetLockHandOff(-1.0);
    });
}

// An unlock before the first waiting thread's turn leaves the lock free and wakes that thread;
// should its turn come (a minute, on a clock the case moves) before it ran to take the lock (it is
// held still), a running thread that asks finds the lock kept for it rather than free to take.
TEST_F(StandinLockConcurrency, AFreeLockIsKeptForTheFirstWaitingThreadOnceItsTurnCame) {
    qvtest::runBounded(kDeadline, [&] {
        ASSERT_EQ(parkOnSignal(), 0);
        gParked = false;
        gUnpark = false;
        ivistandin_SetLockHandOff(60.0);
        stopSteadyClock();
        ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
        DepthWaiter first(vi_);
        awaitWaiters(vi_, 1);
        ASSERT_EQ(parkThread(first.thread.native_handle()), 0);
        ASSERT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
        gStoppedAt += int64_t{61} * 1000000000;
        const ViStatus looper = ivistandin_LockSessionWithin(vi_, 0.0);
        EXPECT_EQ(looper, IVISTANDIN_LOCK_TIMED_OUT)
            << "a running thread took the lock past the first thread's turn";
        if (looper == VI_SUCCESS) {
            EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        }
        gUnpark = true;
        first.thread.join();
        EXPECT_EQ(first.depth.load(), 1);
        EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
        gClockStopped = false;
        ivistandin_SetLockHandOff(-1.0);
    });
}

// A thread that ends holding the lock gives it back as an unlock does: with a hand-off time of
// none, straight to the thread waiting for it (held still, so that its own wake-up cannot take
// it), so that the lock is taken as soon as the ending thread is joined, and a looper asking for
// it at once finds it so.
TEST_F(StandinLockConcurrency, AThreadEndingWithTheLockHandsItToTheWaitingThread) {
    qvtest::runBounded(kDeadline, [&] {
        ASSERT_EQ(parkOnSignal(), 0);
        gParked = false;
        gUnpark = false;
        ivistandin_SetLockHandOff(0.0);
        std::atomic<bool> end{false};
        std::thread holder([&] {
            EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
            while (!end.load()) {
                std::this_thread::sleep_for(milliseconds(1));
            }
        });
        while (ivistandin_IsLocked(vi_) == 0) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        DepthWaiter waiter(vi_);
        awaitWaiters(vi_, 1);
        ASSERT_EQ(parkThread(waiter.thread.native_handle()), 0);
        end = true;
        holder.join();
        EXPECT_EQ(ivistandin_IsLocked(vi_), 1) << "the ending thread left the lock free";
        EXPECT_EQ(ivistandin_LockWaiters(vi_), 0);
        const ViStatus looper = ivistandin_LockSessionWithin(vi_, 0.0);
        EXPECT_EQ(looper, IVISTANDIN_LOCK_TIMED_OUT);
        if (looper == VI_SUCCESS) {
            EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        }
        gUnpark = true;
        waiter.thread.join();
        EXPECT_EQ(waiter.depth.load(), 1);
        EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
        ivistandin_SetLockHandOff(-1.0);
    });
}

}  // namespace
