// The session lock across threads, on an ordinary simulated session and on an
// independent-channels session: a thread that took it with LockSession still calls on the
// session while another thread's call waits until the lock is given back; a close on another
// thread waits for the holder's unlock, which still finds the session; an unlock by a thread
// without a level of its own is refused and changes nothing; the flag of LockSession and
// UnlockSession counts a level once, read on entry and set on return; a thread waiting between the calls
// of a thread that loops gets its turn; a thread that ends holding the lock leaves it to no
// one; a thread cancelled while it waits, exports or imports ends and leaves the session usable,
// one cancelled while a buffer's import changes the session only once the whole document is in;
// and a child forked by the holder while another thread waits keeps the holder's levels only, as
// does a grandchild forked before the child used the locks, of the levels of its own forker.
// Every case runs in a process of its own with a deadline, so that a hang fails it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/background_call.h"
#include "tests/support/isolated.h"
#include "tests/support/session_kinds.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::BackgroundCall;
using Clock = BackgroundCall::Clock;
using std::chrono::milliseconds;

constexpr ViStatus kNotLocked = static_cast<ViStatus>(0xBFFA1191u);
constexpr ViStatus kNoSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
// Generous for a loaded machine and the sanitizers: what a thread may take for a call that only
// has to wait for its turn, or to end once what it waits for happened.
constexpr milliseconds kPrompt(1500);
constexpr std::chrono::seconds kDeadline(120);

using qvtest::Kind;
using qvtest::openSession;

struct KindCase {
    Kind kind;
    const char* name;
    // A channel of the session, as the session's calls name it.
    const char* channel;
};

const KindCase kKinds[] = {
    {Kind::ordinary, "Ordinary", "0"},
    {Kind::independentChannels, "IndependentChannels", "SimA/0"},
};

// Waits up to kPrompt for the engine to have `count` threads waiting for the session's lock.
bool waitersReach(ViSession vi, ViInt32 count) {
    const auto until = Clock::now() + kPrompt;
    while (ivistandin_LockWaiters(vi) < count) {
        if (Clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

class SessionLockAcrossThreads : public ::testing::TestWithParam<KindCase> {};

INSTANTIATE_TEST_SUITE_P(BothKinds, SessionLockAcrossThreads, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(SessionLockAcrossThreads, ALockedSessionKeepsASecondThreadWaiting) {
    const KindCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = openSession(c.kind);
        ASSERT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 1.0), 0) << "the holder's own calls go on";
        BackgroundCall second([&] { return qvAmpora_ConfigureVoltageLevel(vi, c.channel, 1.5); });
        ASSERT_TRUE(waitersReach(vi, 1));
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_FALSE(second.returned()) << "the call ran while another thread held the session";
        EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
        EXPECT_EQ(second.status(), 0);
        ViReal64 level = 0.0;
        EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, c.channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
        EXPECT_EQ(level, 1.5);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Thread A holds the lock, thread B closes, A unlocks 300 ms later: the unlock finds the session,
// and the close ends right after it.
TEST_P(SessionLockAcrossThreads, ACloseOnAnotherThreadWaitsForTheHoldersUnlock) {
    const KindCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = openSession(c.kind);
        ASSERT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
        BackgroundCall closing([&] { return qvAmpora_close(vi); });
        ASSERT_TRUE(waitersReach(vi, 1));
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_FALSE(closing.returned()) << "the close did not wait for the holder";
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 2.0), 0)
            << "the holder still has the session";
        const auto unlockedAt = Clock::now();
        EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0) << "the holder's unlock found no session";
        EXPECT_EQ(closing.status(), 0);
        EXPECT_LT(closing.returnedAt() - unlockedAt, kPrompt);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 2.0), kNoSession) << "the handle is gone";
        EXPECT_EQ(qvAmpora_close(vi), kNoSession);
    });
}

TEST_P(SessionLockAcrossThreads, TheHolderClosesItsOwnSession) {
    const KindCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = openSession(c.kind);
        ASSERT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
        ASSERT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), kNoSession);
    });
}

// An unlock the calling thread has no level for is refused, and the lock stays as it was: free,
// or held by the other thread, whose own unlock still answers 0.
TEST_P(SessionLockAcrossThreads, AnUnlockWithoutALevelOfTheCallersOwnIsRefused) {
    const KindCase c = GetParam();
    struct Row {
        const char* what;
        int pairsBefore;        // balanced LockSession/UnlockSession pairs first
        bool otherThreadHolds;  // another thread holds one level meanwhile
    };
    const Row rows[] = {
        {"never locked", 0, false},
        {"extra unlock after balanced pairs", 3, false},
        {"held by another thread", 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        qvtest::runBounded(kDeadline, [&] {
            const ViSession vi = openSession(c.kind);
            for (int k = 0; k < row.pairsBefore; ++k) {
                ASSERT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
                ASSERT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
            }
            std::atomic<bool> held{false};
            std::atomic<bool> release{false};
            ViStatus holderUnlock = -1;
            std::thread holder;
            if (row.otherThreadHolds) {
                holder = std::thread([&] {
                    if (qvAmpora_LockSession(vi, VI_NULL) == 0) {
                        held = true;
                    }
                    while (!release.load()) {
                        std::this_thread::sleep_for(milliseconds(1));
                    }
                    holderUnlock = qvAmpora_UnlockSession(vi, VI_NULL);
                });
                while (!held.load()) {
                    std::this_thread::sleep_for(milliseconds(1));
                }
            }
            const auto asked = Clock::now();
            EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), kNotLocked);
            EXPECT_LT(Clock::now() - asked, kPrompt) << "an unlock waited for another thread's hold";
            EXPECT_EQ(ivistandin_IsLocked(vi), row.otherThreadHolds ? 1 : 0) << "the lock state changed";
            if (row.otherThreadHolds) {
                release = true;
                holder.join();
                EXPECT_EQ(holderUnlock, 0) << "the holder lost its level";
                EXPECT_EQ(ivistandin_IsLocked(vi), 0);
            }
            ViStatus code = 0;
            char text[512] = "";
            EXPECT_EQ(qvAmpora_GetError(vi, &code, sizeof text, text), 0);
            EXPECT_EQ(code, kNotLocked) << text;
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// The flag of LockSession and UnlockSession says on entry whether the caller holds a level by it,
// and is set on return: a lock with VI_FALSE takes a level and sets VI_TRUE, with any other value
// takes none; an unlock with VI_FALSE gives none back, with any other value gives one back and
// sets VI_FALSE; a call that fails leaves the flag alone. The rows run one after another on one
// session; both kinds of session answer alike.
TEST_P(SessionLockAcrossThreads, TheFlagSaysWhetherTheCallerHoldsALevelByIt) {
    const KindCase c = GetParam();
    enum class Call { lock, unlock };
    struct Row {
        const char* what;
        Call call;
        bool withFlag;  // false: VI_NULL
        ViBoolean flagIn;
        ViStatus status;
        ViBoolean flagOut;
        ViInt32 levelsAfter;
    };
    const Row rows[] = {
        {"lock without a flag", Call::lock, false, VI_FALSE, 0, VI_FALSE, 1},
        {"lock with VI_FALSE", Call::lock, true, VI_FALSE, 0, VI_TRUE, 2},
        {"lock with VI_TRUE", Call::lock, true, VI_TRUE, 0, VI_TRUE, 2},
        {"lock with another nonzero value", Call::lock, true, 7, 0, 7, 2},
        {"unlock with VI_FALSE", Call::unlock, true, VI_FALSE, 0, VI_FALSE, 2},
        {"unlock with VI_TRUE", Call::unlock, true, VI_TRUE, 0, VI_FALSE, 1},
        {"unlock with another nonzero value", Call::unlock, true, 7, 0, VI_FALSE, 0},
        {"unlock with VI_TRUE and no level", Call::unlock, true, VI_TRUE, kNotLocked, VI_TRUE, 0},
        {"unlock with VI_FALSE and no level", Call::unlock, true, VI_FALSE, 0, VI_FALSE, 0},
        {"unlock without a flag and no level", Call::unlock, false, VI_FALSE, kNotLocked, VI_FALSE, 0},
    };
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = openSession(c.kind);
        ASSERT_NE(vi, 0);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            ViBoolean flag = row.flagIn;
            ViBoolean* const passed = row.withFlag ? &flag : VI_NULL;
            const ViStatus status = row.call == Call::lock ? qvAmpora_LockSession(vi, passed)
                                                           : qvAmpora_UnlockSession(vi, passed);
            EXPECT_EQ(status, row.status);
            EXPECT_EQ(flag, row.flagOut);
            EXPECT_EQ(ivistandin_LockDepth(vi), row.levelsAfter);
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// One thread loops a failing call; another thread's calls get their turn between two of them.
TEST_P(SessionLockAcrossThreads, AWaitingThreadGetsItsTurnWhileAnotherLoopsCalls) {
    const KindCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = openSession(c.kind);
        std::atomic<bool> stop{false};
        std::atomic<int> looped{0};
        std::thread looper([&] {
            while (!stop.load()) {
                if (qvAmpora_ConfigureVoltageLevel(vi, c.channel, 100.0) != kInvalidValue) {
                    ADD_FAILURE() << "the level of 100 V was not refused";
                }
                ++looped;
            }
        });
        while (looped.load() < 3) {
            std::this_thread::yield();
        }
        for (int k = 0; k < 50; ++k) {
            ViStatus code = 0;
            char text[512] = "";
            const auto asked = Clock::now();
            EXPECT_GE(qvAmpora_GetError(vi, &code, sizeof text, text), 0);
            EXPECT_LT(Clock::now() - asked, kPrompt) << "call " << k << " waited for its turn too long";
        }
        stop = true;
        looper.join();
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A thread that ends while it holds the lock leaves it to no one: a thread started after it
// (which may well get the ended thread's id) holds no level, and the session stays usable.
TEST_P(SessionLockAcrossThreads, AThreadThatEndsHoldingTheLockLeavesItToNoOne) {
    const KindCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = openSession(c.kind);
        std::thread([&] {
            EXPECT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
            EXPECT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
        }).join();
        EXPECT_EQ(ivistandin_IsLocked(vi), 0) << "the ended thread's levels were kept";
        ViStatus later = 0;
        std::thread([&] { later = qvAmpora_UnlockSession(vi, VI_NULL); }).join();
        EXPECT_EQ(later, kNotLocked) << "a new thread inherited the lock";
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 1.0), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A thread waiting for the lock gets it when the holder ends without unlocking.
TEST_P(SessionLockAcrossThreads, AWaitingThreadGetsTheLockOfAThreadThatEnds) {
    const KindCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = openSession(c.kind);
        std::atomic<bool> locked{false};
        std::atomic<bool> end{false};
        std::thread holder([&] {
            EXPECT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
            locked = true;
            while (!end.load()) {
                std::this_thread::sleep_for(milliseconds(1));
            }
        });
        while (!locked.load()) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        BackgroundCall waiting([&] { return qvAmpora_ConfigureVoltageLevel(vi, c.channel, 3.0); });
        ASSERT_TRUE(waitersReach(vi, 1));
        end = true;
        holder.join();
        EXPECT_EQ(waiting.status(), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(IndependentChannelsSessionLock, ACallOfAnotherThreadWaitsForTheUnlock) {
    qvtest::runBounded(kDeadline, [] {
        qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0,SimB/0", VI_FALSE,
                                                             "Simulate=1,DriverSetup=Model:K442", &vi),
                  0);

        ViBoolean held = VI_FALSE;
        ASSERT_EQ(qvAmpora_LockSession(vi, &held), 0);
        EXPECT_EQ(held, VI_TRUE);
        // Taken once more on the same thread: the lock is recursive for its holder.
        ViBoolean again = VI_FALSE;
        EXPECT_EQ(qvAmpora_LockSession(vi, &again), 0);
        EXPECT_EQ(qvAmpora_ConfigureSoftwareEdgeStartTrigger(vi), 0) << "the holder's own calls go on";

        std::atomic<bool> started{false};
        std::atomic<bool> returned{false};
        ViStatus other = -1;
        std::thread second([&] {
            started = true;
            other = qvAmpora_ConfigureSoftwareEdgeStartTrigger(vi);
            returned = true;
        });
        while (!started.load()) {
            std::this_thread::yield();
        }
        // Give the second thread every chance to run into the lock; it must still be waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(returned.load());
        EXPECT_EQ(qvAmpora_UnlockSession(vi, &again), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(returned.load()) << "one level is still held";
        EXPECT_EQ(qvAmpora_UnlockSession(vi, &held), 0);
        second.join();
        EXPECT_TRUE(returned.load());
        EXPECT_EQ(other, 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A thread cancelled (pthread_cancel) while its call waits ends there; the process lives on, the
// thread leaves no place in the line and no level behind, and the session stays usable by the
// holder and by other threads. Rows: what the cancelled call waits for.
TEST_P(SessionLockAcrossThreads, AThreadCancelledWhileItsCallWaitsEndsAndTheSessionStaysUsable) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer build also checks undefined behaviour, without recovery, and takes the
    // documented catch of a cancellation (a reference to abi::__forced_unwind, which has no
    // object) for a reference bound to null.
    GTEST_SKIP() << "cancellation is not checked under the undefined-behaviour sanitizer";
#endif
    const KindCase c = GetParam();
    // forEvent: in WaitForEvent on an armed session; on an independent-channels session on one
    // channel, whose call runs on the calling thread, so that the cancellation meets the wait of
    // the channel's own session.
    enum class Waits { readForLock, closeForLock, forEvent };
    struct Row {
        const char* what;
        Waits waits;
    };
    const Row rows[] = {{"a read, for the session's lock", Waits::readForLock},
                        {"a close, for the session's lock", Waits::closeForLock},
                        {"a wait for an event another thread's trigger raises", Waits::forEvent}};
    for (const Row& row : rows) {
        const bool forEvent = row.waits == Waits::forEvent;
        SCOPED_TRACE(row.what);
        qvtest::runBounded(kDeadline, [&] {
            const ViSession vi = openSession(c.kind);
            if (forEvent) {
                ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeStartTrigger(vi), 0);
                ASSERT_EQ(qvAmpora_Initiate(vi), 0);
            } else {
                ASSERT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
            }
            struct Call {
                ViSession vi;
                const char* channel;
                Waits waits;
                Kind kind;
                std::atomic<bool> started{false};
            } call{vi, c.channel, row.waits, c.kind};
            pthread_t thread{};
            ASSERT_EQ(pthread_create(
                          &thread, nullptr,
                          [](void* p) -> void* {
                              auto* a = static_cast<Call*>(p);
                              a->started = true;
                              ViReal64 v = 0.0;
                              if (a->waits == Waits::forEvent && a->kind == Kind::ordinary) {
                                  (void)qvAmpora_WaitForEvent(a->vi, SIMPLUGIN_EVENT_SOURCE_COMPLETE, 60.0);
                              } else if (a->waits == Waits::forEvent) {
                                  (void)qvAmpora_WaitForEventWithChannels(
                                      a->vi, a->channel, SIMPLUGIN_EVENT_SOURCE_COMPLETE, 60.0);
                              } else if (a->waits == Waits::closeForLock) {
                                  (void)qvAmpora_close(a->vi);
                              } else {
                                  (void)qvAmpora_GetAttributeViReal64(a->vi, a->channel,
                                                                      IVIDCPWR_ATTR_VOLTAGE_LEVEL, &v);
                              }
                              return nullptr;
                          },
                          &call),
                      0);
            if (forEvent) {
                while (!call.started.load()) {
                    std::this_thread::sleep_for(milliseconds(1));
                }
                std::this_thread::sleep_for(milliseconds(200));
            } else {
                ASSERT_TRUE(waitersReach(vi, 1));
            }
            ASSERT_EQ(pthread_cancel(thread), 0);
            void* ended = nullptr;
            ASSERT_EQ(pthread_join(thread, &ended), 0);
            EXPECT_EQ(ended, PTHREAD_CANCELED) << "the call returned instead of ending the thread";
            EXPECT_EQ(ivistandin_LockWaiters(vi), 0) << "the cancelled thread kept its place";
            if (forEvent) {
                EXPECT_EQ(ivistandin_IsLocked(vi), 0) << "the cancelled wait left a level behind";
                EXPECT_EQ(qvAmpora_SendSoftwareEdgeTrigger(vi, SIMPLUGIN_TRIGGER_START), 0);
                EXPECT_EQ(qvAmpora_WaitForEvent(vi, SIMPLUGIN_EVENT_SOURCE_COMPLETE, 10.0), 0);
            } else {
                EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 2.5), 0)
                    << "the holder lost the session";
                EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
                EXPECT_EQ(ivistandin_IsLocked(vi), 0);
            }
            BackgroundCall other([&] { return qvAmpora_ConfigureVoltageLevel(vi, c.channel, 3.5); });
            EXPECT_EQ(other.status(), 0);
            ViReal64 level = 0.0;
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, c.channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
            EXPECT_EQ(level, 3.5);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// Whether the forked process `child` ended by _exit(0) within a minute; killed otherwise.
bool endsWell(pid_t child) {
    int status = 0;
    pid_t ended = 0;
    const auto until = Clock::now() + std::chrono::seconds(60);
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The holder forks while another thread waits for the lock: the child keeps the holder's level
// and nothing of the waiting thread, which it does not have, so that after its unlock every call
// and the close go on there. The parent's waiting thread gets its turn as before.
TEST_P(SessionLockAcrossThreads, AChildForkedByTheHolderKeepsOnlyTheHoldersLevels) {
    const KindCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = openSession(c.kind);
        ASSERT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
        BackgroundCall waiting([&] { return qvAmpora_ConfigureVoltageLevel(vi, c.channel, 1.5); });
        ASSERT_TRUE(waitersReach(vi, 1));
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ViReal64 level = -1.0;
            EXPECT_EQ(ivistandin_LockWaiters(vi), 0) << "the child kept a thread it does not have";
            EXPECT_EQ(ivistandin_LockDepth(vi), 1) << "the child lost the holder's level";
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, c.channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
            EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
            EXPECT_EQ(ivistandin_IsLocked(vi), 0);
            EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c.channel, 4.0), 0);
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, c.channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
            EXPECT_EQ(level, 4.0);
            EXPECT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
            EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
            EXPECT_EQ(qvAmpora_close(vi), 0);
            std::fflush(nullptr);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        EXPECT_TRUE(endsWell(child)) << "the forked child hung or failed (see above)";
        EXPECT_FALSE(waiting.returned());
        EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
        EXPECT_EQ(waiting.status(), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A child puts each session lock in order at its first use there, not at the fork: a grandchild
// forked before the child used the locks keeps, of each, the levels of the thread that forked
// it only. Rows: the holder forks the child and the child's holder forks again (the holder's
// level stays); a thread the child started forks (no level stays). Either way, the level of
// the parent's other thread and the thread waiting behind it are gone.
TEST_P(SessionLockAcrossThreads, AGrandchildKeepsOnlyTheLevelsOfTheThreadThatForkedIt) {
    const KindCase c = GetParam();
    for (const bool byHolder : {true, false}) {
#ifdef __SANITIZE_THREAD__
        if (!byHolder) {
            // The thread sanitizer starts no thread in a child of a process with threads.
            continue;
        }
#endif
        SCOPED_TRACE(byHolder ? "forked again by the holder" : "forked by a thread of the child");
        qvtest::runBounded(kDeadline, [&] {
            const ViSession mine = openSession(c.kind);
            const ViSession others = openSession(c.kind);
            ASSERT_EQ(qvAmpora_LockSession(mine, VI_NULL), 0);
            std::atomic<bool> holding{false};
            std::atomic<bool> release{false};
            std::thread other([&] {
                holding = qvAmpora_LockSession(others, VI_NULL) == 0;
                while (!release.load()) {
                    std::this_thread::sleep_for(milliseconds(1));
                }
                (void)qvAmpora_UnlockSession(others, VI_NULL);
            });
            while (!holding.load()) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            BackgroundCall waiting([&] { return qvAmpora_ConfigureVoltageLevel(others, c.channel, 1.5); });
            ASSERT_TRUE(waitersReach(others, 1));
            std::fflush(nullptr);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // Nothing of the sessions is touched here before the grandchild is forked.
                const auto grandchildWork = [&](bool holds) {
                    EXPECT_EQ(ivistandin_LockWaiters(others), 0) << "a thread of the parent still waits";
                    EXPECT_EQ(ivistandin_IsLocked(others), 0) << "the parent's other holder kept its level";
                    EXPECT_EQ(ivistandin_IsLocked(mine), holds ? 1 : 0);
                    EXPECT_EQ(ivistandin_LockDepth(mine), holds ? 1 : 0);
                    EXPECT_EQ(qvAmpora_UnlockSession(mine, VI_NULL), holds ? 0 : kNotLocked);
                    EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(others, c.channel, 4.0), 0);
                    EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(mine, c.channel, 4.0), 0);
                    EXPECT_EQ(qvAmpora_close(others), 0);
                    EXPECT_EQ(qvAmpora_close(mine), 0);
                    std::fflush(nullptr);
                    _exit(::testing::Test::HasFailure() ? 1 : 0);
                };
                bool grandchildEnded = false;
                if (byHolder) {
                    const pid_t grandchild = fork();
                    if (grandchild == 0) {
                        grandchildWork(true);
                    }
                    grandchildEnded = grandchild > 0 && endsWell(grandchild);
                } else {
                    std::thread forker([&] {
                        const pid_t grandchild = fork();
                        if (grandchild == 0) {
                            grandchildWork(false);
                        }
                        grandchildEnded = grandchild > 0 && endsWell(grandchild);
                    });
                    forker.join();
                }
                _exit(grandchildEnded ? 0 : 1);
            }
            EXPECT_TRUE(endsWell(child)) << "the child or its child failed (see above)";
            release = true;
            other.join();
            EXPECT_EQ(waiting.status(), 0);
            EXPECT_EQ(qvAmpora_UnlockSession(mine, VI_NULL), 0);
            EXPECT_EQ(qvAmpora_close(others), 0);
            EXPECT_EQ(qvAmpora_close(mine), 0);
        });
    }
}

// A thread cancelled at any moment of its work (opening a session, a call the instrument refuses
// and the description of its error, reading that error, closing) ends; the process lives on and
// the sessions of other threads stay usable. Parts of that work cannot pass a cancellation on
// and hold it until the thread's next cancellation point.
TEST_P(SessionLockAcrossThreads, AThreadCancelledAtAnyMomentOfItsWorkEndsAndTheProcessLives) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the undefined-behaviour sanitizer";
#endif
    const KindCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        const ViSession survivor = openSession(c.kind);  // also loads every plug-in
        struct Work {
            Kind kind;
            const char* channel;
            std::atomic<int> rounds{0};
        } work{c.kind, c.channel};
        for (int attempt = 0; attempt < 40; ++attempt) {
            pthread_t thread{};
            ASSERT_EQ(pthread_create(
                          &thread, nullptr,
                          [](void* p) -> void* {
                              auto* w = static_cast<Work*>(p);
                              for (;;) {
                                  ViSession vi = 0;
                                  const ViStatus opened =
                                      w->kind == Kind::ordinary
                                          ? qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE,
                                                                     "Simulate=1,DriverSetup=Model:K411", &vi)
                                          : qvAmpora_InitializeWithIndependentChannels(
                                                "SimA/0-1,SimB/0", VI_FALSE,
                                                "Simulate=1,DriverSetup=Model:K411", &vi);
                                  if (opened == 0) {
                                      (void)qvAmpora_ConfigureVoltageLevel(vi, w->channel, 100.0);
                                      ViStatus code = 0;
                                      char text[512];
                                      (void)qvAmpora_GetError(vi, &code, sizeof text, text);
                                      (void)qvAmpora_close(vi);
                                  }
                                  ++w->rounds;
                                  pthread_testcancel();
                              }
                              return nullptr;
                          },
                          &work),
                      0);
            // Spread over the first rounds of work, so that the cancellation meets each part.
            std::this_thread::sleep_for(std::chrono::microseconds(250 * (attempt % 20)));
            ASSERT_EQ(pthread_cancel(thread), 0);
            void* ended = nullptr;
            ASSERT_EQ(pthread_join(thread, &ended), 0);
            EXPECT_EQ(ended, PTHREAD_CANCELED);
        }
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(survivor, c.channel, 2.5), 0);
        ViReal64 level = 0.0;
        EXPECT_EQ(qvAmpora_GetAttributeViReal64(survivor, c.channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
        EXPECT_EQ(level, 2.5);
        EXPECT_EQ(qvAmpora_close(survivor), 0);
    });
}

// A thread cancelled while it exports the configuration of a session other threads use to a
// file, or imports it from one, ends (the file's writing and reading are cancellation points, and
// an import holds a cancellation while it resets and applies); the process lives on, and the
// session then exports, imports and reads as before. Rows: what the cancelled thread loops, and
// how long after its start the cancellation comes.
TEST_P(SessionLockAcrossThreads, AThreadCancelledWhileItExportsOrImportsLeavesTheSessionAsItWas) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the undefined-behaviour sanitizer";
#endif
    const KindCase c = GetParam();
    struct Row {
        const char* what;
        ViStatus (*call)(ViSession, ViConstString);
        int attempts;
        int firstMicroseconds;
        int stepMicroseconds;
        int steps;
    };
    const Row rows[] = {
        {"exporting to a file", &qvAmpora_ExportAttributeConfigurationFile, 30, 0, 300, 15},
        {"importing from a file", &qvAmpora_ImportAttributeConfigurationFile, 40, 1000, 100, 31},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        qvtest::runBounded(kDeadline, [&] {
            char folder[] = "/tmp/qvexport.XXXXXX";
            ASSERT_NE(mkdtemp(folder), nullptr);
            struct Work {
                ViSession vi;
                std::string path;
                ViStatus (*call)(ViSession, ViConstString);
            } work{openSession(c.kind), std::string(folder) + "/config.json", row.call};
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(work.vi, c.channel, 2.5), 0);
            const ViInt32 size = qvAmpora_ExportAttributeConfigurationBuffer(work.vi, 0, nullptr);
            ASSERT_GT(size, 0);
            ASSERT_EQ(qvAmpora_ExportAttributeConfigurationFile(work.vi, work.path.c_str()), 0);
            for (int attempt = 0; attempt < row.attempts; ++attempt) {
                pthread_t thread{};
                ASSERT_EQ(pthread_create(
                              &thread, nullptr,
                              [](void* p) -> void* {
                                  const auto* w = static_cast<const Work*>(p);
                                  for (;;) {
                                      (void)w->call(w->vi, w->path.c_str());
                                      pthread_testcancel();
                                  }
                                  return nullptr;
                              },
                              &work),
                          0);
                std::this_thread::sleep_for(std::chrono::microseconds(
                    row.firstMicroseconds + row.stepMicroseconds * (attempt % row.steps)));
                ASSERT_EQ(pthread_cancel(thread), 0);
                void* ended = nullptr;
                ASSERT_EQ(pthread_join(thread, &ended), 0);
                EXPECT_EQ(ended, PTHREAD_CANCELED);
            }
            EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(work.vi, 0, nullptr), size);
            EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(work.vi, work.path.c_str()), 0);
            EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(work.vi, c.channel, 1.0), 0);
            EXPECT_EQ(qvAmpora_ImportAttributeConfigurationFile(work.vi, work.path.c_str()), 0);
            ViReal64 level = 0.0;
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(work.vi, c.channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level),
                      0);
            EXPECT_EQ(level, 2.5);
            EXPECT_EQ(qvAmpora_close(work.vi), 0);
            std::remove(work.path.c_str());
            rmdir(folder);
        });
    }
}

}  // namespace

namespace {

// A thread cancelled while an import from a buffer changes an independent-channels session (one
// child's reset held inside by the simulated instrument, the others' under way or done) ends only
// once the whole document is applied: the session is wholly as the document says, never reset
// in part. The import's calls on the children run on threads of the call's own, which a
// cancellation acted on there would end.
TEST(IndependentChannelsBufferImport, AThreadCancelledWhileItChangesTheSessionLeavesItWhollyNew) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the address sanitizer";
#endif
    qvtest::runBounded(kDeadline, [] {
        const ViSession vi = openSession(Kind::independentChannels);
        qvtest::SimulatedPlugin plugin("pal");
        const auto holdInside = plugin.fn<void (*)(const char*, int32_t)>("simplugin_HoldInsideCall");
        const auto heldInside = plugin.fn<int32_t (*)()>("simplugin_HeldInsideCalls");
        ASSERT_NE(holdInside, nullptr);
        ASSERT_NE(heldInside, nullptr);
        for (const char* channel : {"SimA/0", "SimB/0"}) {
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, channel, 2.5), 0);
        }
        const ViInt32 size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
        ASSERT_GT(size, 0);
        struct Work {
            ViSession vi;
            std::vector<ViInt8> document;
            std::atomic<bool> returned{false};
            ViStatus status = -1;
        } work{vi, std::vector<ViInt8>(static_cast<size_t>(size)), {}, -1};
        ASSERT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, size, work.document.data()), 0);
        for (const char* channel : {"SimA/0", "SimB/0"}) {
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, channel, 1.0), 0);
        }
        // The import looks at each child's state before it changes anything, and then resets
        // it: SimB's look is held until the next hold is set, which its reset meets.
        const int32_t before = heldInside();
        holdInside("SimB", 1500);
        pthread_t thread{};
        ASSERT_EQ(pthread_create(
                      &thread, nullptr,
                      [](void* p) -> void* {
                          auto* w = static_cast<Work*>(p);
                          w->status = qvAmpora_ImportAttributeConfigurationBuffer(
                              w->vi, static_cast<ViInt32>(w->document.size()), w->document.data());
                          w->returned = true;
                          pthread_testcancel();
                          return nullptr;
                      },
                      &work),
                  0);
        while (heldInside() == before) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        holdInside("SimB", 700);
        while (heldInside() == before + 1) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_EQ(pthread_cancel(thread), 0);
        void* ended = nullptr;
        ASSERT_EQ(pthread_join(thread, &ended), 0);
        EXPECT_EQ(ended, PTHREAD_CANCELED);
        EXPECT_TRUE(work.returned.load()) << "the import ended inside";
        EXPECT_EQ(work.status, 0);
        for (const char* channel : {"SimA/0", "SimB/0"}) {
            ViReal64 level = 0.0;
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
            EXPECT_EQ(level, 2.5) << channel;
        }
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr), size);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
