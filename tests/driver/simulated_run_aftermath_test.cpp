// What a simulated channel holds once its run or its output stopped, on both kinds of session:
// the output cutoff judges a change from the output as it stood when the cutoff was cleared, and
// not from before the shutdown trigger switched it off; a sequence write goes to the active
// sequence once the run that held another one ended, and a Commit applies that sequence's commit
// step, and a level written once no step is active is sourced; a range set to follow its level
// after the run follows the level the run holds; and on the
// plug-in's stopped clock a wait for what cannot come fails at once instead of waiting for a time
// that never comes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/isolated.h"
#include "tests/support/session_kinds.h"
#include "tests/support/stopped_clock.h"

namespace {

using qvtest::Kind;

constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kTimeout = SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED;
constexpr std::chrono::seconds kBound(60);
constexpr Kind kKinds[] = {Kind::ordinary, Kind::independentChannels};

const char* channelOf(Kind kind) {
    return kind == Kind::ordinary ? "0" : "SimA/0";
}

const char* nameOf(Kind kind) {
    return kind == Kind::ordinary ? "ordinary" : "independent channels";
}

std::string errorText(ViSession vi) {
    ViStatus code = 0;
    ViChar text[2048] = {};
    qvAmpora_GetError(vi, &code, static_cast<ViInt32>(sizeof text), text);
    return text;
}

ViStatus setReal(ViSession vi, const char* c, ViAttr attribute, double value) {
    return qvAmpora_SetAttributeViReal64(vi, c, attribute, value);
}

bool latched(ViSession vi, const char* c) {
    ViBoolean state = VI_FALSE;
    EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(vi, c, SIMPLUGIN_OUTPUT_CUTOFF_ALL, &state), 0);
    return state != VI_FALSE;
}

// A cutoff on a change of the output's voltage by more than `limit` (a fall where it is negative).
struct ChangeCutoff {
    const char* name;
    ViAttr attribute;
    double limit;
    double first;  // the level looked at first
    double jump;   // a level that changes by more than the limit from the first
    double again;  // a level that changes by more than the limit from the jump
};

const ChangeCutoff kChangeCutoffs[] = {
    {"a rise", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.0, 1.0, 3.0, 4.5},
    {"a fall", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -1.0, 6.0, 4.0, 2.5},
};

void watchChanges(ViSession vi, const char* c, const ChangeCutoff& cut) {
    ASSERT_EQ(qvAmpora_ResetWithChannels(vi, c), 0);
    ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, c, VI_TRUE), 0);
    ASSERT_EQ(setReal(vi, c, cut.attribute, cut.limit), 0);
    ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, cut.first), 0);
    ViReal64 volts = -99.0;
    ASSERT_EQ(qvAmpora_Measure(vi, c, 1, &volts), 0);
    ASSERT_EQ(volts, cut.first);
}

// Clearing the latch looks at the output where it stands: the next change beyond the limit from
// there latches again, as the first one did.
TEST(SimulatedRunAftermath, AClearedChangeCutoffJudgesTheNextChangeFromTheOutputAtTheClear) {
    for (Kind kind : kKinds) {
        SCOPED_TRACE(nameOf(kind));
        qvtest::runBounded(kBound, [kind] {
            const ViSession vi = qvtest::openSession(kind);
            const char* c = channelOf(kind);
            for (const ChangeCutoff& cut : kChangeCutoffs) {
                SCOPED_TRACE(cut.name);
                watchChanges(vi, c, cut);
                ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, cut.jump), 0);
                ViReal64 volts = -99.0;
                EXPECT_EQ(qvAmpora_Measure(vi, c, 1, &volts), kInvalidValue);
                EXPECT_TRUE(latched(vi, c));
                // (No other look at the output before the level changes: the clear's own is judged.)
                EXPECT_EQ(qvAmpora_ClearLatchedOutputCutoffState(vi, c, SIMPLUGIN_OUTPUT_CUTOFF_ALL), 0);
                ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, cut.again), 0);
                EXPECT_EQ(qvAmpora_Measure(vi, c, 1, &volts), kInvalidValue) << "the change since the clear";
                EXPECT_TRUE(latched(vi, c));
                EXPECT_EQ(volts, -99.0);
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// The shutdown trigger switches the running output off: enabled again at another level, it starts
// from nothing, as any output enabled again does, whatever it sourced before.
TEST(SimulatedRunAftermath, AnOutputTheShutdownTriggerSwitchedOffStartsAfreshWhenEnabled) {
    for (Kind kind : kKinds) {
        SCOPED_TRACE(nameOf(kind));
        qvtest::runBounded(kBound, [kind] {
            const ViSession vi = qvtest::openSession(kind);
            const char* c = channelOf(kind);
            for (const ChangeCutoff& cut : kChangeCutoffs) {
                SCOPED_TRACE(cut.name);
                watchChanges(vi, c, cut);
                ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeSourceTriggerWithChannels(vi, c), 0);
                ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeShutdownTriggerWithChannels(vi, c), 0);
                ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
                ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_SOURCE), 0);
                ViReal64 volts = -99.0;
                ASSERT_EQ(qvAmpora_Measure(vi, c, 1, &volts), 0);
                ASSERT_EQ(volts, cut.first);
                ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_SHUTDOWN), 0) << errorText(vi);
                ViBoolean enabled = VI_TRUE;
                EXPECT_EQ(qvAmpora_GetAttributeViBoolean(vi, c, IVIDCPWR_ATTR_OUTPUT_ENABLED, &enabled), 0);
                EXPECT_EQ(enabled, VI_FALSE);
                ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, cut.jump), 0);
                ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, c, VI_TRUE), 0);
                EXPECT_EQ(qvAmpora_Measure(vi, c, 1, &volts), 0) << errorText(vi);
                EXPECT_EQ(volts, cut.jump);
                EXPECT_FALSE(latched(vi, c));
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// Two advanced sequences whose steps set the level, each with a commit step of its own: "first"
// runs, its run ends, "second" is made active, and a level is written to its step 0; a Commit
// then applies the commit step of "second", not of the sequence that ran.
struct RunEnd {
    const char* name;
    ViInt32 loops;  // finite loops, the clock moved past them; 0: endless, aborted
};

const RunEnd kRunEnds[] = {{"aborted", 0}, {"ended after its last iteration", 2}};

double stepLevel(ViSession vi, const char* c, const char* sequence, ViInt64 step) {
    EXPECT_EQ(qvAmpora_SetAttributeViString(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE, sequence), 0);
    EXPECT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, step), 0);
    ViReal64 level = -99.0;
    EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
    return level;
}

void makeSequence(ViSession vi, const char* c, const char* name, double commitLevel,
                  const std::vector<double>& levels) {
    const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, name, 1, ids, VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, c, VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, commitLevel), 0);
    for (double level : levels) {
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, level), 0);
    }
}

TEST(SimulatedRunAftermath, AWriteAfterTheRunEndedGoesToTheActiveSequence) {
    for (Kind kind : kKinds) {
        SCOPED_TRACE(nameOf(kind));
        qvtest::runBounded(kBound, [kind] {
            qvtest::StoppedClock clock;
            const ViSession vi = qvtest::openSession(kind);
            const char* c = channelOf(kind);
            for (const RunEnd& end : kRunEnds) {
                SCOPED_TRACE(end.name);
                clock.at(0);
                ASSERT_EQ(qvAmpora_ResetWithChannels(vi, c), 0);
                ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, c, VI_TRUE), 0);
                ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_SOURCE_DELAY, 0.001), 0);
                ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, c, QVAMPORA_VAL_SEQUENCE), 0);
                ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE,
                                                         end.loops > 0 ? VI_TRUE : VI_FALSE),
                          0);
                if (end.loops > 0) {
                    ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, end.loops), 0);
                }
                makeSequence(vi, c, "second", 6.5, {4.0, 5.0});
                makeSequence(vi, c, "first", 0.5, {1.0, 2.0, 3.0});
                ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
                clock.at(1000000);
                ViInt32 state = -1;
                if (end.loops == 0) {
                    ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
                } else {
                    clock.at(1000000000);
                }
                EXPECT_EQ(qvAmpora_GetSessionState(vi, c, &state), 0);
                EXPECT_EQ(state, 0) << "the run is over";

                EXPECT_EQ(qvAmpora_SetAttributeViString(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE, "second"), 0);
                EXPECT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, 0), 0);
                EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 7.5), 0) << errorText(vi);
                EXPECT_EQ(stepLevel(vi, c, "second", 0), 7.5);
                EXPECT_EQ(stepLevel(vi, c, "second", 1), 5.0);
                EXPECT_EQ(stepLevel(vi, c, "first", 0), 1.0) << "the sequence that ran";
                EXPECT_EQ(stepLevel(vi, c, "first", 1), 2.0);
                EXPECT_EQ(qvAmpora_SetAttributeViString(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE, "second"), 0);
                EXPECT_EQ(qvAmpora_CommitWithChannels(vi, c), 0) << errorText(vi);
                ViReal64 volts = -99.0;
                EXPECT_EQ(qvAmpora_Measure(vi, c, 1, &volts), 0) << errorText(vi);
                EXPECT_EQ(volts, 6.5) << "the commit step of the active sequence";
                EXPECT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, c, "first"), 0) << errorText(vi);
                EXPECT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, c, "second"), 0) << errorText(vi);
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// An advanced run whose steps set the level, run to its end: with no step active, the level
// written to the channel is what the output sources, not the level of the last step it held.
TEST(SimulatedRunAftermath, ALevelWrittenAfterTheRunEndedIsSourced) {
    for (Kind kind : kKinds) {
        SCOPED_TRACE(nameOf(kind));
        qvtest::runBounded(kBound, [kind] {
            qvtest::StoppedClock clock;
            const ViSession vi = qvtest::openSession(kind);
            const char* c = channelOf(kind);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 2.0), 0);
            ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, c, VI_TRUE), 0);
            ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_SOURCE_DELAY, 0.001), 0);
            const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "s", 1, ids, VI_TRUE), 0);
            for (double level : {1.0, 3.0}) {
                ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
                ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, level), 0);
            }
            ASSERT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, -1), 0);
            ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, c, QVAMPORA_VAL_SEQUENCE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, VI_TRUE),
                      0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 1), 0);
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
            clock.at(1000000000);
            ViInt32 state = -1;
            EXPECT_EQ(qvAmpora_GetSessionState(vi, c, &state), 0);
            EXPECT_EQ(state, 0) << "the run is over";
            ViReal64 volts = -99.0;
            EXPECT_EQ(qvAmpora_Measure(vi, c, 1, &volts), 0) << errorText(vi);
            EXPECT_EQ(volts, 3.0) << "the last step held";
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 2.5), 0) << errorText(vi);
            EXPECT_EQ(qvAmpora_Measure(vi, c, 1, &volts), 0) << errorText(vi);
            EXPECT_EQ(volts, 2.5);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// The text of a wait that ran out of time (an independent-channels session's texts come through
// the translator manager, which this test does not load).
void expectTimedOut(ViSession vi, Kind kind) {
    const std::string text = errorText(vi);
    if (kind == Kind::ordinary) {
        EXPECT_NE(text.find("within the timeout"), std::string::npos) << text;
    }
}

// A wait for an event or measurements that only the run's steps in time could bring: the clock
// stands still, so nothing comes within any timeout, and the wait says so at once.
TEST(SimulatedRunAftermath, OnAStoppedClockAWaitForWhatCannotComeFailsAtOnce) {
    for (Kind kind : kKinds) {
        SCOPED_TRACE(nameOf(kind));
        qvtest::runBounded(kBound, [kind] {
            qvtest::StoppedClock clock;
            const ViSession vi = qvtest::openSession(kind);
            const char* c = channelOf(kind);
            ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, c, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_MEASURE_WHEN,
                                                   QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE),
                      0);
            ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_SOURCE_DELAY, 2.0), 0);
            ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, c, QVAMPORA_VAL_SEQUENCE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, VI_FALSE),
                      0);
            const ViReal64 levels[] = {1.0, 2.0};
            ASSERT_EQ(qvAmpora_SetSequence(vi, c, levels, nullptr, 2), 0);
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
            for (double timeout : {0.0, 0.5, 5.0}) {
                SCOPED_TRACE(timeout);
                EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SOURCE_COMPLETE, timeout),
                          kTimeout);
                expectTimedOut(vi, kind);
                ViReal64 volts[3] = {-99.0, -99.0, -99.0};
                ViInt32 actual = -1;
                EXPECT_EQ(qvAmpora_FetchMultiple(vi, c, timeout, 3, volts, nullptr, nullptr, &actual), kTimeout);
                EXPECT_EQ(actual, 0);
                expectTimedOut(vi, kind);
            }
            EXPECT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// A finished run holds its last step's level, and a range that follows its level follows the held
// one: the autorange turned on afterwards sets the range the output sources to the held 5 mA's
// (10 mA), not the program's 0.5 mA's (1 mA), which the held current would pass and so latch the
// cutoff on a current beyond its range.
TEST(SimulatedRunAftermath, AnAutorangeTurnedOnAfterTheRunFollowsTheHeldLevel) {
    for (Kind kind : kKinds) {
        SCOPED_TRACE(nameOf(kind));
        qvtest::runBounded(kBound, [kind] {
            qvtest::StoppedClock clock;
            const ViSession vi = qvtest::openSession(kind);
            const char* c = channelOf(kind);
            clock.at(0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_DC_CURRENT), 0);
            ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, c, VI_TRUE), 0);
            ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_VOLTAGE_LIMIT, 10.0), 0);
            ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_CURRENT_LEVEL_RANGE, 0.01), 0);
            ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_CURRENT_LEVEL, 0.0005), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_OVERRANGING_ENABLED, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED,
                                                     VI_TRUE),
                      0);
            ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
            ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_SOURCE_DELAY, 0.001), 0);
            ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, c, QVAMPORA_VAL_SEQUENCE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 1), 0);
            const ViReal64 levels[] = {0.002, 0.005};
            ASSERT_EQ(qvAmpora_SetSequence(vi, c, levels, nullptr, 2), 0);
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
            clock.at(1000000000);
            ViInt32 state = -1;
            EXPECT_EQ(qvAmpora_GetSessionState(vi, c, &state), 0);
            EXPECT_EQ(state, 0) << "the run is over";

            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE, 1), 0);
            EXPECT_FALSE(latched(vi, c)) << "5 mA within the held level's range";
            ViReal64 volts = -99.0;
            EXPECT_EQ(qvAmpora_Measure(vi, c, 1, &volts), 0) << errorText(vi);
            EXPECT_EQ(volts, 5.0);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

}  // namespace
