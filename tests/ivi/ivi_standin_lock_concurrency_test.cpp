// The stand-in engine's session lock and per-thread error information under real threads (what a
// child made by fork finds of a lock: ivi_standin_lock_fork_concurrency_test.cpp; how the lock is
// handed to the first waiting thread: ivi_standin_lock_handoff_concurrency_test.cpp).
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "tests/ivi/parked_thread.h"
#include "tests/ivi/standin_lock_test.h"
#include "tests/support/isolated.h"
#include "tests/support/thread_state.h"

namespace {

using namespace qvtest;
using std::chrono::milliseconds;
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
        ASSERT_EQ(parkOnSignal(), 0);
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
        ASSERT_EQ(parkThread(waiter.native_handle()), 0);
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

// A thread that holds two sessions' locks and gives back one that is not the last it took still
// holds the other: when it ends, that one is given back too, to a thread waiting for it.
TEST_F(StandinLockConcurrency, AThreadEndingAfterGivingBackAnEarlierLockGivesBackTheLater) {
    ViSession other = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &other), VI_SUCCESS);
    qvtest::runBounded(kDeadline, [&] {
        std::atomic<bool> locked{false};
        std::atomic<bool> end{false};
        std::thread holder([&] {
            EXPECT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
            EXPECT_EQ(Ivi_LockSession(other, nullptr), VI_SUCCESS);
            EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            EXPECT_EQ(ivistandin_LockDepth(other), 1);
            locked = true;
            while (!end.load()) {
                std::this_thread::sleep_for(milliseconds(1));
            }
        });
        while (!locked.load()) {
            std::this_thread::yield();
        }
        EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
        EXPECT_EQ(ivistandin_IsLocked(other), 1);
        std::atomic<ViStatus> waited{-1};
        std::thread waiter([&] {
            waited = ivistandin_LockSessionWithin(other, 10.0);
            if (waited == VI_SUCCESS) {
                EXPECT_EQ(Ivi_UnlockSession(other, nullptr), VI_SUCCESS);
            }
        });
        awaitWaiters(other, 1);
        end = true;
        holder.join();
        waiter.join();
        EXPECT_EQ(waited.load(), VI_SUCCESS) << "the ended thread kept the later lock";
        EXPECT_EQ(ivistandin_IsLocked(other), 0);
    });
    Ivi_Dispose(other);
}

// A thread that ends gives back every level it still holds, whatever it gave back before: a
// nested level left after an unlock, both of two sessions' locks, the earlier of two when it gave
// back the later. What it gave back before stays free.
TEST_F(StandinLockConcurrency, AThreadThatEndsGivesBackEveryLevelItStillHolds) {
    ViSession other = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &other), VI_SUCCESS);
    struct Case {
        const char* name;
        // What the thread does before it ends, on the fixture's session and on `other`.
        void (*run)(ViSession vi, ViSession other);
    };
    const Case cases[] = {
        {"ANestedLevelLeftAfterAnUnlock",
         [](ViSession vi, ViSession) {
             EXPECT_EQ(Ivi_LockSession(vi, nullptr), VI_SUCCESS);
             EXPECT_EQ(Ivi_LockSession(vi, nullptr), VI_SUCCESS);
             EXPECT_EQ(Ivi_UnlockSession(vi, nullptr), VI_SUCCESS);
             EXPECT_EQ(ivistandin_LockDepth(vi), 1);
         }},
        {"TwoSessionsLocks",
         [](ViSession vi, ViSession other) {
             EXPECT_EQ(Ivi_LockSession(vi, nullptr), VI_SUCCESS);
             EXPECT_EQ(Ivi_LockSession(other, nullptr), VI_SUCCESS);
         }},
        {"TheEarlierOfTwoAfterGivingBackTheLater",
         [](ViSession vi, ViSession other) {
             EXPECT_EQ(Ivi_LockSession(vi, nullptr), VI_SUCCESS);
             EXPECT_EQ(Ivi_LockSession(other, nullptr), VI_SUCCESS);
             EXPECT_EQ(Ivi_UnlockSession(other, nullptr), VI_SUCCESS);
         }},
        {"TheLaterOfTwoNestedAfterGivingBackTheEarlier",
         [](ViSession vi, ViSession other) {
             EXPECT_EQ(Ivi_LockSession(vi, nullptr), VI_SUCCESS);
             EXPECT_EQ(Ivi_LockSession(other, nullptr), VI_SUCCESS);
             EXPECT_EQ(Ivi_LockSession(other, nullptr), VI_SUCCESS);
             EXPECT_EQ(Ivi_UnlockSession(vi, nullptr), VI_SUCCESS);
             EXPECT_EQ(Ivi_UnlockSession(other, nullptr), VI_SUCCESS);
         }},
    };
    qvtest::runBounded(kDeadline, [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::thread([&] { c.run(vi_, other); }).join();
            EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
            EXPECT_EQ(ivistandin_IsLocked(other), 0);
            // Free for a thread that asks without waiting.
            std::thread([&] {
                for (const ViSession s : {vi_, other}) {
                    const ViStatus taken = ivistandin_LockSessionWithin(s, 0.0);
                    EXPECT_EQ(taken, VI_SUCCESS);
                    if (taken == VI_SUCCESS) {
                        EXPECT_EQ(Ivi_UnlockSession(s, nullptr), VI_SUCCESS);
                    }
                }
            }).join();
        }
    });
    Ivi_Dispose(other);
}

// A process ends while its main thread holds the lock and another thread waits for it: the
// waiting thread is not woken to run on while the process is taken down.
// Lookups that never pause, on every stripe of the registry at once, keep no opening or disposal
// out: each change waits only for the lookups under way when it closed each stripe. (Before, a
// change waited for a moment when no stripe had a lookup, and with 16 such threads none came.)
TEST(StandinRegistryConcurrency, ChangesGetThroughConstantLookupsOnEveryStripe) {
    runBounded(kDeadline, [&] {
        // Handles are given in turn: 32 of them cover every stripe.
        std::vector<ViSession> looked(32);
        for (ViSession& vi : looked) {
            ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &vi), VI_SUCCESS);
        }
        constexpr size_t kThreads = 16;
        std::atomic<bool> stop{false};
        std::atomic<size_t> looking{0};
        std::atomic<long> refused{0};
        std::vector<std::thread> threads;
        for (size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                looking.fetch_add(1);
                for (size_t i = t; !stop.load(std::memory_order_relaxed);
                     i = (i + kThreads) % looked.size()) {
                    if (Ivi_ValidateSession(looked[i]) != VI_SUCCESS) {
                        refused.fetch_add(1);
                    }
                }
            });
        }
        while (looking.load() < kThreads) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        for (int round = 0; round < 50; ++round) {
            ViSession vi = 0;
            ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &vi), VI_SUCCESS) << "round " << round;
            ASSERT_EQ(Ivi_Dispose(vi), VI_SUCCESS) << "round " << round;
        }
        stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(refused.load(), 0);
        for (ViSession vi : looked) {
            EXPECT_EQ(Ivi_Dispose(vi), VI_SUCCESS);
        }
    });
}

// A signal handler looks a session up at random moments of its thread's own lookups while another
// thread opens and disposes of sessions: the handler may interrupt its thread just as it counts
// itself on the stripe, or just as it gives the count back, and a change that waits for that count
// must not keep the handler out (before, both hung within a few seconds). The signals start with
// the thread, so that some land in its first lookup, which is also the process's first when the
// case runs alone: that lookup once made the key of the threads' records, and a handler's lookup
// inside the making waited for it for ever (two runs in five).
std::atomic<ViSession> gHandlerLooksUp{0};
std::atomic<long> gHandlerLookups{0};

void lookUpInHandler(int) {
    if (Ivi_ValidateSession(gHandlerLooksUp.load()) == VI_SUCCESS) {
        gHandlerLookups.fetch_add(1, std::memory_order_relaxed);
    }
}

TEST(StandinRegistryConcurrency, ASignalHandlersLookupInsideItsThreadsLookupGetsThroughChanges) {
    runBounded(std::chrono::seconds(10), [&] {
        ViSession vi = 0;
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &vi), VI_SUCCESS);
        gHandlerLooksUp = vi;
        struct sigaction action = {};
        action.sa_handler = &lookUpInHandler;
        action.sa_flags = SA_RESTART;
        ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
        std::atomic<bool> stop{false};
        std::atomic<long> changes{0};
        std::atomic<long> refused{0};
        std::thread looker([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                if (Ivi_ValidateSession(vi) != VI_SUCCESS) {
                    refused.fetch_add(1);
                }
            }
        });
        std::thread changer([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                ViSession other = 0;
                if (Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &other) != VI_SUCCESS ||
                    Ivi_Dispose(other) != VI_SUCCESS) {
                    refused.fetch_add(1);
                }
                changes.fetch_add(1, std::memory_order_relaxed);
            }
        });
        qvtest::signalAtUnevenMoments(looker.native_handle(), SIGUSR1, std::chrono::milliseconds(1500));
        stop = true;
        looker.join();
        changer.join();
        EXPECT_EQ(refused.load(), 0);
        EXPECT_GT(changes.load(), 0);
        EXPECT_GT(gHandlerLookups.load(), 0);
        EXPECT_EQ(Ivi_Dispose(vi), VI_SUCCESS);
    });
}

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
