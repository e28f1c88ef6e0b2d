// What a program reads when a run's output trips, on both kinds of session: the wait for the run's
// end, the fetch of its measurements and a measurement of the output fail as they always did
// (0xBFFA0015, 0xBFFA0010), and the plug-in's part of each description begins with the output by
// the name the program gave it, the remedy that session takes (with the cutoff reasons to clear),
// which protection switched it off and at which level. An independent-channels session keeps only
// the first 255 characters of a channel's text: the whole text fits there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/isolated.h"
#include "tests/support/session_kinds.h"

namespace {

using qvtest::Kind;

constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kTimeout = SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED;
constexpr size_t kKeptByTheEngine = 255;

// The channel the program names on each kind of session, and how the texts name it.
struct Named {
    const char* channel;
    const char* said;
};

Named namedOn(Kind kind) {
    return kind == Kind::ordinary ? Named{"1", "Channel 1"} : Named{"SimA/1", "SimA/1"};
}

ViStatus setReal(ViSession vi, const char* c, ViAttr attribute, double value) {
    return qvAmpora_SetAttributeViReal64(vi, c, attribute, value);
}

ViStatus enable(ViSession vi, const char* c, ViAttr attribute) {
    return qvAmpora_SetAttributeViBoolean(vi, c, attribute, VI_TRUE);
}

// Over-voltage protection as both kinds of session take it (the independent-channels session
// has no ConfigureOVP).
ViStatus overVoltageAt(ViSession vi, const char* c, double volts) {
    const ViStatus limit = setReal(vi, c, IVIDCPWR_ATTR_OVP_LIMIT, volts);
    return limit != 0 ? limit : enable(vi, c, IVIDCPWR_ATTR_OVP_ENABLED);
}

ViStatus cutoffAbove(ViSession vi, const char* c, ViAttr attribute, double limit) {
    const ViStatus set = setReal(vi, c, attribute, limit);
    return set != 0 ? set : enable(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED);
}

// A guard of the output that the run's 5 V step (5 mA into the load) passes, and what the texts
// say of it: the remedy on each kind of session, then the cause.
struct Trip {
    const char* name;
    std::function<ViStatus(ViSession, const char*)> guard;
    const char* ordinaryRemedy;
    const char* independentRemedy;
    const char* cause;
};

const Trip kTrips[] = {
    {"over-voltage protection", [](ViSession vi, const char* c) { return overVoltageAt(vi, c, 3.2); },
     "ResetOutputProtection", "ResetWithChannels, which resets its other settings too",
     "over-voltage protection tripped at 3.2 V"},
    {"a current limit that trips",
     [](ViSession vi, const char* c) {
         return qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_TRIP, 0.003);
     },
     "ResetOutputProtection", "ResetWithChannels, which resets its other settings too",
     "current limit tripped at 0.003 A"},
    {"an output cutoff",
     [](ViSession vi, const char* c) {
         return cutoffAbove(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 2.2);
     },
     "ClearLatchedOutputCutoffState with reason 0x1", "ClearLatchedOutputCutoffState with reason 0x1",
     "output cutoff latched on voltage above 2.2 V"},
    {"an output cutoff for two reasons at once",
     [](ViSession vi, const char* c) {
         const ViStatus v = cutoffAbove(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 2.2);
         return v != 0 ? v : cutoffAbove(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH, 0.002);
     },
     "ClearLatchedOutputCutoffState with reason 0x5", "ClearLatchedOutputCutoffState with reason 0x5",
     "output cutoff latched on voltage above 2.2 V, current above 0.002 A"},
    {"over-voltage protection and an output cutoff at once",
     [](ViSession vi, const char* c) {
         const ViStatus v = overVoltageAt(vi, c, 3.2);
         return v != 0 ? v : cutoffAbove(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 2.2);
     },
     "ResetOutputProtection and ClearLatchedOutputCutoffState with reason 0x1",
     "ResetWithChannels, which resets its other settings too",
     "over-voltage protection tripped at 3.2 V; output cutoff latched on voltage above 2.2 V"},
};

// The description's last line: the plug-in's own text, after the code's explanation (and, on an
// independent-channels session, the line naming the channel's device).
std::string pluginText(ViSession vi) {
    ViStatus code = 0;
    ViChar text[2048] = {};
    qvAmpora_GetError(vi, &code, static_cast<ViInt32>(sizeof text), text);
    const std::string all = text;
    const size_t line = all.rfind('\n');
    return line == std::string::npos ? all : all.substr(line + 1);
}

// The text opens with the trip, names its remedy, and arrives whole: it ends as the call's own
// words end, within what the engine keeps of a channel's text.
void expectTripText(const std::string& text, const std::string& trip, const std::string& ending,
                    const char* call) {
    SCOPED_TRACE(call);
    EXPECT_EQ(text.compare(0, trip.size(), trip), 0) << text;
    ASSERT_GE(text.size(), ending.size()) << text;
    EXPECT_EQ(text.compare(text.size() - ending.size(), ending.size(), ending), 0) << text;
    EXPECT_LE(text.size(), kKeptByTheEngine) << text;
}

// What the text names as the remedy, done: a reset of the protection or of the channel, or a
// clear of the reason number the text gives.
void applyRemedy(ViSession vi, const char* c, const std::string& text) {
    if (text.find("ResetWithChannels") != std::string::npos) {
        EXPECT_EQ(qvAmpora_ResetWithChannels(vi, c), 0);
        return;
    }
    if (text.find("ResetOutputProtection") != std::string::npos) {
        EXPECT_EQ(qvAmpora_ResetOutputProtection(vi, c), 0);
    }
    const size_t reason = text.find("with reason ");
    if (reason != std::string::npos) {
        const long number = std::strtol(text.c_str() + reason + 12, nullptr, 0);
        EXPECT_EQ(qvAmpora_ClearLatchedOutputCutoffState(vi, c, static_cast<ViInt32>(number)), 0);
    }
}

// A run of {1, 5} V stepped by software source triggers trips in its second step, after one
// measurement.
void tripInARun(ViSession vi, const char* c, const Trip& trip) {
    ASSERT_EQ(qvAmpora_ResetWithChannels(vi, c), 0);
    ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 1.0), 0);
    ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_REGULATE, 0.01), 0);
    ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_MEASURE_WHEN,
                                           QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE),
              0);
    ASSERT_EQ(trip.guard(vi, c), 0);
    const ViReal64 levels[] = {1.0, 5.0};
    ASSERT_EQ(qvAmpora_SetSequence(vi, c, levels, nullptr, 2), 0);
    ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, c, QVAMPORA_VAL_SEQUENCE), 0);
    ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 1), 0);
    ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeSourceTriggerWithChannels(vi, c), 0);
    ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
    ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_SOURCE), 0);
    ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_SOURCE), 0);
}

TEST(SimulatedTripTexts, AWaitAFetchAndAMeasurementNameTheTripAndItsRemedyFirst) {
    for (Kind kind : {Kind::ordinary, Kind::independentChannels}) {
        SCOPED_TRACE(kind == Kind::ordinary ? "ordinary" : "independent channels");
        qvtest::runBounded(std::chrono::seconds(30), [kind] {
            const ViSession vi = qvtest::openSession(kind);
            const Named named = namedOn(kind);
            const char* c = named.channel;
            for (const Trip& trip : kTrips) {
                SCOPED_TRACE(trip.name);
                tripInARun(vi, c, trip);
                const std::string sentence =
                    std::string(named.said) + " is off until " +
                    (kind == Kind::ordinary ? trip.ordinaryRemedy : trip.independentRemedy) + ": " + trip.cause +
                    ".";
                pluginText(vi);  // what an earlier call left

                EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 0.0),
                          kTimeout);
                expectTripText(pluginText(vi), sentence,
                               " No sequence engine done event on " +
                                   (kind == Kind::ordinary ? std::string("channel 1") : std::string(named.said)) +
                                   ", and none can come.",
                               "the wait for the run's end");

                ViReal64 volts[2] = {};
                ViInt32 actual = -1;
                EXPECT_EQ(qvAmpora_FetchMultiple(vi, c, 0.0, 2, volts, nullptr, nullptr, &actual), kTimeout);
                EXPECT_EQ(actual, 0);
                expectTripText(pluginText(vi), sentence,
                               " " + std::string(named.said) +
                                   " has 1 of the 2 measurements asked for, and none can come.",
                               "the fetch");

                ViReal64 measured = -99.0;
                EXPECT_EQ(qvAmpora_Measure(vi, c, 1, &measured), kInvalidValue);
                EXPECT_EQ(measured, -99.0);
                const std::string text = pluginText(vi);
                expectTripText(text, sentence, " It measures nothing while it is off.", "Measure");

                applyRemedy(vi, c, text);
                EXPECT_EQ(qvAmpora_Measure(vi, c, 1, &measured), 0) << "the remedy named turns the output on";
                EXPECT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// The text names the limit that switched the output off as it was then: a cutoff limit or an
// over-voltage limit raised afterwards, the one end of an asymmetric current window that the
// current reached (0 A included), a symmetric limit as the limit it is, whichever way the current
// flows, and a pulsed output's pulse limits, not its DC ones.
// Channel 0's current limits made an asymmetric window of the ends given, which trips.
void asymmetricTripWindow(ViSession vi, ViAttr high, double highEnd, ViAttr low, double lowEnd) {
    ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1), 0);
    ASSERT_EQ(setReal(vi, "0", high, highEnd), 0);
    ASSERT_EQ(setReal(vi, "0", low, lowEnd), 0);
    ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR, QVAMPORA_VAL_CURRENT_TRIP),
              0);
}

// Channel 0 made a pulsed voltage source at the level given.
void pulseVoltageAt(ViSession vi, double volts) {
    ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_PULSE_VOLTAGE), 0);
    ASSERT_EQ(setReal(vi, "0", QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, volts), 0);
}

// A cutoff on the current's change since the output was last measured at 1 V (1 mA into the load),
// which the move to 5 V passes.
std::function<void(ViSession)> changeCutoff(ViAttr attribute, double limit) {
    return [=](ViSession vi) {
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), 0);
        ViReal64 volts = -99.0;
        ASSERT_EQ(qvAmpora_Measure(vi, "0", 1, &volts), 0);
        ASSERT_EQ(cutoffAbove(vi, "0", attribute, limit), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 5.0), 0);
    };
}

struct LaterTrip {
    const char* name;
    std::function<void(ViSession)> trip;  // on channel 0, output on at 5 V
    std::function<void(ViSession)> after;
    const char* cause;
};

const LaterTrip kLaterTrips[] = {
    {"a cutoff above 3 V, its limit raised to 7 V",
     [](ViSession vi) { ASSERT_EQ(cutoffAbove(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 3.0), 0); },
     [](ViSession vi) { ASSERT_EQ(setReal(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 7.0), 0); },
     "output cutoff latched on voltage above 3 V."},
    // The range the current was measured in when it passed it, whatever range came after.
    {"a cutoff on the current passing its range, the range widened after",
     [](ViSession vi) {
         ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_OVERRANGING_ENABLED, VI_TRUE), 0);
         ASSERT_EQ(setReal(vi, "0", QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 1e-3), 0);
         ASSERT_EQ(enable(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED), 0);
         ASSERT_EQ(enable(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED), 0);
     },
     [](ViSession vi) { ASSERT_EQ(setReal(vi, "0", QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.1), 0); },
     "output cutoff latched on current beyond its range of 0.001 A."},
    // A pulsed voltage output measures its current in its pulse range, whatever the DC range.
    {"a cutoff on a pulsed output's current passing its pulse range",
     [](ViSession vi) {
         ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_OVERRANGING_ENABLED, VI_TRUE), 0);
         pulseVoltageAt(vi, 5.0);
         ASSERT_EQ(setReal(vi, "0", QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE, 1e-3), 0);
         ASSERT_EQ(enable(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED), 0);
         ASSERT_EQ(enable(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED), 0);
     },
     [](ViSession) {},
     "output cutoff latched on current beyond its range of 0.001 A."},
    {"over-voltage protection at 3 V, raised to 9 V",
     [](ViSession vi) { ASSERT_EQ(overVoltageAt(vi, "0", 3.0), 0); },
     [](ViSession vi) { ASSERT_EQ(setReal(vi, "0", IVIDCPWR_ATTR_OVP_LIMIT, 9.0), 0); },
     "over-voltage protection tripped at 3 V."},
    {"the low end of an asymmetric current window",
     [](ViSession vi) {
         ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1), 0);
         ASSERT_EQ(setReal(vi, "0", QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.01), 0);
         ASSERT_EQ(setReal(vi, "0", QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.002), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR,
                                                QVAMPORA_VAL_CURRENT_TRIP),
                   0);
         ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", -5.0), 0);
     },
     [](ViSession vi) { ASSERT_EQ(setReal(vi, "0", QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.02), 0); },
     "current limit low tripped at -0.002 A."},
    {"a symmetric current limit reached at a negative level",
     [](ViSession vi) {
         ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, "0", QVAMPORA_VAL_CURRENT_TRIP, 0.002), 0);
         ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", -5.0), 0);
     },
     [](ViSession) {},
     "current limit tripped at 0.002 A."},
    {"the high end of an asymmetric current window",
     [](ViSession vi) {
         ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1), 0);
         ASSERT_EQ(setReal(vi, "0", QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.003), 0);
         ASSERT_EQ(setReal(vi, "0", QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.02), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR,
                                                QVAMPORA_VAL_CURRENT_TRIP),
                   0);
     },
     [](ViSession) {},
     "current limit high tripped at 0.003 A."},
    {"a pulsed output's current limit, the DC limit set apart",
     [](ViSession vi) {
         ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, "0", QVAMPORA_VAL_CURRENT_TRIP, 0.01), 0);
         pulseVoltageAt(vi, 5.0);
         ASSERT_EQ(setReal(vi, "0", QVAMPORA_ATTR_PULSE_CURRENT_LIMIT, 0.003), 0);
     },
     [](ViSession) {},
     "current limit tripped at 0.003 A."},
    {"the high end of a pulsed output's asymmetric current window",
     [](ViSession vi) {
         asymmetricTripWindow(vi, QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_HIGH, 0.003, QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_LOW,
                              -0.02);
         pulseVoltageAt(vi, 5.0);
     },
     [](ViSession) {},
     "current limit high tripped at 0.003 A."},
    {"the low end of a pulsed output's asymmetric current window",
     [](ViSession vi) {
         asymmetricTripWindow(vi, QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_HIGH, 0.02, QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_LOW,
                              -0.002);
         pulseVoltageAt(vi, -5.0);
     },
     [](ViSession) {},
     "current limit low tripped at -0.002 A."},
    // A change limit is named by its own quantity: the current's rise, in amperes.
    {"a cutoff on the current rising faster than its change limit",
     [](ViSession vi) {
         ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), 0);
         ViReal64 volts = -99.0;
         ASSERT_EQ(qvAmpora_Measure(vi, "0", 1, &volts), 0);
         ASSERT_EQ(cutoffAbove(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, 0.0015), 0);
         ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 5.0), 0);
     },
     [](ViSession) {},
     "output cutoff latched on current rise above 0.0015 A."},
    // Each cutoff reason names its own limit, in its own quantity, as it was when it latched.
    {"a cutoff below 6 V, its limit lowered to 1 V",
     [](ViSession vi) { ASSERT_EQ(cutoffAbove(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW, 6.0), 0); },
     [](ViSession vi) { ASSERT_EQ(setReal(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW, 1.0), 0); },
     "output cutoff latched on voltage below 6 V."},
    {"a cutoff on a current below 6 mA, its limit lowered to 1 mA",
     [](ViSession vi) {
         ASSERT_EQ(cutoffAbove(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW, 0.006), 0);
     },
     [](ViSession vi) {
         ASSERT_EQ(setReal(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW, 0.001), 0);
     },
     "output cutoff latched on current below 0.006 A."},
    {"a cutoff on the voltage rising faster than its change limit",
     [](ViSession vi) {
         ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), 0);
         ViReal64 volts = -99.0;
         ASSERT_EQ(qvAmpora_Measure(vi, "0", 1, &volts), 0);
         ASSERT_EQ(cutoffAbove(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.5), 0);
         ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 5.0), 0);
     },
     [](ViSession) {},
     "output cutoff latched on voltage rise above 1.5 V."},
    {"a cutoff on the voltage falling faster than its change limit",
     [](ViSession vi) {
         ViReal64 volts = -99.0;
         ASSERT_EQ(qvAmpora_Measure(vi, "0", 1, &volts), 0);
         ASSERT_EQ(cutoffAbove(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -1.5), 0);
         ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), 0);
     },
     [](ViSession) {},
     "output cutoff latched on voltage change below -1.5 V."},
    {"a cutoff on the current falling faster than its change limit",
     [](ViSession vi) {
         ViReal64 volts = -99.0;
         ASSERT_EQ(qvAmpora_Measure(vi, "0", 1, &volts), 0);
         ASSERT_EQ(cutoffAbove(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, -0.0015), 0);
         ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), 0);
     },
     [](ViSession) {},
     "output cutoff latched on current change below -0.0015 A."},
    // A window with an end at 0 A: the end the current was held at, not the sign of 0 A.
    {"an asymmetric current window whose high end is 0 A",
     [](ViSession vi) {
         asymmetricTripWindow(vi, QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.0, QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.02);
     },
     [](ViSession) {},
     "current limit high tripped at 0 A."},
    {"an asymmetric current window whose ends are both 0 A, reached from above",
     [](ViSession vi) {
         asymmetricTripWindow(vi, QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.0, QVAMPORA_ATTR_CURRENT_LIMIT_LOW, 0.0);
     },
     [](ViSession) {},
     "current limit high tripped at 0 A."},
    {"an asymmetric current window whose low end is 0 A, reached from below",
     [](ViSession vi) {
         asymmetricTripWindow(vi, QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.02, QVAMPORA_ATTR_CURRENT_LIMIT_LOW, 0.0);
         ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", -5.0), 0);
     },
     [](ViSession) {},
     "current limit low tripped at 0 A."},
    // A limit reads as a test engineer wrote it, in its significant digits: one the program
    // computed (0.0019 * 1.05, which is 0.0019950000000000002 to the last bit) reads "0.001995";
    // tiny, huge, negative and negative-zero limits read in the form printf gives them.
    {"a computed current limit",
     [](ViSession vi) {
         asymmetricTripWindow(vi, QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.0019 * 1.05,
                              QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.02);
     },
     [](ViSession) {},
     "current limit high tripped at 0.001995 A."},
    {"a computed over-voltage limit",
     [](ViSession vi) { ASSERT_EQ(overVoltageAt(vi, "0", 3.0 * 1.1), 0); },
     [](ViSession) {},
     "over-voltage protection tripped at 3.3 V."},
    {"a rise limit of 1 mA",
     changeCutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, 0.001),
     [](ViSession) {},
     "output cutoff latched on current rise above 0.001 A."},
    {"a computed rise limit",
     changeCutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, 0.0019 * 1.05),
     [](ViSession) {},
     "output cutoff latched on current rise above 0.001995 A."},
    {"a rise limit of 1 nA",
     changeCutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, 1e-9),
     [](ViSession) {},
     "output cutoff latched on current rise above 1e-09 A."},
    {"a computed negative rise limit",
     changeCutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, -0.0019 * 1.05),
     [](ViSession) {},
     "output cutoff latched on current rise above -0.001995 A."},
    {"a rise limit of -0 A",
     changeCutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, -0.0),
     [](ViSession) {},
     "output cutoff latched on current rise above -0 A."},
    {"a change limit of 1e300 A, below which every change lies",
     changeCutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, 1e300),
     [](ViSession) {},
     "output cutoff latched on current change below 1e+300 A."},
};

TEST(SimulatedTripTexts, TheTextGivesTheLimitThatTripped) {
    qvtest::runBounded(std::chrono::seconds(30), [] {
        const ViSession vi = qvtest::openSession(Kind::ordinary);
        for (const LaterTrip& t : kLaterTrips) {
            SCOPED_TRACE(t.name);
            ASSERT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
            ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "0", VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 5.0), 0);
            t.trip(vi);
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
            ViReal64 volts = -99.0;
            EXPECT_EQ(qvAmpora_Measure(vi, "0", 1, &volts), kInvalidValue);
            const std::string atTheTrip = pluginText(vi);
            EXPECT_NE(atTheTrip.find(t.cause), std::string::npos) << atTheTrip;
            t.after(vi);
            EXPECT_EQ(qvAmpora_Measure(vi, "0", 1, &volts), kInvalidValue);
            EXPECT_EQ(pluginText(vi), atTheTrip);
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Where the two ends of an asymmetric current window meet, the current held there tells nothing of
// the end it was pushed past, and 0 A reads alike at either sign: the text names the end the level
// drove the current past, below the window for the low end, above it for the high one.
struct MeetingEnds {
    const char* name;
    ViAttr high;
    double highEnd;
    ViAttr low;
    double lowEnd;
    bool pulse;
    double volts;  // into the 1 kOhm load
    const char* cause;
};

const MeetingEnds kMeetingEnds[] = {
    {"ends at 1 mA, a level driving less", QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.001,
     QVAMPORA_ATTR_CURRENT_LIMIT_LOW, 0.001, false, 0.0, "current limit low tripped at 0.001 A."},
    {"ends at 1 mA, a level driving more", QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.001,
     QVAMPORA_ATTR_CURRENT_LIMIT_LOW, 0.001, false, 5.0, "current limit high tripped at 0.001 A."},
    {"ends at -1 mA, a level driving more", QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, -0.001,
     QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.001, false, 0.0, "current limit high tripped at -0.001 A."},
    {"ends at -1 mA, a level driving less", QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, -0.001,
     QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.001, false, -5.0, "current limit low tripped at -0.001 A."},
    {"ends at 0 A, a negative level", QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.0, QVAMPORA_ATTR_CURRENT_LIMIT_LOW,
     0.0, false, -1.0, "current limit low tripped at 0 A."},
    {"ends at 0 A, a positive level", QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.0, QVAMPORA_ATTR_CURRENT_LIMIT_LOW,
     0.0, false, 1.0, "current limit high tripped at 0 A."},
    {"a high end of +0 A and a low end of -0 A, a negative level", QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.0,
     QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.0, false, -1.0, "current limit low tripped at -0 A."},
    {"a high end of +0 A and a low end of -0 A, a positive level", QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.0,
     QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.0, false, 1.0, "current limit high tripped at 0 A."},
    {"a high end of -0 A and a low end of +0 A, a negative level", QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, -0.0,
     QVAMPORA_ATTR_CURRENT_LIMIT_LOW, 0.0, false, -1.0, "current limit low tripped at 0 A."},
    {"a high end of -0 A and a low end of +0 A, a positive level", QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, -0.0,
     QVAMPORA_ATTR_CURRENT_LIMIT_LOW, 0.0, false, 1.0, "current limit high tripped at -0 A."},
    {"a pulsed output's ends at 1 mA, a level driving less", QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_HIGH, 0.001,
     QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_LOW, 0.001, true, 0.0, "current limit low tripped at 0.001 A."},
    {"a pulsed output's ends at -1 mA, a level driving more", QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_HIGH, -0.001,
     QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_LOW, -0.001, true, 0.0, "current limit high tripped at -0.001 A."},
};

TEST(SimulatedTripTexts, WhereTheEndsMeetTheTextNamesTheEndTheLevelPushedTheCurrentPast) {
    qvtest::runBounded(std::chrono::seconds(30), [] {
        const ViSession vi = qvtest::openSession(Kind::ordinary);
        for (const MeetingEnds& row : kMeetingEnds) {
            SCOPED_TRACE(row.name);
            ASSERT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
            ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "0", VI_TRUE), 0);
            asymmetricTripWindow(vi, row.high, row.highEnd, row.low, row.lowEnd);
            if (row.pulse) {
                pulseVoltageAt(vi, row.volts);
            } else {
                ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", row.volts), 0);
            }
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
            ViReal64 volts = -99.0;
            EXPECT_EQ(qvAmpora_Measure(vi, "0", 1, &volts), kInvalidValue);
            const std::string text = pluginText(vi);
            EXPECT_NE(text.find(std::string(": ") + row.cause + " "), std::string::npos) << text;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
