// What a child made by fork finds of the stand-in engine's session lock: the levels of the thread
// that forked alone, whatever the child asks first, and a line of its own threads; and of its
// session registry when a signal handler forks inside its own thread's use of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "tests/ivi/standin_lock_test.h"
#include "tests/support/forked_child.h"
#include "tests/support/isolated.h"

namespace {

using std::chrono::milliseconds;
using qvtest::awaitWaiters;
using qvtest::kDeadline;
using StandinLockConcurrency = qvtest::StandinLockTest;

// What a child made by fork finds of a session's lock, whatever the child asks of it first: the
// levels of the thread that forked (two here, or none), nothing of the parent's other holder nor
// of the thread waiting behind, and a lock that then serves the child as any other, or ends with
// the session at once when the child disposes of it.
enum class FirstUse { isLocked, depth, waiters, lock, dispose, byANewThread };

// Another thread of the parent takes two levels of the session's lock and holds them until
// `release`; it has them once `held` is true, which this waits for.
std::thread holdTwoLevelsUntil(ViSession vi, std::atomic<bool>& held, std::atomic<bool>& release) {
    std::thread holder([vi, &held, &release] {
        EXPECT_EQ(Ivi_LockSession(vi, nullptr), VI_SUCCESS);
        EXPECT_EQ(Ivi_LockSession(vi, nullptr), VI_SUCCESS);
        held = true;
        while (!release.load()) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        EXPECT_EQ(Ivi_UnlockSession(vi, nullptr), VI_SUCCESS);
        EXPECT_EQ(Ivi_UnlockSession(vi, nullptr), VI_SUCCESS);
    });
    while (!held.load()) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    return holder;
}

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
        {"the forker holds; first asked by a thread of the child's", true, FirstUse::byANewThread},
        {"another thread holds; first asked by a thread of the child's", false, FirstUse::byANewThread},
        {"the forker holds; disposed of", true, FirstUse::dispose},
        {"another thread holds; disposed of", false, FirstUse::dispose},
    };
    for (const ForkedLockCase& c : cases) {
#ifdef __SANITIZE_THREAD__
        if (c.first == FirstUse::byANewThread) {
            // The thread sanitizer starts no thread in a child of a process with threads.
            continue;
        }
#endif
        SCOPED_TRACE(c.name);
        qvtest::runBounded(kDeadline, [&] {
            std::atomic<bool> held{false};
            std::atomic<bool> release{false};
            std::thread other;
            if (c.forkerHolds) {
                ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
                ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
            } else {
                other = holdTwoLevelsUntil(vi_, held, release);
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
                    case FirstUse::byANewThread:
                        // The child's new thread is not the one that forked: the lock must be
                        // put in order by the forking thread's levels, not by the asker's.
                        std::thread([&] {
                            ok = same("locked, to a thread of the child's", ivistandin_IsLocked(vi_),
                                      levels > 0 ? 1 : 0);
                            const ViStatus taken = ivistandin_LockSessionWithin(vi_, 0.0);
                            ok = same("a thread of the child's lock at once", taken,
                                      levels > 0 ? IVISTANDIN_LOCK_TIMED_OUT : VI_SUCCESS) &&
                                 ok;
                            if (taken == VI_SUCCESS) {
                                ok = same("its unlock", Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS) && ok;
                            }
                        }).join();
                        break;
                    case FirstUse::dispose:
                        return same("the dispose", Ivi_Dispose(vi_), VI_SUCCESS) &&
                               same("the disposed session's lock", ivistandin_IsLocked(vi_), -1);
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

// The thread that forks has held session locks before (it holds another session's lock still,
// or gave it back), while another thread of the parent holds this session's lock at two levels:
// the child finds this lock free all the same, and the forker's own levels as they were.
TEST_F(StandinLockConcurrency, AForkedChildDropsAnotherThreadsLevelsAlsoWhenTheForkerHoldsLocks) {
    ViSession other = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &other), VI_SUCCESS);
    for (const bool forkerStillHolds : {true, false}) {
        SCOPED_TRACE(forkerStillHolds ? "the forker holds another session's lock"
                                      : "the forker gave back the lock it held");
        qvtest::runBounded(kDeadline, [&] {
            ASSERT_EQ(Ivi_LockSession(other, nullptr), VI_SUCCESS);
            if (!forkerStillHolds) {
                ASSERT_EQ(Ivi_UnlockSession(other, nullptr), VI_SUCCESS);
            }
            std::atomic<bool> held{false};
            std::atomic<bool> release{false};
            std::thread holder = holdTwoLevelsUntil(vi_, held, release);
            const long forkerLevels = forkerStillHolds ? 1 : 0;
            const std::string fault = qvtest::childSucceeds([&] {
                bool ok = same("locked", ivistandin_IsLocked(vi_), 0);
                ok = same("a lock within a second", ivistandin_LockSessionWithin(vi_, 1.0), VI_SUCCESS) && ok;
                ok = same("its unlock", Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS) && ok;
                ok =
                    same("the forker's depth of the other lock", ivistandin_LockDepth(other), forkerLevels) &&
                    ok;
                return same("the other lock held", ivistandin_IsLocked(other), forkerLevels) && ok;
            });
            EXPECT_TRUE(fault.empty()) << "the child " << fault;
            release = true;
            holder.join();
            if (forkerStillHolds) {
                EXPECT_EQ(Ivi_UnlockSession(other, nullptr), VI_SUCCESS);
            }
            EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
        });
    }
    Ivi_Dispose(other);
}

// A child whose first use of a lock is the forking thread's unlock of its last level, while a
// thread of the parent has waited past the hand-off time: the unlock hands the lock to no thread
// of the parent's, and the child takes it again at once.
TEST_F(StandinLockConcurrency, AForkedChildsFirstUnlockHandsTheLockToNoThreadOfTheParents) {
    qvtest::runBounded(kDeadline, [&] {
        ASSERT_EQ(Ivi_LockSession(vi_, nullptr), VI_SUCCESS);
        std::atomic<ViStatus> waited{-1};
        std::thread waiting([&] {
            waited = Ivi_LockSession(vi_, nullptr);
            EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        });
        awaitWaiters(vi_, 1);
        // Well past the engine's hand-off time (a millisecond).
        std::this_thread::sleep_for(milliseconds(20));
        const std::string fault = qvtest::childSucceeds([&] {
            bool ok = same("the unlock", Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
            ok = same("locked after the unlock", ivistandin_IsLocked(vi_), 0) && ok;
            ok = same("a lock within a second", ivistandin_LockSessionWithin(vi_, 1.0), VI_SUCCESS) && ok;
            ok = same("its depth", ivistandin_LockDepth(vi_), 1) && ok;
            ok = same("its unlock", Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS) && ok;
            return same("the waiting threads", ivistandin_LockWaiters(vi_), 0) && ok;
        });
        EXPECT_TRUE(fault.empty()) << "the child " << fault;
        EXPECT_EQ(ivistandin_LockDepth(vi_), 1);
        EXPECT_EQ(Ivi_UnlockSession(vi_, nullptr), VI_SUCCESS);
        waiting.join();
        EXPECT_EQ(waited.load(), VI_SUCCESS);
        EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
    });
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

// A signal handler forks inside its own thread's use of the session registry: a lookup, which ends
// in the child once the handler returns, or an opening or disposal, which holds the whole registry
// and goes on in the child as in the parent. The fork returns, and in the child the call answers as
// in the parent and the registry serves the child's only thread: it opens and closes a session and
// closes the one looked up.
enum class Inside { lookup, opening, disposal };

struct ForkInsideCase {
    const char* name;
    Inside inside;
};

std::atomic<pid_t> gInsideChild{-1};

void forkInside(int) {
    gInsideChild.store(fork());
}

TEST_F(StandinLockConcurrency, ASignalHandlersForkInsideItsThreadsOwnUseOfTheRegistryLeavesItWhole) {
    const ForkInsideCase cases[] = {
        {"inside a lookup", Inside::lookup},
        {"inside an opening", Inside::opening},
        {"inside a disposal", Inside::disposal},
    };
    for (const ForkInsideCase& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::runBounded(kDeadline, [&] {
            struct sigaction action = {};
            action.sa_handler = &forkInside;
            sigemptyset(&action.sa_mask);
            ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
            ViSession disposed = 0;
            if (c.inside == Inside::disposal) {
                ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &disposed), VI_SUCCESS);
            }
            int answer[2];
            ASSERT_EQ(pipe(answer), 0);
            std::fflush(nullptr);

            ViStatus status = -1;
            ViSession opened = 0;
            switch (c.inside) {
                case Inside::lookup:
                    ivistandin_RaiseInsideLookup(SIGUSR1);
                    status = Ivi_ValidateSession(vi_);
                    break;
                case Inside::opening:
                    ivistandin_RaiseInsideChange(SIGUSR1);
                    status = Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &opened);
                    break;
                case Inside::disposal:
                    ivistandin_RaiseInsideChange(SIGUSR1);
                    status = Ivi_Dispose(disposed);
                    break;
            }
            const pid_t child = gInsideChild.load();
            if (child == 0) {
                alarm(10);
                bool ok = same("the call interrupted", status, VI_SUCCESS);
                ok = same("the session looked up", Ivi_ValidateSession(vi_), VI_SUCCESS) && ok;
                ViSession again = 0;
                ok = same("an opening", Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &again), VI_SUCCESS) && ok;
                ok = same("its disposal", Ivi_Dispose(again), VI_SUCCESS) && ok;
                if (opened != 0) {
                    ok = same("the disposal of the session opened", Ivi_Dispose(opened), VI_SUCCESS) && ok;
                }
                ok = same("the session disposed of", Ivi_ValidateSession(disposed), IVI_ERROR_INVALID_SESSION_HANDLE) &&
                     ok;
                ok = same("the disposal of the session looked up", Ivi_Dispose(vi_), VI_SUCCESS) && ok;
                const char said = ok ? 'y' : 'n';
                _exit(write(answer[1], &said, 1) == 1 ? 0 : 1);
            }
            close(answer[1]);
            ASSERT_GT(child, 0) << "no lookup or change raised the signal, or the fork failed";
            EXPECT_EQ(status, VI_SUCCESS);
            char said = 0;
            EXPECT_EQ(read(answer[0], &said, 1), 1) << "the child did not answer";
            EXPECT_EQ(said, 'y') << "the child failed (its checks are above)";
            close(answer[0]);
            EXPECT_EQ(qvtest::awaitChild(child, std::chrono::seconds(20)), "");
            if (opened != 0) {
                EXPECT_EQ(Ivi_Dispose(opened), VI_SUCCESS);
            }
            ViSession again = 0;
            EXPECT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &again), VI_SUCCESS);
            EXPECT_EQ(Ivi_Dispose(again), VI_SUCCESS);
        });
    }
}


// A lookup waits at a stripe a change closed (another thread's lookup holds it, its own handler
// asleep); a signal handler of the waiting thread looks another session up, and a second signal's
// handler forks inside that lookup. The child's waiting lookup then goes on: it must leave no
// count behind, or the child's first opening waits for it for ever.
std::atomic<ViSession> gNestedSession{0};

void sleepInsideLookup(int) {
    std::this_thread::sleep_for(milliseconds(600));
}

void lookUpAndForkInside(int) {
    ivistandin_RaiseInsideLookup(SIGUSR1);
    (void)Ivi_ValidateSession(gNestedSession.load());
}

TEST_F(StandinLockConcurrency, AForkInsideAHandlersLookupInsideAWaitingLookupLeavesTheChildsRegistryWhole) {
    qvtest::runBounded(kDeadline, [&] {
        struct sigaction action = {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        action.sa_handler = &forkInside;
        ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
        action.sa_handler = &sleepInsideLookup;
        ASSERT_EQ(sigaction(SIGUSR2, &action, nullptr), 0);
        action.sa_handler = &lookUpAndForkInside;
        ASSERT_EQ(sigaction(SIGPWR, &action, nullptr), 0);
        ViSession other = 0;
        ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &other), VI_SUCCESS);
        gNestedSession = other;
        gInsideChild = -1;
        int answer[2];
        ASSERT_EQ(pipe(answer), 0);
        std::fflush(nullptr);

        std::thread holder([this] {
            ivistandin_RaiseInsideLookup(SIGUSR2);
            EXPECT_EQ(Ivi_ValidateSession(vi_), VI_SUCCESS);
        });
        std::this_thread::sleep_for(milliseconds(100));
        ViSession changed = 0;
        std::thread changer([&changed] {
            EXPECT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &changed), VI_SUCCESS);
        });
        for (int i = 0; i < 400 && ivistandin_SessionChangesWaiting() == 0; ++i) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        std::thread looker([this, &answer] {
            const ViStatus status = Ivi_ValidateSession(vi_);
            if (gInsideChild.load() == 0) {
                alarm(10);
                bool ok = same("the waiting lookup", status, VI_SUCCESS);
                ViSession again = 0;
                ok = same("an opening", Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &again), VI_SUCCESS) && ok;
                ok = same("its disposal", Ivi_Dispose(again), VI_SUCCESS) && ok;
                ok = same("the disposal of the session looked up", Ivi_Dispose(vi_), VI_SUCCESS) && ok;
                const char said = ok ? 'y' : 'n';
                _exit(write(answer[1], &said, 1) == 1 ? 0 : 1);
            }
        });
        std::this_thread::sleep_for(milliseconds(50));
        ASSERT_EQ(pthread_kill(looker.native_handle(), SIGPWR), 0);
        holder.join();
        changer.join();
        looker.join();
        close(answer[1]);
        const pid_t child = gInsideChild.load();
        ASSERT_GT(child, 0) << "the handler's lookup raised no signal, or the fork failed";
        char said = 0;
        EXPECT_EQ(read(answer[0], &said, 1), 1) << "the child did not answer";
        EXPECT_EQ(said, 'y') << "the child failed (its checks are above)";
        close(answer[0]);
        EXPECT_EQ(qvtest::awaitChild(child, std::chrono::seconds(20)), "");
        EXPECT_EQ(Ivi_Dispose(changed), VI_SUCCESS);
        EXPECT_EQ(Ivi_Dispose(other), VI_SUCCESS);
    });
}

}  // namespace
