// The stand-in engine's session lock and per-thread error information under real threads, and
// what a child made by fork finds of a lock.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "tests/support/forked_child.h"
#include "tests/support/isolated.h"

namespace {

using std::chrono::milliseconds;

// Bounds for the cases whose threads wait for each other: a hang fails the case.
constexpr std::chrono::seconds kDeadline(60);

// Waits until `count` threads wait for the session's lock.
void awaitWaiters(ViSession vi, ViInt32 count) {
    while (ivistandin_LockWaiters(vi) < count) {
        std::this_thread::sleep_for(milliseconds(1));
    }
}

class StandinLockConcurrency : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &vi_), VI_SUCCESS); }
    void TearDown() override { Ivi_Dispose(vi_); }
    ViSession vi_ = 0;
};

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

TEST_F(StandinLockConcurrency, ThreadWaitingForADisposedSessionFails) {
    ViSession other = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &other), VI_SUCCESS);
    ASSERT_EQ(Ivi_LockSession(other, nullptr), VI_SUCCESS);
    std::atomic<ViStatus> waiterStatus{0};
    std::thread waiter([&] { waiterStatus = Ivi_LockSession(other, nullptr); });
    EXPECT_EQ(Ivi_Dispose(other), VI_SUCCESS);
    waiter.join();
    EXPECT_EQ(waiterStatus.load(), IVI_ERROR_INVALID_SESSION_HANDLE);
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

struct HandOffCase {
    const char* name;
    ViReal64 handOffSeconds;
    // Whether the holder, asking again right after its unlock, takes the lock before the thread
    // waiting at the head of the line.
    bool holderTakesItAgain;
};

// While the first waiting thread has waited less than the hand-off time, a thread that runs takes
// the free lock before it, so that calls in a loop keep their pace; once it has waited that long,
// the next unlock hands it the lock. The waiting thread is held still while the holder gives the
// lock back and asks again at once, so that its own wake-up cannot decide the turn.
TEST_F(StandinLockConcurrency, TheFirstWaitingThreadIsHandedTheLockOnceItWaitedTheHandOffTime) {
    const HandOffCase cases[] = {
        {"waited less than the hand-off time (an hour)", 3600.0, true},
        {"waited the hand-off time (none)", 0.0, false},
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

// What a child made by fork finds of a session's lock, whatever the child asks of it first: the
// levels of the thread that forked (two here, or none), nothing of the parent's other holder nor
// of the thread waiting behind, and a lock that then serves the child as any other.
enum class FirstUse { isLocked, depth, waiters, lock };

struct ForkedLockCase {
    const char* name;
    bool forkerHolds;  // at two levels; else another thread does
    FirstUse first;
};

// Whether `value` is `expected`; says which check failed on the child's error output.
bool same(const char* what, long value, long expected) {
    if (value != expected) {
        std::fprintf(stderr, "in the child: %s is %ld, not %ld\n", what, value, expected);
    }
    return value == expected;
}

TEST_F(StandinLockConcurrency, AForkedChildKeepsOnlyTheForkingThreadsLevelsWhateverItAsksFirst) {
    const ForkedLockCase cases[] = {
        {"the forker holds; asked whether locked", true, FirstUse::isLocked},
        {"the forker holds; asked its depth", true, FirstUse::depth},
        {"the forker holds; asked for the waiting threads", true, FirstUse::waiters},
        {"the forker holds; locked again", true, FirstUse::lock},
        {"another thread holds; asked whether locked", false, FirstUse::isLocked},
        {"another thread holds; asked the depth", false, FirstUse::depth},
        {"another thread holds; asked for the waiting threads", false, FirstUse::waiters},
        {"another thread holds; locked", false, FirstUse::lock},
    };
    for (const ForkedLockCase& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::runBounded(kDeadline, [&] {
            std::atomic<bool> held{false};
            std::atomic<bool> release{false};
            std::thread other;
            if (c.forkerHolds) {
                ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
                ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
            } else {
                other = std::thread([&] {
                    EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
                    EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
                    held = true;
                    while (!release.load()) {
                        std::this_thread::sleep_for(milliseconds(1));
                    }
                    EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
                    EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
                });
                while (!held.load()) {
                    std::this_thread::sleep_for(milliseconds(1));
                }
            }
            // A thread waits behind the holder (here or in the parent's other thread).
            std::atomic<ViStatus> waited{-1};
            std::thread waiting([&] {
                waited = Ivi_LockSession(vi_, nullptr);
                EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            });
            awaitWaiters(vi_, 1);
            const long levels = c.forkerHolds ? 2 : 0;
            const std::string fault = qvtest::childSucceeds([&] {
                bool ok = true;
                switch (c.first) {
                    case FirstUse::isLocked:
                        ok = same("locked", ivistandin_IsLocked(vi_), levels > 0 ? 1 : 0);
                        break;
                    case FirstUse::depth:
                        ok = same("the forker's depth", ivistandin_LockDepth(vi_), levels);
                        break;
                    case FirstUse::waiters:
                        ok = same("the waiting threads", ivistandin_LockWaiters(vi_), 0);
                        break;
                    case FirstUse::lock:
                        ok = same("the lock within a second", ivistandin_LockSessionWithin(vi_, 1.0),
                                  VI_SUCCESS) &&
                             same("the forker's depth once locked", ivistandin_LockDepth(vi_), levels + 1) &&
                             same("the unlock", Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
                        break;
                }
                ok = same("locked", ivistandin_IsLocked(vi_), levels > 0 ? 1 : 0) && ok;
                ok = same("the forker's depth", ivistandin_LockDepth(vi_), levels) && ok;
                ok = same("the waiting threads", ivistandin_LockWaiters(vi_), 0) && ok;
                for (long level = 0; level < levels; ++level) {
                    ok = same("an unlock of the forker's level", Ivi_UnlockSession(vi_, nullptr),
                              VI_SUCCESS) &&
                         ok;
                }
                ok = same("an unlock beyond the forker's levels", Ivi_UnlockSession(vi_, nullptr),
                          IVI_ERROR_SESSION_NOT_LOCKED) &&
                     ok;
                ok = same("locked after the unlocks", ivistandin_IsLocked(vi_), 0) && ok;
                ok = same("a lock of the child", ivistandin_LockSessionWithin(vi_, 1.0), VI_SUCCESS) && ok;
                ok = same("its depth", ivistandin_LockDepth(vi_), 1) && ok;
                ok = same("its unlock", Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS) && ok;
                return ok;
            });
            EXPECT_TRUE(fault.empty()) << "the child " << fault;
            // The parent goes on as before: the waiting thread gets its turn after the holder.
            if (c.forkerHolds) {
                EXPECT_EQ(ivistandin_LockDepth(vi_), 2);
                EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
                EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            } else {
                release = true;
                other.join();
            }
            waiting.join();
            EXPECT_EQ(waited.load(), VI_SUCCESS);
            EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
        });
    }
}

// A lock is put in order once in a child, at its first use there: a level a thread of the child
// takes afterwards stays that thread's, whoever asks next, and goes when the thread ends.
TEST_F(StandinLockConcurrency, ALevelTakenInAForkedChildStaysWithItsThread) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the thread sanitizer starts no thread in a child of a process with threads";
#endif
    qvtest::runBounded(kDeadline, [&] {
        std::thread([&] { EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS); }).join();
        const std::string fault = qvtest::childSucceeds([&] {
            std::atomic<bool> held{false};
            std::atomic<bool> end{false};
            std::thread holder([&] {
                held = Ivi_LockSession(vi_, nullptr) == VI_SUCCESS;
                while (!end.load()) {
                    std::this_thread::sleep_for(milliseconds(1));
                }
            });
            while (!held.load()) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            bool ok = same("locked by the child's thread", ivistandin_IsLocked(vi_), 1);
            ok = same("the forker's depth", ivistandin_LockDepth(vi_), 0) && ok;
            ok = same("a lock of the forker within 50 ms", ivistandin_LockSessionWithin(vi_, 0.05),
                      IVISTANDIN_LOCK_TIMED_OUT) &&
                 ok;
            ok = same("an unlock of the forker", Ivi_UnlockSession(vi_, nullptr),
                      IVI_ERROR_SESSION_NOT_LOCKED) &&
                 ok;
            end = true;
            holder.join();
            ok = same("locked once the holder ended", ivistandin_IsLocked(vi_), 0) && ok;
            return ok;
        });
        EXPECT_TRUE(fault.empty()) << "the child " << fault;
    });
}

// A child forked while two of the parent's threads wait in line for a lock has no line: two
// threads of the child contend for the lock and take it in turn, the second waiting in line
// until the first gives it back.
TEST_F(StandinLockConcurrency, ThreadsOfAForkedChildQueueAnewForALockTheParentsThreadsWaitedFor) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the thread sanitizer starts no thread in a child of a process with threads";
#endif
    qvtest::runBounded(kDeadline, [&] {
        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
        std::thread holder([&] {
            EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
            held = true;
            while (!release.load()) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        });
        while (!held.load()) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        std::vector<std::thread> waiting;
        for (int i = 0; i < 2; ++i) {
            waiting.emplace_back([&] {
                EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
                EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            });
        }
        awaitWaiters(vi_, 2);
        const std::string fault = qvtest::childSucceeds([&] {
            std::atomic<bool> firstHolds{false};
            std::atomic<bool> firstReleases{false};
            std::atomic<ViStatus> first{-1};
            std::atomic<ViStatus> second{-1};
            std::thread a([&] {
                first = Ivi_LockSession(vi_, nullptr);
                firstHolds = true;
                while (!firstReleases.load()) {
                    std::this_thread::sleep_for(milliseconds(1));
                }
                (void)Ivi_UnlockSession(vi_, nullptr);
            });
            while (!firstHolds.load()) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            std::thread b([&] {
                second = ivistandin_LockSessionWithin(vi_, 10.0);
                if (second == VI_SUCCESS) {
                    (void)Ivi_UnlockSession(vi_, nullptr);
                }
            });
            awaitWaiters(vi_, 1);
            firstReleases = true;
            a.join();
            b.join();
            bool ok = same("the first thread's lock", first, VI_SUCCESS);
            ok = same("the second thread's lock", second, VI_SUCCESS) && ok;
            ok = same("the waiting threads", ivistandin_LockWaiters(vi_), 0) && ok;
            return same("locked once both gave it back", ivistandin_IsLocked(vi_), 0) && ok;
        });
        EXPECT_TRUE(fault.empty()) << "the child " << fault;
        release = true;
        holder.join();
        for (std::thread& t : waiting) {
            t.join();
        }
        EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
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
