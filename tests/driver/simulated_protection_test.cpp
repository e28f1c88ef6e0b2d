// What guards a simulated output, through the public library: the output cutoff latching each
// of its reasons until cleared, over-voltage protection and the current limit's trip behaviour
// until the protection is reset, and the alarms that record them. Every channel drives its
// 1 kOhm load, so a level of V volts draws V milliamperes.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058u);

ViSession open() {
    return qvtest::openSimulated("Dev1");
}

double measured(ViSession vi, ViInt32 type = 1) {
    ViReal64 value = -99.0;
    EXPECT_EQ(qvAmpora_Measure(vi, "0", type, &value), 0);
    return value;
}

std::string errorText(ViSession vi) {
    ViStatus code = 0;
    ViChar text[1024] = {};
    qvAmpora_GetError(vi, &code, static_cast<ViInt32>(sizeof text), text);
    return text;
}

// An output that tripped or was cut off measures nothing: Measure fails and says so, naming
// what turns the output on again.
void expectMeasuresNothing(ViSession vi, const char* clearedBy) {
    errorText(vi);  // an earlier failure's text, read and so cleared
    ViReal64 value = -99.0;
    EXPECT_EQ(qvAmpora_Measure(vi, "0", 1, &value), kInvalidValue);
    EXPECT_EQ(value, -99.0);
    const std::string text = errorText(vi);
    EXPECT_EQ(text.rfind("Channel 0 is off until "), text.rfind('\n') + 1) << text;
    EXPECT_NE(text.find(clearedBy), std::string::npos) << text;
}

bool latched(ViSession vi, ViInt32 reason) {
    ViBoolean state = VI_FALSE;
    EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(vi, "0", reason, &state), 0);
    return state != VI_FALSE;
}

bool inState(ViSession vi, ViInt32 state) {
    ViBoolean answer = VI_FALSE;
    EXPECT_EQ(qvAmpora_QueryOutputState(vi, "0", state, &answer), 0);
    return answer != VI_FALSE;
}

bool alarm(ViSession vi, const char* name) {
    ViBoolean raised = VI_FALSE;
    EXPECT_EQ(qvAmpora_GetAlarmRaised(vi, "0", name, &raised), 0);
    return raised != VI_FALSE;
}

struct CutoffCase {
    const char* name;
    std::vector<std::pair<ViAttr, double>> limits;
    double before;  // a level the output is looked at first; NaN: none
    double level;   // the level that passes a limit
    double within;  // a level inside every limit
    ViInt32 reason;
};

const CutoffCase kCutoffCases[] = {
    {"VoltageAboveItsHighLimit",
     {{QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 4.0}},
     NAN,
     5.0,
     3.0,
     SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_HIGH},
    {"VoltageBelowItsLowLimit",
     {{QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW, 2.0}},
     NAN,
     1.0,
     3.0,
     SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LOW},
    {"CurrentAboveItsHighLimit",
     {{QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH, 4e-3}},
     NAN,
     5.0,
     3.0,
     SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_MEASURE_HIGH},
    {"CurrentBelowItsLowLimit",
     {{QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW, 6e-3}},
     NAN,
     5.0,
     7.0,
     SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_MEASURE_LOW},
    {"VoltageRisingFasterThanItsChangeLimit",
     {{QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.0}},
     1.0,
     3.0,
     3.0,
     SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_HIGH},
    {"VoltageFallingFasterThanItsChangeLimit",
     {{QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -1.0}},
     3.0,
     1.0,
     1.0,
     SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LOW},
    {"CurrentRisingFasterThanItsChangeLimit",
     {{QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, 1e-3}},
     1.0,
     3.0,
     3.0,
     SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_HIGH},
    {"CurrentFallingFasterThanItsChangeLimit",
     {{QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, -1e-3}},
     3.0,
     1.0,
     1.0,
     SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_LOW},
    // The 1 mA range with a 10 mA limit, overranging: 5 mA is beyond the range.
    {"CurrentBeyondItsRange",
     {{QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 1e-3}},
     NAN,
     5.0,
     0.5,
     SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_OVERRANGE},
    // A range is as wide on either side of 0 A: -5 mA is beyond it as well.
    {"NegativeCurrentBeyondItsRange",
     {{QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 1e-3}},
     NAN,
     -5.0,
     -0.5,
     SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_OVERRANGE},
};

void PrintTo(const CutoffCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputCutoff : public ::testing::TestWithParam<CutoffCase> {};

// The reason latches at the first look past the limit and cuts the output off; it stays while
// the level is back inside the limits, and the output sources again once it is cleared.
TEST_P(OutputCutoff, LatchesItsReasonAndCutsTheOutputOffUntilCleared) {
    const CutoffCase& c = GetParam();
    runIsolated([&] {
        const ViSession vi = open();
        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(
                      vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, VI_TRUE),
                  0);
        // Overranging lets the current pass its range (the 1 mA range with a 10 mA limit).
        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_OVERRANGING_ENABLED, VI_TRUE), 0);
        for (const auto& [attribute, value] : c.limits) {
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", attribute, value), 0);
        }
        if (!std::isnan(c.before)) {
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", c.before), 0);
            EXPECT_EQ(measured(vi), c.before);
            EXPECT_FALSE(latched(vi, SIMPLUGIN_OUTPUT_CUTOFF_ALL));
        }
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", c.level), 0);
        expectMeasuresNothing(vi, "ClearLatchedOutputCutoffState");
        EXPECT_TRUE(latched(vi, c.reason));
        EXPECT_TRUE(latched(vi, SIMPLUGIN_OUTPUT_CUTOFF_ALL));
        EXPECT_FALSE(latched(vi, SIMPLUGIN_OUTPUT_CUTOFF_ALL & ~c.reason)) << "no other reason";
        EXPECT_TRUE(alarm(vi, SIMPLUGIN_ALARM_OUTPUT_CUTOFF));

        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", c.within), 0);
        SCOPED_TRACE("latched while the level is back inside");
        expectMeasuresNothing(vi, "ClearLatchedOutputCutoffState");
        EXPECT_TRUE(latched(vi, c.reason));
        EXPECT_EQ(qvAmpora_ClearLatchedOutputCutoffState(vi, "0", SIMPLUGIN_OUTPUT_CUTOFF_ALL & ~c.reason),
                  0);
        EXPECT_TRUE(latched(vi, c.reason)) << "another reason cleared";
        EXPECT_EQ(qvAmpora_ClearLatchedOutputCutoffState(vi, "0", c.reason), 0);
        EXPECT_FALSE(latched(vi, SIMPLUGIN_OUTPUT_CUTOFF_ALL));
        EXPECT_EQ(measured(vi), c.within);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Reasons, OutputCutoff, ::testing::ValuesIn(kCutoffCases),
                         [](const ::testing::TestParamInfo<CutoffCase>& info) { return info.param.name; });

// The cutoff watches only an enabled output with the cutoff itself on (another protection on
// does not bring it), and only the channel it passed a limit on; a running channel that is cut
// off stops, and a reset clears the latch.
TEST(OutputCutoffRules, OnlyAnEnabledWatchedOutputIsCutOffAndResetClearsIt) {
    runIsolated([] {
        const ViSession vi = open();
        ASSERT_EQ(
            qvAmpora_SetAttributeViReal64(vi, "", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 4.0),
            0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 5.0), 0);
        EXPECT_EQ(measured(vi), 5.0) << "the cutoff is off";
        EXPECT_FALSE(latched(vi, SIMPLUGIN_OUTPUT_CUTOFF_ALL));
        // Another protection watching the output does not bring the cutoff's limits with it.
        ASSERT_EQ(qvAmpora_ConfigureOVP(vi, "0", VI_TRUE, 20.0), 0);
        EXPECT_EQ(measured(vi), 5.0) << "the cutoff is off under OVP";
        EXPECT_FALSE(latched(vi, SIMPLUGIN_OUTPUT_CUTOFF_ALL));
        ASSERT_EQ(qvAmpora_ConfigureOVP(vi, "0", VI_FALSE, 20.0), 0);

        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "", QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "0", VI_FALSE), 0);
        EXPECT_FALSE(latched(vi, SIMPLUGIN_OUTPUT_CUTOFF_ALL)) << "a disabled output";
        ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "0", VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
        EXPECT_TRUE(latched(vi, SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_HIGH)) << "tripped while sourcing";
        ViInt32 state = -1;
        EXPECT_EQ(qvAmpora_GetSessionState(vi, "0", &state), 0);
        EXPECT_EQ(state, 0) << "a channel that is cut off stops";
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
        EXPECT_EQ(qvAmpora_GetSessionState(vi, "0", &state), 0);
        EXPECT_EQ(state, 0) << "nor does it run again while the reason is latched";
        ViBoolean other = VI_TRUE;
        EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(vi, "1", SIMPLUGIN_OUTPUT_CUTOFF_ALL, &other), 0);
        EXPECT_EQ(other, VI_FALSE) << "channel 1 sources 0 V";
        EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(vi, "", SIMPLUGIN_OUTPUT_CUTOFF_ALL, &other), 0);
        EXPECT_EQ(other, VI_TRUE) << "any channel named";

        EXPECT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
        EXPECT_FALSE(latched(vi, SIMPLUGIN_OUTPUT_CUTOFF_ALL));
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A change limit weighs its own quantity: on the 1 kOhm load a step of 1 V moves the current by
// 1 mA, inside a 10 mA current-change limit however far the voltage moved, and the other way
// round for a voltage-change limit.
struct ChangeWithinItsLimit {
    const char* name;
    ViAttr limit;
    double value;
    double from;
    double to;
};

const ChangeWithinItsLimit kChangesWithinTheirLimits[] = {
    {"a 1 mA rise under a 10 mA current-change limit", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, 0.01,
     1.0, 2.0},
    {"a 1 mA fall over a -10 mA current-change limit", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, -0.01,
     2.0, 1.0},
    {"a 1 V rise under a 1.5 V voltage-change limit", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.5,
     1.0, 2.0},
};

TEST(OutputCutoffRules, AChangeLimitWeighsItsOwnQuantity) {
    runIsolated([] {
        const ViSession vi = open();
        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
        for (const ChangeWithinItsLimit& c : kChangesWithinTheirLimits) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", c.limit, c.value), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", c.from), 0);
            EXPECT_EQ(measured(vi), c.from);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", c.to), 0);
            EXPECT_EQ(measured(vi), c.to);
            EXPECT_FALSE(latched(vi, SIMPLUGIN_OUTPUT_CUTOFF_ALL));
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A limit is passed only beyond it: a reading or a change exactly at a limit latches nothing, on
// either end of either quantity. (The values are exact in binary: 5 V draws exactly 0.005 A.)
const ChangeWithinItsLimit kReadingsAtTheirLimits[] = {
    {"5 V at a 5 V high limit", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 5.0, 2.0, 5.0},
    {"1 V at a 1 V low limit", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW, 1.0, 2.0, 1.0},
    {"5 mA at a 5 mA high limit", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH, 0.005, 2.0, 5.0},
    {"1 mA at a 1 mA low limit", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW, 0.001, 2.0, 1.0},
    {"a 4 V rise at a 4 V voltage-change limit", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 4.0, 1.0,
     5.0},
    {"a 4 V fall at a -4 V voltage-change limit", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -4.0, 5.0,
     1.0},
    {"a 2 mA rise at a 2 mA current-change limit", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, 0.002,
     2.0, 4.0},
    {"a 2 mA fall at a -2 mA current-change limit", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, -0.002,
     4.0, 2.0},
};

TEST(OutputCutoffRules, AReadingOrChangeAtALimitIsNotBeyondIt) {
    runIsolated([] {
        const ViSession vi = open();
        for (const ChangeWithinItsLimit& c : kReadingsAtTheirLimits) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", c.from), 0);
            EXPECT_EQ(measured(vi), c.from);
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", c.limit, c.value), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
            EXPECT_EQ(measured(vi), c.from);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", c.to), 0);
            EXPECT_EQ(measured(vi), c.to);
            EXPECT_FALSE(latched(vi, SIMPLUGIN_OUTPUT_CUTOFF_ALL));
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(OutputCutoffRules, RefusedArguments) {
    runIsolated([] {
        const ViSession vi = open();
        ViBoolean state = VI_TRUE;
        for (ViInt32 reason : {0, SIMPLUGIN_OUTPUT_CUTOFF_ALL + 1, -1}) {
            SCOPED_TRACE(reason);
            EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(vi, "0", reason, &state), kInvalidValue);
            EXPECT_EQ(qvAmpora_ClearLatchedOutputCutoffState(vi, "0", reason), kInvalidValue);
        }
        EXPECT_EQ(state, VI_TRUE);
        EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(vi, "0", SIMPLUGIN_OUTPUT_CUTOFF_ALL, nullptr),
                  kNullPointer);
        EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(vi, "9", SIMPLUGIN_OUTPUT_CUTOFF_ALL, &state),
                  static_cast<ViStatus>(0xBFFA0020u));
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

struct TripCase {
    const char* name;
    ViStatus (*configure)(ViSession);
    double level;
    ViInt32 state;      // the output state that tells the trip; -1: none trips
    const char* alarm;  // the alarm it raises
    double voltage;     // what the output measures then, when nothing trips
};

const TripCase kTripCases[] = {
    {"OverVoltageProtection", [](ViSession vi) { return qvAmpora_ConfigureOVP(vi, "0", VI_TRUE, 4.0); }, 5.0,
     SIMPLUGIN_OUTPUT_OVER_VOLTAGE, SIMPLUGIN_ALARM_OVER_VOLTAGE, 0.0},
    // The protection guards the voltage's magnitude: -5 V passes a 4 V limit too.
    {"OverVoltageProtectionOnANegativeVoltage",
     [](ViSession vi) { return qvAmpora_ConfigureOVP(vi, "0", VI_TRUE, 4.0); }, -5.0,
     SIMPLUGIN_OUTPUT_OVER_VOLTAGE, SIMPLUGIN_ALARM_OVER_VOLTAGE, 0.0},
    {"ProtectionOffIgnoresItsLimit",
     [](ViSession vi) { return qvAmpora_ConfigureOVP(vi, "0", VI_FALSE, -1.0); }, 5.0, -1,
     SIMPLUGIN_ALARM_OVER_VOLTAGE, 5.0},
    {"CurrentLimitThatTrips",
     [](ViSession vi) { return qvAmpora_ConfigureCurrentLimit(vi, "0", QVAMPORA_VAL_CURRENT_TRIP, 1e-3); },
     5.0, SIMPLUGIN_OUTPUT_OVER_CURRENT, SIMPLUGIN_ALARM_OVER_CURRENT, 0.0},
    // Regulating at 1 mA into 1 kOhm: 1 V.
    {"CurrentLimitThatRegulates",
     [](ViSession vi) {
         return qvAmpora_ConfigureCurrentLimit(vi, "0", QVAMPORA_VAL_CURRENT_REGULATE, 1e-3);
     },
     5.0, -1, SIMPLUGIN_ALARM_OVER_CURRENT, 1.0},
    // The current limit guards a voltage source only: a current source of 5 mA held at its 1 V
    // voltage limit (1 mA into the load) is in compliance and goes on sourcing.
    {"ACurrentSourceInComplianceIgnoresTheCurrentTrip",
     [](ViSession vi) {
         ViStatus s = qvAmpora_ConfigureCurrentLimit(vi, "0", QVAMPORA_VAL_CURRENT_TRIP, 1e-3);
         s = s != 0 ? s : qvAmpora_ConfigureOutputFunction(vi, "0", QVAMPORA_VAL_DC_CURRENT);
         s = s != 0 ? s : qvAmpora_ConfigureVoltageLimit(vi, "0", 1.0);
         return s != 0 ? s : qvAmpora_ConfigureCurrentLevel(vi, "0", 5e-3);
     },
     5.0, -1, SIMPLUGIN_ALARM_OVER_CURRENT, 1.0},
};

void PrintTo(const TripCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputProtection : public ::testing::TestWithParam<TripCase> {};

// A trip switches the output off until ResetOutputProtection, whatever the level meanwhile.
TEST_P(OutputProtection, TripsUntilTheProtectionIsReset) {
    const TripCase& c = GetParam();
    runIsolated([&] {
        const ViSession vi = open();
        ASSERT_EQ(c.configure(vi), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", c.level), 0);
        if (c.state >= 0) {
            expectMeasuresNothing(vi, "ResetOutputProtection");
        } else {
            EXPECT_EQ(measured(vi), c.voltage);
        }
        for (ViInt32 state : {SIMPLUGIN_OUTPUT_OVER_VOLTAGE, SIMPLUGIN_OUTPUT_OVER_CURRENT}) {
            EXPECT_EQ(inState(vi, state), state == c.state) << "state " << state;
        }
        EXPECT_EQ(alarm(vi, c.alarm), c.state >= 0);
        if (c.state < 0) {
            EXPECT_EQ(qvAmpora_close(vi), 0);
            return;
        }
        EXPECT_FALSE(inState(vi, 0)) << "an output that is off regulates no voltage";
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 0.5), 0);
        expectMeasuresNothing(vi, "ResetOutputProtection");
        EXPECT_EQ(qvAmpora_ResetOutputProtection(vi, "0"), 0);
        EXPECT_FALSE(inState(vi, c.state));
        EXPECT_EQ(measured(vi), 0.5);
        EXPECT_TRUE(inState(vi, 0));
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Trips, OutputProtection, ::testing::ValuesIn(kTripCases),
                         [](const ::testing::TestParamInfo<TripCase>& info) { return info.param.name; });

// What trips a run: its 8 V step (8 mA into the load), and what ends the trip again.
struct RunTrip {
    const char* name;
    ViStatus (*guard)(ViSession);
    ViStatus (*clear)(ViSession);
    const char* clearedBy;  // what the description of a measurement names for that
};

const RunTrip kRunTrips[] = {
    {"over-voltage protection", [](ViSession vi) { return qvAmpora_ConfigureOVP(vi, "0", VI_TRUE, 5.0); },
     [](ViSession vi) { return qvAmpora_ResetOutputProtection(vi, "0"); }, "ResetOutputProtection"},
    {"a current limit that trips",
     [](ViSession vi) { return qvAmpora_ConfigureCurrentLimit(vi, "0", QVAMPORA_VAL_CURRENT_TRIP, 0.005); },
     [](ViSession vi) { return qvAmpora_ResetOutputProtection(vi, "0"); }, "ResetOutputProtection"},
    {"the output cutoff on a rise of more than 5 V",
     [](ViSession vi) {
         const ViStatus on =
             qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE);
         return on != 0 ? on
                        : qvAmpora_SetAttributeViReal64(vi, "0",
                                                        QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 5.0);
     },
     [](ViSession vi) {
         return qvAmpora_ClearLatchedOutputCutoffState(vi, "0", SIMPLUGIN_OUTPUT_CUTOFF_ALL);
     },
     "ClearLatchedOutputCutoffState"},
};

// A trip ends the run and what it sourced: once the trip is cleared, the channel, still in
// sequence mode, sources the program's 2 V, not the step that tripped, nor the first step of a
// run initiated on the tripped output. Each step is made by a software source trigger.
TEST(OutputProtection, ATripGivesTheOutputBackToTheProgram) {
    runIsolated([] {
        for (const RunTrip& t : kRunTrips) {
            SCOPED_TRACE(t.name);
            const ViSession vi = open();
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 2.0), 0);
            ASSERT_EQ(t.guard(vi), 0);
            const ViReal64 levels[] = {1.0, 8.0};
            ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels, nullptr, 2), 0);
            ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, "0", QVAMPORA_VAL_SEQUENCE), 0);
            ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeSourceTriggerWithChannels(vi, "0"), 0);
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
            ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", SIMPLUGIN_TRIGGER_SOURCE), 0);
            EXPECT_EQ(measured(vi), 1.0);
            ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", SIMPLUGIN_TRIGGER_SOURCE), 0);
            // (No look at the output before the trip is cleared: what the trip left is judged.)
            EXPECT_NE(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", SIMPLUGIN_TRIGGER_SOURCE), 0)
                << "the trip ended the run";
            {
                SCOPED_TRACE("tripped by the run");
                ASSERT_EQ(t.clear(vi), 0);
                EXPECT_EQ(measured(vi), 2.0);
            }
            {
                SCOPED_TRACE("initiated on the tripped output");
                ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
                ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", SIMPLUGIN_TRIGGER_SOURCE), 0);
                ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", SIMPLUGIN_TRIGGER_SOURCE), 0);
                expectMeasuresNothing(vi, t.clearedBy);
                ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
                // Its first step finds the output off, which ends the run.
                EXPECT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, "0", SIMPLUGIN_TRIGGER_SOURCE), 0);
                expectMeasuresNothing(vi, t.clearedBy);
                ASSERT_EQ(t.clear(vi), 0);
                EXPECT_EQ(measured(vi), 2.0);
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

// A reset turns the output on at once and watches it from then: the level it sources at the reset
// is where the next change is measured from, so a jump past the change limit latches the cutoff.
TEST(OutputProtectionRules, AResetOutputIsWatchedFromTheReset) {
    runIsolated([] {
        const ViSession vi = open();
        ASSERT_EQ(qvAmpora_ConfigureOVP(vi, "0", VI_TRUE, 4.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 5.0), 0);
        expectMeasuresNothing(vi, "ResetOutputProtection");
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.0),
                  0);
        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_ResetOutputProtection(vi, "0"), 0);
        // (No look at the output between the reset and the jump: the reset's own look is judged.)
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 3.0), 0);
        EXPECT_TRUE(latched(vi, SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_HIGH)) << "a rise of 2 V from the reset";
        EXPECT_FALSE(inState(vi, SIMPLUGIN_OUTPUT_OVER_VOLTAGE)) << "the cause of the trip is gone";
        expectMeasuresNothing(vi, "ClearLatchedOutputCutoffState");
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// An output that is off sources nothing, whatever stopped it: once tripped or cut off, it is in
// no compliance, a live look reads 0 V and 0 A, and it warms the instrument no more. On the load
// of 10 Ohm, 9 V against a limit of 0.8 A would be 8 V in compliance, 6.4 W (89 degrees).
struct OffCause {
    const char* name;
    ViStatus (*guard)(ViSession);
};

const OffCause kOffCauses[] = {
    {"over-voltage protection", [](ViSession vi) { return qvAmpora_ConfigureOVP(vi, "0", VI_TRUE, 5.0); }},
    {"the output cutoff above 5 V",
     [](ViSession vi) {
         const ViStatus s = qvAmpora_SetAttributeViReal64(
             vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 5.0);
         return s != 0
                    ? s
                    : qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE);
     }},
};

TEST(OutputProtectionRules, AnOutputThatIsOffSourcesNothing) {
    runIsolated([] {
        static const SimulatedPlugin pal("pal");
        for (const OffCause& c : kOffCauses) {
            SCOPED_TRACE(c.name);
            const ViSession vi = open();
            ASSERT_EQ(pal.setLoad(vi, "0", 10.0), 0);
            ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, "0", QVAMPORA_VAL_CURRENT_REGULATE, 0.8), 0);
            ASSERT_EQ(c.guard(vi), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 9.0), 0);
            ViBoolean compliance = 2;
            EXPECT_EQ(qvAmpora_QueryInCompliance(vi, "0", &compliance), 0);
            EXPECT_EQ(compliance, VI_FALSE);
            ViReal64 v = -99.0;
            ViReal64 i = -99.0;
            ViReal64 stamp = 0.0;
            compliance = 2;
            EXPECT_EQ(qvAmpora_GetLiveMeasurements(vi, "0", &v, &i, &compliance, &stamp, nullptr), 0);
            EXPECT_EQ(v, 0.0);
            EXPECT_EQ(i, 0.0);
            EXPECT_EQ(compliance, VI_FALSE);
            EXPECT_FALSE(alarm(vi, SIMPLUGIN_ALARM_OVER_TEMPERATURE));
            expectMeasuresNothing(vi, "");
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

// A measurement of several channels, one of them tripped, is refused whole: it fills no array and
// retrieves nothing on the channels that are on either.
TEST(OutputProtectionRules, AMeasurementOfChannelsOneTrippedTakesNothing) {
    runIsolated([] {
        const ViSession vi = open();
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), 0);
        EXPECT_EQ(measured(vi), 1.0);
        ASSERT_EQ(qvAmpora_ConfigureOVP(vi, "1", VI_TRUE, 4.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "1", 5.0), 0);
        ViBoolean tripped = VI_FALSE;
        ASSERT_EQ(qvAmpora_QueryOutputState(vi, "1", SIMPLUGIN_OUTPUT_OVER_VOLTAGE, &tripped), 0);
        ASSERT_EQ(tripped, VI_TRUE);

        ViReal64 volts[2] = {-7.0, -7.0};
        ViReal64 amps[2] = {-7.0, -7.0};
        ViBoolean compliance[2] = {2, 2};
        EXPECT_EQ(qvAmpora_MeasureMultipleWithCompliance(vi, "0,1", volts, amps, compliance, VI_FALSE), kInvalidValue);
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(volts[k], -7.0) << k;
            EXPECT_EQ(amps[k], -7.0) << k;
            EXPECT_EQ(compliance[k], 2) << k;
        }
        ViReal64 v = -99.0;
        ViInt32 index = -1;
        EXPECT_EQ(qvAmpora_GetLastRetrievedMeasurement(vi, "0", &v, nullptr, nullptr, nullptr, &index, nullptr), 0);
        EXPECT_EQ(index, 0) << "only the first Measure retrieved one";
        EXPECT_EQ(v, 1.0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(OutputProtectionRules, ProtectionOffKeepsTheLimitAndBadLimitsAreRefused) {
    runIsolated([] {
        const ViSession vi = open();
        ASSERT_EQ(qvAmpora_ConfigureOVP(vi, "0", VI_TRUE, 10.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureOVP(vi, "0", VI_FALSE, 100.0), 0);
        ViReal64 limit = 0.0;
        EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, "0", IVIDCPWR_ATTR_OVP_LIMIT, &limit), 0);
        EXPECT_EQ(limit, 10.0);
        ViBoolean enabled = VI_TRUE;
        EXPECT_EQ(qvAmpora_GetAttributeViBoolean(vi, "0", IVIDCPWR_ATTR_OVP_ENABLED, &enabled), 0);
        EXPECT_EQ(enabled, VI_FALSE);
        for (double bad : {0.0, -1.0, 61.0, static_cast<double>(NAN)}) {
            SCOPED_TRACE(bad);
            EXPECT_EQ(qvAmpora_ConfigureOVP(vi, "0", VI_TRUE, bad), kInvalidValue);
            EXPECT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", IVIDCPWR_ATTR_OVP_LIMIT, bad), kInvalidValue);
        }
        EXPECT_EQ(qvAmpora_GetAttributeViBoolean(vi, "0", IVIDCPWR_ATTR_OVP_ENABLED, &enabled), 0);
        EXPECT_EQ(enabled, VI_FALSE) << "a refused call changes nothing";
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Raised alarms stay raised until cleared and come back while their condition lasts; a masked
// alarm is not reported.
TEST(Alarms, RaisedUntilClearedAndHiddenWhileMasked) {
    runIsolated([] {
        static const SimulatedPlugin pal("pal");
        const ViSession vi = open();
        EXPECT_FALSE(alarm(vi, SIMPLUGIN_ALARM_OVER_TEMPERATURE));
        // 7 V into 10 Ohm: 4.9 W, 25 + 49 degrees.
        ASSERT_EQ(pal.setLoad(vi, "0", 10.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, "0", QVAMPORA_VAL_CURRENT_REGULATE, 1.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 7.0), 0);
        EXPECT_TRUE(alarm(vi, SIMPLUGIN_ALARM_OVER_TEMPERATURE));
        EXPECT_EQ(qvAmpora_MaskAlarm(vi, "0", SIMPLUGIN_ALARM_OVER_TEMPERATURE), 0);
        EXPECT_FALSE(alarm(vi, SIMPLUGIN_ALARM_OVER_TEMPERATURE));
        EXPECT_EQ(qvAmpora_UnmaskAlarm(vi, "0", SIMPLUGIN_ALARM_OVER_TEMPERATURE), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 0.0), 0);
        EXPECT_TRUE(alarm(vi, SIMPLUGIN_ALARM_OVER_TEMPERATURE)) << "raised until cleared";
        EXPECT_EQ(qvAmpora_ClearAlarm(vi, "0", SIMPLUGIN_ALARM_OVER_TEMPERATURE), 0);
        EXPECT_FALSE(alarm(vi, SIMPLUGIN_ALARM_OVER_TEMPERATURE));

        ASSERT_EQ(qvAmpora_ConfigureOVP(vi, "0", VI_TRUE, 1.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 2.0), 0);
        EXPECT_EQ(qvAmpora_ClearAlarm(vi, "0", SIMPLUGIN_ALARM_OVER_VOLTAGE), 0);
        EXPECT_TRUE(alarm(vi, SIMPLUGIN_ALARM_OVER_VOLTAGE)) << "still tripped";
        // (The reset turns the output on at once: with the protection still on it trips again.)
        ASSERT_EQ(qvAmpora_ConfigureOVP(vi, "0", VI_FALSE, 0.0), 0);
        EXPECT_EQ(qvAmpora_ResetOutputProtection(vi, "0"), 0);
        EXPECT_EQ(qvAmpora_ClearAlarm(vi, "0", SIMPLUGIN_ALARM_OVER_VOLTAGE), 0);
        EXPECT_FALSE(alarm(vi, SIMPLUGIN_ALARM_OVER_VOLTAGE));

        ViBoolean raised = VI_TRUE;
        EXPECT_EQ(qvAmpora_GetAlarmRaised(vi, "0", "Smoke", &raised), kInvalidValue);
        EXPECT_EQ(raised, VI_TRUE);
        EXPECT_EQ(qvAmpora_GetAlarmRaised(vi, "0", nullptr, &raised), kNullPointer);
        EXPECT_EQ(qvAmpora_GetAlarmRaised(vi, "0", SIMPLUGIN_ALARM_OVER_VOLTAGE, nullptr), kNullPointer);
        EXPECT_EQ(qvAmpora_MaskAlarm(vi, "0", "Smoke"), kInvalidValue);
        EXPECT_EQ(qvAmpora_ClearAlarm(vi, "0", nullptr), kNullPointer);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
