// The simulated instrument plug-in as a test engineer meets it: it opens simulated sessions
// of the model named in DriverSetup, stores what every configuration function sets, measures
// what its outputs drive into a resistive load, and refuses out-of-range input with a text
// that says why, its numbers in the C form under any locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ivi/iviengine.h"
#include "qvAmpora.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::SimulatedPlugin;

// The codes have their top bit set, so they are written as unsigned constants and cast; as a
// ViStatus they are negative, while the tests take 0 as success.
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kUnknownChannel = static_cast<ViStatus>(0xBFFA0020u);
constexpr ViStatus kBadOptionValue = static_cast<ViStatus>(0xBFFA004Cu);
constexpr ViStatus kNotSupported = static_cast<ViStatus>(0xBFFA0011u);
// The quantity argument of Measure. The refusal text expected for a wrong one names the same two
// numbers, "neither current (0) nor voltage (1)".
constexpr ViInt32 kMeasureCurrent = 0;
constexpr ViInt32 kMeasureVoltage = 1;

using OpenFn = ViStatus (*)(ViConstString, ViConstString, ViBoolean, ViConstString, ViSession*);
using CloseFn = ViStatus (*)(ViSession);
using RealFn = ViStatus (*)(ViSession, ViConstString, ViReal64);
using Int32Fn = ViStatus (*)(ViSession, ViConstString, ViInt32);
using BoolFn = ViStatus (*)(ViSession, ViConstString, ViBoolean);
using LimitFn = ViStatus (*)(ViSession, ViConstString, ViInt32, ViReal64);
using MeasureFn = ViStatus (*)(ViSession, ViConstString, ViInt32, ViReal64*);
using MeasureMultipleFn = ViStatus (*)(ViSession, ViConstString, ViReal64*, ViReal64*);
using FetchFn = ViStatus (*)(ViSession, ViConstString, ViReal64, ViInt32, ViReal64*, ViReal64*, ViBoolean*,
                             ViInt32*);
using ChannelFn = ViStatus (*)(ViSession, ViConstString);
using SetSequenceFn = ViStatus (*)(ViSession, ViConstString, const ViReal64*, const ViReal64*, ViUInt32);
using QueryBoolFn = ViStatus (*)(ViSession, ViConstString, ViBoolean*);
using QueryStateFn = ViStatus (*)(ViSession, ViConstString, ViInt32, ViBoolean*);
using GetErrorFn = ViStatus (*)(ViSession, ViStatus*, ViInt32, ViChar*);
using GetInt32Fn = ViStatus (*)(ViSession, ViConstString, ViAttr, ViInt32*);
using GetRealFn = ViStatus (*)(ViSession, ViConstString, ViAttr, ViReal64*);
using GetBoolFn = ViStatus (*)(ViSession, ViConstString, ViAttr, ViBoolean*);
using GetStringFn = ViStatus (*)(ViSession, ViConstString, ViAttr, ViInt32, ViChar*);
using SetRealFn = ViStatus (*)(ViSession, ViConstString, ViAttr, ViReal64);

// Gives each test a session of its own on a simulated K411, whose channels are 0 to 3, and reaches
// the driver functions by name through the loaded plug-in instead of linking to them. Sessions are
// per test, but the plug-in object is shared by them all.
class SimulatedInstrument : public ::testing::Test {
  protected:
    // The function-local static creates the plug-in object on first use and keeps it until the
    // process ends. What is set on it can therefore outlast a test: one that counts journal
    // entries clears the journal first, and one that switches the journal off must switch it on
    // again.
    static const SimulatedPlugin& plugin() {
        static const SimulatedPlugin pal("pal");
        return pal;
    }
    // Fn is the caller's word for the signature and nothing here compares it with the real
    // function, so an alias above must change together with the driver function it stands for.
    template <typename Fn>
    static Fn entry(const char* name) {
        const Fn f = plugin().entry<Fn>(name);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and compiles
        // only in a function that returns void.
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    // A fatal failure here makes GoogleTest skip the test body, so a body can take vi_ as an open
    // session.
    void SetUp() override {
        ASSERT_TRUE(plugin().loaded());
        // The empty channel list opens the channels of the whole model. The error text is
        // streamed, so it is asked for only when the opening failed.
        ASSERT_EQ(open("Dev1", "", "Simulate=1,DriverSetup=Model:K411", &vi_), 0) << lastError();
    }
    void TearDown() override {
        // TearDown runs after a failed SetUp too; vi_ is then still 0 if nothing was opened, and
        // there is nothing to close.
        if (vi_ != 0) {
            EXPECT_EQ(entry<CloseFn>("close")(vi_), 0);
        }
    }

    // Static and with its own out parameter, so that a test can open further sessions beside the
    // fixture's. Those are the test's to close, since TearDown closes vi_ alone.
    static ViStatus open(const char* name, const char* channels, const char* options, ViSession* vi) {
        return entry<OpenFn>("InitializeWithChannels")(name, channels, VI_FALSE, options, vi);
    }
    // The session's error text through the plug-in's GetError (taken off the session).
    std::string lastError() const {
        ViStatus code = 0;
        char text[1024] = {};
        entry<GetErrorFn>("GetError")(vi_, &code, sizeof text, text);
        return text;
    }

    // 0 stands for no open session.
    ViSession vi_ = 0;
};

// One operating point and what it must measure. In current mode the level is in amperes and the
// limit in volts, in voltage mode the other way round. The expected pair obeys Ohm's law, volts =
// amperes * loadOhms, so a new row has to as well.
struct LoadCase {
    const char* name;
    bool currentMode;
    double level;  // volts or amperes
    double limit;  // amperes or volts
    double loadOhms;
    bool enabled;
    double volts;
    double amperes;
    bool compliance;
};

// Each row is checked twice, by measuring the output directly and by fetching from a sequence run.
// The rows share the session and channel 2, and nothing sets the source mode back in between, so
// from the second row on the channel being configured has already had a run started.
TEST_F(SimulatedInstrument, OutputsDriveTheirResistiveLoad) {
    // For example, 5 V into 1000 ohms would draw 5 mA: below a limit of 10 mA the output stays at
    // 5 V, while a limit of 1 mA holds it at 0.001 * 1000 = 1 V, in compliance. Likewise 2 mA
    // needs 2 V, and a limit of 1 V leaves 1 / 1000 = 1 mA. A negative level is limited to the
    // same magnitude with its sign kept.
    const LoadCase cases[] = {
        {"voltage within the current limit", false, 5.0, 0.01, 1000.0, true, 5.0, 0.005, false},
        {"voltage clipped at the current limit", false, 5.0, 0.001, 1000.0, true, 1.0, 0.001, true},
        {"negative voltage clipped symmetrically", false, -5.0, 0.001, 1000.0, true, -1.0, -0.001, true},
        {"voltage into a small load", false, 3.0, 0.1, 100.0, true, 3.0, 0.03, false},
        {"current within the voltage limit", true, 0.002, 10.0, 1000.0, true, 2.0, 0.002, false},
        {"current clipped at the voltage limit", true, 0.002, 1.0, 1000.0, true, 1.0, 0.001, true},
        {"negative current clipped symmetrically", true, -0.002, 1.0, 1000.0, true, -1.0, -0.001, true},
        {"disabled output", false, 5.0, 0.01, 1000.0, false, 0.0, 0.0, false},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const char* ch = "2";
        // The load is part of the simulation and not of the driver's interface, so it is set
        // through the plug-in helper and not through entry.
        ASSERT_EQ(plugin().setLoad(vi_, ch, c.loadOhms), 0);
        ASSERT_EQ(entry<Int32Fn>("ConfigureOutputFunction")(
                      vi_, ch, c.currentMode ? QVAMPORA_VAL_DC_CURRENT : QVAMPORA_VAL_DC_VOLTAGE),
                  0);
        // The limit belongs to the quantity that is not sourced: a current source gets a voltage
        // limit and a voltage source a current limit.
        if (c.currentMode) {
            ASSERT_EQ(entry<RealFn>("ConfigureCurrentLevel")(vi_, ch, c.level), 0);
            ASSERT_EQ(entry<RealFn>("ConfigureVoltageLimit")(vi_, ch, c.limit), 0);
        } else {
            ASSERT_EQ(entry<RealFn>("ConfigureVoltageLevel")(vi_, ch, c.level), 0);
            // Regulate and not trip, because the clipped rows expect an output that goes on
            // driving at the limit.
            ASSERT_EQ(
                entry<LimitFn>("ConfigureCurrentLimit")(vi_, ch, QVAMPORA_VAL_CURRENT_REGULATE, c.limit), 0);
        }
        ASSERT_EQ(entry<BoolFn>("ConfigureOutputEnabled")(vi_, ch, c.enabled ? VI_TRUE : VI_FALSE), 0);

        // No row expects -99, so a Measure that returned 0 without writing its result would fail
        // the comparison.
        ViReal64 volts = -99.0;
        ViReal64 amperes = -99.0;
        ASSERT_EQ(entry<MeasureFn>("Measure")(vi_, ch, kMeasureVoltage, &volts), 0);
        ASSERT_EQ(entry<MeasureFn>("Measure")(vi_, ch, kMeasureCurrent, &amperes), 0);
        EXPECT_DOUBLE_EQ(volts, c.volts);
        EXPECT_DOUBLE_EQ(amperes, c.amperes);
        // 2 is neither VI_TRUE nor VI_FALSE, so an answer that was never written shows.
        ViBoolean compliance = 2;
        ASSERT_EQ(entry<QueryBoolFn>("QueryInCompliance")(vi_, ch, &compliance), 0);
        EXPECT_EQ(compliance, c.compliance ? VI_TRUE : VI_FALSE);
        // The table has no regulation state for a disabled output. For the others, a voltage
        // source within its limit gives false == false, constant voltage; clipped it gives false
        // == true, constant current. A current source clipped at its voltage limit gives true ==
        // true, constant voltage again.
        if (c.enabled) {
            // A source in compliance regulates the other quantity.
            const bool constantVoltage = c.currentMode == c.compliance;
            ViBoolean inState = 2;
            // State 0 asks for constant voltage, which is why the answer is compared with
            // constantVoltage directly.
            ASSERT_EQ(entry<QueryStateFn>("QueryOutputState")(vi_, ch, 0, &inState), 0);
            EXPECT_EQ(inState, constantVoltage ? VI_TRUE : VI_FALSE);
        }

        // A run that sources the level three times measures the output three times.
        const ViReal64 levels[] = {c.level, c.level, c.level};
        // The levels are volts or amperes according to the output function configured above. The
        // null pointer stands in the place of the source delays.
        ASSERT_EQ(entry<SetSequenceFn>("SetSequence")(vi_, ch, levels, nullptr, 3), 0);
        // The sequence and the source mode are both set before the run is initiated, so that the
        // run steps through the three levels and does not source the single configured one.
        ASSERT_EQ(entry<Int32Fn>("ConfigureSourceModeWithChannels")(vi_, ch, QVAMPORA_VAL_SEQUENCE), 0);
        ASSERT_EQ(entry<ChannelFn>("InitiateWithChannels")(vi_, ch), 0);
        // The arrays hold one element more than is fetched; the fourth keeps its 0.0 unless the
        // call writes past its count.
        ViReal64 fetchedV[4] = {};
        ViReal64 fetchedI[4] = {};
        ViBoolean fetchedC[4] = {};
        ViInt32 actual = -1;
        // Waits at most 1 s for the three measurements.
        ASSERT_EQ(entry<FetchFn>("FetchMultiple")(vi_, ch, 1.0, 3, fetchedV, fetchedI, fetchedC, &actual), 0);
        EXPECT_EQ(actual, 3);
        // Index 2 is the last measurement of the run. For the disabled output the expected 0.0
        // equals what the array started with, so there it is the count in actual that shows
        // something was fetched.
        EXPECT_DOUBLE_EQ(fetchedV[2], c.volts);
        EXPECT_DOUBLE_EQ(fetchedI[2], c.amperes);
        EXPECT_EQ(fetchedC[2], c.compliance ? VI_TRUE : VI_FALSE);
        EXPECT_EQ(fetchedV[3], 0.0) << "nothing written beyond the count";
    }
}

// The test sets levels and nothing else, so it also rests on the defaults of a new session:
// outputs on, sourcing voltage, into a load where 3 V reads 0.003 A, that is 1000 ohms.
TEST_F(SimulatedInstrument, MeasureMultipleReadsTheListedChannelsInOrder) {
    ASSERT_EQ(entry<RealFn>("ConfigureVoltageLevel")(vi_, "0", 1.0), 0);
    ASSERT_EQ(entry<RealFn>("ConfigureVoltageLevel")(vi_, "3", 3.0), 0);
    // The third element is a guard: two channels are listed, so it must stay 0.0.
    ViReal64 v[3] = {};
    ViReal64 i[3] = {};
    // Channel 3 is listed before channel 0 on purpose. Results in channel order would put 1.0
    // first and fail.
    ASSERT_EQ(entry<MeasureMultipleFn>("MeasureMultiple")(vi_, "3,0", v, i), 0);
    EXPECT_DOUBLE_EQ(v[0], 3.0);
    EXPECT_DOUBLE_EQ(v[1], 1.0);
    EXPECT_DOUBLE_EQ(i[0], 0.003);
    EXPECT_EQ(v[2], 0.0);
}

// Values are written through the configuration functions and read through the attribute functions,
// which shows that both work on the same stored settings.
TEST_F(SimulatedInstrument, ConfigurationReadsBackThroughTheTypedAttributes) {
    ASSERT_EQ(entry<RealFn>("ConfigureVoltageLevel")(vi_, "1", 2.5), 0);
    ASSERT_EQ(entry<LimitFn>("ConfigureCurrentLimit")(vi_, "1", QVAMPORA_VAL_CURRENT_TRIP, 0.02), 0);
    // The range sets channels 0 and 1 in one call. Channel 0 is read back below, and channel 2,
    // just outside the range, must still be local.
    ASSERT_EQ(entry<Int32Fn>("ConfigureSense")(vi_, "0-1", QVAMPORA_VAL_REMOTE), 0);
    ASSERT_EQ(entry<BoolFn>("ConfigureOutputEnabled")(vi_, "1", VI_FALSE), 0);
    ViReal64 real = 0.0;
    ViInt32 integer = 0;
    ViBoolean flag = 2;
    EXPECT_EQ(entry<GetRealFn>("GetAttributeViReal64")(vi_, "1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &real), 0);
    EXPECT_DOUBLE_EQ(real, 2.5);
    EXPECT_EQ(entry<GetRealFn>("GetAttributeViReal64")(vi_, "1", IVIDCPWR_ATTR_CURRENT_LIMIT, &real), 0);
    EXPECT_DOUBLE_EQ(real, 0.02);
    EXPECT_EQ(
        entry<GetInt32Fn>("GetAttributeViInt32")(vi_, "1", IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR, &integer),
        0);
    EXPECT_EQ(integer, QVAMPORA_VAL_CURRENT_TRIP);
    EXPECT_EQ(entry<GetInt32Fn>("GetAttributeViInt32")(vi_, "0", QVAMPORA_ATTR_SENSE, &integer), 0);
    EXPECT_EQ(integer, QVAMPORA_VAL_REMOTE);
    EXPECT_EQ(entry<GetInt32Fn>("GetAttributeViInt32")(vi_, "2", QVAMPORA_ATTR_SENSE, &integer), 0);
    EXPECT_EQ(integer, QVAMPORA_VAL_LOCAL) << "other channels keep their default";
    EXPECT_EQ(entry<GetBoolFn>("GetAttributeViBoolean")(vi_, "1", IVIDCPWR_ATTR_OUTPUT_ENABLED, &flag), 0);
    EXPECT_EQ(flag, VI_FALSE);
    // Any attribute set through the typed functions reads back with its type.
    EXPECT_EQ(entry<SetRealFn>("SetAttributeViReal64")(vi_, "2", QVAMPORA_ATTR_APERTURE_TIME, 0.2), 0);
    EXPECT_EQ(entry<GetRealFn>("GetAttributeViReal64")(vi_, "2", QVAMPORA_ATTR_APERTURE_TIME, &real), 0);
    EXPECT_DOUBLE_EQ(real, 0.2);
    char model[16] = {};
    // The model belongs to the session and not to a channel, so the channel name is empty.
    EXPECT_EQ(
        entry<GetStringFn>("GetAttributeViString")(vi_, "", IVI_ATTR_INSTRUMENT_MODEL, sizeof model, model),
        0);
    EXPECT_STREQ(model, "K411");
}

// The journal is a record for tests: switched off, calls still store, measure and take their
// scripted answers, and the journal keeps what it had until it is switched on again.
TEST_F(SimulatedInstrument, JournalOffLeavesCallsWorkingAndTheJournalAsItWas) {
    // Looked up with fn by its whole exported name, because it controls the simulation and is not
    // one of the driver functions that entry finds by their short names.
    const auto setJournalling = plugin().fn<void (*)(int32_t)>("simplugin_SetJournalling");
    ASSERT_NE(setJournalling, nullptr);
    // The destructor switches the journal on again also when an ASSERT below returns early.
    // Without it the plug-in shared by all tests would stay silent and later journal checks could
    // fail. It is declared after the null check because it calls the pointer.
    struct BackOn {
        void (*set)(int32_t);
        ~BackOn() { set(1); }
    } backOn{setJournalling};
    plugin().journalOn();
    // Cleared so that the count below starts at this test's own calls; the fixture has already
    // opened a session through the same plug-in.
    plugin().clearJournal();
    ASSERT_EQ(entry<RealFn>("ConfigureVoltageLevel")(vi_, "0", 1.5), 0);
    setJournalling(0);
    // The limit of 0.01 A is one the instrument takes, so the refusal can come from the script
    // alone, which shows that scripted answers work with the journal off.
    plugin().script("ConfigureCurrentLimit", kInvalidValue);
    EXPECT_EQ(entry<LimitFn>("ConfigureCurrentLimit")(vi_, "0", QVAMPORA_VAL_CURRENT_TRIP, 0.01),
              kInvalidValue);
    // Stored but not journalled: the read below must give 2.5, and no journal entry may come from
    // this call.
    EXPECT_EQ(entry<RealFn>("ConfigureVoltageLevel")(vi_, "0", 2.5), 0);
    ViReal64 level = 0.0;
    EXPECT_EQ(entry<GetRealFn>("GetAttributeViReal64")(vi_, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
    EXPECT_DOUBLE_EQ(level, 2.5);
    setJournalling(1);
    EXPECT_EQ(entry<RealFn>("ConfigureVoltageLevel")(vi_, "0", 3.5), 0);
    const std::vector<std::string> journal = plugin().journal();
    // ASSERT, because the lines below index two entries. Of the three level writes, 1.5 and 3.5
    // were made with the journal on.
    ASSERT_EQ(journal.size(), 2u) << "only the calls made while the journal was on";
    EXPECT_NE(journal[0].find("ConfigureVoltageLevel("), std::string::npos) << journal[0];
    // The closing parenthesis pins the whole number at the end of the arguments, so 1.50 or 1.5001
    // would not match.
    EXPECT_NE(journal[0].find("=1.5)"), std::string::npos) << journal[0];
    EXPECT_NE(journal[1].find("=3.5)"), std::string::npos) << journal[1];
}

// The rows run one after another on the same session. Each is checked for its code and for a
// fragment of its text, and at the end the stored level is read to see that the refusals left it
// alone.
TEST_F(SimulatedInstrument, BadInputIsRefusedWithAReason) {
    struct Case {
        const char* name;
        // A std::function over the session alone lets rows call driver functions of quite
        // different signatures.
        std::function<ViStatus(ViSession)> call;
        ViStatus code;
        const char* reason;
    };
    // The lambdas can use entry, a protected member of the fixture, because they are written
    // inside the test body, which is a member of a class derived from it.
    const std::vector<Case> cases = {
        {"voltage beyond the instrument",
         [](ViSession vi) { return entry<RealFn>("ConfigureVoltageLevel")(vi, "0", 100.0); }, kInvalidValue,
         "100 V is out of range"},
        {"current beyond the instrument",
         [](ViSession vi) {
             return entry<LimitFn>("ConfigureCurrentLimit")(vi, "0", QVAMPORA_VAL_CURRENT_REGULATE, 5.0);
         },
         kInvalidValue, "5 A is out of range"},
        {"zero current limit",
         [](ViSession vi) {
             // Zero lies below the smallest limit, 1e-06 A, so the text expected here is the
             // accepted range; the row before goes over its upper end with 5 A against 3 A.
             return entry<LimitFn>("ConfigureCurrentLimit")(vi, "0", QVAMPORA_VAL_CURRENT_REGULATE, 0.0);
         },
         kInvalidValue, "1e-06 A to 3 A"},
        {"current limit behaviour",
         [](ViSession vi) { return entry<LimitFn>("ConfigureCurrentLimit")(vi, "0", 7, 0.1); }, kInvalidValue,
         "neither regulate nor trip"},
        {"not a number",
         [](ViSession vi) { return entry<RealFn>("ConfigureVoltageLevel")(vi, "0", std::nan("")); },
         kInvalidValue, "finite"},
        {"output function",
         [](ViSession vi) { return entry<Int32Fn>("ConfigureOutputFunction")(vi, "0", 42); }, kInvalidValue,
         "42 is none of the values the simulated instrument takes for QVAMPORA_ATTR_OUTPUT_FUNCTION"},
        {"channel the session lacks",
         [](ViSession vi) { return entry<RealFn>("ConfigureVoltageLevel")(vi, "9", 1.0); }, kUnknownChannel,
         "Channel '9'"},
        {"measurement type",
         [](ViSession vi) {
             ViReal64 out = 0;
             return entry<MeasureFn>("Measure")(vi, "0", 5, &out);
         },
         kInvalidValue, "neither current (0) nor voltage (1)"},
        {"negative fetch count",
         [](ViSession vi) {
             ViInt32 actual = 0;
             return entry<FetchFn>("FetchMultiple")(vi, "0", 1.0, -1, nullptr, nullptr, nullptr, &actual);
         },
         kInvalidValue, "cannot be negative"},
        {"attribute read with another type",
         [](ViSession vi) {
             // A ViReal64 takes 8 bytes and this variable has 4, so the read has to be refused and
             // not carried out with the attribute's own type.
             ViInt32 out = 0;
             return entry<GetInt32Fn>("GetAttributeViInt32")(vi, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &out);
         },
         static_cast<ViStatus>(0xBFFA000Cu), "is a ViReal64 attribute; it cannot be read as a ViInt32"},
        {"a function the instrument does not provide",
         [](ViSession vi) {
             ViInt32 capture = 0;
             return plugin().entry<ViStatus (*)(ViSession, ViAddr, ViUInt16)>(
                 "EnableSequenceInstructionCapturing")(vi, &capture, 1);
         },
         kNotSupported, "does not provide EnableSequenceInstructionCapturing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(vi_), c.code);
        // Reading the error also takes it off the session, so the next row cannot find this row's
        // text.
        const std::string text = lastError();
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
    // Nothing refused was stored.
    ViReal64 level = -1.0;
    // Channel 0 was offered 100 V and a NaN above; it must still hold the 0.0 of a new session.
    EXPECT_EQ(entry<GetRealFn>("GetAttributeViReal64")(vi_, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
    EXPECT_EQ(level, 0.0);
}

// A program that chose a German locale still reads the numbers of the instrument's texts in the
// C form: refusals, values that differ between channels, coercion records and the journal.
TEST_F(SimulatedInstrument, TextsWriteNumbersInTheCFormUnderAnyLocale) {
    // setlocale returns null and changes nothing when the locale is not installed, so the skip has
    // nothing to restore. In this locale the C library's own formatting writes 100,5.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "the machine has no de_DE.UTF-8 locale";
    }
    // The locale belongs to the whole process. The destructor puts it back on every way out of the
    // test, a failed ASSERT included, so that later tests do not run under the German one.
    struct BackToC {
        ~BackToC() { std::setlocale(LC_ALL, "C"); }
    } backToC;
    // Finds a comma with a digit on both sides, as in 1,25. The comma in "holds 1.25, channel 1"
    // is followed by a space and does not count.
    const auto hasDecimalComma = [](const std::string& text) {
        const auto digit = [](char c) { return c >= '0' && c <= '9'; };
        // The bounds give every k a neighbour on both sides. Writing k + 1 < size() and not k <
        // size() - 1 matters for an empty text, where the unsigned subtraction would wrap to a
        // huge number.
        for (size_t k = 1; k + 1 < text.size(); ++k) {
            if (text[k] == ',' && digit(text[k - 1]) && digit(text[k + 1])) {
                return true;
            }
        }
        return false;
    };
    using QueryLimitFn = ViStatus (*)(ViSession, ViConstString, ViReal64, ViReal64*);
    using CoercionFn = ViStatus (*)(ViSession, ViInt32, ViChar*);
    ViSession recording = 0;
    // Coercions are recorded when the option string asks for it at opening, which the fixture's
    // session does not, hence a second session.
    ASSERT_EQ(open("Dev2", "", "Simulate=1,RecordCoercions=1,DriverSetup=Model:K411", &recording), 0);
    struct Case {
        const char* name;
        std::function<ViStatus(ViSession)> call;
        ViStatus code;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"a level beyond the instrument",
         [](ViSession vi) { return entry<RealFn>("ConfigureVoltageLevel")(vi, "0", 100.5); }, kInvalidValue,
         "100.5 V"},
        {"a limit asked for beyond the instrument",
         [](ViSession vi) {
             ViReal64 limit = 0.0;
             return entry<QueryLimitFn>("QueryMaxCurrentLimit")(vi, "0", -100.5, &limit);
         },
         kInvalidValue, "-100.5 V is outside"},
        {"channels that disagree",
         [](ViSession vi) {
             // EXPECT, because the lambda returns a status and a fatal assertion would not compile
             // in it.
             EXPECT_EQ(entry<RealFn>("ConfigureVoltageLevel")(vi, "0", 1.25), 0);
             EXPECT_EQ(entry<RealFn>("ConfigureVoltageLevel")(vi, "1", 2.5), 0);
             ViReal64 level = 0.0;
             // One ViReal64 cannot answer for two channels that hold different values, so the read
             // is refused with a text that lists both.
             return entry<GetRealFn>("GetAttributeViReal64")(vi, "0-1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level);
         },
         static_cast<ViStatus>(0xBFFA9193u), "channel 0 holds 1.25, channel 1 holds 2.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(vi_), c.code);
        const std::string text = lastError();
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        // The fragment above pins the numbers it contains; this catches a decimal comma anywhere
        // else in the text.
        EXPECT_FALSE(hasDecimalComma(text)) << text;
    }
    // 0.5 V is not a range the instrument has. The write succeeds with the range coerced to 0.6,
    // and both numbers appear in the record read below.
    ASSERT_EQ(
        entry<SetRealFn>("SetAttributeViReal64")(recording, "0", QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 0.5), 0);
    char record[256] = "";
    ASSERT_EQ(entry<CoercionFn>("GetNextCoercionRecord")(recording, sizeof record, record), 0);
    EXPECT_NE(std::string(record).find("from 0.5 to 0.6"), std::string::npos) << record;
    EXPECT_EQ(entry<CloseFn>("close")(recording), 0);

    // The locale is still German here, so the journal's own number format is put to the test as
    // well.
    plugin().journalOn();
    plugin().clearJournal();
    ASSERT_EQ(entry<RealFn>("ConfigureVoltageLevel")(vi_, "0", 1.5), 0);
    const std::vector<std::string> journal = plugin().journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_NE(journal[0].find("=1.5)"), std::string::npos) << journal[0];
}

// The std::string constructor that repeats takes a single char; this repeats a text of several
// bytes, such as one UTF-8 character. With times 0 the result is empty.
std::string repeated(const std::string& text, size_t times) {
    std::string all;
    for (size_t k = 0; k < times; ++k) {
        all += text;
    }
    return all;
}

TEST_F(SimulatedInstrument, OpeningsServeTheModelOrSayWhyNot) {
    // A refused row leaves channelCount at 0 and a served one leaves reason empty; neither is
    // looked at in that outcome.
    struct Case {
        const char* name;
        const char* channels;
        std::string options;
        ViStatus code;
        ViInt32 channelCount;
        const char* reason;
    };
    // "1:2,0" names channels 1, 2 and 0, so 3 are opened. The split characters are placed by byte
    // count: "Note:x" is 6 bytes and 252 two-byte characters bring it to 510, so the 253rd covers
    // bytes 511 and 512 and the cut falls at 510. "Note:" and 503 x make 508, so the four-byte
    // character covers 509 to 512 and the cut falls at 508, 3 bytes early. Both must still find
    // K442 and its 12 channels.
    const Case cases[] = {
        {"K301 without a model", "", "Simulate=1", 0, 3, ""},
        {"K442", "", "Simulate=1,DriverSetup=Model:K442", 0, 12, ""},
        {"K443 (10pA)", "", "Simulate=1,DriverSetup=Model:K443 (10pA)", 0, 24, ""},
        {"board type alone", "", "Simulate=1,DriverSetup=BoardType:PXIe", 0, 3, ""},
        {"a channel subset", "1:2,0", "Simulate=1,DriverSetup=Model:K411", 0, 3, ""},
        {"no hardware behind a real session", "", "", static_cast<ViStatus>(0xBFFA4000u), 0, "Simulate=1"},
        {"unknown model", "", "Simulate=1,DriverSetup=Model:K999", kBadOptionValue, 0, "K999"},
        {"unknown board type", "", "Simulate=1,DriverSetup=BoardType:VME", kBadOptionValue, 0, "VME"},
        {"channel beyond the model", "0-4", "Simulate=1,DriverSetup=Model:K411", kUnknownChannel, 0,
         "channels 0 to 3"},
        {"channel listed twice", "0,0", "Simulate=1,DriverSetup=Model:K411",
         static_cast<ViStatus>(0xBFFA003Eu), 0, "twice"},
        // A tag is its whole name: one that only begins a known tag, or none at all, is no
        // such tag.
        {"a tag that only begins Model", "", "Simulate=1,DriverSetup=Mod:K442", 0, 3, ""},
        {"a tag without a name", "", "Simulate=1,DriverSetup=:K442", 0, 3, ""},
        {"a tag that only begins BoardType", "", "Simulate=1,DriverSetup=Board:VME", 0, 3, ""},
        // The engine keeps the last DriverSetup, cut: an earlier longer one does not replace it.
        {"two DriverSetup values past the engine's cut", "",
         "DriverSetup=Model:K411;" + std::string(600, ' ') + ",DriverSetup=Model:K442;" +
             std::string(600, ' ') + ",Simulate=1",
         0, 12, ""},
        // The engine cuts before a character its 511 bytes would split (up to 3 bytes before): the
        // tags past the cut are read all the same.
        {"a model past a 2-byte character split by the engine's cut", "",
         "Simulate=1,DriverSetup=Note:x" + repeated("\xC3\xA9", 253) + ";Model:K442", 0, 12, ""},
        {"a model past a 4-byte character split by the engine's cut", "",
         "Simulate=1,DriverSetup=Note:" + std::string(503, 'x') + "\xF0\x9F\x98\x80;Model:K442", 0, 12, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused opening leaves no session to ask, so its error is read from session 0.
        // Clearing that first keeps one row's refusal from passing for the next one's.
        Ivi_ClearErrorInfo(0);
        // 77 is not 0, so the check below shows that a refused opening sets the session to 0
        // itself.
        ViSession vi = 77;
        ASSERT_EQ(open("Dev9", c.channels, c.options.c_str(), &vi), c.code);
        if (c.code == 0) {
            ViInt32 count = 0;
            EXPECT_EQ(entry<GetInt32Fn>("GetAttributeViInt32")(vi, "", IVI_ATTR_CHANNEL_COUNT, &count), 0);
            EXPECT_EQ(count, c.channelCount);
            EXPECT_EQ(entry<CloseFn>("close")(vi), 0);
            // What follows is for refused openings.
            continue;
        }
        EXPECT_EQ(vi, 0u);
        ViStatus primary = 0;
        ViStatus secondary = 0;
        char elaboration[256] = {};
        // Asks the engine directly, because lastError would read the fixture's own session, which
        // had no part in this opening.
        ASSERT_EQ(Ivi_GetErrorInfo(0, &primary, &secondary, elaboration), 0);
        EXPECT_EQ(primary, c.code);
        EXPECT_NE(std::string(elaboration).find(c.reason), std::string::npos) << elaboration;
    }
}

}  // namespace
