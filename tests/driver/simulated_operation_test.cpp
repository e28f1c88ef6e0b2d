// The operation of a simulated instrument through the public library, as a test program
// without hardware meets it: initiate with and without triggers, software edges that make
// the instrument source and measure, waits that return once the event happened, pulses, ranges
// and the output limits.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/isolated.h"
#include "tests/driver/simulated_two_channels.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/utf8_text.h"

namespace {

using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

// The literal has its top bit set and is therefore unsigned, while ViStatus is a signed 32-bit
// type. The cast gives the negative status that the library calls return, so comparisons with
// EXPECT_EQ match in type and sign.
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058u);
// This status is what a second initiate answers while the channel is still running, as the step
// "twice" below expects.
constexpr ViStatus kRunning = static_cast<ViStatus>(0xBFFA4085u);
constexpr ViStatus kTimeout = SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED;

using qvtest::measured;
using qvtest::openK411;
using qvtest::wait;

// A step of a scenario: a call and the status it must answer.
struct Step {
    // Printed when the status differs from the expected one, to tell apart steps that make the
    // same call, such as the repeated waits for one event.
    const char* what;
    // The session is a parameter and not a capture, because the table is built before a session
    // has been opened.
    std::function<ViStatus(ViSession)> call;
    // Steps that check a reading instead of a call fold it into a status: 0 when the value matches
    // and -1 when it does not.
    ViStatus expected;
};

// The steps run in order on one session, so a step relies on the state the ones before it left.
// Moving or removing a step changes what the later ones must answer.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// Builds the table afresh on each call. The small lambdas at the top make the steps that recur,
// and calls used once are written in place.
std::vector<Scenario> triggerScenarios() {
    const auto initiate = [](ViSession vi) { return qvAmpora_InitiateWithChannels(vi, "0"); };
    // Returns a step's call rather than making it. The trigger is captured by value because this
    // function's parameter is gone by the time the step runs.
    const auto send = [](ViInt32 trigger) {
        return [trigger](ViSession vi) {
            return qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", trigger);
        };
    };
    // Captures the event by value for the same reason. A wait expected to answer kTimeout proves
    // that the event had not happened by then, so such steps must stay before the edge that causes
    // it.
    const auto waitFor = [](ViInt32 event) { return [event](ViSession vi) { return wait(vi, event); }; };
    // In the first scenario the second wait for the source event times out although the first one
    // succeeded: one initiate yields one source event, and a wait that has returned for it does
    // not find it again.
    return {
        {"WithoutTriggersInitiateSourcesAndMeasuresOnce",
         {{"initiate", initiate, 0},
          {"source complete", waitFor(SIMPLUGIN_EVENT_SOURCE_COMPLETE), 0},
          {"measure complete", waitFor(SIMPLUGIN_EVENT_MEASURE_COMPLETE), 0},
          {"nothing more", waitFor(SIMPLUGIN_EVENT_SOURCE_COMPLETE), kTimeout}}},
        {"ASoftwareStartTriggerStartsTheOperation",
         {{"software start",
           [](ViSession vi) { return qvAmpora_ConfigureSoftwareEdgeStartTriggerWithChannels(vi, "0"); }, 0},
          {"initiate", initiate, 0},
          {"not yet", waitFor(SIMPLUGIN_EVENT_SOURCE_COMPLETE), kTimeout},
          {"edge", send(SIMPLUGIN_TRIGGER_START), 0},
          {"sourced", waitFor(SIMPLUGIN_EVENT_SOURCE_COMPLETE), 0}}},
        {"ADigitalStartTriggerNeverArrives",
         {{"digital start",
           [](ViSession vi) {
               // Nothing drives this terminal, so the operation stays waiting after the initiate.
               // The software edge is refused because the start trigger is configured as a digital
               // one, and the last wait confirms that the refused edge started nothing.
               return qvAmpora_ConfigureDigitalEdgeStartTriggerWithChannels(vi, "0", "PXI_Trig0",
                                                                            QVAMPORA_VAL_RISING);
           },
           0},
          {"initiate", initiate, 0},
          {"no software edge for it", send(SIMPLUGIN_TRIGGER_START), kInvalidValue},
          {"never sourced", waitFor(SIMPLUGIN_EVENT_SOURCE_COMPLETE), kTimeout}}},
        {"EachSourceTriggerStepsTheSequence",
         {{"sequence",
           [](ViSession vi) {
               // The array ends with this lambda, while its levels are sourced by later steps.
               // With three levels, the second edge leaves channel 0 at 2.0 V and the iteration
               // unfinished; the third completes both the iteration and the sequence engine, after
               // which a further edge is refused.
               const ViReal64 levels[] = {1.0, 2.0, 3.0};
               return qvAmpora_SetSequence(vi, "0", levels, nullptr, 3);
           },
           0},
          {"sequence mode",
           [](ViSession vi) {
               // The sequence is set before the initiate because a channel in sequence mode
               // without one is refused when its settings are applied, as the last scenario shows.
               return qvAmpora_ConfigureSourceModeWithChannels(vi, "0", QVAMPORA_VAL_SEQUENCE);
           },
           0},
          {"software source",
           [](ViSession vi) { return qvAmpora_ConfigureSoftwareEdgeSourceTriggerWithChannels(vi, "0"); }, 0},
          {"initiate", initiate, 0},
          {"nothing sourced", waitFor(SIMPLUGIN_EVENT_SOURCE_COMPLETE), kTimeout},
          {"step 1", send(SIMPLUGIN_TRIGGER_SOURCE), 0},
          {"step 2", send(SIMPLUGIN_TRIGGER_SOURCE), 0},
          {"not done", waitFor(SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE), kTimeout},
          {"level of step 2", [](ViSession vi) { return measured(vi, "0", 1) == 2.0 ? 0 : -1; }, 0},
          {"step 3", send(SIMPLUGIN_TRIGGER_SOURCE), 0},
          {"iteration", waitFor(SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE), 0},
          {"done", waitFor(SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE), 0},
          {"no longer running", send(SIMPLUGIN_TRIGGER_SOURCE), kInvalidValue}}},
        {"WithoutASourceTriggerTheWholeSequenceRuns",
         {{"sequence",
           [](ViSession vi) {
               // The second level is the one that must still be on the output once the engine is
               // done, hence the 5.0 V expected at the end.
               const ViReal64 levels[] = {4.0, 5.0};
               return qvAmpora_SetSequence(vi, "0", levels, nullptr, 2);
           },
           0},
          {"sequence mode",
           [](ViSession vi) {
               // No source trigger is configured here, so one initiate runs through both levels
               // with no edge sent. This is the counterpart of the scenario before it, which needs
               // one edge per level.
               return qvAmpora_ConfigureSourceModeWithChannels(vi, "0", QVAMPORA_VAL_SEQUENCE);
           },
           0},
          {"initiate", initiate, 0},
          {"done", waitFor(SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE), 0},
          {"last level", [](ViSession vi) { return measured(vi, "0", 1) == 5.0 ? 0 : -1; }, 0}}},
        {"MeasurementsOnTheMeasureTrigger",
         {{"measure when",
           [](ViSession vi) {
               // Without this setting the measurement follows the source by itself, as in the
               // first scenario. With it, the measure event has to stay away until the measure
               // edge is sent, which the timeout before the edge checks.
               return qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_MEASURE_WHEN,
                                                   QVAMPORA_VAL_MEASURE_ON_MEASURE_TRIGGER);
           },
           0},
          {"software measure",
           [](ViSession vi) { return qvAmpora_ConfigureSoftwareEdgeMeasureTriggerWithChannels(vi, "0"); }, 0},
          {"initiate", initiate, 0},
          {"no measurement yet", waitFor(SIMPLUGIN_EVENT_MEASURE_COMPLETE), kTimeout},
          {"edge", send(SIMPLUGIN_TRIGGER_MEASURE), 0},
          {"measured", waitFor(SIMPLUGIN_EVENT_MEASURE_COMPLETE), 0}}},
        {"RefusalsOfTheOperation",
         {{"edge before initiate", send(SIMPLUGIN_TRIGGER_SOURCE), kInvalidValue},
          {"unknown trigger", send(99), kInvalidValue},
          {"unknown event", waitFor(0), kInvalidValue},
          {"sequence mode without a sequence",
           [](ViSession vi) {
               // Channel 1 takes the incomplete setup so that channel 0 can still be initiated in
               // the steps that follow. Setting the mode is accepted with status 0; the missing
               // sequence is noticed by the commit.
               return qvAmpora_ConfigureSourceModeWithChannels(vi, "1", QVAMPORA_VAL_SEQUENCE);
           },
           0},
          {"commit refuses it", [](ViSession vi) { return qvAmpora_CommitWithChannels(vi, "1"); },
           kInvalidValue},
          {"initiate", initiate, 0},
          {"twice", initiate, kRunning},
          {"abort", [](ViSession vi) { return qvAmpora_AbortWithChannels(vi, "0"); }, 0},
          {"events gone", waitFor(SIMPLUGIN_EVENT_SOURCE_COMPLETE), kTimeout},
          {"again", initiate, 0},
          {"bad edge",
           [](ViSession vi) {
               // The edge argument 5 must be refused by the configuring call itself, with a good
               // terminal name, so that the edge is the one thing wrong.
               return qvAmpora_ConfigureDigitalEdgeSourceTriggerWithChannels(vi, "0", "PXI_Trig0", 5);
           },
           kInvalidValue},
          {"null terminal",
           [](ViSession vi) {
               // Here the edge is good and the terminal is null, which has to answer its own
               // status and not the one for a bad value.
               return qvAmpora_ConfigureDigitalEdgeSourceTriggerWithChannels(vi, "0", nullptr,
                                                                             QVAMPORA_VAL_RISING);
           },
           kNullPointer}}},
    };
}

// Runs the scenarios one by one. The table is a temporary bound by the range-for, which keeps it
// alive until the loop ends, so the reference to the current scenario stays valid inside the
// isolated body.
TEST(SimulatedOperation, TriggersAndEventsFollowTheOperation) {
    for (const Scenario& s : triggerScenarios()) {
        SCOPED_TRACE(s.name);
        runIsolated([&] {
            // A session is opened per scenario, so triggers, sequences and pending events of one
            // scenario do not reach the next.
            const ViSession vi = openK411();
            for (const Step& step : s.steps) {
                // EXPECT lets the remaining steps and the close run after a mismatch. As steps
                // build on each other, one wrong status can cause more below it, so read the first
                // failure first.
                EXPECT_EQ(step.call(vi), step.expected) << step.what;
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// Checks that events belong to their channel, that a shutdown edge turns the output off, and that
// exporting a signal can be read back through its attribute.
TEST(SimulatedOperation, OtherChannelsAndTheShutdownTrigger) {
    runIsolated([] {
        const ViSession vi = openK411();
        // ASSERT leaves the enclosing lambda, not the whole test function, and needs that lambda
        // to return void. It is used where the checks after it would mean nothing if the call
        // failed.
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
        // Channel 1 was not initiated: no event there, and a wait over both needs both.
        EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, "1", SIMPLUGIN_EVENT_SOURCE_COMPLETE, 1.0), kTimeout);
        EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, "0-1", SIMPLUGIN_EVENT_SOURCE_COMPLETE, 1.0),
                  kTimeout);
        // Channel 0 still answers after the wait over both channels timed out, so a wait that
        // fails does not use up the event of the channel that had one.
        EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, "0", SIMPLUGIN_EVENT_SOURCE_COMPLETE, 1.0), 0);

        // A level other than zero is needed first: an output without a written level reads 0 V
        // anyway, and the zero after the shutdown edge would then prove nothing.
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 2.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeShutdownTriggerWithChannels(vi, "0"), 0);
        ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", SIMPLUGIN_TRIGGER_SHUTDOWN), 0);
        EXPECT_EQ(measured(vi, "0", 1), 0.0);  // the output is off
        // Starts as the opposite of the expected answer, so a call that reports success without
        // writing it is caught.
        ViBoolean enabled = VI_TRUE;
        EXPECT_EQ(qvAmpora_GetAttributeViBoolean(vi, "0", IVIDCPWR_ATTR_OUTPUT_ENABLED, &enabled), 0);
        EXPECT_EQ(enabled, VI_FALSE);

        // An exported signal is kept as its terminal.
        ASSERT_EQ(
            qvAmpora_ExportSignalWithChannels(vi, "1", SIMPLUGIN_EVENT_SOURCE_COMPLETE, "", "PXI_Trig3"), 0);
        char terminal[64] = "";
        EXPECT_EQ(qvAmpora_GetAttributeViString(vi, "1", QVAMPORA_ATTR_SOURCE_COMPLETE_EVENT_OUTPUT_TERMINAL,
                                                sizeof terminal, terminal),
                  0);
        EXPECT_EQ(std::string(terminal), "PXI_Trig3");
        // The value 42 is not a signal that can be exported, and the refusal must come although
        // the terminal name is a good one.
        EXPECT_EQ(qvAmpora_ExportSignal(vi, 42, "", "PXI_Trig3"), kInvalidValue);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Covers three things on one session: pulse levels held by their limit on channel 0, range
// coercion on channel 1, and the limit queries for channel 0.
TEST(SimulatedOperation, PulsesRangesAndLimits) {
    runIsolated([] {
        const ViSession vi = openK411();
        // A pulsed output measures its pulse level into the load, limited by the pulse limit.
        ASSERT_EQ(qvAmpora_ConfigureOutputFunction(vi, "0", QVAMPORA_VAL_PULSE_VOLTAGE), 0);
        ASSERT_EQ(qvAmpora_ConfigurePulseVoltageLevel(vi, "0", 2.0), 0);
        ASSERT_EQ(qvAmpora_ConfigurePulseCurrentLimit(vi, "0", 0.1), 0);
        // With 2 V into 1 kOhm the current is 2 mA, far below the 0.1 A limit, so the level is
        // reached. Type 1 asks for the voltage and type 0 for the current.
        EXPECT_DOUBLE_EQ(measured(vi, "0", 1), 2.0);
        EXPECT_DOUBLE_EQ(measured(vi, "0", 0), 0.002);
        ASSERT_EQ(qvAmpora_ConfigurePulseCurrentLimit(vi, "0", 0.001), 0);
        EXPECT_DOUBLE_EQ(measured(vi, "0", 1), 1.0);  // in compliance: 1 mA through 1 kOhm
        // A value the instrument cannot source at all is refused by the write itself. A value that
        // merely exceeds its present range is accepted and refused later, when the settings are
        // applied.
        EXPECT_EQ(qvAmpora_ConfigurePulseVoltageLevel(vi, "0", 100.0), kInvalidValue);
        EXPECT_EQ(qvAmpora_ConfigurePulseCurrentLimitRange(vi, "0", 0.0), kInvalidValue);

        // The obsolete range function sets the range of what the output function sources or
        // limits, coerced up to the next range the instrument has.
        struct RangeCase {
            // Together with the range type this decides which attribute is affected: the range of
            // the sourced quantity's level, or the range of the other quantity's limit.
            ViInt32 function;
            // In these rows 1 stands for the voltage range and 0 for the current range.
            ViInt32 rangeType;
            ViAttr attribute;
            // What the attribute must read after 0.5 was asked for. The value differs by quantity
            // because voltage and current have different ranges: 0.5 V goes up to 0.6 V and 0.5 A
            // goes up to 1 A.
            double stored;
        };
        // The rows name five different attributes, so a value left by an earlier row on this
        // shared channel cannot make a later row pass.
        const RangeCase ranges[] = {
            {QVAMPORA_VAL_DC_VOLTAGE, 1, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 0.6},
            {QVAMPORA_VAL_DC_VOLTAGE, 0, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 1.0},
            {QVAMPORA_VAL_DC_CURRENT, 0, QVAMPORA_ATTR_CURRENT_LEVEL_RANGE, 1.0},
            {QVAMPORA_VAL_DC_CURRENT, 1, QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE, 0.6},
            {QVAMPORA_VAL_PULSE_CURRENT, 1, QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE, 0.6},
        };
        for (const RangeCase& r : ranges) {
            ASSERT_EQ(qvAmpora_ConfigureOutputFunction(vi, "1", r.function), 0);
            ASSERT_EQ(qvAmpora_ConfigureOutputRange(vi, "1", r.rangeType, 0.5), 0);
            // Zero is not an expected range, so a read that leaves the variable alone fails the
            // comparison below.
            ViReal64 range = 0.0;
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, "1", r.attribute, &range), 0);
            EXPECT_EQ(range, r.stored) << r.attribute;
        }
        // Type 7 is neither of the two range types, so it must be refused even though 1.0 would be
        // an acceptable range.
        EXPECT_EQ(qvAmpora_ConfigureOutputRange(vi, "1", 7, 1.0), kInvalidValue);

        // The output stage sources up to 60 V with any limit up to 3 A (and the mirror image).
        struct LimitCase {
            const char* name;
            // Takes the place for the answer as a parameter, so one loop can run queries for
            // currents and voltages alike.
            std::function<ViStatus(ViReal64*)> query;
            ViStatus status;
            // For a refused query this is the value the loop puts in beforehand, which states that
            // a refusal writes no answer.
            double answer;
        };
        // The lambdas capture the session by reference and are called before it is closed. The row
        // at 61 V lies just past the 60 V stage. The last row ignores the pointer it is given and
        // passes null in its place.
        const LimitCase limits[] = {
            {"max current at 10 V",
             [&](ViReal64* a) { return qvAmpora_QueryMaxCurrentLimit(vi, "0", 10.0, a); }, 0, 3.0},
            {"max current at 0 V",
             [&](ViReal64* a) { return qvAmpora_QueryMaxCurrentLimit(vi, "0", 0.0, a); }, 0, 3.0},
            {"max voltage at 1 A",
             [&](ViReal64* a) { return qvAmpora_QueryMaxVoltageLevel(vi, "0", 1.0, a); }, 0, 60.0},
            {"max voltage at 0.1 A",
             [&](ViReal64* a) { return qvAmpora_QueryMaxVoltageLevel(vi, "0", 0.1, a); }, 0, 60.0},
            {"min current", [&](ViReal64* a) { return qvAmpora_QueryMinCurrentLimit(vi, "0", 5.0, a); }, 0,
             1e-6},
            {"beyond the instrument",
             [&](ViReal64* a) { return qvAmpora_QueryMaxCurrentLimit(vi, "0", 61.0, a); }, kInvalidValue,
             -1.0},
            {"null answer", [&](ViReal64*) { return qvAmpora_QueryMaxVoltageLevel(vi, "0", 1.0, nullptr); },
             kNullPointer, -1.0},
        };
        for (const LimitCase& l : limits) {
            // No valid answer in the table is negative, so -1.0 shows whether the query wrote
            // anything. It is set again for each row, so that an answer cannot carry over from the
            // row before.
            ViReal64 answer = -1.0;
            EXPECT_EQ(l.query(&answer), l.status) << l.name;
            EXPECT_DOUBLE_EQ(answer, l.answer) << l.name;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

std::string lastError(ViSession vi) {
    return qvtest::takeStoredError(vi).text;
}

// Writes a setting as its type takes it: the autoranges and the limit symmetry as integers,
// overranging as a boolean, the rest as reals.
ViStatus setSetting(ViSession vi, ViAttr attribute, double value) {
    // The tables hold plain doubles for settings of three types, and this switch picks the setter.
    // A new integer or boolean attribute used in a table needs its own case here, or it falls to
    // the default and is written as a real.
    switch (attribute) {
        case QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE:
        case QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE:
        case QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE:
        case QVAMPORA_ATTR_VOLTAGE_LIMIT_AUTORANGE:
        case QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY:
            return qvAmpora_SetAttributeViInt32(vi, "0", attribute, static_cast<ViInt32>(value));
        case QVAMPORA_ATTR_OVERRANGING_ENABLED:
            return qvAmpora_SetAttributeViBoolean(vi, "0", attribute, value != 0.0 ? VI_TRUE : VI_FALSE);
        default:
            return qvAmpora_SetAttributeViReal64(vi, "0", attribute, value);
    }
}

using Writes = std::vector<std::pair<ViAttr, double>>;

// A session whose channel 0 has the output function and took each write.
ViSession configured(ViInt32 function, const Writes& writes) {
    // The session is handed to the caller open, and the caller has to close it.
    const ViSession vi = openK411();
    EXPECT_EQ(qvAmpora_ConfigureOutputFunction(vi, "0", function), 0);
    // The writes are made in the order listed. Several cases depend on that order, for example a
    // range written before its level in one row and after it in the next.
    for (const auto& [attribute, value] : writes) {
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // the session. The error text is fetched only when the check fails, since the streamed
        // message is not evaluated otherwise.
        EXPECT_EQ(setSetting(vi, attribute, value), 0) << attribute << ": " << lastError(vi);
    }
    return vi;
}

// Each write is taken alone; the output refuses the pair when the settings are applied (a
// measurement, Commit, Initiate), whatever the order of the writes, with a text that names what
// is wrong, and sources nothing.
TEST(SimulatedOperation, LevelsBeyondTheirRangesAndLimitEndsOutOfOrderAreRefusedWhenApplied) {
    // Seven ways of applying the settings are tried on each case, and they must agree on the
    // status, the reason and the channel.
    struct Case {
        const char* name;
        ViInt32 function;
        Writes writes;
        // A part of the error text, not the whole of it. Rows pick different parts (the attribute,
        // the value, the range or the advice), so the wording is covered across the table and not
        // repeated in each row.
        const char* reason;
    };
    // Some rows write less than they seem to need, because a default supplies the rest. After a
    // range of 0.6 V alone, the untouched voltage limit is what exceeds it. With the current limit
    // and its low end at 0.5 mA in a 1 mA range, the unwritten high end is the one beyond the
    // range, so the text must name the high end. Changing a default can therefore break these
    // rows.
    const Case cases[] = {
        {"a level beyond its range",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 0.6}, {IVIDCPWR_ATTR_VOLTAGE_LEVEL, 10.0}},
         "QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE"},
        {"a range below its level",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{IVIDCPWR_ATTR_VOLTAGE_LEVEL, 10.0}, {QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 0.6}},
         "the 0.6 V range"},
        {"a negative level beyond its range",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 6.0}, {IVIDCPWR_ATTR_VOLTAGE_LEVEL, -10.0}},
         "-10 V"},
        {"a limit beyond its range",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.001}, {IVIDCPWR_ATTR_CURRENT_LIMIT, 0.5}},
         "QVAMPORA_ATTR_CURRENT_LIMIT_RANGE"},
        {"a current level beyond its range",
         QVAMPORA_VAL_DC_CURRENT,
         {{QVAMPORA_ATTR_CURRENT_LEVEL_RANGE, 0.001}, {QVAMPORA_ATTR_CURRENT_LEVEL, 0.002}},
         "QVAMPORA_ATTR_CURRENT_LEVEL_RANGE"},
        {"the voltage limit as it was after a reset",
         QVAMPORA_VAL_DC_CURRENT,
         {{QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE, 0.6}},
         "QVAMPORA_ATTR_VOLTAGE_LIMIT ("},
        {"a pulse level beyond its range",
         QVAMPORA_VAL_PULSE_VOLTAGE,
         {{QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL_RANGE, 0.6}, {QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, 2.0}},
         "raise the range or lower the value"},
        {"a pulse bias level beyond the pulse range",
         QVAMPORA_VAL_PULSE_VOLTAGE,
         {{QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LEVEL, 2.0}, {QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL_RANGE, 0.6}},
         "QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LEVEL"},
        {"a pulse current limit beyond its range",
         QVAMPORA_VAL_PULSE_VOLTAGE,
         {{QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE, 0.001}},
         "QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE"},
        {"a pulse current level beyond its range",
         QVAMPORA_VAL_PULSE_CURRENT,
         {{QVAMPORA_ATTR_PULSE_CURRENT_LEVEL_RANGE, 0.001}, {QVAMPORA_ATTR_PULSE_CURRENT_LEVEL, 0.002}},
         "QVAMPORA_ATTR_PULSE_CURRENT_LEVEL_RANGE"},
        {"a pulse voltage limit beyond its range",
         QVAMPORA_VAL_PULSE_CURRENT,
         {{QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT, 5.0}, {QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE, 0.6}},
         "QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE"},
        {"a current limit high below its low",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1},
          {QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, -0.5},
          {QVAMPORA_ATTR_CURRENT_LIMIT_LOW, 0.5}},
         "QVAMPORA_ATTR_CURRENT_LIMIT_HIGH"},
        {"a voltage limit high below its low",
         QVAMPORA_VAL_DC_CURRENT,
         {{QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW, 2.0}, {QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1}},
         "below QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW"},
        {"a pulse bias current limit high below its low",
         QVAMPORA_VAL_PULSE_VOLTAGE,
         {{QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1}, {QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT_LOW, 0.5}},
         "QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT_HIGH"},
        {"a pulse voltage limit high below its low",
         QVAMPORA_VAL_PULSE_CURRENT,
         {{QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1}, {QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_HIGH, -2.0}},
         "QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_HIGH"},
        {"an asymmetric current limit end beyond its range",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1},
          {QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.001},
          {IVIDCPWR_ATTR_CURRENT_LIMIT, 0.0005},
          {QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.0005}},
         "QVAMPORA_ATTR_CURRENT_LIMIT_HIGH"},
        {"an asymmetric pulse voltage limit end beyond its range",
         QVAMPORA_VAL_PULSE_CURRENT,
         {{QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1},
          {QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE, 0.6},
          {QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT, 0.5},
          {QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_HIGH, 0.5}},
         "QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_LOW"},
    };
    // The table is captured by reference and outlives the call, as runIsolated has to finish
    // before the test returns.
    runIsolated([&cases] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A new session per case keeps the ranges and limits of one row out of the next.
            const ViSession vi = configured(c.function, c.writes);
            // A reading no case could give. It must still be there at the end, which shows that
            // the refused measurement stored nothing.
            ViReal64 volts = -99.0;
            // The calls that bring the settings to the output. They run one after the other on the
            // same session, so a refusal must also leave the bad settings in place for the next
            // call to refuse again.
            const std::function<ViStatus()> applying[] = {
                [&] { return qvAmpora_Measure(vi, "0", 1, &volts); },
                [&] {
                    // Channel 1 comes first and has nothing wrong, so the call must look at the
                    // whole list, refuse it for channel 0 and name that channel, not the first one
                    // listed.
                    ViReal64 v[2], i[2];
                    return qvAmpora_MeasureMultiple(vi, "1,0", v, i);
                },
                [&] {
                    ViBoolean answer = VI_FALSE;
                    return qvAmpora_QueryOutputState(vi, "0", 0, &answer);
                },
                [&] {
                    ViBoolean answer = VI_FALSE;
                    return qvAmpora_QueryInCompliance(vi, "0", &answer);
                },
                [&] {
                    // One element each, to match the count of 1 passed below. The channel was not
                    // initiated, yet the answer must be the refusal of the settings and not a
                    // timeout.
                    ViReal64 v[1], i[1];
                    ViBoolean compliance[1];
                    ViInt32 actual = 0;
                    return qvAmpora_FetchMultiple(vi, "0", 1.0, 1, v, i, compliance, &actual);
                },
                [&] { return qvAmpora_CommitWithChannels(vi, "0"); },
                [&] { return qvAmpora_InitiateWithChannels(vi, "0"); },
            };
            for (const auto& apply : applying) {
                EXPECT_EQ(apply(), kInvalidValue);
                // Read once and kept, so that both checks and their messages look at the text of
                // this one call.
                const std::string why = lastError(vi);
                EXPECT_NE(why.find(c.reason), std::string::npos) << why;
                EXPECT_NE(why.find("Channel 0"), std::string::npos) << why;
            }
            EXPECT_EQ(volts, -99.0);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

// What the output takes: a value on the edge of its range; with the autorange on, a range that
// follows its value (up or down, whenever the value, the range or the autorange is written);
// with overranging, a value past its range; and what the output function in use does not source.
TEST(SimulatedOperation, RangesThatHoldOrFollowTheirValuesAreSourced) {
    // The counterpart of the refusals: the same kinds of writes, but combined so that measuring
    // and initiating must both succeed.
    struct Case {
        const char* name;
        ViInt32 function;
        Writes writes;
        // Follows from level, limit and the 1 kOhm load. A 5 V level with a 2 mA limit gives 2 V.
        // A 10 mA current would need 10 V and is held at 3 V by the high end, while -10 mA is held
        // at -1 V by the low end.
        double volts;     // what channel 0 measures
        ViAttr followed;  // a range that reads `range` after the writes; 0: none
        double range;
    };
    // In the autorange rows 5 V selects the 6 V range, also over a 0.6 V range written before it,
    // and ends of 2 mA and -50 mA select 0.1 A by the larger magnitude. In the row whose ends
    // meet, both are 10 mA, the high one by default. The current is then fixed, and the load shows
    // 10 V although no voltage level was written.
    const Case cases[] = {
        {"a level on the edge of its range",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 6.0}, {IVIDCPWR_ATTR_VOLTAGE_LEVEL, -6.0}},
         -6.0,
         0,
         0.0},
        {"a range that follows its level",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1},
          {QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 0.6},
          {IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.0}},
         5.0,
         QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE,
         6.0},
        {"a range that follows a negative level by its magnitude",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1}, {IVIDCPWR_ATTR_VOLTAGE_LEVEL, -5.0}},
         -5.0,
         QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE,
         6.0},
        {"a range that follows the larger end of asymmetric limits",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1},
          {QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1},
          {QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.002},
          {QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.05},
          {IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.0}},
         1.0,
         QVAMPORA_ATTR_CURRENT_LIMIT_RANGE,
         0.1},
        // The range follows the limits that hold the output: made asymmetric, their larger end.
        {"a range that follows limits made asymmetric to their larger end",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1},
          {IVIDCPWR_ATTR_CURRENT_LIMIT, 0.002},
          {QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.05},
          {QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.001},
          {IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.0},
          {QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1}},
         1.0,
         QVAMPORA_ATTR_CURRENT_LIMIT_RANGE,
         0.1},
        {"a pulsed current's voltage held at its asymmetric limits' high end",
         QVAMPORA_VAL_PULSE_CURRENT,
         {{QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1},
          {QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_HIGH, 3.0},
          {QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_LOW, -1.0},
          {QVAMPORA_ATTR_PULSE_CURRENT_LEVEL, 0.01}},
         3.0,
         0,
         0.0},
        {"a pulsed current's voltage held at its asymmetric limits' low end",
         QVAMPORA_VAL_PULSE_CURRENT,
         {{QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1},
          {QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_HIGH, 3.0},
          {QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_LOW, -1.0},
          {QVAMPORA_ATTR_PULSE_CURRENT_LEVEL, -0.01}},
         -1.0,
         0,
         0.0},
        {"a DC current's voltage held at its asymmetric limits' high end",
         QVAMPORA_VAL_DC_CURRENT,
         {{QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1},
          {QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH, 3.0},
          {QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW, -1.0},
          {QVAMPORA_ATTR_CURRENT_LEVEL, 0.01}},
         3.0,
         0,
         0.0},
        {"a DC current's voltage held at its asymmetric limits' low end",
         QVAMPORA_VAL_DC_CURRENT,
         {{QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1},
          {QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH, 3.0},
          {QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW, -1.0},
          {QVAMPORA_ATTR_CURRENT_LEVEL, -0.01}},
         -1.0,
         0,
         0.0},
        // A pulsed voltage's current held at an end draws that end's voltage from the 1 kOhm load.
        {"a pulsed voltage's current held at its asymmetric limits' high end",
         QVAMPORA_VAL_PULSE_VOLTAGE,
         {{QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1},
          {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_HIGH, 0.004},
          {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_LOW, -0.001},
          {QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, 6.0}},
         4.0,
         0,
         0.0},
        {"a pulsed voltage's current held at its asymmetric limits' low end",
         QVAMPORA_VAL_PULSE_VOLTAGE,
         {{QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1},
          {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_HIGH, 0.004},
          {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_LOW, -0.001},
          {QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, -6.0}},
         -1.0,
         0,
         0.0},
        {"a range that follows its limit down",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.0},
          {IVIDCPWR_ATTR_CURRENT_LIMIT, 0.002},
          {QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1}},
         2.0,
         QVAMPORA_ATTR_CURRENT_LIMIT_RANGE,
         0.01},
        {"a level past its range with overranging",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{QVAMPORA_ATTR_OVERRANGING_ENABLED, 1},
          {QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 0.6},
          {IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.0}},
         2.0,
         0,
         0.0},
        {"another output function's range",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{QVAMPORA_ATTR_CURRENT_LEVEL_RANGE, 0.001}, {QVAMPORA_ATTR_CURRENT_LEVEL, 0.5}},
         0.0,
         0,
         0.0},
        {"limit ends that meet",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1}, {QVAMPORA_ATTR_CURRENT_LIMIT_LOW, 0.01}},
         10.0,
         0,
         0.0},
        {"limit ends the symmetric limits leave unused",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.001},
          {IVIDCPWR_ATTR_CURRENT_LIMIT, 0.001},
          {QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, -0.5},
          {QVAMPORA_ATTR_CURRENT_LIMIT_LOW, 0.5}},
         0.0,
         0,
         0.0},
        {"another output function's limit ends",
         QVAMPORA_VAL_DC_VOLTAGE,
         {{QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH, -2.0}},
         0.0,
         0,
         0.0},
    };
    // Rows that expect 0 V write no voltage level. They show that a conflict in settings not in
    // use, such as a current level beyond its range under a voltage function, does not stop the
    // output.
    runIsolated([&cases] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const ViSession vi = configured(c.function, c.writes);
            if (c.followed != 0) {
                // The range is read before anything is measured or initiated, so it must have
                // followed its value at the time of the writes.
                ViReal64 range = 0.0;
                EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, "0", c.followed, &range), 0);
                EXPECT_EQ(range, c.range);
            }
            ViReal64 volts = -99.0;
            EXPECT_EQ(qvAmpora_Measure(vi, "0", 1, &volts), 0) << lastError(vi);
            // An exact comparison, so a new row should use numbers whose product with the load
            // rounds to the literal, as 4 mA times 1 kOhm gives 4.0.
            EXPECT_EQ(volts, c.volts);
            // Initiating applies the settings as well, so it is checked besides the measurement,
            // which by itself does not need an initiated channel.
            EXPECT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0) << lastError(vi);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}


// A sequence name in another script, read into buffers of every size: each holds the
// longest whole-character prefix, and the size needed is the whole name's.
// Reads `text` back through `read(size, buffer)` at every buffer size: each cut is the longest
// whole-character prefix, the full size is asked for, and nothing is written past the size.
void expectEveryCutWhole(const std::string& text, const std::function<ViStatus(ViInt32, ViChar*)>& read) {
    // One more than the bytes of the text, for the terminating null. It counts bytes and not
    // characters: three characters of three bytes in UTF-8 need 10.
    const ViStatus needed = static_cast<ViStatus>(text.size() + 1);
    // A size of zero with no buffer asks just for the size needed.
    EXPECT_EQ(read(0, nullptr), needed);
    // Runs up to and including the full size, so the last round is the one where the text fits.
    for (ViInt32 size = 1; size <= needed; ++size) {
        // Filled with a character that neither text contains. The extra bytes keep the one just
        // past the given size inside the string even at the largest size, which is the text's
        // length plus one.
        std::string buffer(text.size() + 4, '#');
        // A cut text is reported by the positive size needed, and a text that fits by 0.
        EXPECT_EQ(read(size, buffer.data()), size < needed ? needed : 0);
        // One byte of the size goes to the terminating null. With size 5 there is room for 4
        // bytes, and of characters with three bytes one fits, so the buffer must hold that one and
        // not a piece of the second.
        EXPECT_EQ(std::string(buffer.c_str()), qvtest::longestWholeCharacterPrefix(text, size - 1)) << size;
        // The first byte past the given size must still have its filling, or the call wrote beyond
        // what it was told it could use.
        EXPECT_EQ(buffer[size], '#') << size;
    }
}

// Puts two functions with the same contract for buffers through the helper above, one for a
// sequence name and one for a string attribute.
TEST(SimulatedOperation, TextsAreCutAtAWholeCharacter) {
    runIsolated([] {
        // The locale applies to the whole process and has to be set before the texts are passed
        // in. A null result means that the system does not have this locale, and the test then
        // stops here.
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
        const ViSession vi = openK411();
        const std::string sequence = "ランプ";
        const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", sequence.c_str(), 1, ids, VI_TRUE), 0);
        // The helper counts in ViInt32 and this function takes an unsigned size. The cast is
        // harmless because the helper starts at 0 and counts upward.
        expectEveryCutWhole(sequence, [vi](ViInt32 size, ViChar* buffer) {
            return qvAmpora_GetAdvancedSequenceName(vi, "0", 0, static_cast<ViUInt32>(size), buffer);
        });

        // Mixes characters of one byte with characters of two, so cuts fall both between
        // characters and inside one.
        const std::string terminal = "Anschluss ä/ü";
        ASSERT_EQ(qvAmpora_SetAttributeViString(
                      vi, "1", QVAMPORA_ATTR_DIGITAL_EDGE_START_TRIGGER_INPUT_TERMINAL, terminal.c_str()),
                  0);
        expectEveryCutWhole(terminal, [vi](ViInt32 size, ViChar* buffer) {
            return qvAmpora_GetAttributeViString(
                vi, "1", QVAMPORA_ATTR_DIGITAL_EDGE_START_TRIGGER_INPUT_TERMINAL, size, buffer);
        });
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}


TEST(SimulatedOperation, ReadsWithOptionsWhatWasSetAndReadingsWithCompliance) {
    runIsolated([] {
        // A static object is built once and lasts until the process ends, so it is still there
        // when the session is closed.
        static const SimulatedPlugin pal("pal");
        const ViSession vi = openK411();
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "1", 20.0), 0);  // 20 mA into 1 kOhm, held at 10 mA
        // Half the other channel's load, so the two channels cannot be mistaken for each other: 1
        // V into 500 Ohm gives 2 mA, where 1 kOhm would give 1 mA.
        ASSERT_EQ(pal.setLoad(vi, "0", 500.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), 0);
        ViReal64 level = 0.0;
        // Must answer the 20 V that was written, although the current limit holds the output
        // itself at 10 V.
        EXPECT_EQ(qvAmpora_GetAttributeWithOptionsViReal64(vi, "1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0, &level),
                  0);
        EXPECT_EQ(level, 20.0);
        char model[16] = "";
        EXPECT_EQ(qvAmpora_GetAttributeWithOptionsViString(vi, "", IVI_ATTR_INSTRUMENT_MODEL, 0, sizeof model,
                                                           model),
                  0);
        EXPECT_EQ(std::string(model), "K411");

        ViBoolean wasSet = VI_TRUE;
        EXPECT_EQ(qvAmpora_AttributeWasSetByUser(vi, "0", IVIDCPWR_ATTR_CURRENT_LIMIT, &wasSet), 0);
        EXPECT_EQ(wasSet, VI_FALSE);  // the default
        // Both channels had their level written above. The variable still holds VI_FALSE from the
        // check before, so the call has to change it.
        EXPECT_EQ(qvAmpora_AttributeWasSetByUser(vi, "0-1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &wasSet), 0);
        EXPECT_EQ(wasSet, VI_TRUE);

        ViReal64 volts[2] = {}, amps[2] = {};
        // Both entries start as the opposite of what is expected, so an entry left unwritten is
        // noticed.
        ViBoolean compliance[2] = {VI_TRUE, VI_FALSE};
        ASSERT_EQ(qvAmpora_MeasureMultipleWithCompliance(vi, "0-1", volts, amps, compliance, VI_TRUE), 0);
        EXPECT_DOUBLE_EQ(volts[0], 1.0);
        EXPECT_DOUBLE_EQ(amps[0], 0.002);
        EXPECT_EQ(compliance[0], VI_FALSE);
        // The limit of 10 mA, which nothing in this test has written, leaves 10 V across 1 kOhm
        // instead of the 20 V asked for, and so this channel reports compliance and channel 0 does
        // not.
        EXPECT_DOUBLE_EQ(volts[1], 10.0);
        EXPECT_DOUBLE_EQ(amps[1], 0.01);
        EXPECT_EQ(compliance[1], VI_TRUE);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
