// Calibration of a simulated instrument through the public library: adjustments that check
// their arguments and need an external-calibration session, a record of dates, temperatures,
// user information and password that a commit stores and a cancel drops, the AC flatness
// procedure, and the coercion records and interchange warnings of a session.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

// Expected both for a bad argument and for a call made at the wrong time, such as an adjustment
// outside an external calibration, a wrong password or an AC flatness step out of turn. The cast
// makes the status negative, and drain() counts on errors being below zero.
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kNullPointer = static_cast<ViStatus>(0xBFFA0058u);
constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";

// The instrument under calibration is reached through a logical name that brings its
// options, as an external-calibration opening takes none of its own.
constexpr const char* kCalDevice = "CalDev";

// The static is built on the first call and kept until the process ends, so the logical name is
// registered once, before the plugin object is created. Each opener below calls pal() first;
// without that, kCalDevice would not yet be registered when the driver is asked to open it.
const SimulatedPlugin& pal() {
    static const SimulatedPlugin plugin = [] {
        ivistandin_AddLogicalName(kCalDevice, "Dev4", kK411);
        return SimulatedPlugin("pal").journalOn();
    }();
    return plugin;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros work only in functions returning
// void. A failed opening is therefore reported, but the test goes on with whatever handle was left
// in vi.
ViSession open(const char* options = kK411) {
    pal();
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, options, &vi), 0);
    return vi;
}

// An ordinary session on the calibration device. The option string is empty because the options
// come with the logical name that pal() registers. Tests use it to show that adjustments are
// refused without an external calibration, and to read back what a commit stored.
ViSession openCal() {
    pal();
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitializeWithChannels(kCalDevice, "", VI_FALSE, "", &vi), 0);
    return vi;
}

// The handle starts as one no opening gives: a refused opening must write 0 over it.
ViSession openExtCal(const char* password, ViStatus expected = 0) {
    // Needed before the opening, since kCalDevice resolves only through the logical name
    // registered here.
    pal();
    ViSession vi = 0x7FFFFFF0u;
    EXPECT_EQ(qvAmpora_InitExtCal(kCalDevice, password, &vi), expected);
    return vi;
}

// Returns only the text; the status code and the result of the call are dropped. The buffer starts
// empty, so a call that writes nothing gives an empty string. Pass 0 as the session after a
// refused opening, when there is no handle to ask.
std::string errorText(ViSession vi) {
    ViStatus code = 0;
    char text[1024] = "";
    qvAmpora_GetError(vi, &code, sizeof text, text);
    return text;
}

struct Date {
    ViInt32 year = 0, month = 0, day = 0, hour = 0, minute = 0;
    // A sort key, not elapsed time. Each factor is larger than the highest value of its field (13
    // for months, 32 for days), so a later date always gives a larger number. Across a month end
    // the key jumps: 31 January 23:59 to 1 February 00:00 adds 1441, not 1. Use it for comparing
    // dates, not for durations.
    long minutes() const { return (((year * 13L + month) * 32L + day) * 24L + hour) * 60L + minute; }
};

// Gives the clock in the form the driver reports its dates: UTC, cut to whole minutes. tm_year
// counts from 1900 and tm_mon from 0, hence the two corrections.
Date utcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return Date{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min};
}

// Works on any open session, so a plain reader can see the date that another session committed.
Date extCalDate(ViSession vi) {
    Date d;
    EXPECT_EQ(qvAmpora_GetExtCalLastDateAndTime(vi, &d.year, &d.month, &d.day, &d.hour, &d.minute), 0);
    return d;
}

TEST(SimulatedCalibration, AdjustmentsCheckTheirArgumentsAndNeedAnExtCalSession) {
    runIsolated([] {
        const ViReal64 requested[] = {1.0, 2.0};
        const ViReal64 measured[] = {1.001, 1.998};
        // The NaN stands second, so a check of the first element alone would let it through.
        const ViReal64 notANumber[] = {1.0, NAN};
        const ViSession plain = openCal();
        // The arguments are the same as in the accepted "voltage level" case below, so the refusal
        // can come only from the kind of session. The error text must point the caller to
        // InitExtCal.
        EXPECT_EQ(qvAmpora_CalAdjustVoltageLevel(plain, "0", 6.0, 2, requested, measured), kInvalidValue);
        EXPECT_NE(errorText(plain).find("InitExtCal"), std::string::npos);
        ASSERT_EQ(qvAmpora_close(plain), 0);

        // No password has been set on this device yet, and the opening is then expected to accept
        // any text.
        const ViSession vi = openExtCal("any");
        struct Case {
            const char* name;
            std::function<ViStatus()> call;
            ViStatus expected;
        };
        // The order of the entries matters, as they share one session. Reference 1 is refused
        // while nothing is connected, accepted after "connect", and reference 2 is still refused
        // because only reference 1 is connected.
        const std::vector<Case> cases = {
            {"voltage level",
             [&] { return qvAmpora_CalAdjustVoltageLevel(vi, "0", 6.0, 2, requested, measured); }, 0},
            {"current measurement",
             [&] { return qvAmpora_CalAdjustCurrentMeasurement(vi, "1", 0.1, 2, requested, measured); }, 0},
            {"output resistance",
             [&] { return qvAmpora_CalAdjustOutputResistance(vi, "0", 2, requested, measured); }, 0},
            {"no measurements",
             [&] { return qvAmpora_CalAdjustVoltageLevel(vi, "0", 6.0, 0, requested, measured); },
             kInvalidValue},
            {"null arrays", [&] { return qvAmpora_CalAdjustCurrentLimit(vi, "0", 0.1, 2, nullptr, nullptr); },
             kNullPointer},
            {"not a number",
             [&] { return qvAmpora_CalAdjustVoltageMeasurement(vi, "0", 6.0, 2, notANumber, measured); },
             kInvalidValue},
            {"zero range",
             [&] { return qvAmpora_CalAdjustVoltageLevel(vi, "0", 0.0, 2, requested, measured); },
             kInvalidValue},
            {"unknown channel",
             [&] { return qvAmpora_CalAdjustVoltageLevel(vi, "7", 6.0, 2, requested, measured); },
             static_cast<ViStatus>(0xBFFA0020u)},
            {"residual offset", [&] { return qvAmpora_CalAdjustResidualVoltageOffset(vi, "0-1"); }, 0},
            {"reference not connected", [&] { return qvAmpora_CalAdjustInternalReference(vi, 1, 5.0); },
             kInvalidValue},
            {"no such reference", [&] { return qvAmpora_ConnectInternalReference(vi, 5); }, kInvalidValue},
            {"connect", [&] { return qvAmpora_ConnectInternalReference(vi, 1); }, 0},
            {"adjust the connected one", [&] { return qvAmpora_CalAdjustInternalReference(vi, 1, 5.0001); },
             0},
            {"adjust another", [&] { return qvAmpora_CalAdjustInternalReference(vi, 2, 100e3); },
             kInvalidValue},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.call(), c.expected) << c.name;
        }
        // Action 1 cancels, so none of the accepted adjustments is stored; 0 would commit them.
        EXPECT_EQ(qvAmpora_CloseExtCal(vi, 1), 0);
    });
}

TEST(SimulatedCalibration, ACommitStoresTheRecordAndACancelDropsIt) {
    runIsolated([] {
        const ViSession first = openCal();
        const Date factory = extCalDate(first);
        EXPECT_EQ(factory.year, 2025);
        ViInt32 months = 0;
        EXPECT_EQ(qvAmpora_GetExtCalRecommendedInterval(first, &months), 0);
        EXPECT_EQ(months, 12);
        ASSERT_EQ(qvAmpora_close(first), 0);

        // Committed: information, password and the date of the adjustment.
        ViSession vi = openExtCal("no password yet");
        // One array serves as both requested and measured values, which stands for an instrument
        // without error. The count passed below must match its single element.
        const ViReal64 values[] = {1.0};
        ASSERT_EQ(qvAmpora_CalAdjustVoltageLevel(vi, "0", 6.0, 1, values, values), 0);
        ASSERT_EQ(qvAmpora_SetCalUserDefinedInfo(vi, "bench 7"), 0);
        // The refused 65-character text must leave the pending "bench 7" alone, as the reader
        // checks after the commit.
        EXPECT_EQ(qvAmpora_SetCalUserDefinedInfo(vi, std::string(65, 'x').c_str()), kInvalidValue);
        // The old password is empty because none has been set so far.
        ASSERT_EQ(qvAmpora_ChangeExtCalPassword(vi, "", "s3cret"), 0);
        // The clock is read on both sides of the commit and the stored date must lie between. The
        // bounds are inclusive, since all three readings usually fall in the same minute.
        const Date before = utcNow();
        ASSERT_EQ(qvAmpora_CloseExtCal(vi, 0), 0);
        const Date after = utcNow();

        const ViSession reader = openCal();
        // The getter takes no buffer size, so the caller has to supply enough room.
        char info[256] = "";
        EXPECT_EQ(qvAmpora_GetCalUserDefinedInfo(reader, info), 0);
        EXPECT_EQ(std::string(info), "bench 7");
        const Date stored = extCalDate(reader);
        EXPECT_GE(stored.minutes(), before.minutes());
        EXPECT_LE(stored.minutes(), after.minutes());
        ViReal64 temperature = 0.0;
        EXPECT_EQ(qvAmpora_GetExtCalLastTemp(reader, &temperature), 0);
        EXPECT_EQ(temperature, 25.0);  // the outputs delivered nothing

        // The password now guards the opening; no text shows it.
        pal().clearJournal();
        // The helper checks the refused status, and the 0 compared here shows that its preset
        // handle was overwritten.
        EXPECT_EQ(openExtCal("wrong", kInvalidValue), 0);
        const std::string refusal = errorText(0);
        EXPECT_NE(refusal.find("password is not correct"), std::string::npos) << refusal;
        // The refusal must not echo the password that was tried.
        EXPECT_EQ(refusal.find("wrong"), std::string::npos);
        vi = openExtCal("s3cret");
        // Being inside the session is not enough: the old password is checked again for a change.
        EXPECT_EQ(qvAmpora_ChangeExtCalPassword(vi, "guess", "other"), kInvalidValue);
        EXPECT_EQ(qvAmpora_ChangeExtCalPassword(vi, "s3cret", "other"), 0);
        ASSERT_EQ(qvAmpora_SetCalUserDefinedInfo(vi, "dropped"), 0);
        ASSERT_EQ(qvAmpora_CloseExtCal(vi, 1), 0);  // cancel
        // The journal was cleared before the refused opening, so it covers the openings and both
        // password changes since then. Neither the current nor the new password may appear in it.
        for (const std::string& line : pal().journal()) {
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
            EXPECT_EQ(line.find("other"), std::string::npos) << line;
        }
        // The same reader, open since before the cancelled session, must still see the committed
        // text and not "dropped".
        EXPECT_EQ(qvAmpora_GetCalUserDefinedInfo(reader, info), 0);
        EXPECT_EQ(std::string(info), "bench 7");
        vi = openExtCal("s3cret");  // the cancelled change never took effect
        EXPECT_EQ(qvAmpora_CloseExtCal(vi, 0), 0);
        EXPECT_EQ(qvAmpora_close(reader), 0);
    });
}

TEST(SimulatedCalibration, SelfCalibrationAndTemperatureFollowTheOutputs) {
    runIsolated([] {
        const ViSession vi = open();
        // The load draws 10 V / 1 kOhm = 0.01 A, well below this 0.1 A limit, so the output stays
        // at its voltage level and the power worked out below holds.
        ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, "0", QVAMPORA_VAL_CURRENT_REGULATE, 0.1), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 10.0), 0);  // 10 V into 1 kOhm: 0.1 W
        ViReal64 temperature = 0.0;
        ASSERT_EQ(qvAmpora_ReadCurrentTemperature(vi, &temperature), 0);
        // An idle instrument reads 25.0, as the commit test shows; 0.1 W raises it by one degree.
        // The comparison allows for rounding because the value is computed.
        EXPECT_DOUBLE_EQ(temperature, 26.0);
        const Date before = utcNow();
        ASSERT_EQ(qvAmpora_CalSelfCalibrate(vi, "0"), 0);
        const Date after = utcNow();
        Date self;
        ASSERT_EQ(qvAmpora_GetSelfCalLastDateAndTime(vi, &self.year, &self.month, &self.day, &self.hour,
                                                     &self.minute),
                  0);
        EXPECT_GE(self.minutes(), before.minutes());
        EXPECT_LE(self.minutes(), after.minutes());
        ViReal64 selfTemperature = 0.0;
        EXPECT_EQ(qvAmpora_GetSelfCalLastTemp(vi, &selfTemperature), 0);
        // The output has not changed since the reading above, so the self-calibration must record
        // the same 26.0.
        EXPECT_DOUBLE_EQ(selfTemperature, 26.0);
        EXPECT_EQ(qvAmpora_GetSelfCalLastTemp(vi, nullptr), kNullPointer);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The calibration support functions are adjustments too: refused outside an external
// calibration, checked, and dating the external calibration when committed.
TEST(SimulatedCalibration, SupportFunctionsAreAdjustments) {
    // The calls take the session as a parameter because each one runs twice, first on a plain
    // session and then on an external-calibration one. An empty refused list means the case has no
    // bad arguments to try.
    struct Case {
        const char* name;
        std::function<ViStatus(ViSession)> call;
        std::vector<std::function<ViStatus(ViSession)>> refused;  // kInvalidValue on an ext-cal session
    };
    const std::vector<Case> cases = {
        {"default constants", [](ViSession vi) { return qvAmpora_WriteDefaultCalValues(vi); }, {}},
        {"residual voltage offset only",
         [](ViSession vi) { return qvAmpora_CalAdjustResidualVoltageOffsetOnly(vi, const_cast<char*>("0")); },
         {}},
        {"residual common-mode and range change",
         [](ViSession vi) { return qvAmpora_CalAdjustResidualCMRRAndRangeChange(vi, nullptr); },
         {}},
        {"AC impedance reference",
         [](ViSession vi) {
             return qvAmpora_CalAdjustACImpedanceReference(vi, "0", 100.0, QVAMPORA_VAL_CABLE_LENGTH_2M);
         },
         {[](ViSession vi) {
              // Each refused call differs from the accepted one in a single argument: here the
              // impedance is 0, in the next the cable length is 3.
              return qvAmpora_CalAdjustACImpedanceReference(vi, "0", 0.0, QVAMPORA_VAL_CABLE_LENGTH_2M);
          },
          [](ViSession vi) { return qvAmpora_CalAdjustACImpedanceReference(vi, "0", 100.0, 3); }}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a fresh record: the one before has committed a new date, while the
        // check below expects the factory year 2025 again.
        runIsolated([&] {
            const ViSession plain = openCal();
            EXPECT_EQ(c.call(plain), kInvalidValue);
            EXPECT_NE(errorText(plain).find("InitExtCal"), std::string::npos);
            ASSERT_EQ(qvAmpora_close(plain), 0);

            ViSession vi = openExtCal("any");
            for (const auto& refused : c.refused) {
                EXPECT_EQ(refused(vi), kInvalidValue);
            }
            // Commits on purpose, although only refused calls were made. The date must stay as it
            // was, which shows that a commit alone does not date the calibration.
            ASSERT_EQ(qvAmpora_CloseExtCal(vi, 0), 0);
            const ViSession reader = openCal();
            EXPECT_EQ(extCalDate(reader).year, 2025) << "a refused adjustment dates nothing";

            vi = openExtCal("any");
            EXPECT_EQ(c.call(vi), 0);
            const Date before = utcNow();
            ASSERT_EQ(qvAmpora_CloseExtCal(vi, 0), 0);
            // The reader was opened before this commit, so it must pick up the new date without
            // being reopened.
            EXPECT_GE(extCalDate(reader).minutes(), before.minutes());
            EXPECT_EQ(qvAmpora_close(reader), 0);
        });
    }
}

TEST(SimulatedCalibration, TheACFlatnessProcedureRunsItsStepsInOrder) {
    runIsolated([] {
        const ViSession vi = openExtCal("any");
        ViUInt32 total = 0;
        ViReal64 frequency = 0.0, rms = 0.0;
        EXPECT_EQ(qvAmpora_CalConfigACFlatness(vi, "0", &frequency, &rms), kInvalidValue);  // not begun
        ASSERT_EQ(qvAmpora_CalBeginACFlatness(vi, "0", &total), 0);
        ASSERT_EQ(total, 5u);
        EXPECT_EQ(qvAmpora_CalBeginACFlatness(vi, "0", &total), kInvalidValue);  // runs already
        // No step can leave 99 with a total of 5, so the check in the loop proves that the call
        // wrote the count.
        ViUInt32 remaining = 99;
        for (ViUInt32 step = 0; step < total; ++step) {
            ASSERT_EQ(qvAmpora_CalConfigACFlatness(vi, "0", &frequency, &rms), 0);
            // A frequency other than the one just configured is refused, and so is a reading of 0
            // below. Neither may use up the step: the valid call after them still succeeds, and
            // remaining runs 4, 3, 2, 1, 0.
            EXPECT_EQ(qvAmpora_CalAdjustACFlatness(vi, "0", frequency * 2.0, rms, 0.99, &remaining),
                      kInvalidValue);
            EXPECT_EQ(qvAmpora_CalAdjustACFlatness(vi, "0", frequency, rms, 0.0, &remaining), kInvalidValue);
            if (step + 1 < total) {
                EXPECT_EQ(qvAmpora_CalEndACFlatness(vi, "0"), kInvalidValue);  // steps remain
            }
            ASSERT_EQ(qvAmpora_CalAdjustACFlatness(vi, "0", frequency, rms, 0.99, &remaining), 0);
            EXPECT_EQ(remaining, total - step - 1);
        }
        EXPECT_EQ(qvAmpora_CalEndACFlatness(vi, "0"), 0);
        EXPECT_EQ(qvAmpora_CloseExtCal(vi, 1), 0);
    });
}

// Reads every pending record through either getter, as both share this signature. A call with size
// 0 returns the length needed, including the terminator. A result of 0 means none is left, and a
// negative status ends the loop too. The full copy returns 0 and removes the record, which is what
// moves the loop on.
std::vector<std::string> drain(ViSession vi, ViStatus (*next)(ViSession, ViInt32, ViChar*)) {
    std::vector<std::string> out;
    for (;;) {
        const ViStatus needed = next(vi, 0, nullptr);
        if (needed <= 0) {
            return out;
        }
        std::string text(static_cast<size_t>(needed), '\0');
        char cut[8] = "";
        // Only a longer record is cut by the 8-byte buffer. One that fits would be read and
        // removed here, and the full copy below would then miss it.
        if (needed > 8) {
            EXPECT_EQ(next(vi, sizeof cut, cut), needed);  // a cut copy leaves the record
        }
        EXPECT_EQ(next(vi, needed, text.data()), 0);
        // Drops the terminator that the needed length counted, so that size() and comparisons see
        // the text alone.
        text.resize(text.size() - 1);
        out.push_back(text);
    }
}

TEST(SimulatedCalibration, CoercionRecordsAndInterchangeWarnings) {
    runIsolated([] {
        const ViSession vi = open("Simulate=1,RecordCoercions=1,InterchangeCheck=1,DriverSetup=Model:K411");
        // 5 V is not a range of this model, so it is raised to 6 V and leaves one coercion record.
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, "0", 5.0), 0);
        ViReal64 range = 0.0;
        EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, "0", QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, &range), 0);
        EXPECT_EQ(range, 6.0);
        ASSERT_EQ(qvAmpora_ConfigureCurrentLimitRange(vi, "1", 1.0), 0);  // a range of its own: no record
        const std::vector<std::string> coercions = drain(vi, qvAmpora_GetNextCoercionRecord);
        ASSERT_EQ(coercions.size(), 1u);
        EXPECT_NE(coercions[0].find("channel 0 was coerced from 5 to 6"), std::string::npos) << coercions[0];

        // Initiating channel 0 with a level set but its current limit left at the default.
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), 0);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
        std::vector<std::string> warnings = drain(vi, qvAmpora_GetNextInterchangeWarning);
        // Just one warning is due: the voltage level was set explicitly, the current limit was
        // not.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("Initiate: channel 0 uses attribute " +
                                   std::to_string(IVIDCPWR_ATTR_CURRENT_LIMIT)),
                  std::string::npos)
            << warnings[0];
        // Once per channel and attribute, until the check is reset.
        ViReal64 volts = 0.0;
        ASSERT_EQ(qvAmpora_Measure(vi, "0", 1, &volts), 0);
        EXPECT_TRUE(drain(vi, qvAmpora_GetNextInterchangeWarning).empty());
        ASSERT_EQ(qvAmpora_ResetInterchangeCheck(vi), 0);
        // After the reset the same default may warn again, so this measurement gives the clear
        // below something to drop.
        ASSERT_EQ(qvAmpora_Measure(vi, "0", 1, &volts), 0);
        ASSERT_EQ(qvAmpora_ClearInterchangeWarnings(vi), 0);
        EXPECT_TRUE(drain(vi, qvAmpora_GetNextInterchangeWarning).empty());
        // A negative size is an error, unlike size 0, which asks for the length.
        EXPECT_EQ(qvAmpora_GetNextInterchangeWarning(vi, -1, nullptr), kInvalidValue);
        EXPECT_EQ(qvAmpora_close(vi), 0);

        // Without the options the range is still coerced, and nothing is recorded.
        const ViSession quiet = open();
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(quiet, "0", 5.0), 0);
        ASSERT_EQ(qvAmpora_Initiate(quiet), 0);
        EXPECT_TRUE(drain(quiet, qvAmpora_GetNextCoercionRecord).empty());
        EXPECT_TRUE(drain(quiet, qvAmpora_GetNextInterchangeWarning).empty());
        EXPECT_EQ(qvAmpora_close(quiet), 0);
    });
}

}  // namespace
