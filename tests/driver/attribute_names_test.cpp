// Attribute names through the public library: the plug-in's own answer when it names
// attributes, else the driver's table, else the IVI engine. Every scenario runs in a child
// process (the plug-in cache lives for the process).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "tests/driver/attribute_name_runs.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

// Checks which source answers a request for an attribute's name and how the caller's buffer is
// filled, judging the source by the engine's call count and the plug-in's journal. Each test sets
// up a simulated plug-in before it opens a session: "pal" leaves the naming to the table and the
// engine, "own_names" answers itself. Tests that count engine calls reset the counter after the
// session is open, so the opening adds nothing to it. Buffers start with a known text, which shows
// whether a refused call wrote to them.
constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kNullBuffer = static_cast<ViStatus>(0xBFFA9053u);
constexpr ViStatus kInvalidAttribute = static_cast<ViStatus>(0xBFFA000Cu);
constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";

ViSession openSession() {
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kOptions, &vi), 0);
    EXPECT_NE(vi, 0);
    return vi;
}

// The full name through the size-0 question and a buffer of that size.
std::string nameOf(ViSession vi, ViAttr id, ViStatus* status) {
    // A positive answer is the size to allocate, terminator included. Zero or a negative code ends
    // the search here: the caller gets that code in status and an empty name.
    const ViStatus needed = qvAmpora_GetAttributeName(vi, id, nullptr, 0);
    if (needed <= 0) {
        *status = needed;
        return {};
    }
    std::vector<char> buffer(static_cast<size_t>(needed), 'x');
    *status = qvAmpora_GetAttributeName(vi, id, buffer.data(), needed);
    return std::string(buffer.data());
}

// Handle 0 addresses the error kept outside any session, which is where a call with an unusable
// handle leaves its code.
ViStatus sessionlessCode() {
    ViStatus code = 0;
    char text[512] = {};
    qvAmpora_GetError(0, &code, sizeof text, text);
    return code;
}

TEST(AttributeNames, EveryIdentifierOfTheTableIsNamedWithoutTheEngine) {
    runIsolated([] {
        SimulatedPlugin plugin("pal");
        plugin.journalOn();
        const ViSession vi = openSession();
        ivistandin_ResetCallCounts();
        size_t count = 0;
        for (const auto& run : qvtest::attributeNameRuns()) {
            for (size_t k = 0; k < run.names.size(); ++k, ++count) {
                // Identifiers in a run are consecutive: with first at 1150001, the name at k = 2
                // belongs to 1150003.
                const ViAttr id = static_cast<ViAttr>(run.first + k);
                ViStatus status = -1;
                EXPECT_EQ(nameOf(vi, id, &status), run.names[k]) << id;
                EXPECT_EQ(status, 0) << id;
                EXPECT_EQ(qvAmpora_GetAttributeName(vi, id, nullptr, 0),
                          static_cast<ViStatus>(std::strlen(run.names[k]) + 1))
                    << id;
            }
        }
        // The fixed total guards the loops themselves: with an empty or shortened list of runs
        // they would pass without checking the names left out.
        EXPECT_EQ(count, 218u);
        EXPECT_EQ(ivistandin_CallCount("Ivi_GetAttributeName"), 0);
    });
}

TEST(AttributeNames, IdentifiersBesideTheRunsGoToTheEngine) {
    runIsolated([] {
        SimulatedPlugin plugin("pal");
        plugin.journalOn();
        const ViSession vi = openSession();
        // One before and one after every run, unless that is itself in a run.
        std::vector<uint32_t> inTable;
        // All identifiers are collected before any is probed, because the neighbour of one run may
        // belong to another.
        for (const auto& run : qvtest::attributeNameRuns()) {
            for (size_t k = 0; k < run.names.size(); ++k) {
                inTable.push_back(run.first + static_cast<uint32_t>(k));
            }
        }
        const auto listed = [&](uint32_t id) {
            return std::find(inTable.begin(), inTable.end(), id) != inTable.end();
        };
        for (const auto& run : qvtest::attributeNameRuns()) {
            // A run that starts at 100 with 3 names covers 100 to 102, so 99 and 103 are probed.
            for (const uint32_t id : {run.first - 1, run.first + static_cast<uint32_t>(run.names.size())}) {
                if (listed(id)) {
                    continue;
                }
                // The engine's own answer, whether it knows the identifier or not.
                char expected[64] = "untouched";
                const ViStatus engine =
                    Ivi_GetAttributeName(vi, static_cast<ViAttr>(id), sizeof expected, expected);
                // The direct call's error and its count are wiped; otherwise the driver's call
                // would start with an old error on the session and the count below would be 2.
                Ivi_ClearErrorInfo(vi);
                ivistandin_ResetCallCounts();
                char buffer[64] = "untouched";
                EXPECT_EQ(qvAmpora_GetAttributeName(vi, static_cast<ViAttr>(id), buffer, sizeof buffer),
                          engine)
                    << id;
                EXPECT_STREQ(buffer, expected) << id;
                EXPECT_EQ(ivistandin_CallCount("Ivi_GetAttributeName"), 1) << id;
            }
        }
        // The engine's error is kept on the session.
        EXPECT_EQ(qvAmpora_GetAttributeName(vi, 1150001 - 2, nullptr, 0), kInvalidAttribute);
        ViStatus code = 0;
        char text[512] = {};
        EXPECT_EQ(qvAmpora_GetError(vi, &code, sizeof text, text), 0);
        EXPECT_EQ(code, kInvalidAttribute);
    });
}

TEST(AttributeNames, TheEngineNamesWhatItKnowsAndItsSizeAnswerIsNoWarning) {
    runIsolated([] {
        SimulatedPlugin plugin("pal");
        plugin.journalOn();
        const ViSession vi = openSession();
        const ViAttr gap = 1150019;  // between two runs of the driver's identifiers
        // Registering the name with the engine ties it to an identifier that the table lacks, so a
        // right answer can come from the engine alone.
        ASSERT_EQ(
            Ivi_AddAttributeViInt32(vi, gap, "QVAMPORA_ATTR_FROM_ENGINE", 0, 0, nullptr, nullptr, nullptr),
            0);
        ViStatus status = -1;
        EXPECT_EQ(nameOf(vi, gap, &status), "QVAMPORA_ATTR_FROM_ENGINE");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(qvAmpora_GetAttributeName(vi, gap, nullptr, 0), 26);
        // Starts at -1, so the 0 expected below must have been written by the call: the positive
        // size answer, 25 characters and a terminator, was not stored as a warning.
        ViStatus code = -1;
        char text[512] = {};
        EXPECT_EQ(qvAmpora_GetError(vi, &code, sizeof text, text), 0);
        EXPECT_EQ(code, 0) << text;
        // A negative size never reaches the engine.
        ivistandin_ResetCallCounts();
        char buffer[8] = "keep";
        EXPECT_EQ(qvAmpora_GetAttributeName(vi, gap, buffer, -1), kInvalidValue);
        EXPECT_STREQ(buffer, "keep");
        EXPECT_EQ(ivistandin_CallCount("Ivi_GetAttributeName"), 0);
    });
}

// One request for the same attribute. The size passed is independent of the real buffer, which has
// 64 bytes in every case.
struct BufferCase {
    const char* name;
    ViInt32 bufferSize;
    bool nullBuffer;
    ViStatus result;
    const char* written;  // what the buffer holds afterwards
};

TEST(AttributeNames, TheTableFollowsTheStringSizeConvention) {
    // The name has 27 characters and needs 28 with its terminator. Size 10 leaves room for 9
    // characters, "QVAMPORA_", and size 27 for 26, which drops the final E. Both still answer 28,
    // so a caller can tell a cut name from a complete one, which answers 0.
    const std::vector<BufferCase> cases = {
        {"size 0 asks for the size", 0, false, 28, "untouched"},
        {"a short buffer is cut and terminated", 10, false, 28, "QVAMPORA_"},
        {"one short of the name", 27, false, 28, "QVAMPORA_ATTR_APERTURE_TIM"},
        {"exactly the size needed", 28, false, 0, "QVAMPORA_ATTR_APERTURE_TIME"},
        {"a larger buffer", 64, false, 0, "QVAMPORA_ATTR_APERTURE_TIME"},
        {"a negative size writes nothing", -1, false, kInvalidValue, "untouched"},
        {"a null buffer with a size", 5, true, kNullBuffer, "untouched"},
        {"a null buffer with size 0", 0, true, 28, "untouched"},
    };
    runIsolated([&] {
        SimulatedPlugin plugin("pal");
        plugin.journalOn();
        const ViSession vi = openSession();
        for (const BufferCase& c : cases) {
            char buffer[64] = "untouched";
            EXPECT_EQ(qvAmpora_GetAttributeName(vi, 1150058, c.nullBuffer ? nullptr : buffer, c.bufferSize),
                      c.result)
                << c.name;
            EXPECT_STREQ(buffer, c.written) << c.name;
        }
    });
}

TEST(AttributeNames, APluginThatNamesAttributesAnswersEveryIdentifier) {
    runIsolated([] {
        SimulatedPlugin plugin("own_names");
        plugin.journalOn();
        const ViSession vi = openSession();
        plugin.clearJournal();
        ivistandin_ResetCallCounts();
        // 1150058 is in the driver's table and 1150019 in none of its runs, yet both get the
        // plug-in's form, just as 42 becomes "SIMULATED_ATTR_42": the plug-in takes precedence
        // over both other sources.
        for (const ViAttr id : {1150058, 1050005, 1250006, 1150019, 42}) {
            ViStatus status = -1;
            EXPECT_EQ(nameOf(vi, id, &status), "SIMULATED_ATTR_" + std::to_string(id));
            EXPECT_EQ(status, 0);
        }
        EXPECT_EQ(ivistandin_CallCount("Ivi_GetAttributeName"), 0);
        // The caller's arguments reach the plug-in unchanged, a negative size included.
        plugin.clearJournal();
        char buffer[4] = "abc";
        EXPECT_EQ(qvAmpora_GetAttributeName(vi, 1150058, buffer, -7), kInvalidValue);
        const auto calls = plugin.calls("GetAttributeName");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], "GetAttributeName(vi=" + std::to_string(vi) + ", attributeId=1150058, buffer=" +
                                qvtest::pointerText(buffer) + ", bufferSize=-7)");
    });
}

TEST(AttributeNames, AHandleWithoutSessionGetsNoName) {
    runIsolated([] {
        SimulatedPlugin plugin("pal");
        plugin.journalOn();
        const ViSession vi = openSession();
        for (const ViSession handle : {ViSession{0}, ViSession{vi + 1000}}) {
            // With a session, the table would name 1150058 and the engine would be asked about
            // 1150019. Here both are refused alike, so the handle decides before the identifier
            // does.
            for (const ViAttr id : {1050005, 1150058, 1150019}) {
                char buffer[64] = "untouched";
                EXPECT_EQ(qvAmpora_GetAttributeName(handle, id, buffer, sizeof buffer), kInvalidSession);
                EXPECT_STREQ(buffer, "untouched");
                EXPECT_EQ(qvAmpora_GetAttributeName(handle, id, nullptr, 0), kInvalidSession);
                EXPECT_EQ(sessionlessCode(), kInvalidSession);
            }
        }
        // A closed session is no session either.
        ASSERT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(qvAmpora_GetAttributeName(vi, 1150058, nullptr, 0), kInvalidSession);
    });
}

}  // namespace
