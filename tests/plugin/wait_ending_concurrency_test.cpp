// An abort, a reset or the close from another thread ends a wait or a fetch under way on the
// same session at once, on an independent-channels session as on an ordinary one, and is never
// held up by it: the same program, run on both kinds, gets the same answers. The waits: for an
// event on one channel and on every channel, and a fetch of measurements on one channel, with a
// timeout far beyond the test's bound and with none (and an LCR fetch, which holds up no act on
// another instrument). What ends them: an abort or a reset of the
// whole session, of the waiting channel, and of another channel (on another instrument too,
// where the session has one), which leaves the wait waiting, and the close. Every case runs in a
// process of its own with a deadline: the fault these find is a call that never returns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/plugin/simulated_waits.h"
#include "tests/support/background_call.h"
#include "tests/support/isolated.h"

namespace {

using Clock = qvtest::BackgroundCall::Clock;
using std::chrono::milliseconds;

using namespace qvtest::waits;

// Generous for a loaded machine and the sanitizers: what "at once" may take. Far below the
// finite timeout of the waits.
constexpr milliseconds kPrompt(3000);
constexpr ViReal64 kLongTimeout = 600.0;
constexpr std::chrono::seconds kDeadline(120);

// One program's session: its opening and the names of its channels. The wait is on `waited`, of
// instrument SimA; `other` is another channel. An independent-channels session opens `resources`.
struct Kind {
    const char* what;
    bool independentChannels;
    const char* waited;
    const char* other;
    const char* resources = "SimA/0-1,SimB/0-1";
};
const Kind kOrdinary{"ordinary", false, "0", "1"};
const Kind kIndependentChannels[] = {
    {"independent channels, other channel on the same instrument", true, "SimA/0", "SimA/1"},
    {"independent channels, other channel on another instrument", true, "SimA/0", "SimB/1"},
};

// How many calls either copy of the simulated instrument holds inside so far, and a hold of the
// next call on SimA, in whichever copy serves it.
int32_t callsHeldInside() {
    int32_t n = 0;
    for (const qvtest::SimulatedPlugin* copy : {&palPlugin(), &borealPlugin()}) {
        n += copy->fn<int32_t (*)()>("simplugin_HeldInsideCalls")();
    }
    return n;
}
void holdNextCallOnSimA(int32_t milliseconds) {
    for (const qvtest::SimulatedPlugin* copy : {&palPlugin(), &borealPlugin()}) {
        copy->fn<void (*)(const char*, int32_t)>("simplugin_HoldInsideCall")("SimA", milliseconds);
    }
}

// Every channel armed for a software start trigger that nobody sends, measuring after each source
// step: a wait for the source-complete event or a fetch of one measurement waits until its
// timeout, or until another thread ends it.
ViSession openArmed(const Kind& kind) {
    loadPlugins();
    ViSession vi = 0;
    constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";
    EXPECT_EQ(kind.independentChannels
                  ? qvAmpora_InitializeWithIndependentChannels(kind.resources, VI_FALSE, kOptions, &vi)
                  : qvAmpora_InitializeWithChannels("SimA", "0-1", VI_FALSE, kOptions, &vi),
              0);
    EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, "", QVAMPORA_ATTR_MEASURE_WHEN,
                                           QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE),
              0);
    EXPECT_EQ(qvAmpora_ConfigureSoftwareEdgeStartTrigger(vi), 0);
    EXPECT_EQ(qvAmpora_Initiate(vi), 0);
    return vi;
}

struct Wait {
    const char* what;
    // A fetch tells how many measurements it returned in `fetched`; the waits leave it alone.
    std::function<ViStatus(ViSession, const Kind&, ViReal64 timeout, ViInt32* fetched)> call;
    // Waits on the waiting channel alone: an act on another channel leaves it waiting.
    bool oneChannel;
    bool fetches;
};
const Wait kWaits[] = {
    {"WaitForEventWithChannels",
     [](ViSession vi, const Kind& kind, ViReal64 timeout, ViInt32*) {
         return qvAmpora_WaitForEventWithChannels(vi, kind.waited, kSourced, timeout);
     },
     true, false},
    {"FetchMultiple",
     [](ViSession vi, const Kind& kind, ViReal64 timeout, ViInt32* fetched) {
         ViReal64 volts[1] = {};
         ViReal64 amps[1] = {};
         ViBoolean compliance[1] = {};
         return qvAmpora_FetchMultiple(vi, kind.waited, timeout, 1, volts, amps, compliance, fetched);
     },
     true, true},
    {"WaitForEvent on every channel",
     [](ViSession vi, const Kind&, ViReal64 timeout, ViInt32*) {
         return qvAmpora_WaitForEvent(vi, kSourced, timeout);
     },
     false, false},
};

struct Act {
    const char* what;
    std::function<ViStatus(ViSession, const Kind&)> call;
    // Whether it ends the wait, and whether it closes the session.
    bool ends;
    bool closes;
    // It acts on some channels only: another channel than the wait's, or the wait's alone.
    bool elsewhere;
    bool someChannels;
};
const Act kActs[] = {
    {"Abort", [](ViSession vi, const Kind&) { return qvAmpora_Abort(vi); }, true, false, false, false},
    {"AbortWithChannels, the waiting channel",
     [](ViSession vi, const Kind& kind) { return qvAmpora_AbortWithChannels(vi, kind.waited); }, true, false,
     false, true},
    {"AbortWithChannels, another channel",
     [](ViSession vi, const Kind& kind) { return qvAmpora_AbortWithChannels(vi, kind.other); }, false, false,
     true, true},
    {"reset", [](ViSession vi, const Kind&) { return qvAmpora_reset(vi); }, true, false, false, false},
    {"ResetWithChannels, the waiting channel",
     [](ViSession vi, const Kind& kind) { return qvAmpora_ResetWithChannels(vi, kind.waited); }, true, false,
     false, true},
    {"ResetWithChannels, another channel",
     [](ViSession vi, const Kind& kind) { return qvAmpora_ResetWithChannels(vi, kind.other); }, false, false,
     true, true},
    {"ResetWithDefaults", [](ViSession vi, const Kind&) { return qvAmpora_ResetWithDefaults(vi); }, true,
     false, false, false},
    {"close", [](ViSession vi, const Kind&) { return qvAmpora_close(vi); }, true, true, false, false},
};

// What one program's calls answered, in order.
struct Answers {
    ViStatus act = 1;
    bool promptAct = false;
    // An act elsewhere: whether the wait still waited after it.
    bool stillWaited = false;
    ViStatus wait = 1;
    bool promptWait = false;
    // What a fetch said it returned (-1: left untouched).
    ViInt32 fetched = -1;
    // A wait whose session was closed: the code its thread reads of a call on no session.
    ViStatus noSessionError = 1;
    ViStatus close = 1;
    // How long after the act began the act and the wait returned (not part of the answers).
    Clock::duration actTook{};
    Clock::duration waitTook{};

    bool operator==(const Answers& o) const {
        return act == o.act && promptAct == o.promptAct && stillWaited == o.stillWaited && wait == o.wait &&
               promptWait == o.promptWait && fetched == o.fetched && noSessionError == o.noSessionError &&
               close == o.close;
    }
};

std::string describe(const Answers& a) {
    return "act " + std::to_string(a.act) + (a.promptAct ? " at once" : " late") + ", wait " +
           (a.stillWaited ? "went on, then " : "") + std::to_string(a.wait) +
           (a.promptWait ? " at once" : " late") + ", fetched " + std::to_string(a.fetched) +
           ", on no session " + std::to_string(a.noSessionError) + ", close " + std::to_string(a.close);
}

// The program: a thread waits; once its channel's wait sleeps, this thread acts; an act that
// leaves the wait waiting is followed, a moment later, by an abort of the session, which ends it.
Answers runProgram(const Kind& kind, const Wait& wait, ViReal64 timeout, const Act& act) {
    Answers answers;
    const ViSession vi = openArmed(kind);
    qvtest::BackgroundCall waiter([&] {
        const ViStatus status = wait.call(vi, kind, timeout, &answers.fetched);
        if (status == kNoSession) {
            char text[1024] = "";
            (void)qvAmpora_GetError(VI_NULL, &answers.noSessionError, sizeof text, text);
        }
        return status;
    });
    // The waiting channel's wait sleeps: a call that holds the session while it waits holds it now.
    while (waitingOn("SimA") == 0) {
        if (waiter.returned()) {
            ADD_FAILURE() << "the wait ended before the act: " << waiter.status();
            return answers;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    const auto acted = Clock::now();
    answers.act = act.call(vi, kind);
    const auto actReturned = Clock::now();
    answers.promptAct = actReturned - acted < kPrompt;
    if (!act.ends) {
        std::this_thread::sleep_for(milliseconds(200));
        answers.stillWaited = !waiter.returned();
        EXPECT_EQ(qvAmpora_Abort(vi), 0);
    }
    const auto ended = Clock::now();
    answers.wait = waiter.status();
    answers.promptWait = waiter.returnedAt() - ended < kPrompt;
    answers.actTook = actReturned - acted;
    answers.waitTook = waiter.returnedAt() - acted;
    answers.close = act.closes ? 0 : qvAmpora_close(vi);
    return answers;
}

// The shards of the table below, each a test of its own: every wait with a finite and with an
// infinite timeout. The whole table in one test took 143 s under the address sanitizer at load 30.
struct WaitShard {
    const char* name;
    const Wait& wait;
    ViReal64 timeout;
};
const WaitShard kWaitShards[] = {
    {"WaitForEventWithChannelsTimed", kWaits[0], kLongTimeout},
    {"WaitForEventWithChannelsNoTimeout", kWaits[0], std::numeric_limits<ViReal64>::infinity()},
    {"FetchMultipleTimed", kWaits[1], kLongTimeout},
    {"FetchMultipleNoTimeout", kWaits[1], std::numeric_limits<ViReal64>::infinity()},
    {"WaitForEventOnEveryChannelTimed", kWaits[2], kLongTimeout},
    {"WaitForEventOnEveryChannelNoTimeout", kWaits[2], std::numeric_limits<ViReal64>::infinity()},
};

class EveryActOnOneWait : public ::testing::TestWithParam<size_t> {};

// Rows: the shard's wait against every act; each on an ordinary session and on an
// independent-channels session, whose answers must be the ordinary session's, and those the waits
// promise.
TEST_P(EveryActOnOneWait, AnAbortResetOrCloseEndsAWaitAtOnceOnBothKinds) {
    const WaitShard& shard = kWaitShards[GetParam()];
    const Wait& wait = shard.wait;
    const ViReal64 timeout = shard.timeout;
    for (const Act& act : kActs) {
        if (act.someChannels && !wait.oneChannel) {
            // A wait on every channel of an independent-channels session goes on where
            // its channels still wait, as the README says.
            continue;
        }
        const std::string row =
            std::string(wait.what) + (timeout > kLongTimeout ? ", no timeout" : ", timed") + ", " + act.what;
        SCOPED_TRACE(row);
        qvtest::runBounded(kDeadline, [&] {
            const Answers ordinary = runProgram(kOrdinary, wait, timeout, act);
            Answers promised;
            promised.act = 0;
            promised.promptAct = true;
            promised.stillWaited = !act.ends;
            promised.wait = act.closes ? kNoSession : kTimeout;
            promised.promptWait = true;
            promised.fetched = wait.fetches ? 0 : -1;
            promised.noSessionError = act.closes ? kNoSession : 1;
            promised.close = 0;
            EXPECT_EQ(ordinary, promised) << "ordinary: " << describe(ordinary);
            for (const Kind& kind : kIndependentChannels) {
                if (!act.elsewhere && &kind != &kIndependentChannels[0]) {
                    continue;
                }
                SCOPED_TRACE(kind.what);
                const Answers independent = runProgram(kind, wait, timeout, act);
                EXPECT_EQ(independent, ordinary) << "independent channels: " << describe(independent)
                                                 << "; ordinary: " << describe(ordinary);
            }
        });
    }
}

INSTANTIATE_TEST_SUITE_P(WaitEndedByAnotherThread, EveryActOnOneWait,
                         ::testing::Range<size_t>(0, std::size(kWaitShards)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(kWaitShards[info.param].name);
                         });

// A close ends the wait of an independent-channels session when it closes the waiting channel's
// child, and may then go on closing other children for a while: the wait still answers as on an
// ordinary session. The session's last child is the waiting instrument's, which a close closes
// first; the other instrument's close is slow.
TEST(WaitEndedByAnotherThread, ACloseStillClosingAnotherChildEndsAWaitAsOnAnOrdinarySession) {
    const Kind waitedLast{"independent channels, the waiting instrument's child last", true, "SimA/0",
                          "SimB/1", "SimB/0-1,SimA/0-1"};
    constexpr int32_t kSlowClose = 500000;
    const Act& close = kActs[std::size(kActs) - 1];
    ASSERT_TRUE(close.closes);
    for (const Wait& wait : kWaits) {
        SCOPED_TRACE(wait.what);
        qvtest::runBounded(kDeadline, [&] {
            const Answers ordinary = runProgram(kOrdinary, wait, kLongTimeout, close);
            // Whichever copy of the instrument serves SimB closes it slowly.
            for (const qvtest::SimulatedPlugin* copy : {&palPlugin(), &borealPlugin()}) {
                copy->setLatency("SimB", "Gx_close", kSlowClose);
            }
            const Answers independent = runProgram(waitedLast, wait, kLongTimeout, close);
            for (const qvtest::SimulatedPlugin* copy : {&palPlugin(), &borealPlugin()}) {
                copy->setLatency("SimB", "Gx_close", 0);
            }
            EXPECT_GE(independent.actTook, std::chrono::microseconds(kSlowClose))
                << "SimB's close was not slow";
            if (wait.oneChannel) {
                EXPECT_LT(independent.waitTook, independent.actTook) << "the wait did not end amid the close";
            }
            EXPECT_EQ(ordinary.wait, kNoSession) << "ordinary: " << describe(ordinary);
            EXPECT_EQ(independent, ordinary)
                << "independent channels: " << describe(independent) << "; ordinary: " << describe(ordinary);
        });
    }
}

// An LCR fetch waits in its child as a fetch of measurements does, with the parent's lock given
// back: an act on another instrument's channel goes on at once, while the fetch is still inside
// its child, and the fetch then answers what it answers alone. The simulated instrument's LCR
// fetch does not wait by itself: its child's call is held inside for a while instead.
TEST(WaitEndedByAnotherThread, AnLCRFetchInItsChildHoldsUpNoActOnAnotherInstrument) {
    constexpr int32_t kHeldMilliseconds = 5000;
    // The K501 has one channel.
    const Kind lcr{"independent channels, K501", true, "SimA/0", "SimB/0", "SimA/0,SimB/0"};
    for (const Act& act : kActs) {
        if (!act.elsewhere) {
            // An act on the fetching instrument waits for its child's call, as on an ordinary session.
            continue;
        }
        SCOPED_TRACE(act.what);
        qvtest::runBounded(kDeadline, [&] {
            loadPlugins();
            ViSession vi = 0;
            ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels(lcr.resources, VI_FALSE,
                                                                 "Simulate=1,DriverSetup=Model:K501", &vi),
                      0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, lcr.waited, QVAMPORA_ATTR_INSTRUMENT_MODE,
                                                   QVAMPORA_VAL_INSTRUMENT_MODE_LCR),
                      0);
            const auto fetch = [&](QVLCRMeasurement_struct& record, ViInt32& actual) {
                return qvAmpora_FetchMultipleLCR(vi, lcr.waited, 1.0, 1, &record, &actual);
            };
            const auto held = callsHeldInside;
            const int32_t heldBefore = held();
            holdNextCallOnSimA(kHeldMilliseconds);
            QVLCRMeasurement_struct record{};
            ViInt32 actual = -1;
            qvtest::BackgroundCall fetcher([&] { return fetch(record, actual); });
            while (held() == heldBefore) {
                ASSERT_FALSE(fetcher.returned())
                    << "the fetch ended before it was held: " << fetcher.status();
                std::this_thread::sleep_for(milliseconds(1));
            }
            const auto acted = Clock::now();
            EXPECT_EQ(act.call(vi, lcr), 0);
            const bool stillFetching = !fetcher.returned();
            const auto actTook = Clock::now() - acted;
            EXPECT_TRUE(stillFetching) << "the act waited for the fetch";
            EXPECT_LT(actTook, kPrompt);
            ASSERT_EQ(fetcher.status(), 0);
            EXPECT_EQ(actual, 1);
            QVLCRMeasurement_struct alone{};
            ViInt32 actualAlone = -1;
            ASSERT_EQ(fetch(alone, actualAlone), 0);
            EXPECT_EQ(actualAlone, actual);
            EXPECT_EQ(std::memcmp(&record, &alone, sizeof record), 0) << "the held fetch answered otherwise";
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// What a waiting thread reads on handle 0 once another thread closed its session: the code, and
// what the description says after the code's own sentence.
struct ClosedWait {
    ViStatus status = 1;
    ViStatus code = 1;
    std::string said;
};

// The program: a thread waits for the source-complete event of its channel, either inside the wait
// (asleep in it, the session's lock given back) or for the session's lock, which this thread holds
// (LockSession); then this thread closes the session.
ClosedWait closeDuringAWait(const Kind& kind, bool forTheLock) {
    ClosedWait answer;
    const ViSession vi = openArmed(kind);
    if (forTheLock) {
        EXPECT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
    }
    qvtest::BackgroundCall waiter([&] {
        const ViStatus status = qvAmpora_WaitForEventWithChannels(vi, kind.waited, kSourced, kLongTimeout);
        char text[1024] = "";
        (void)qvAmpora_GetError(VI_NULL, &answer.code, sizeof text, text);
        const char* said = std::strstr(text, "\n\n");
        answer.said = said != nullptr ? said + 2 : "";
        return status;
    });
    while (forTheLock ? ivistandin_LockWaiters(vi) == 0 : waitingOn("SimA") == 0) {
        if (waiter.returned()) {
            ADD_FAILURE() << "the wait ended before the close: " << waiter.status();
            break;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(qvAmpora_close(vi), 0);
    answer.status = waiter.status();
    return answer;
}

// A thread whose wait a close on another thread ends is told so on handle 0, on an
// independent-channels session as on an ordinary one: in the wait, with the same sentence; waiting
// for the session's lock, with a sentence of its own beside the code's, never the code alone.
TEST(WaitEndedByAnotherThread, AWaitEndedByACloseIsDescribedOnBothKinds) {
    qvtest::runBounded(kDeadline, [&] {
        const ClosedWait ordinary = closeDuringAWait(kOrdinary, false);
        EXPECT_EQ(ordinary.status, kNoSession);
        EXPECT_EQ(ordinary.code, kNoSession);
        EXPECT_EQ(ordinary.said,
                  "The session was closed while the call waited for the source complete event.");
        const ClosedWait independent = closeDuringAWait(kIndependentChannels[0], false);
        EXPECT_EQ(independent.status, ordinary.status);
        EXPECT_EQ(independent.code, ordinary.code);
        EXPECT_EQ(independent.said, ordinary.said);
    });
    qvtest::runBounded(kDeadline, [&] {
        const ClosedWait ordinary = closeDuringAWait(kOrdinary, true);
        EXPECT_EQ(ordinary.status, kNoSession);
        EXPECT_EQ(ordinary.code, kNoSession);
        EXPECT_FALSE(ordinary.said.empty());
        const ClosedWait independent = closeDuringAWait(kIndependentChannels[0], true);
        EXPECT_EQ(independent.status, ordinary.status);
        EXPECT_EQ(independent.code, ordinary.code);
        EXPECT_EQ(independent.said, "The session was closed while the call waited for its lock.");
    });
}

// The close of an independent-channels session takes its children one after another, the last one
// first. Here the other instrument's child (SimB) is last and closes slowly: a call on the waiting
// instrument's child (SimA) that ends by itself meanwhile ends while the close is under way.
constexpr int32_t kSlowOtherClose = 5000000;

void setOtherCloseLatency(int32_t microseconds) {
    for (const qvtest::SimulatedPlugin* copy : {&palPlugin(), &borealPlugin()}) {
        copy->setLatency("SimB", "Gx_close", microseconds);
    }
}

// A wait that fails by itself (its timeout) while a close of the session is under way answers that
// the session was closed, as one the close ended does, and says so on handle 0: what the child
// answered is no use to a caller whose session is gone.
TEST(WaitEndedByAnotherThread, AWaitFailingByItselfAmidACloseAnswersThatTheSessionWasClosed) {
    qvtest::runBounded(kDeadline, [&] {
        const ViSession vi = openArmed(kIndependentChannels[0]);
        ViStatus code = 1;
        qvtest::BackgroundCall waiter([&] {
            const ViStatus status = qvAmpora_WaitForEventWithChannels(vi, "SimA/0", kSourced, 1.5);
            char text[1024] = "";
            (void)qvAmpora_GetError(VI_NULL, &code, sizeof text, text);
            return status;
        });
        while (waitingOn("SimA") == 0) {
            ASSERT_FALSE(waiter.returned()) << "the wait ended before the close: " << waiter.status();
            std::this_thread::sleep_for(milliseconds(1));
        }
        setOtherCloseLatency(kSlowOtherClose);
        const auto closing = Clock::now();
        EXPECT_EQ(qvAmpora_close(vi), 0);
        const auto closed = Clock::now();
        setOtherCloseLatency(0);
        EXPECT_EQ(waiter.status(), kNoSession);
        EXPECT_EQ(code, kNoSession);
        EXPECT_GE(closed - closing, std::chrono::microseconds(kSlowOtherClose))
            << "SimB's close was not slow";
        EXPECT_LT(waiter.returnedAt(), closed) << "the wait did not end amid the close";
    });
}

// An LCR fetch copies what its child answered before the child's status is judged, also when the
// child fails while a close of the session is under way: the caller's count is then what the same
// failure leaves without a close, and the fetch answers that the session was closed. The child fails
// for want of LCR mode, once held inside its call until the close is under way.
TEST(WaitEndedByAnotherThread, AnLCRFetchFailingAmidACloseStillHandsBackItsChildsAnswer) {
    qvtest::runBounded(kDeadline, [&] {
        loadPlugins();
        const auto open = [] {
            ViSession vi = 0;
            EXPECT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0,SimB/0", VI_FALSE,
                                                                 "Simulate=1,DriverSetup=Model:K501", &vi),
                      0);
            return vi;
        };
        ViSession vi = open();
        QVLCRMeasurement_struct record{};
        ViInt32 failedAlone = -1;
        ASSERT_LT(qvAmpora_FetchMultipleLCR(vi, "SimA/0", 1.0, 1, &record, &failedAlone), 0);
        ASSERT_NE(failedAlone, -1) << "a failed fetch hands back nothing of its child";
        EXPECT_EQ(qvAmpora_close(vi), 0);

        vi = open();
        const auto held = callsHeldInside;
        const int32_t heldBefore = held();
        holdNextCallOnSimA(2000);
        ViInt32 actual = -1;
        qvtest::BackgroundCall fetcher(
            [&] { return qvAmpora_FetchMultipleLCR(vi, "SimA/0", 1.0, 1, &record, &actual); });
        while (held() == heldBefore) {
            ASSERT_FALSE(fetcher.returned()) << "the fetch ended before it was held: " << fetcher.status();
            std::this_thread::sleep_for(milliseconds(1));
        }
        setOtherCloseLatency(kSlowOtherClose);
        EXPECT_EQ(qvAmpora_close(vi), 0);
        setOtherCloseLatency(0);
        EXPECT_EQ(fetcher.status(), kNoSession);
        EXPECT_EQ(actual, failedAlone);
    });
}

// An LCR fetch whose child fails (the channel is not in LCR mode) answers the child's failure on an
// independent-channels session, as the same fetch does on an ordinary session, and names no reading.
TEST(WaitEndedByAnotherThread, AnLCRFetchAnswersItsChildsFailureAsOnAnOrdinarySession) {
    const auto fetchOutsideLCRMode = [](bool independent) {
        ViSession vi = 0;
        const char* options = "Simulate=1,DriverSetup=Model:K501";
        EXPECT_EQ(independent
                      ? qvAmpora_InitializeWithIndependentChannels("SimA/0,SimB/0", VI_FALSE, options, &vi)
                      : qvAmpora_InitWithOptions("SimA", VI_FALSE, VI_FALSE, options, &vi),
                  0);
        QVLCRMeasurement_struct record{};
        ViInt32 actual = -1;
        const ViStatus status =
            qvAmpora_FetchMultipleLCR(vi, independent ? "SimA/0" : "0", 0.1, 1, &record, &actual);
        EXPECT_EQ(qvAmpora_close(vi), 0);
        return status;
    };
    qvtest::runBounded(kDeadline, [&] {
        loadPlugins();
        const ViStatus ordinary = fetchOutsideLCRMode(false);
        EXPECT_LT(ordinary, 0);
        EXPECT_EQ(fetchOutsideLCRMode(true), ordinary);
    });
}

// A thread that holds the session's lock (LockSession) around its wait keeps out every other
// thread's call, a software trigger among them. What only such a trigger can cause is answered at
// once, and described alike, on both kinds; what the run raises by itself is waited for, on both
// kinds. The programs: the channels of one instrument, and of two.
struct LockedProgram {
    const char* what;
    Kind ordinary;
    Kind independent;
    // The channel of the fetch, on each kind.
    const char* ordinaryFetched;
    const char* independentFetched;
};
const LockedProgram kLockedPrograms[] = {
    {"one instrument",
     {"ordinary", false, "0", "1"},
     {"independent channels", true, "SimA/0", "SimA/1"},
     "0",
     "SimA/0"},
    {"two instruments",
     {"ordinary", false, "0,1", "1"},
     {"independent channels", true, "SimA/0,SimB/0", "SimB/1"},
     "1",
     "SimB/0"},
};

// Far beyond what a prompt answer takes: a wait that runs to it did not answer at once.
constexpr ViReal64 kLockedTimeout = 30.0;

struct LockedAnswer {
    ViStatus status = 1;
    bool beforeTimeout = false;
    ViInt32 fetched = -1;
    // The description's first sentence after the code's own.
    std::string said;
};

// What a description says first after the code's own sentence, with the channel it names (as its
// kind of session names it: "channel 0", "SimA/0") put as "<channel>".
std::string firstSentenceSaid(const std::string& text) {
    const size_t said = text.find("\n\n");
    std::string rest = said == std::string::npos ? text : text.substr(said + 2);
    const size_t end = rest.find(". ");
    if (end != std::string::npos) {
        rest.erase(end + 1);
    }
    static const std::regex kChannel("[Cc]hannel [0-9]+|Sim[AB]/[0-9]+");
    return std::regex_replace(rest, kChannel, "<channel>");
}

// The program: a thread locks the session, waits (for the event on `channels`, or for one
// measurement of `fetched`), reads its error and unlocks. `armed`: the run waits for a software
// trigger that no one can send; else it runs by itself and raises the event within a moment.
LockedAnswer waitInsideLockSession(const Kind& kind, const char* fetched, bool fetches, bool armed) {
    LockedAnswer answer;
    ViSession vi = 0;
    if (armed) {
        vi = openArmed(kind);
    } else {
        loadPlugins();
        constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";
        EXPECT_EQ(kind.independentChannels
                      ? qvAmpora_InitializeWithIndependentChannels(kind.resources, VI_FALSE, kOptions, &vi)
                      : qvAmpora_InitializeWithChannels("SimA", "0-1", VI_FALSE, kOptions, &vi),
                  0);
        EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, "", QVAMPORA_ATTR_MEASURE_WHEN,
                                               QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE),
                  0);
        EXPECT_EQ(qvAmpora_SetAttributeViReal64(vi, "", QVAMPORA_ATTR_SOURCE_DELAY, 0.2), 0);
        EXPECT_EQ(qvAmpora_Initiate(vi), 0);
    }
    qvtest::BackgroundCall holder([&] {
        if (qvAmpora_LockSession(vi, VI_NULL) != 0) {
            return static_cast<ViStatus>(-1);
        }
        const auto began = Clock::now();
        ViStatus status = 0;
        if (fetches) {
            ViReal64 volts[1] = {};
            ViReal64 amps[1] = {};
            ViBoolean compliance[1] = {};
            status = qvAmpora_FetchMultiple(vi, fetched, kLockedTimeout, 1, volts, amps, compliance,
                                            &answer.fetched);
        } else {
            status = qvAmpora_WaitForEventWithChannels(vi, kind.waited, kSourced, kLockedTimeout);
        }
        answer.beforeTimeout = Clock::now() - began < std::chrono::duration<double>(kLockedTimeout);
        if (status != 0) {
            ViStatus code = 0;
            char text[1024] = "";
            EXPECT_EQ(qvAmpora_GetError(vi, &code, sizeof text, text), 0);
            EXPECT_EQ(code, status);
            answer.said = firstSentenceSaid(text);
        }
        EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
        return status;
    });
    answer.status = holder.status();
    EXPECT_EQ(qvAmpora_close(vi), 0);
    return answer;
}

TEST(WaitEndedByAnotherThread, AWaitInsideTheCallersLockSessionAnswersAlikeOnBothKinds) {
    for (const LockedProgram& program : kLockedPrograms) {
        for (const bool fetches : {false, true}) {
            for (const bool armed : {true, false}) {
                SCOPED_TRACE(std::string(program.what) +
                             (fetches ? ", FetchMultiple" : ", WaitForEventWithChannels") +
                             (armed ? ", for a software trigger" : ", for what the run raises"));
                qvtest::runBounded(kDeadline, [&] {
                    const LockedAnswer ordinary =
                        waitInsideLockSession(program.ordinary, program.ordinaryFetched, fetches, armed);
                    EXPECT_EQ(ordinary.status, armed ? kTimeout : 0);
                    EXPECT_TRUE(ordinary.beforeTimeout);
                    EXPECT_EQ(ordinary.fetched, fetches ? (armed ? 0 : 1) : -1);
                    if (armed) {
                        EXPECT_NE(ordinary.said.find("holds the session's lock (LockSession)"),
                                  std::string::npos)
                            << ordinary.said;
                    }
                    const LockedAnswer independent = waitInsideLockSession(
                        program.independent, program.independentFetched, fetches, armed);
                    EXPECT_EQ(independent.status, ordinary.status);
                    EXPECT_TRUE(independent.beforeTimeout) << "the wait ran to its timeout";
                    EXPECT_EQ(independent.fetched, ordinary.fetched);
                    EXPECT_EQ(independent.said, ordinary.said);
                });
            }
        }
    }
}

}  // namespace
