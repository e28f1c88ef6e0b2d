// Advanced sequences and SetSequence runs of a simulated instrument through the public library:
// every point of a run judged against its range before any is sourced, steps stored and stepped
// by the source trigger, long and endless runs timed after Initiate returns, each step's source
// delay, a running sequence kept from deletion, the order sequences were made in, and the commit
// step: applied before the steps, the start of the first new step, and taking the writes until
// the application names the active sequence or step.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/isolated.h"
#include "tests/driver/simulated_two_channels.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::runIsolated;

constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kRunning = static_cast<ViStatus>(0xBFFA4085u);
constexpr ViStatus kTimeout = SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED;
constexpr ViInt32 kSessionRunning = 8;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous for a loaded machine and the sanitizers: what "at once" may take.
constexpr milliseconds kPrompt(1500);
// A run that would hang fails the test when its process is still busy after this.
constexpr std::chrono::seconds kBound(60);

using qvtest::measured;
using qvtest::openK411;
using qvtest::wait;

std::string lastError(ViSession vi) {
    return qvtest::takeStoredError(vi).text;
}

// Initiate looks at every point a sequence sources: a SetSequence level or a step of an
// advanced sequence beyond the range refuses the run, before any of it is sourced.
TEST(SimulatedSequences, EveryPointOfASequenceMustFitItsRange) {
    runIsolated([] {
        const ViSession vi = openK411();
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, "0-1", 6.0), 0);
        const ViReal64 levels[] = {1.0, 10.0};
        ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels, nullptr, 2), 0);
        const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE};
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "1", "up", 2, ids, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "1", VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, "1", 20.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "1", 10.0), 0);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "1", VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, "1", 6.0), 0);  // 10 V stays from step 0
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, "0-1", QVAMPORA_VAL_SEQUENCE), 0);
        for (const char* channel : {"0", "1"}) {
            SCOPED_TRACE(channel);
            EXPECT_EQ(qvAmpora_InitiateWithChannels(vi, channel), kInvalidValue);
            EXPECT_NE(lastError(vi).find("10 V"), std::string::npos);
            EXPECT_EQ(measured(vi, channel, 1), 0.0) << "nothing sourced";
        }
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, "0", 20.0), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViInt64(vi, "1", QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, 1), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "1", 5.0), 0);
        for (const char* channel : {"0", "1"}) {
            EXPECT_EQ(qvAmpora_InitiateWithChannels(vi, channel), 0) << lastError(vi);
        }
        EXPECT_EQ(measured(vi, "0", 1), 10.0);
        EXPECT_EQ(measured(vi, "1", 1), 5.0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(SimulatedSequences, AdvancedSequencesAreStoredAndStepped) {
    runIsolated([] {
        const ViSession vi = openK411();
        const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "ramp", 2, ids, VI_TRUE), 0);
        EXPECT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "ramp", 2, ids, VI_TRUE),
                  kInvalidValue);
        const ViInt32 unsupported[] = {QVAMPORA_ATTR_POWER_LINE_FREQUENCY};
        EXPECT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "x", 1, unsupported, VI_FALSE),
                  kInvalidValue);
        EXPECT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "1", VI_TRUE),
                  kInvalidValue);  // none active
        for (double level : {1.5, 2.5}) {
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "0", VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", level), 0);
        }
        // The steps hold the values; the channel's own level is untouched until the sequence runs.
        ViUInt64 steps = 0;
        EXPECT_EQ(qvAmpora_GetNumberOfStepsInAdvancedSequence(vi, "0", "ramp", &steps), 0);
        EXPECT_EQ(steps, 2u);
        ViReal64 value = 0.0;
        EXPECT_EQ(qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(
                      vi, "0", "ramp", 0, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0, &value),
                  0);
        EXPECT_EQ(value, 1.5);
        EXPECT_EQ(qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(
                      vi, "0", "ramp", 1, IVIDCPWR_ATTR_CURRENT_LIMIT, 0, &value),
                  0);
        EXPECT_EQ(value, 0.01);  // copied from the channel, not set by the application
        ViBoolean authored = VI_FALSE;
        EXPECT_EQ(qvAmpora_IsAdvancedSequenceAttributeUserAuthored(vi, "0", "ramp", 1,
                                                                   IVIDCPWR_ATTR_VOLTAGE_LEVEL, &authored),
                  0);
        EXPECT_EQ(authored, VI_TRUE);
        EXPECT_EQ(qvAmpora_IsAdvancedSequenceAttributeUserAuthored(vi, "0", "ramp", 1,
                                                                   IVIDCPWR_ATTR_CURRENT_LIMIT, &authored),
                  0);
        EXPECT_EQ(authored, VI_FALSE);
        EXPECT_EQ(qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(
                      vi, "0", "ramp", 2, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0, &value),
                  kInvalidValue);
        char name[8] = "";
        EXPECT_EQ(qvAmpora_GetAdvancedSequenceName(vi, "0", 0, 0, nullptr), 5);
        EXPECT_EQ(qvAmpora_GetAdvancedSequenceName(vi, "0", 0, sizeof name, name), 0);
        EXPECT_EQ(std::string(name), "ramp");

        // Stepped by the source trigger.
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, "0", QVAMPORA_VAL_SEQUENCE), 0);
        ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeSourceTriggerWithChannels(vi, "0"), 0);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
        ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", SIMPLUGIN_TRIGGER_SOURCE), 0);
        EXPECT_EQ(measured(vi, "0", 1), 1.5);
        ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", SIMPLUGIN_TRIGGER_SOURCE), 0);
        EXPECT_EQ(measured(vi, "0", 1), 2.5);
        EXPECT_EQ(wait(vi, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE), 0);

        EXPECT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, "0", "ramp"), 0);
        EXPECT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, "0", "ramp"), kInvalidValue);
        ViUInt32 count = 9;
        EXPECT_EQ(qvAmpora_GetNumberOfAdvancedSequences(vi, "0", &count), 0);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

ViInt32 sessionState(ViSession vi, const char* channel) {
    ViInt32 state = -1;
    EXPECT_EQ(qvAmpora_GetSessionState(vi, channel, &state), 0);
    return state;
}

// Two levels without source delays, looped 2147483647 times or without end: an instrument
// sources that for weeks or for ever. Initiate gives the call back at once, the iterations
// follow one another in time, a wait for the end waits for its timeout (or, without an end,
// says at once that nothing will end it), and an abort or a close ends the run.
TEST(SimulatedSequences, ALongOrEndlessSequenceRunsInTimeAfterInitiateReturns) {
    struct Row {
        const char* name;
        ViBoolean finite;
        milliseconds doneWaitTakes;
    };
    const Row rows[] = {
        {"2147483647 loops", VI_TRUE, milliseconds(300)},
        {"endless", VI_FALSE, milliseconds(0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::runBounded(kBound, [&] {
            const ViSession vi = openK411();
            const ViReal64 levels[] = {1.0, 2.0};
            ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels, nullptr, 2), 0);
            ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, "0", QVAMPORA_VAL_SEQUENCE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 2147483647),
                      0);
            ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE,
                                                     row.finite),
                      0);
            const auto initiated = Clock::now();
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
            EXPECT_LT(Clock::now() - initiated, kPrompt);

            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(wait(vi, SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE), 0) << "iteration " << k;
            }
            EXPECT_EQ(sessionState(vi, "0"), kSessionRunning);
            const double level = measured(vi, "0", 1);
            EXPECT_TRUE(level == 1.0 || level == 2.0) << level;
            const auto asked = Clock::now();
            EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, "0", SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 0.3),
                      kTimeout);
            EXPECT_GE(Clock::now() - asked, row.doneWaitTakes);
            EXPECT_LT(Clock::now() - asked, row.doneWaitTakes + kPrompt);
            EXPECT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), kRunning);

            EXPECT_EQ(qvAmpora_AbortWithChannels(vi, "0"), 0);
            EXPECT_EQ(sessionState(vi, "0"), 0);
            EXPECT_EQ(wait(vi, SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE), kTimeout);
            // A close ends a run as well.
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// Each step of a run without a source trigger begins when the one before it ended, its level
// applied at once, and ends with its events once its source delay has passed: SetSequence's
// delays, or the channel's source delay for a single point. No other thread is needed for it,
// so a thread that holds the session's lock waits for the end as well.
TEST(SimulatedSequences, EachStepOfARunTakesItsSourceDelay) {
    qvtest::runBounded(kBound, [] {
        const ViSession vi = openK411();
        const ViReal64 levels[] = {1.0, 2.0, 3.0};
        const ViReal64 delays[] = {0.3, 0.3, 0.3};
        ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels, delays, 3), 0);
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, "0", QVAMPORA_VAL_SEQUENCE), 0);
        const auto initiated = Clock::now();
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
        EXPECT_EQ(measured(vi, "0", 1), 1.0) << "the first step begins at once";
        ASSERT_EQ(qvAmpora_LockSession(vi, VI_NULL), 0);
        EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, "0", SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 30.0), 0);
        EXPECT_GE(Clock::now() - initiated, milliseconds(900));
        EXPECT_EQ(qvAmpora_UnlockSession(vi, VI_NULL), 0);
        EXPECT_EQ(measured(vi, "0", 1), 3.0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(wait(vi, SIMPLUGIN_EVENT_SOURCE_COMPLETE), 0) << "step " << k;
        }
        EXPECT_EQ(wait(vi, SIMPLUGIN_EVENT_SOURCE_COMPLETE), kTimeout);

        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, "0", QVAMPORA_VAL_SINGLE_POINT), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", QVAMPORA_ATTR_SOURCE_DELAY, 0.5), 0);
        const auto again = Clock::now();
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
        EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, "0", SIMPLUGIN_EVENT_SOURCE_COMPLETE, 0.0), kTimeout)
            << "sourced before its delay";
        EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, "0", SIMPLUGIN_EVENT_SOURCE_COMPLETE, 30.0), 0);
        EXPECT_GE(Clock::now() - again, milliseconds(500));
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The advanced sequence a channel runs stays while it runs: its deletion is refused as Initiate
// and an import refuse a running channel. The channel's other sequences can go, and the same
// sequence once the channel was aborted.
TEST(SimulatedSequences, TheSequenceAChannelRunsIsNotDeletedWhileItRuns) {
    runIsolated([] {
        const ViSession vi = openK411();
        const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "ramp", 1, ids, VI_TRUE), 0);
        for (double level : {1.5, 2.5}) {
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "0", VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", level), 0);
        }
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "spare", 1, ids, VI_FALSE), 0);
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, "0", QVAMPORA_VAL_SEQUENCE), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 2), 0);
        ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeSourceTriggerWithChannels(vi, "0"), 0);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
        ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", SIMPLUGIN_TRIGGER_SOURCE), 0);

        EXPECT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, "0", "ramp"), kRunning);
        EXPECT_EQ(qvAmpora_DeleteAdvancedSequence(vi, "ramp"), kRunning);
        EXPECT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, "0", "spare"), 0);
        ViUInt32 count = 0;
        EXPECT_EQ(qvAmpora_GetNumberOfAdvancedSequences(vi, "0", &count), 0);
        EXPECT_EQ(count, 1u);
        ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", SIMPLUGIN_TRIGGER_SOURCE), 0);
        EXPECT_EQ(measured(vi, "0", 1), 2.5) << "the run went on with its sequence";
        EXPECT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, "0", "ramp"), kRunning)
            << "a second iteration is to come";

        ASSERT_EQ(qvAmpora_AbortWithChannels(vi, "0"), 0);
        EXPECT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, "0", "ramp"), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A source mode written to channels of which any one runs is refused whole, wherever the running
// one stands among those named: the run keeps its mode, and the idle channel keeps its own.
TEST(SimulatedSequences, ASourceModeNamingAnyRunningChannelIsRefusedForAll) {
    runIsolated([] {
        const ViSession vi = qvtest::openSimulated("Dev1");
        ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "1", VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "1", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, VI_FALSE), 0);
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, "1", QVAMPORA_VAL_SEQUENCE), 0);
        const ViReal64 levels[] = {1.0, 2.0};
        ASSERT_EQ(qvAmpora_SetSequence(vi, "1", levels, nullptr, 2), 0);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "1"), 0);
        for (const char* named : {"0,1", "1,0"}) {
            SCOPED_TRACE(named);
            EXPECT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, named, QVAMPORA_VAL_SINGLE_POINT), kRunning);
            for (const char* c : {"0", "1"}) {
                ViInt32 mode = -1;
                EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, c, QVAMPORA_ATTR_SOURCE_MODE, &mode), 0);
                EXPECT_EQ(mode, *c == '1' ? QVAMPORA_VAL_SEQUENCE : QVAMPORA_VAL_SINGLE_POINT) << c;
            }
        }
        EXPECT_EQ(qvAmpora_AbortWithChannels(vi, "1"), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The channel's sequences by position are in the order they were made, whatever was deleted
// between the makings and readings, and the positions past the last are refused.
TEST(SimulatedSequences, SequencesKeepTheOrderTheyWereMadeInAcrossDeletions) {
    runIsolated([] {
        const ViSession vi = openK411();
        const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        const auto make = [&](const char* name) {
            return qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", name, 1, ids, VI_FALSE);
        };
        const auto names = [&] {
            std::vector<std::string> all;
            ViUInt32 count = 0;
            EXPECT_EQ(qvAmpora_GetNumberOfAdvancedSequences(vi, "0", &count), 0);
            for (ViUInt32 i = 0; i < count; ++i) {
                char name[16] = "";
                EXPECT_EQ(qvAmpora_GetAdvancedSequenceName(vi, "0", i, sizeof name, name), 0) << i;
                all.push_back(name);
            }
            char name[16] = "";
            EXPECT_EQ(qvAmpora_GetAdvancedSequenceName(vi, "0", count, sizeof name, name), kInvalidValue);
            return all;
        };
        for (const char* name : {"a", "b", "c", "d"}) {
            ASSERT_EQ(make(name), 0);
        }
        ASSERT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, "0", "b"), 0);
        EXPECT_EQ(make("a"), kInvalidValue) << "a name the channel holds";
        ASSERT_EQ(make("b"), 0);
        ASSERT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, "0", "a"), 0);
        EXPECT_EQ(names(), (std::vector<std::string>{"c", "d", "b"}));
        ASSERT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, "0", "d"), 0);
        ASSERT_EQ(make("a"), 0);
        ASSERT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, "0", "c"), 0);
        EXPECT_EQ(names(), (std::vector<std::string>{"b", "a"}));
        EXPECT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, "0", "c"), kInvalidValue);
        // Many makings and deletions with no reading by position between them.
        for (int i = 0; i < 100; ++i) {
            const std::string name = "t" + std::to_string(i);
            ASSERT_EQ(make(name.c_str()), 0);
            if (i > 0) {
                const std::string previous = "t" + std::to_string(i - 1);
                ASSERT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, "0", previous.c_str()), 0);
            }
            if (i == 50) {
                ASSERT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, "0", "b"), 0);
                ASSERT_EQ(make("b"), 0);
            }
        }
        EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "t99"}));
        ViUInt64 steps = 9;
        EXPECT_EQ(qvAmpora_GetNumberOfStepsInAdvancedSequence(vi, "0", "d", &steps), kInvalidValue);
        EXPECT_EQ(qvAmpora_GetNumberOfStepsInAdvancedSequence(vi, "0", "a", &steps), 0);
        EXPECT_EQ(steps, 0u);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(SimulatedSequences, TheCommitStepOfASequenceIsAppliedBeforeItsSteps) {
    runIsolated([] {
        const ViSession vi = openK411();
        const ViInt32 ids[] = {IVIDCPWR_ATTR_CURRENT_LIMIT, IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "limited", 2, ids, VI_TRUE), 0);
        ViBoolean exists = VI_TRUE;
        EXPECT_EQ(qvAmpora_DoesCommitStepExistForAdvancedSequence(vi, "0", "limited", &exists), 0);
        EXPECT_EQ(exists, VI_FALSE);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, "0", VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, "0", QVAMPORA_VAL_CURRENT_REGULATE, 0.002), 0);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "0", VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 5.0), 0);
        EXPECT_EQ(qvAmpora_DoesCommitStepExistForAdvancedSequence(vi, "0", "limited", &exists), 0);
        EXPECT_EQ(exists, VI_TRUE);

        ViAttr listed[2] = {};
        EXPECT_EQ(qvAmpora_GetAdvancedSequenceAttributeIds(vi, "0", "limited", 0, nullptr), 2);
        EXPECT_EQ(qvAmpora_GetAdvancedSequenceAttributeIds(vi, "0", "limited", 2, listed), 0);
        EXPECT_EQ(listed[0], static_cast<ViAttr>(IVIDCPWR_ATTR_CURRENT_LIMIT));
        EXPECT_EQ(listed[1], static_cast<ViAttr>(IVIDCPWR_ATTR_VOLTAGE_LEVEL));
        ViBoolean supported = VI_TRUE;
        EXPECT_EQ(qvAmpora_IsAttributeSupportedInAdvancedSequence(vi, "0", QVAMPORA_ATTR_POWER_LINE_FREQUENCY,
                                                                  &supported),
                  0);
        EXPECT_EQ(supported, VI_FALSE);

        // The step starts from the commit step's limit: 5 V into 1 kOhm is held at 2 mA.
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, "0", QVAMPORA_VAL_SEQUENCE), 0);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
        EXPECT_DOUBLE_EQ(measured(vi, "0", 1), 2.0);
        EXPECT_DOUBLE_EQ(measured(vi, "0", 0), 0.002);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

double stepLevel(ViSession vi, const char* sequence, ViInt64 step) {
    ViReal64 level = -99.0;
    EXPECT_EQ(qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(
                  vi, "0", sequence, step, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0, &level),
              0);
    return level;
}

// A new step starts from the values the run would have where it stands: the commit step's for
// the first step, the step before it for the next, even where the commit step holds another.
TEST(SimulatedSequences, ANewStepStartsFromTheStepBeforeIt) {
    runIsolated([] {
        const ViSession vi = openK411();
        const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "S", 2, ids, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, "0", VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, "0", QVAMPORA_VAL_CURRENT_REGULATE, 0.002), 0);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "0", VI_TRUE), 0);
        EXPECT_EQ(stepLevel(vi, "S", 0), 1.0) << "the first step, from the commit step";
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 5.0), 0);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "0", VI_TRUE), 0);
        EXPECT_EQ(stepLevel(vi, "S", 1), 5.0) << "the second step, from the first";
        ViReal64 limit = -99.0;
        EXPECT_EQ(qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(vi, "0", "S", 1,
                                                                            IVIDCPWR_ATTR_CURRENT_LIMIT, 0, &limit),
                  0);
        EXPECT_EQ(limit, 0.002);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The commit step takes the writes that follow its creation, until the application names the
// active sequence or step: from then on they go where it named, also in a session that imports
// the configuration.
TEST(SimulatedSequences, NamingTheActiveSequenceOrStepEndsTheEditsOfTheCommitStep) {
    struct Case {
        const char* name;
        std::function<ViStatus(ViSession)> select;
        double step0;   // step 0 after the write of 3 V
        double commit;  // the commit step after it
    };
    const Case cases[] = {
        {"step 0",
         [](ViSession vi) {
             return qvAmpora_SetAttributeViInt64(vi, "0", QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, 0);
         },
         3.0, 2.0},
        {"step -1",
         [](ViSession vi) {
             return qvAmpora_SetAttributeViInt64(vi, "0", QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, -1);
         },
         1.0, 2.0},
        {"the same sequence",
         [](ViSession vi) {
             return qvAmpora_SetAttributeViString(vi, "0", QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE, "A");
         },
         1.0, 2.0},
        {"the same sequence after another was made active",
         [](ViSession vi) {
             const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
             const ViStatus created =
                 qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "B", 1, ids, VI_TRUE);
             return created != 0
                        ? created
                        : qvAmpora_SetAttributeViString(vi, "0", QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE, "A");
         },
         1.0, 2.0},
        {"another sequence",
         [](ViSession vi) {
             const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
             const ViStatus created =
                 qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "B", 1, ids, VI_FALSE);
             return created != 0
                        ? created
                        : qvAmpora_SetAttributeViString(vi, "0", QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE, "B");
         },
         1.0, 2.0},
    };
    runIsolated([&cases] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const ViSession vi = openK411();
            const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "A", 1, ids, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "0", VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), 0);
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, "0", VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 2.0), 0);
            ASSERT_EQ(c.select(vi), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 3.0), 0);
            EXPECT_EQ(stepLevel(vi, "A", 0), c.step0);
            EXPECT_EQ(stepLevel(vi, "A", -1), c.commit);
            ViReal64 level = 0.0;
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
            EXPECT_EQ(level, 3.0);

            // The configuration carries where writes go.
            const ViStatus size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
            ASSERT_GT(size, 0);
            std::vector<ViInt8> block(static_cast<size_t>(size));
            ASSERT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, size, block.data()), 0);
            // Sequence "A" (hex 41) has a commit step that no longer takes writes, whichever
            // sequence is active now: one left stays so until it is named again.
            const std::string text(block.begin(), block.end());
            EXPECT_NE(text.find("sequence 41 1 0 "), std::string::npos) << text;
            const ViSession other = qvtest::openSimulated("Dev2");
            ASSERT_EQ(qvAmpora_ImportAttributeConfigurationBuffer(other, size, block.data()), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(other, "0", 4.0), 0);
            EXPECT_EQ(stepLevel(other, "A", -1), c.commit);
            EXPECT_EQ(qvAmpora_close(other), 0);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

}  // namespace
