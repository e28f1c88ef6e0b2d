// The stand-in engine's session lock and per-thread error information under real threads (what a
// child made by fork finds of a lock: ivi_standin_lock_fork_concurrency_test.cpp).
//
// The test program stands between the engine and the C library's clock_gettime: while a case
// stops the steady clock, the lock's waits are placed on it at the times the case chooses,
// whatever the machine's load.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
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

using std::chrono::milliseconds;
using qvtest::awaitWaiters;
using qvtest::kDeadline;
using StandinLockConcurrency = qvtest::StandinLockTest;

TEST_F(StandinLockConcurrency, NestedLocksSerialiseThreads) {
    qvtest::runBounded(kDeadline, [&] {
        constexpr int kThreads = 4;
        constexpr int kRounds = 2000;
        long long unguarded = 0;  // only ever touched under the session lock
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    if (Ivi_LockSession(vi_, nullptr) != VI_SUCCESS) {
                        ++failures;
                        continue;
                    }
                    if (inside.fetch_add(1) != 0) {
                        ++overlaps;
                    }
                    // A lock taken inside a locked call nests; its unlock keeps the outer lock.
                    if (Ivi_LockSession(vi_, nullptr) != VI_SUCCESS ||
                        Ivi_UnlockSession(vi_, nullptr) != VI_SUCCESS) {
                        ++failures;
                    }
                    ++unguarded;
                    inside.fetch_sub(1);
                    if (Ivi_UnlockSession(vi_, nullptr) != VI_SUCCESS) {
                        ++failures;
                    }
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(overlaps.load(), 0);
        EXPECT_EQ(unguarded, static_cast<long long>(kThreads) * kRounds);
        EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
    });
}

// Every thread in the line fails once the holder disposes of the session, the first and the
// one behind it alike.
TEST_F(StandinLockConcurrency, ThreadsWaitingForADisposedSessionFail) {
    qvtest::runBounded(kDeadline, [&] {
        ViSession other = 0;
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &other), VI_SUCCESS);
        ASSERT_EQ(Ivi_LockSession(other, nullptr), VI_SUCCESS);
        std::atomic<ViStatus> statuses[2] = {{0}, {0}};
        std::vector<std::thread> waiters;
        for (int k = 0; k < 2; ++k) {
            waiters.emplace_back([&, k] { statuses[k] = Ivi_LockSession(other, nullptr); });
            awaitWaiters(other, k + 1);
        }
        EXPECT_EQ(Ivi_Dispose(other), VI_SUCCESS);
        for (std::thread& waiter : waiters) {
            waiter.join();
        }
        for (const auto& status : statuses) {
            EXPECT_EQ(status.load(), IVI_ERROR_INVALID_SESSION_HANDLE);
        }
        EXPECT_EQ(ivistandin_LockWaiters(other), -1);
    });
}

// Two threads dispose of one session at once: they wait in line behind its holder, and the
// session ends once. When the holder disposes of it, both fail; when it lets go, the first in
// line disposes of it and the other fails.
TEST_F(StandinLockConcurrency, OfTwoThreadsDisposingOfOneSessionAtOnceOneAtMostSucceeds) {
    struct Case {
        const char* name;
        bool holderDisposes;
    };
    const Case cases[] = {{"the holder disposes of it", true}, {"the holder lets go", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::runBounded(kDeadline, [&] {
            const ViInt32 openBefore = ivistandin_OpenSessionCount();
            ViSession other = 0;
            ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &other), VI_SUCCESS);
            ASSERT_EQ(Ivi_LockSession(other, nullptr), VI_SUCCESS);
            std::atomic<ViStatus> statuses[2] = {{1}, {1}};
            std::vector<std::thread> disposers;
            for (int k = 0; k < 2; ++k) {
                disposers.emplace_back([&, k] { statuses[k] = Ivi_Dispose(other); });
                awaitWaiters(other, k + 1);
            }
            EXPECT_EQ(c.holderDisposes ? Ivi_Dispose(other) : Ivi_UnlockSession(other, nullptr), VI_SUCCESS);
            for (std::thread& disposer : disposers) {
                disposer.join();
            }
            EXPECT_EQ(statuses[0].load(), c.holderDisposes ? IVI_ERROR_INVALID_SESSION_HANDLE : VI_SUCCESS);
            EXPECT_EQ(statuses[1].load(), IVI_ERROR_INVALID_SESSION_HANDLE);
            EXPECT_EQ(ivistandin_LockWaiters(other), -1);
            EXPECT_EQ(ivistandin_OpenSessionCount(), openBefore);
        });
    }
}

TEST_F(StandinLockConcurrency, DisposeWaitsForTheHolderOnAnotherThread) {
    ViSession other = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &other), VI_SUCCESS);
    std::atomic<bool> locked{false};
    std::atomic<bool> holderDone{false};
    std::atomic<bool> disposedWhileHeld{false};
    std::thread holder([&] {
        Ivi_LockSession(other, nullptr);
        locked = true;
        for (int i = 0; i < 1000; ++i) {
            // The session stays usable by its holder until the holder lets go.
            if (Ivi_ValidateSession(other) != VI_SUCCESS) {
                disposedWhileHeld = true;
            }
        }
        holderDone = true;
        Ivi_UnlockSession(other, nullptr);
    });
    while (!locked) {
        std::this_thread::yield();
    }
    EXPECT_EQ(Ivi_Dispose(other), VI_SUCCESS);
    EXPECT_TRUE(holderDone.load());
    holder.join();
    EXPECT_FALSE(disposedWhileHeld.load());
}

TEST_F(StandinLockConcurrency, WaitingThreadsTakeTheLockInTheOrderTheyAsked) {
    qvtest::runBounded(kDeadline, [&] {
        constexpr int kWaiters = 5;
        ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
        std::mutex orderMutex;
        std::vector<int> order;
        std::vector<std::thread> threads;
        for (int k = 0; k < kWaiters; ++k) {
            threads.emplace_back([&, k] {
                EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
                {
                    std::lock_guard<std::mutex> hold(orderMutex);
                    order.push_back(k);
                }
                EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            });
            awaitWaiters(vi_, k + 1);
        }
        // The holder's own further levels take no turn.
        EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
        EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_EQ(ivistandin_LockWaiters(vi_), 0);
    });
}

// A waiting thread that leaves the line, cancelled (pthread_cancel) or at the end of its time
// (ivistandin_LockSessionWithin), holds no level and keeps no place: the threads before and
// after it still take the lock in the order they asked.
TEST_F(StandinLockConcurrency, AThreadThatLeavesTheLineKeepsTheOthersInOrder) {
    enum class Leaves { cancelled, timedOut };
    for (const Leaves leaves : {Leaves::cancelled, Leaves::timedOut}) {
#ifdef __SANITIZE_ADDRESS__
        // The sanitizer build also checks undefined behaviour, without recovery, and takes the
        // documented catch of a cancellation (a reference to abi::__forced_unwind, which has no
        // object) for a reference bound to null.
        if (leaves == Leaves::cancelled) {
            continue;
        }
#endif
        SCOPED_TRACE(leaves == Leaves::cancelled ? "cancelled" : "timed out");
        qvtest::runBounded(kDeadline, [&] {
            ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
            struct Shared {
                ViSession vi = 0;
                std::mutex orderMutex;
                std::vector<int> order;
                ViStatus leaverAnswer = -2;
                ViInt32 leaverDepth = -1;
            } shared;
            shared.vi = vi_;
            const auto inLine = [](Shared& sh, int k) {
                if (Ivi_LockSession(sh.vi, nullptr) == VI_SUCCESS) {
                    {
                        std::lock_guard<std::mutex> hold(sh.orderMutex);
                        sh.order.push_back(k);
                    }
                    Ivi_UnlockSession(sh.vi, nullptr);
                }
            };
            std::thread first([&] { inLine(shared, 0); });
            awaitWaiters(vi_, 1);
            pthread_t leaver{};
            const auto leaverBody = leaves == Leaves::cancelled ? +[](void* p) -> void* {
                auto* sh = static_cast<Shared*>(p);
                sh->leaverAnswer = Ivi_LockSession(sh->vi, nullptr);
                return nullptr;
            }
            : +[](void* p) -> void* {
                  auto* sh = static_cast<Shared*>(p);
                  // Long enough for the third thread to queue behind it.
                  sh->leaverAnswer = ivistandin_LockSessionWithin(sh->vi, 3.0);
                  sh->leaverDepth = ivistandin_LockDepth(sh->vi);
                  return nullptr;
              };
            ASSERT_EQ(pthread_create(&leaver, nullptr, leaverBody, &shared), 0);
            awaitWaiters(vi_, 2);
            std::thread last([&] { inLine(shared, 2); });
            awaitWaiters(vi_, 3);
            if (leaves == Leaves::cancelled) {
                ASSERT_EQ(pthread_cancel(leaver), 0);
            }
            void* ended = nullptr;
            ASSERT_EQ(pthread_join(leaver, &ended), 0);
            if (leaves == Leaves::cancelled) {
                EXPECT_EQ(ended, PTHREAD_CANCELED);
            } else {
                EXPECT_EQ(shared.leaverAnswer, IVISTANDIN_LOCK_TIMED_OUT);
                EXPECT_EQ(shared.leaverDepth, 0) << "a level stayed with the thread whose time was up";
            }
            EXPECT_EQ(ivistandin_LockWaiters(vi_), 2) << "the leaving thread kept its place";
            EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            first.join();
            last.join();
            EXPECT_EQ(shared.order, (std::vector<int>{0, 2}));
            EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
            EXPECT_EQ(ivistandin_LockWaiters(vi_), 0);
        });
    }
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
            ASSERT_EQ(pthread_create(
                          &b, nullptr,
                          [](void* vi) -> void* {
                              // Woken before its cancellation, it holds the lock until its
                              // cancellation ends it, which gives the lock back.
                              if (Ivi_LockSession(*static_cast<ViSession*>(vi), nullptr) == VI_SUCCESS) {
                                  for (;;) {
                                      pthread_testcancel();
                                      std::this_thread::sleep_for(milliseconds(1));
                                  }
                              }
                              return nullptr;
                          },
                          &vi_),
                      0);
            awaitWaiters(vi_, 1);
            std::atomic<bool> cGotIt{false};
            std::thread c([&] {
                if (Ivi_LockSession(vi_, nullptr) == VI_SUCCESS) {
                    cGotIt = true;
                    Ivi_UnlockSession(vi_, nullptr);
                }
            });
            awaitWaiters(vi_, 2);
            // B's turn at the head outlasts the hand-off time (1 ms): the unlock hands B the lock.
            std::this_thread::sleep_for(milliseconds(5));
            ASSERT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            ASSERT_EQ(pthread_cancel(b), 0);
            ASSERT_EQ(pthread_join(b, nullptr), 0);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!cGotIt.load() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            if (!cGotIt.load()) {
                // Nothing wakes C any more: the process of the case ends without it.
                c.detach();
                FAIL() << "the lock stayed with no one while C waited";
            }
            c.join();
            ASSERT_EQ(ivistandin_LockWaiters(vi_), 0);
            ASSERT_EQ(ivistandin_IsLocked(vi_), 0);
        }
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

// A thread held still in a signal handler (SIGUSR1) until told to go on, wherever it waits: it
// looks at no lock meanwhile, however the machine schedules it.
std::atomic<bool> gParked{false};
std::atomic<bool> gUnpark{false};

void parkHere(int) {
    gParked.store(true);
    while (!gUnpark.load()) {
        const timespec little{0, 1000000};
        (void)nanosleep(&little, nullptr);
    }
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
            struct sigaction park {};
            park.sa_handler = parkHere;
            sigemptyset(&park.sa_mask);
            ASSERT_EQ(sigaction(SIGUSR1, &park, nullptr), 0);
            ivistandin_SetLockHandOff(c.handOffSeconds);
            ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
            const bool stopped = c.waitedSeconds != kClockRuns;
            if (stopped) {
                stopSteadyClock();
            }
            std::atomic<ViInt32> waiterDepth{-1};
            std::thread waiter([&] {
                EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
                waiterDepth = ivistandin_LockDepth(vi_);
                EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            });
            awaitWaiters(vi_, 1);
            ASSERT_EQ(pthread_kill(waiter.native_handle(), SIGUSR1), 0);
            while (!gParked.load()) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            if (stopped) {
                gStoppedAt += static_cast<int64_t>(c.waitedSeconds * 1e9);
            }
            ASSERT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            const ViStatus again = ivistandin_LockSessionWithin(vi_, 0.0);
            EXPECT_EQ(again, c.holderTakesItAgain ? VI_SUCCESS : IVISTANDIN_LOCK_TIMED_OUT);
            EXPECT_EQ(ivistandin_LockWaiters(vi_), c.holderTakesItAgain ? 1 : 0);
            gUnpark = true;
            if (again == VI_SUCCESS) {
                EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            }
            // Whoever had the turn, the waiting thread has the lock in the end.
            waiter.join();
            EXPECT_EQ(waiterDepth.load(), 1);
            EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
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
        struct sigaction park {};
        park.sa_handler = parkHere;
        sigemptyset(&park.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &park, nullptr), 0);
        ivistandin_SetLockHandOff(60.0);
        ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
        std::atomic<ViStatus> firstAnswer{-2};
        // Long enough for the second thread to queue behind it.
        std::thread first([&] { firstAnswer = ivistandin_LockSessionWithin(vi_, 2.0); });
        awaitWaiters(vi_, 1);
        std::atomic<ViInt32> secondDepth{-1};
        std::thread second([&] {
            EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
            secondDepth = ivistandin_LockDepth(vi_);
            EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        });
        awaitWaiters(vi_, 2);
        first.join();
        EXPECT_EQ(firstAnswer.load(), IVISTANDIN_LOCK_TIMED_OUT);
        ASSERT_EQ(ivistandin_LockWaiters(vi_), 1);
        ASSERT_EQ(pthread_kill(second.native_handle(), SIGUSR1), 0);
        while (!gParked.load()) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        const ViStatus again = ivistandin_LockSessionWithin(vi_, 0.0);
        EXPECT_EQ(again, VI_SUCCESS) << "the unlock handed the lock to a thread that only just came to the head";
        EXPECT_EQ(ivistandin_LockWaiters(vi_), 1);
        gUnpark = true;
        if (again == VI_SUCCESS) {
            EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        }
        second.join();
        EXPECT_EQ(secondDepth.load(), 1);
        EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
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
        struct sigaction park {};
        park.sa_handler = parkHere;
        sigemptyset(&park.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &park, nullptr), 0);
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
        std::atomic<bool> bGotIt{false};
        std::thread b([&] {
            if (Ivi_LockSession(vi_, nullptr) == VI_SUCCESS) {
                bGotIt = true;
                Ivi_UnlockSession(vi_, nullptr);
            }
        });
        awaitWaiters(vi_, 2);
        ASSERT_EQ(pthread_kill(a, SIGUSR1), 0);
        while (!gParked.load()) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        ASSERT_EQ(pthread_cancel(a), 0);
        // Its cancellation acts in the handler, which waits by cancellation points.
        void* ended = nullptr;
        ASSERT_EQ(pthread_join(a, &ended), 0);
        EXPECT_EQ(ended, PTHREAD_CANCELED);
        gUnpark = true;
        for (int waited = 0; !bGotIt.load() && waited < 5000; ++waited) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        if (!bGotIt.load()) {
            // Nothing wakes B any more: the process of the case ends without it.
            b.detach();
            FAIL() << "the lock stayed free while B waited at the head of the line";
        }
        b.join();
        EXPECT_EQ(ivistandin_LockWaiters(vi_), 0);
        EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
    });
}

// A thread held still, by a write into `gHeldPage` (which no access is allowed to), until told
// to go on, and its write then done: what the thread holds at that write stays held meanwhile.
char* gHeldPage = nullptr;
std::atomic<bool> gHoldsAtWrite{false};
std::atomic<bool> gWriteMayGoOn{false};

void holdAtWrite(int, siginfo_t* info, void*) {
    char* const at = static_cast<char*>(info->si_addr);
    if (at < gHeldPage || at >= gHeldPage + 4096) {
        // Not the held page: the fault is a real one, and faults again as a real one.
        (void)signal(SIGSEGV, SIG_DFL);
        return;
    }
    gHoldsAtWrite.store(true);
    while (!gWriteMayGoOn.load()) {
        const timespec little{0, 1000000};
        (void)nanosleep(&little, nullptr);
    }
    (void)mprotect(gHeldPage, 4096, PROT_READ | PROT_WRITE);
}

// A session disposed of while a thread waits for its lock: once its lock has ended, and while
// the session is still being taken out of the table (the table's change waits for a thread
// that resolves a resource name, held still), the lock has no waiters any more, even before the
// waiting thread (held still too) has seen the end.
TEST_F(StandinLockConcurrency, ADisposedLockHasNoWaiters) {
    qvtest::runBounded(kDeadline, [&] {
        struct sigaction park {};
        park.sa_handler = parkHere;
        sigemptyset(&park.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &park, nullptr), 0);
        struct sigaction hold {};
        hold.sa_sigaction = holdAtWrite;
        hold.sa_flags = SA_SIGINFO;
        sigemptyset(&hold.sa_mask);
        ASSERT_EQ(sigaction(SIGSEGV, &hold, nullptr), 0);
        void* const page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        gHeldPage = static_cast<char*>(page);

        ViSession other = 0;
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &other), VI_SUCCESS);
        std::atomic<bool> locked{false};
        std::atomic<bool> dispose{false};
        std::atomic<ViStatus> disposed{-2};
        std::thread holder([&] {
            EXPECT_EQ(Ivi_LockSession(other, nullptr), VI_SUCCESS);
            locked = true;
            while (!dispose.load()) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            disposed = Ivi_Dispose(other);
        });
        while (!locked.load()) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        std::atomic<ViStatus> waited{-2};
        std::thread waiter([&] { waited = Ivi_LockSession(other, nullptr); });
        awaitWaiters(other, 1);
        ASSERT_EQ(pthread_kill(waiter.native_handle(), SIGUSR1), 0);
        while (!gParked.load()) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        std::thread resolver([] {
            ViChar options[IVI_MAX_MESSAGE_BUF_SIZE] = {};
            ViBoolean logical = VI_TRUE;
            EXPECT_EQ(Ivi_GetInfoFromResourceName("Dev1", "", gHeldPage, options, &logical), VI_SUCCESS);
        });
        while (!gHoldsAtWrite.load()) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        dispose = true;
        // The lock ends first: the holder's level goes with it.
        while (ivistandin_IsLocked(other) == 1) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        EXPECT_EQ(disposed.load(), -2) << "the session left the table while a thread held the table";
        EXPECT_EQ(ivistandin_LockWaiters(other), 0);

        gWriteMayGoOn = true;
        resolver.join();
        holder.join();
        EXPECT_EQ(disposed.load(), VI_SUCCESS);
        gUnpark = true;
        waiter.join();
        EXPECT_EQ(waited.load(), IVI_ERROR_INVALID_SESSION_HANDLE);
        EXPECT_EQ(ivistandin_LockWaiters(other), -1);
    });
}

// A thread that ends while it holds the lock gives it back: a thread waiting for it takes it,
// and a thread started later, which may well get the ended thread's id, holds no level of it.
TEST_F(StandinLockConcurrency, AThreadThatEndsHoldingTheLockGivesItBack) {
    qvtest::runBounded(kDeadline, [&] {
        std::atomic<bool> locked{false};
        std::atomic<bool> end{false};
        std::thread holder([&] {
            EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
            EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
            locked = true;
            while (!end.load()) {
                std::this_thread::sleep_for(milliseconds(1));
            }
        });
        while (!locked.load()) {
            std::this_thread::yield();
        }
        std::atomic<ViStatus> waited{-1};
        std::thread waiter([&] {
            waited = Ivi_LockSession(vi_, nullptr);
            EXPECT_EQ(ivistandin_LockDepth(vi_), 1);
            EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        });
        awaitWaiters(vi_, 1);
        end = true;
        holder.join();
        waiter.join();
        EXPECT_EQ(waited.load(), VI_SUCCESS);

        // Once more without a waiter: the lock is free after the holder ended.
        std::thread([&] { EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS); }).join();
        EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
        ViStatus later = 0;
        ViInt32 depth = -1;
        std::thread([&] {
            depth = ivistandin_LockDepth(vi_);
            later = Ivi_UnlockSession(vi_, nullptr);
        }).join();
        EXPECT_EQ(depth, 0);
        EXPECT_EQ(later, IVI_ERROR_SESSION_NOT_LOCKED);
    });
}

// A process ends while its main thread holds the lock and another thread waits for it: the
// waiting thread is not woken to run on while the process is taken down.
TEST(StandinLockAtExit, TheMainThreadKeepsItsLocksWhileTheProcessEnds) {
    int woken[2] = {-1, -1};
    ASSERT_EQ(pipe(woken), 0);
    qvtest::runBounded(kDeadline, [&] {
        close(woken[0]);
        ViSession vi = 0;
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &vi), VI_SUCCESS);
        ASSERT_EQ(Ivi_LockSession(vi, nullptr), VI_SUCCESS);
        std::thread([vi, fd = woken[1]] {
            if (Ivi_LockSession(vi, nullptr) == VI_SUCCESS) {
                (void)!write(fd, "w", 1);
            }
        }).detach();
        awaitWaiters(vi, 1);
        // Run after the main thread's thread-local objects ended: time for a woken thread.
        std::atexit([] { std::this_thread::sleep_for(milliseconds(200)); });
        std::exit(0);
    });
    close(woken[1]);
    char mark = 0;
    EXPECT_EQ(read(woken[0], &mark, 1), 0) << "the waiting thread took the lock of the ending main thread";
    close(woken[0]);
}

TEST(StandinErrorInfoConcurrency, HandleZeroRecordsStayWithTheirThreads) {
    constexpr int kThreads = 8;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 1; t <= kThreads; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < 500; ++i) {
                Ivi_SetErrorInfo(0, VI_TRUE, -t, i, nullptr);
                ViStatus primary = 0;
                ViStatus secondary = 0;
                Ivi_GetAttributeViInt32(0, nullptr, IVI_ATTR_PRIMARY_ERROR, 0, &primary);
                Ivi_GetErrorInfo(0, nullptr, &secondary, nullptr);
                if (primary != -t || secondary != i) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
