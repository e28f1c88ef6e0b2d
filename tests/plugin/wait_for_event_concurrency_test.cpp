// WaitForEvent on a simulated instrument with a second thread: on an ordinary session a wait for
// an event that an armed channel can still raise lets the session go while it waits, so that
// another thread's software trigger comes in, and it answers as soon as the event is there; it
// answers at once, saying so, only when nothing can cause the event any more. A wait for the end
// of a long run waits in time and lets other threads' calls in just the same. On an
// independent-channels session the call lets the session go once its channels wait, so the
// trigger comes in there too; a thread cancelled while such a wait runs over several channels
// ends there, and so do the channels' waits, and what the channels
// that had answered recorded goes with the call, as it does in a child forked meanwhile. On both
// kinds a wait answers by its timeout whoever holds the session's lock then. A child forked while
// another thread waits goes on with its own waits, and in a forked child one thread's wait answers
// another child thread's trigger at once. Every case runs in a process of its own with a deadline.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/plugin/simulated_waits.h"
#include "tests/support/background_call.h"
#include "tests/support/forked_child.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using Clock = qvtest::BackgroundCall::Clock;
using std::chrono::milliseconds;

using namespace qvtest::waits;

// Generous for a loaded machine and the sanitizers: what "at once" and "as soon as" may take.
constexpr milliseconds kPrompt(1500);
constexpr std::chrono::seconds kDeadline(120);
constexpr const char* kNothingLeft = "nothing left that would cause it";

// "Dev1" on a K411, or a session over "SimA/0-1,SimB/0", its channels armed for a software start
// trigger.
ViSession openArmed(bool independentChannels = false) {
    loadPlugins();
    ViSession vi = 0;
    constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";
    EXPECT_EQ(independentChannels
                  ? qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, kOptions, &vi)
                  : qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kOptions, &vi),
              0);
    EXPECT_EQ(qvAmpora_ConfigureSoftwareEdgeStartTrigger(vi), 0);
    EXPECT_EQ(qvAmpora_Initiate(vi), 0);
    return vi;
}

std::string errorText(ViSession vi) {
    ViStatus code = 0;
    char text[1024] = "";
    EXPECT_EQ(qvAmpora_GetError(vi, &code, sizeof text, text), 0);
    return text;
}

// A wait for an event (the source-complete event unless named) on another thread.
class Waiter : public qvtest::BackgroundCall {
  public:
    Waiter(ViSession vi, ViReal64 timeout, ViInt32 event = kSourced)
        : BackgroundCall([vi, timeout, event] { return qvAmpora_WaitForEvent(vi, event, timeout); }) {}
};

TEST(WaitForEventAcrossThreads, AWaitAnswersAsSoonAsAnotherThreadsTriggerComes) {
    qvtest::runBounded(kDeadline, [] {
        const ViSession vi = openArmed();
        const auto began = Clock::now();
        Waiter waiter(vi, 10.0);
        std::this_thread::sleep_for(milliseconds(150));
        EXPECT_FALSE(waiter.returned()) << "the wait gave up while the trigger could still come";
        const auto sent = Clock::now();
        EXPECT_EQ(qvAmpora_SendSoftwareEdgeTrigger(vi, SIMPLUGIN_TRIGGER_START), 0);
        EXPECT_EQ(waiter.status(), 0);
        EXPECT_LT(waiter.returnedAt() - sent, kPrompt);
        EXPECT_LT(waiter.returnedAt() - began, std::chrono::seconds(10));
        // The event was taken, and without a source trigger nothing raises it again.
        const auto asked = Clock::now();
        EXPECT_EQ(qvAmpora_WaitForEvent(vi, kSourced, 10.0), kTimeout);
        EXPECT_LT(Clock::now() - asked, kPrompt);
        EXPECT_NE(errorText(vi).find(kNothingLeft), std::string::npos);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Each row prepares the session on this thread and waits with `timeout`: the answer comes after
// at least `atLeast` and well before the timeout when it cannot be met, with a text that says why.
TEST(WaitForEventAcrossThreads, AWaitThatNoTriggerCanEndSaysWhy) {
    struct Row {
        const char* what;
        std::function<void(ViSession)> prepare;
        ViReal64 timeout;
        milliseconds atLeast;
        const char* says;
    };
    const auto none = [](ViSession) {};
    const Row rows[] = {
        {"channel not initiated", [](ViSession vi) { EXPECT_EQ(qvAmpora_Abort(vi), 0); }, 10.0,
         milliseconds(0), kNothingLeft},
        {"digital start trigger",
         [](ViSession vi) {
             EXPECT_EQ(qvAmpora_Abort(vi), 0);
             EXPECT_EQ(qvAmpora_ConfigureDigitalEdgeStartTrigger(vi, "PXI_Trig0", QVAMPORA_VAL_RISING), 0);
             EXPECT_EQ(qvAmpora_Initiate(vi), 0);
         },
         10.0, milliseconds(0), kNothingLeft},
        {"armed, short timeout", none, 0.2, milliseconds(200), "within the timeout of 0.2 s"},
        {"armed, no timeout", none, 0.0, milliseconds(0), "within the timeout of 0 s"},
        {"armed, negative timeout", none, -1.0, milliseconds(0), "within the timeout of -1 s"},
        {"armed, but this thread holds the session's lock",
         [](ViSession vi) { EXPECT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0); }, 10.0, milliseconds(0),
         "while this thread holds the session's lock"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        qvtest::runBounded(kDeadline, [&] {
            const ViSession vi = openArmed();
            row.prepare(vi);
            const auto asked = Clock::now();
            EXPECT_EQ(qvAmpora_WaitForEvent(vi, kSourced, row.timeout), kTimeout);
            const auto took = Clock::now() - asked;
            EXPECT_GE(took, row.atLeast);
            EXPECT_LT(took, row.atLeast + kPrompt);
            const std::string text = errorText(vi);
            EXPECT_NE(text.find(row.says), std::string::npos) << text;
            if (std::string(row.says) != kNothingLeft) {
                EXPECT_EQ(text.find(kNothingLeft), std::string::npos) << "said so while untrue: " << text;
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// "Dev1" on a K411 whose channels run a sequence that would last weeks (two steps without source
// delays, 2147483647 iterations): Initiate returns at once and the run goes on in time.
ViSession openLongRun() {
    loadPlugins();
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, "Simulate=1,DriverSetup=Model:K411", &vi),
              0);
    const ViReal64 levels[] = {1.0, 2.0};
    EXPECT_EQ(qvAmpora_SetSequence(vi, "", levels, nullptr, 2), 0);
    EXPECT_EQ(qvAmpora_ConfigureSourceMode(vi, QVAMPORA_VAL_SEQUENCE), 0);
    EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, "", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 2147483647), 0);
    const auto initiated = Clock::now();
    EXPECT_EQ(qvAmpora_Initiate(vi), 0);
    EXPECT_LT(Clock::now() - initiated, kPrompt);
    return vi;
}

// A wait on another thread for an event that another thread's software trigger would raise, or
// for the end of a long run, which the wait waits for in time: either way it lets other threads'
// calls in, and an abort, reset or close ends it at once.
TEST(WaitForEventAcrossThreads, AnAbortOrACloseOnAnotherThreadEndsTheWait) {
    struct Awaited {
        const char* what;
        std::function<ViSession()> open;
        ViInt32 event;
    };
    const Awaited awaited[] = {
        {"a software start", [] { return openArmed(); }, kSourced},
        {"the end of a long run", openLongRun, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE},
    };
    struct Row {
        const char* what;
        std::function<ViStatus(ViSession)> act;
        ViStatus waitAnswers;
    };
    const Row rows[] = {
        {"abort", [](ViSession vi) { return qvAmpora_Abort(vi); }, kTimeout},
        {"reset", [](ViSession vi) { return qvAmpora_reset(vi); }, kTimeout},
        {"close", [](ViSession vi) { return qvAmpora_close(vi); }, kNoSession},
    };
    for (const Awaited& a : awaited) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(a.what) + ", " + row.what);
            qvtest::runBounded(kDeadline, [&] {
                const ViSession vi = a.open();
                Waiter waiter(vi, 30.0, a.event);
                std::this_thread::sleep_for(milliseconds(150));
                EXPECT_FALSE(waiter.returned()) << "the wait gave up while its event could still come";
                const auto acted = Clock::now();
                EXPECT_EQ(row.act(vi), 0);
                EXPECT_EQ(waiter.status(), row.waitAnswers);
                EXPECT_LT(waiter.returnedAt() - acted, kPrompt);
                if (row.waitAnswers == kTimeout) {
                    EXPECT_NE(errorText(vi).find(kNothingLeft), std::string::npos);
                    EXPECT_EQ(qvAmpora_close(vi), 0);
                }
            });
        }
    }
}

// The call lets the session go while its channels wait, as a wait on an ordinary session does:
// the trigger of another thread comes in at once and the wait, over every channel of the
// session, answers as soon as each channel has the event.
TEST(WaitForEventAcrossThreads,
     OnAnIndependentChannelsSessionAWaitAnswersAsSoonAsAnotherThreadsTriggerComes) {
    qvtest::runBounded(kDeadline, [] {
        const ViSession vi = openArmed(true);
        Waiter waiter(vi, 30.0);
        // The trigger is sent once a channel's wait sleeps: on a loaded machine the waiter's thread
        // may take long to get there, and a trigger sent first would be found by the wait.
        while (waitingOn("SimB") == 0) {
            ASSERT_FALSE(waiter.returned()) << "the wait ended before the trigger was sent";
            std::this_thread::sleep_for(milliseconds(1));
        }
        const auto sent = Clock::now();
        EXPECT_EQ(qvAmpora_SendSoftwareEdgeTrigger(vi, SIMPLUGIN_TRIGGER_START), 0);
        EXPECT_LT(Clock::now() - sent, kPrompt) << "the trigger waited for the wait";
        EXPECT_EQ(waiter.status(), 0);
        EXPECT_LT(waiter.returnedAt() - sent, kPrompt);
        // The event was taken, and without a source trigger nothing raises it again.
        EXPECT_EQ(qvAmpora_WaitForEvent(vi, kSourced, 10.0), kTimeout);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The threads of this process, by their ids.
std::set<pid_t> threadIds() {
    std::set<pid_t> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                ids.insert(static_cast<pid_t>(std::stol(entry->d_name)));
            }
        }
        closedir(tasks);
    }
    return ids;
}

// The threads of this process besides `earlier`: none once the system lists none of them any
// more, else, after `bound`, those it still lists. The system lists a thread until it has taken it
// down, which goes on a little after a join of it returned (on a loaded machine for many
// milliseconds): a thread an earlier call started and joined may still be among `earlier`, and
// one the call under test started and joined may still be listed when the check begins.
std::vector<pid_t> threadsBesides(const std::set<pid_t>& earlier, std::chrono::seconds bound) {
    const auto until = Clock::now() + bound;
    for (;;) {
        std::vector<pid_t> others;
        for (const pid_t id : threadIds()) {
            if (earlier.count(id) == 0) {
                others.push_back(id);
            }
        }
        if (others.empty() || Clock::now() >= until) {
            return others;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
}

// A thread cancelled while its wait on an independent-channels session runs over several
// children (each child's wait on a thread of its own) ends there, as it does on one channel:
// promptly, long before the wait's timeout or without one; the children's waits end with it and
// no thread is left running for the call; the session's lock is free, and the next wait on the
// session finds the event a trigger raises. Rows: the channels, over two or three children; each
// with a timed and an untimed wait.
TEST(WaitForEventAcrossThreads, AThreadCancelledInAWaitOverSeveralChannelsEndsThereWithItsChildrensWaits) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer build also checks undefined behaviour, without recovery, and takes the
    // documented catch of a cancellation (a reference to abi::__forced_unwind, which has no
    // object) for a reference bound to null.
    GTEST_SKIP() << "cancellation is not checked under the undefined-behaviour sanitizer";
#endif
#ifdef __SANITIZE_THREAD__
    // This toolchain's thread sanitizer loses a mutex's history across the cancellation of the
    // call's task threads and reports the engine's session lock, read and written under that one
    // mutex, as a race.
    GTEST_SKIP() << "cancelled task threads are checked without the thread sanitizer";
#endif
    const char* const channelLists[] = {"SimA/0,SimB/0", "SimA/0-1,SimB/0", "SimA/0,SimB/0,SimC/0"};
    // A wait that would run for far longer than any bound of the test, and one without a bound.
    const ViReal64 timeouts[] = {60.0, 1e12};
    // Generous for a loaded machine and the sanitizers, and far below the timed wait's timeout.
    constexpr std::chrono::seconds kEnds(10);
    for (const char* channels : channelLists) {
        for (const ViReal64 timeout : timeouts) {
            SCOPED_TRACE(std::string(channels) + (timeout > 1e6 ? ", untimed" : ", timed"));
            qvtest::runBounded(kDeadline, [&] {
                loadPlugins();
                ViSession vi = 0;
                ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels(
                              channels, VI_FALSE, "Simulate=1,DriverSetup=Model:K411", &vi),
                          0);
                ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeStartTrigger(vi), 0);
                ASSERT_EQ(qvAmpora_Initiate(vi), 0);
                const std::set<pid_t> threadsBefore = threadIds();
                struct Call {
                    ViSession vi;
                    ViReal64 timeout;
                    std::atomic<bool> returned{false};
                } call{vi, timeout};
                pthread_t thread{};
                ASSERT_EQ(pthread_create(
                              &thread, nullptr,
                              [](void* p) -> void* {
                                  auto* c = static_cast<Call*>(p);
                                  (void)qvAmpora_WaitForEvent(c->vi, kSourced, c->timeout);
                                  c->returned = true;
                                  return nullptr;
                              },
                              &call),
                          0);
                // Cancelled once a child's wait sleeps (every list has SimB/0).
                while (waitingOn("SimB") == 0) {
                    ASSERT_FALSE(call.returned.load()) << "the wait ended before it was cancelled";
                    std::this_thread::sleep_for(milliseconds(1));
                }
                std::this_thread::sleep_for(milliseconds(300));
                ASSERT_FALSE(call.returned.load()) << "the wait ended before it was cancelled";
                ASSERT_EQ(pthread_cancel(thread), 0);
                timespec until{};
                clock_gettime(CLOCK_REALTIME, &until);
                until.tv_sec += kEnds.count();
                void* ended = nullptr;
                ASSERT_EQ(pthread_timedjoin_np(thread, &ended, &until), 0)
                    << "the cancelled thread still waits";
                EXPECT_EQ(ended, PTHREAD_CANCELED) << "the wait returned instead of ending the thread";
                // A thread left running for the call waits as long as its child's wait, far beyond
                // this bound.
                EXPECT_EQ(threadsBesides(threadsBefore, kEnds), std::vector<pid_t>{})
                    << "threads were left running for the cancelled call";
                EXPECT_EQ(ivistandin_IsLocked(vi), 0) << "the cancelled call left the session's lock held";
                EXPECT_EQ(ivistandin_LockWaiters(vi), 0);
                EXPECT_EQ(qvAmpora_SendSoftwareEdgeTrigger(vi, SIMPLUGIN_TRIGGER_START), 0);
                EXPECT_EQ(qvAmpora_WaitForEvent(vi, kSourced, 10.0), 0);
                EXPECT_EQ(qvAmpora_close(vi), 0);
            });
        }
    }
}

class BoundedWait : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(BothKinds, BoundedWait, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "IndependentChannels" : "Ordinary");
                         });

// Another thread takes the session's lock while a wait waits, and keeps it for far longer than
// the wait's timeout: the wait still answers by its timeout (on an independent-channels session
// the call gave the parent's lock back for good once its channels waited, and does not wait for
// it again).
TEST_P(BoundedWait, AWaitAnswersByItsTimeoutWhileAnotherThreadHoldsTheLock) {
    const bool independentChannels = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = openArmed(independentChannels);
        const auto began = Clock::now();
        Waiter waiter(vi, 0.6);
        std::this_thread::sleep_for(milliseconds(150));
        ASSERT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
        const auto until = began + milliseconds(600) + kPrompt + milliseconds(500);
        while (!waiter.returned() && Clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(5));
        }
        EXPECT_TRUE(waiter.returned()) << "the wait waited for the lock beyond its timeout";
        EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
        EXPECT_EQ(waiter.status(), kTimeout);
        EXPECT_GE(waiter.returnedAt() - began, milliseconds(600));
        EXPECT_LT(waiter.returnedAt() - began, milliseconds(600) + kPrompt);
        if (!independentChannels) {
            EXPECT_NE(errorText(vi).find("within the timeout of 0.6 s"), std::string::npos);
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The one session open on a simulated instrument of the plug-in copy that serves the simulated
// sessions ("SimB": the child session that serves channel SimB/0 of an independent-channels
// session), 0 when there is not exactly one.
ViSession onlySessionOn(const char* device) {
    using Query = ViStatus (*)(ViConstString, ViAddr, ViAddr, ViAddr);
    const auto query = palPlugin().entry<Query>("GetOpenSessionsInformation");
    char text[256] = "";
    ViInt32 size = sizeof text;
    EXPECT_NE(query, nullptr);
    if (query == nullptr || query(device, text, &size, nullptr) != 0) {
        ADD_FAILURE() << "no sessions of " << device;
        return 0;
    }
    const std::string sessions = text;
    const auto colon = sessions.find(':');
    if (colon == std::string::npos || sessions.find(';') != std::string::npos) {
        ADD_FAILURE() << "sessions on " << device << ": \"" << sessions << "\"";
        return 0;
    }
    return static_cast<ViSession>(std::stoul(sessions.substr(0, colon)));
}

// On an independent-channels session another thread can take the lock of the child session that
// waits for SimB/0, which the child gives back while it waits. The test takes that lock 0.4 s into a wait
// with a timeout of 1 s and holds it until the wait returned, for 4 s at most: the child still answers by its
// timeout, so the parent's call returns (its status merged from the children's) while the
// child's lock is held, not after the unlock.
TEST(WaitForEventAcrossThreads,
     OnAnIndependentChannelsSessionAWaitAnswersByItsTimeoutWhileAChildsLockIsHeld) {
    qvtest::runBounded(kDeadline, [] {
        const ViSession vi = openArmed(true);
        const ViSession child = onlySessionOn("SimB");
        ASSERT_NE(child, 0);
        const milliseconds timeout(1000);
        const auto began = Clock::now();
        Waiter waiter(vi, 1.0);
        std::this_thread::sleep_for(milliseconds(400));
        ASSERT_FALSE(waiter.returned()) << "the wait ended before the child's lock was taken";
        ASSERT_EQ(qvAmpora_LockSession(child, VI_NULL), 0);
        const auto until = began + std::chrono::seconds(4);
        while (!waiter.returned() && Clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(5));
        }
        EXPECT_TRUE(waiter.returned()) << "the child's wait waited for its lock beyond its timeout";
        EXPECT_EQ(qvAmpora_UnlockSession(child, VI_NULL), 0);
        EXPECT_EQ(waiter.status(), kTimeout);
        EXPECT_GE(waiter.returnedAt() - began, timeout);
        EXPECT_LT(waiter.returnedAt() - began, timeout + kPrompt);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A session over "SimA/0-1,SimB/0" on which a wait for the source-complete event ends at once on
// SimA/0 and SimA/1, which nothing started, each recording why on its channel, while SimB/0 waits.
ViSession openHalfArmed() {
    const ViSession vi = openArmed(true);
    EXPECT_EQ(qvAmpora_AbortWithChannels(vi, "SimA/0-1"), 0);
    return vi;
}

// A wait on all channels of a session of openHalfArmed, on a thread of its own that a test may
// cancel or join.
struct HalfAnsweredWait {
    ViSession vi = 0;
    pthread_t thread{};
    std::atomic<bool> returned{false};

    // Returns once the channels that cannot wait have answered and SimB/0 waits.
    void begin(ViSession session) {
        vi = session;
        ASSERT_EQ(pthread_create(
                      &thread, nullptr,
                      [](void* p) -> void* {
                          auto* w = static_cast<HalfAnsweredWait*>(p);
                          (void)qvAmpora_WaitForEvent(w->vi, kSourced, 60.0);
                          w->returned = true;
                          return nullptr;
                      },
                      this),
                  0);
        while (waitingOn("SimB") == 0) {
            ASSERT_FALSE(returned.load()) << "the wait ended too soon";
            std::this_thread::sleep_for(milliseconds(1));
        }
        std::this_thread::sleep_for(milliseconds(300));
        ASSERT_FALSE(returned.load()) << "the wait ended too soon";
    }
};

// Empty when a level out of range on SimA/1 fails as such, described by the instrument's own
// text; else what it answered.
std::string describedAsItself(ViSession vi) {
    constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
    const ViStatus status = qvAmpora_ConfigureVoltageLevel(vi, "SimA/1", 99.0);
    ViStatus code = 0;
    char text[1024] = "";
    const ViStatus read = qvAmpora_GetError(vi, &code, sizeof text, text);
    if (status == kInvalidValue && read == 0 && code == kInvalidValue &&
        std::string(text).find("99 V is out of range") != std::string::npos) {
        return "";
    }
    return "status " + std::to_string(status) + ", code " + std::to_string(code) + ": " + text;
}

// A wait cut short, by the cancellation of its thread, after some of its channels answered leaves
// nothing of theirs behind: the next failed call on such a channel, after a call that succeeded,
// is described as itself, not by what the wait found there.
TEST(WaitForEventAcrossThreads, AWaitCutShortLeavesNoErrorOfItsChannelsBehind) {
#ifdef __SANITIZE_ADDRESS__
    // As for the other cancellations of a wait over several channels.
    GTEST_SKIP() << "cancellation is not checked under the undefined-behaviour sanitizer";
#endif
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "cancelled task threads are checked without the thread sanitizer";
#endif
    qvtest::runBounded(kDeadline, [] {
        const ViSession vi = openHalfArmed();
        HalfAnsweredWait wait;
        wait.begin(vi);
        ASSERT_EQ(pthread_cancel(wait.thread), 0);
        ASSERT_EQ(pthread_join(wait.thread, nullptr), 0);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "SimA/1", 1.0), 0);
        EXPECT_EQ(describedAsItself(vi), "");
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A child forked while another thread's wait is under way, some of its channels answered, has no
// thread to end that call: it starts without what the wait's channels answered, and its first
// failed call on such a channel is described as itself. The parent's wait goes on and ends as
// an abort of the waiting channel ends it.
TEST(WaitForEventAcrossThreads, AChildForkedDuringAWaitDescribesItsFailedCallsAsThemselves) {
    qvtest::runBounded(kDeadline, [] {
        const ViSession vi = openHalfArmed();
        const ViSession waiting = onlySessionOn("SimB");
        ASSERT_NE(waiting, 0);
        HalfAnsweredWait wait;
        wait.begin(vi);
        const std::string child = qvtest::childSucceeds([vi] { return describedAsItself(vi).empty(); });
        EXPECT_EQ(child, "");
        EXPECT_EQ(qvAmpora_Abort(waiting), 0);
        ASSERT_EQ(pthread_join(wait.thread, nullptr), 0);
        EXPECT_TRUE(wait.returned.load());
        EXPECT_NE(errorText(vi).find(kNothingLeft), std::string::npos);
        EXPECT_EQ(describedAsItself(vi), "");
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A worker waits with a timeout of 1 s; the main thread locks the session and joins the worker
// before it unlocks. Every wait of the program has a bound, so the program ends.
TEST_P(BoundedWait, AThreadThatLocksAndJoinsAWaitingThreadGoesOn) {
    const bool independentChannels = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = openArmed(independentChannels);
        Waiter waiter(vi, 1.0);
        std::this_thread::sleep_for(milliseconds(100));
        ASSERT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
        EXPECT_EQ(waiter.status(), kTimeout);
        EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A thread that locked and unlocked the session holds no level of its own any more: its wait
// lets another thread's trigger in and ends as soon as the event is there.
TEST(WaitForEventAcrossThreads, AWaitAfterALockAndUnlockLetsAnotherThreadsTriggerIn) {
    qvtest::runBounded(kDeadline, [] {
        const ViSession vi = openArmed();
        std::atomic<bool> unlocked{false};
        qvtest::BackgroundCall waiter([vi, &unlocked] {
            if (qvAmpora_LockSession(vi, VI_NULL) != 0 || qvAmpora_UnlockSession(vi, VI_NULL) != 0) {
                return static_cast<ViStatus>(-1);
            }
            unlocked = true;
            return qvAmpora_WaitForEvent(vi, kSourced, 10.0);
        });
        while (!unlocked.load()) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        std::this_thread::sleep_for(milliseconds(150));
        EXPECT_FALSE(waiter.returned()) << "the wait gave up: " << errorText(vi);
        const auto sent = Clock::now();
        EXPECT_EQ(qvAmpora_SendSoftwareEdgeTrigger(vi, SIMPLUGIN_TRIGGER_START), 0);
        EXPECT_EQ(waiter.status(), 0);
        EXPECT_LT(waiter.returnedAt() - sent, kPrompt);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The session's lock taken twice by one thread is that thread's until its second unlock: after
// one unlock a wait that only another thread's trigger could end answers that the lock keeps the
// trigger out (not that its time ran out waiting for it), and another thread cannot take the
// lock without waiting. A level the caller's flag says it holds already is neither taken nor
// counted, so one unlock gives the whole lock back.
TEST(WaitForEventAcrossThreads, ALockTakenTwiceIsHeldUntilItsSecondUnlock) {
    const auto othersLock = [](ViSession vi) {
        qvtest::BackgroundCall other([vi] {
            const ViStatus locked = ivistandin_LockSessionWithin(vi, 0.0);
            if (locked == VI_SUCCESS) {
                EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
            }
            return locked;
        });
        return other.status();
    };
    constexpr const char* kHeldBack = "while this thread holds the session's lock";
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = openArmed();
        ASSERT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
        ASSERT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
        ASSERT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
        EXPECT_EQ(othersLock(vi), IVISTANDIN_LOCK_TIMED_OUT);
        EXPECT_EQ(qvAmpora_WaitForEvent(vi, kSourced, 1.0), kTimeout);
        EXPECT_NE(errorText(vi).find(kHeldBack), std::string::npos) << errorText(vi);
        ASSERT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
        EXPECT_EQ(othersLock(vi), VI_SUCCESS);
        EXPECT_EQ(qvAmpora_WaitForEvent(vi, kSourced, 0.2), kTimeout);
        EXPECT_NE(errorText(vi).find("within the timeout of 0.2 s"), std::string::npos) << errorText(vi);

        ViBoolean held = VI_FALSE;
        ASSERT_EQ(qvAmpora_LockSession(vi, &held), 0);
        ASSERT_EQ(qvAmpora_LockSession(vi, &held), 0);
        ASSERT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
        EXPECT_EQ(othersLock(vi), VI_SUCCESS);
        EXPECT_EQ(qvAmpora_WaitForEvent(vi, kSourced, 0.2), kTimeout);
        EXPECT_EQ(errorText(vi).find(kHeldBack), std::string::npos) << errorText(vi);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A thread waits for an event when another thread, holding the session's lock, forks: the waiter
// is not in the child, yet the condition it sleeps on was copied with it counted. The child's
// calls must go on and end there, as if nobody had waited: its own waits, and the calls that wake
// the instrument's waits (a device reset, the close). The fork comes once the waiter has let the
// session go (the plug-in gave the engine's lock back, so it counted a call of Ivi_UnlockSession,
// and no thread queues for the lock); the fork's handler takes the instrument's section only once
// the waiter sleeps in its wait. The child starts no thread (a sanitizer forbids it there): its
// waits last until a single point's 50 ms source delay has passed.
TEST(WaitForEventAcrossThreads, AChildForkedWhileAnotherThreadWaitsGoesOnWithItsOwnWaits) {
    qvtest::runBounded(kDeadline, [] {
        loadPlugins();
        ViSession vi = 0;
        ASSERT_EQ(
            qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, "Simulate=1,DriverSetup=Model:K411", &vi),
            0);
        ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeSourceTrigger(vi), 0);
        ASSERT_EQ(qvAmpora_Initiate(vi), 0);
        ivistandin_ResetCallCounts();
        Waiter waiter(vi, 30.0);
        while (ivistandin_CallCount("Ivi_UnlockSession") == 0) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
        ASSERT_EQ(ivistandin_LockWaiters(vi), 0) << "the waiter is not in its wait";
        ASSERT_FALSE(waiter.returned());
        const std::string child = qvtest::childSucceeds([vi] {
            bool ok = qvAmpora_UnlockSession(vi, VI_NULL) == 0;
            for (int round = 0; round < 2 && ok; ++round) {
                ok = qvAmpora_ResetDevice(vi) == 0 &&
                     qvAmpora_SetAttributeViReal64(vi, "0", QVAMPORA_ATTR_SOURCE_DELAY, 0.05) == 0 &&
                     qvAmpora_Initiate(vi) == 0 && qvAmpora_WaitForEvent(vi, kSourced, 10.0) == 0;
            }
            return qvAmpora_close(vi) == 0 && ok;
        });
        EXPECT_EQ(child, "");
        EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
        EXPECT_EQ(qvAmpora_SendSoftwareEdgeTrigger(vi, SIMPLUGIN_TRIGGER_SOURCE), 0);
        EXPECT_EQ(waiter.status(), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Threads of a forked child wait and trigger as a process's first threads do: a wait one child
// thread begins answers as soon as another child thread's trigger comes, not at its timeout.
TEST(WaitForEventAcrossThreads, InAForkedChildAWaitAnswersAsSoonAsAnotherChildThreadsTriggerComes) {
    qvtest::runBounded(kDeadline, [] {
        const ViSession vi = openArmed();
        const std::string child = qvtest::childSucceeds([vi] {
            // The first call in the child puts the session's state in order; the wait begins after.
            ViReal64 level = 0.0;
            bool ok = qvAmpora_GetAttributeViReal64(vi, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level) == 0;
            Waiter waiter(vi, 10.0);
            std::this_thread::sleep_for(milliseconds(150));
            ok = ok && !waiter.returned();
            const auto sent = Clock::now();
            ok = qvAmpora_SendSoftwareEdgeTrigger(vi, SIMPLUGIN_TRIGGER_START) == 0 && ok;
            ok = waiter.status() == 0 && waiter.returnedAt() - sent < kPrompt && ok;
            return qvAmpora_close(vi) == 0 && ok;
        });
        EXPECT_EQ(child, "");
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
