// The generated exports of the public library on the simulated instrument plug-in: the
// caller's arguments reach the plug-in unchanged, the plug-in's status comes back unchanged,
// and the front end's own failures (unknown handle, missing plug-in function) are reported
// without calling the plug-in. The plug-in cache lives for the process, so every scenario
// runs in a child process of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

// ViStatus is a signed 32-bit type, so the error codes are written as unsigned literals and cast,
// which makes them negative. The warning is positive, fits as it stands and needs no cast.
constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr ViStatus kNotSupported = static_cast<ViStatus>(0xBFFA0011u);
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kWarning = 0x3FFA0001;
constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";

// A function that returns a value cannot use the ASSERT macros, so a failed opening is only
// recorded here and the scenario goes on with whatever handle was left, 0 if none was written.
ViSession openK411() {
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
    return vi;
}

// One forwarded call and the exact journal line it must leave. The line is compared as text, so
// the argument names, their order and the number format are part of the expectation.
struct ForwardCase {
    const char* name;
    std::function<ViStatus(ViSession)> call;
    // The plug-in's journal line; "%vi" stands for the session handle.
    std::string journal;
};

// Puts the handle of this run into an expected line: "reset(vi=%vi)" with handle 5 becomes
// "reset(vi=5)". Each search starts again from the front, and the loop ends because the digits put
// in never contain the mark.
std::string withSession(std::string line, ViSession vi) {
    const std::string mark = "%vi";
    for (size_t at = line.find(mark); at != std::string::npos; at = line.find(mark)) {
        line.replace(at, mark.size(), std::to_string(vi));
    }
    return line;
}

std::vector<ForwardCase> forwardCases() {
    return {
        {"Real", [](ViSession vi) { return qvAmpora_ConfigureVoltageLevel(vi, "1", 2.5); },
         "ConfigureVoltageLevel(vi=%vi, channelName=\"1\", level=2.5)"},
        {"NullText", [](ViSession vi) { return qvAmpora_ConfigureOutputEnabled(vi, nullptr, VI_TRUE); },
         "ConfigureOutputEnabled(vi=%vi, channelName=(null), enabled=1)"},
        {"BooleanOtherThanOne",
         [](ViSession vi) { return qvAmpora_ConfigureOutputEnabled(vi, "0", static_cast<ViBoolean>(2)); },
         "ConfigureOutputEnabled(vi=%vi, channelName=\"0\", enabled=2)"},
        {"TwoNumbers",
         [](ViSession vi) {
             // The journal shows the plain number behind this constant, so the expected line below
             // has 13613 and must change if the constant does.
             return qvAmpora_ConfigureCurrentLimit(vi, "0-1", QVAMPORA_VAL_CURRENT_REGULATE, 0.02);
         },
         "ConfigureCurrentLimit(vi=%vi, channelName=\"0-1\", behavior=13613, limit=0.02)"},
        {"NoArgumentButTheSession", [](ViSession vi) { return qvAmpora_reset(vi); }, "reset(vi=%vi)"},
    };
}

TEST(GeneratedEntryPoints, ArgumentsReachThePluginUnchanged) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        const ViSession vi = openK411();
        for (const ForwardCase& c : forwardCases()) {
            SCOPED_TRACE(c.name);
            // Two cases call the same function, so the journal is emptied before each one.
            // Otherwise the count of exactly one line would also see the earlier case.
            pal.clearJournal();
            // The status is dropped on purpose, because this test judges only what the journal
            // says arrived.
            c.call(vi);
            const std::string expected = withSession(c.journal, vi);
            // The function name to look up is the part of the expected line before its
            // parenthesis, for example "reset" from "reset(vi=5)".
            const std::vector<std::string> lines = pal.calls(expected.substr(0, expected.find('(')));
            // This has to be an ASSERT, since the next line reads the first element. It leaves
            // only the child's lambda.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], expected);
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(GeneratedEntryPoints, ThePluginsStatusComesBackUnchanged) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        const ViSession vi = openK411();
        // Each scripted status is followed by one call. The later call with 100.0 gets the
        // instrument's own answer, so the test counts on a script serving a single call.
        pal.script("ConfigureVoltageLevel", kWarning);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), kWarning);
        pal.script("ConfigureVoltageLevel", static_cast<ViStatus>(0xBFFA2000u));
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), static_cast<ViStatus>(0xBFFA2000u));
        // The instrument's own refusal, with its description on the session (the engine keeps
        // the first error until it is read or cleared).
        EXPECT_EQ(qvAmpora_ClearError(vi), 0);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 100.0), kInvalidValue);
        ViStatus code = 0;
        char text[512] = "";
        EXPECT_EQ(qvAmpora_GetError(vi, &code, sizeof text, text), 0);
        EXPECT_EQ(code, kInvalidValue);
        EXPECT_NE(std::string(text).find("100 V is out of range"), std::string::npos) << text;
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(GeneratedEntryPoints, UnknownAndClosedHandlesNeverReachThePlugin) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        const ViSession vi = openK411();
        ASSERT_EQ(qvAmpora_close(vi), 0);
        pal.clearJournal();
        ViReal64 value = -1.0;
        // Handle 0, a handle that was valid until a moment ago, and one that was never handed out
        // here must all be refused alike.
        for (ViSession handle : {ViSession{0}, vi, ViSession{0x7777}}) {
            SCOPED_TRACE(handle);
            EXPECT_EQ(qvAmpora_Measure(handle, "0", 1, &value), kInvalidSession);
            EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(handle, "0", 1.0), kInvalidSession);
        }
        // A refused call must leave the caller's output alone, so the value set before the loop is
        // still there.
        EXPECT_EQ(value, -1.0);
        // The journal was emptied after the close, so even one line here would mean that a refused
        // call got through.
        EXPECT_TRUE(pal.journal().empty());
        ViStatus code = 0;
        char text[512] = "";
        // There is no session to hold the refusal, so its record is read from handle 0.
        EXPECT_EQ(qvAmpora_GetError(0, &code, sizeof text, text), 0);
        EXPECT_EQ(code, kInvalidSession);
    });
}

TEST(GeneratedEntryPoints, APluginWithoutTheFunctionAnswersNotSupported) {
    runIsolated([] {
        const SimulatedPlugin partial("partial");
        partial.journalOn();
        const ViSession vi = openK411();
        partial.clearJournal();
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), kNotSupported);
        // The status alone would not prove that the plug-in was left out, as it could have
        // answered the same code itself.
        EXPECT_TRUE(partial.calls("ConfigureVoltageLevel").empty());
        // The functions it has still work.
        EXPECT_EQ(qvAmpora_ConfigureCurrentLevel(vi, "0", 0.001), 0);
    });
}

TEST(GeneratedEntryPoints, SourceAndMeasureFollowTheLoad) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        pal.journalOn();
        const ViSession vi = openK411();
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 5.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, "0", QVAMPORA_VAL_CURRENT_REGULATE, 0.1), 0);
        ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "0", VI_TRUE), 0);
        // A load of 250 ohms at 5 V draws 5 / 250 = 0.02 A. That is below the 0.1 A limit, so the
        // output stays at its voltage level and both readings below can be predicted.
        ASSERT_EQ(pal.setLoad(vi, "0", 250.0), 0);
        ViReal64 volts = 0.0, amps = 0.0;
        // Type 1 reads the voltage and type 0 the current.
        ASSERT_EQ(qvAmpora_Measure(vi, "0", 1, &volts), 0);
        ASSERT_EQ(qvAmpora_Measure(vi, "0", 0, &amps), 0);
        EXPECT_DOUBLE_EQ(volts, 5.0);
        EXPECT_DOUBLE_EQ(amps, 0.02);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Every name the version script lists for the generated exports is in the library's
// dynamic symbol table.
TEST(GeneratedEntryPoints, EveryGeneratedNameIsExported) {
    // The build supplies the path of the list as a macro, with one name on each line.
    std::ifstream list(QV_GENERATED_EXPORTS);
    ASSERT_TRUE(list.good());
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so the symbols
    // checked belong to the copy this test runs against. It still takes a reference, which dlclose
    // gives back.
    void* library = dlopen("libqvampora.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    int count = 0;
    for (std::string name; std::getline(list, name);) {
        if (name.empty()) {
            continue;
        }
        ++count;
        // An EXPECT keeps the loop going, so one run reports every name that is absent.
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    }
    // An empty or shortened list would pass the loop without a complaint, so the number of names
    // is fixed too. It has to change together with the list.
    EXPECT_EQ(count, 218);
    dlclose(library);
}

}  // namespace
