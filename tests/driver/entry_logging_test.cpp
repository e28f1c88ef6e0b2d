// The call-log records of the generated exports, one representative row of each group of
// functions, on the stand-in call logger and the simulated instrument plug-in: the special
// record forms (2-byte counts, array pointers, bounded texts and byte blocks, arrays sized by
// an output count, graphical-host arrays, "selfTestResult", masked passwords, the attribute
// name between channel and identifier) with and without optional outputs, on a session and
// with handle 0. The plug-in is told to fail each call, so the caller's output variables
// keep what the test put there and every recorded byte is known. The logger is bound once
// per process, so every scenario runs in a child process.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/callscope_journal.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::CallscopeJournal;
using qvtest::callsOf;
using qvtest::ExpectedCall;
using qvtest::ExpectedRecord;
using qvtest::recordsOfKind;
using qvtest::recordText;
using qvtest::runIsolated;
using qvtest::SimulatedPlugin;
using Records = std::vector<CallscopeStandinRecord>;

constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";
constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr ViStatus kPluginError = static_cast<ViStatus>(0xBFFA2042u);
constexpr ViStatus kBadOptionValue = static_cast<ViStatus>(0xBFFA004Cu);

std::string loggerPath() {
    return std::string(QV_CALLSCOPE_DIR) + "/full/libCallscopeLog.so";
}

template <typename T>
T bytesAs(const CallscopeStandinRecord& r) {
    T value{};
    std::memcpy(&value, r.bytes, sizeof value);
    return value;
}

// What the caller hands over; outputs hold known values the failed call leaves in place.
struct Caller {
    ViReal64 values[3] = {1.0, 2.0, 3.0};
    ViReal64 delays[3] = {0.1, 0.2, 0.3};
    ViInt32 ids[2] = {1150013, 1250001};
    ViReal64 volts[3] = {0.5, 1.5, 2.5};
    ViReal64 amps[3] = {0.01, 0.02, 0.03};
    ViBoolean compliance[3] = {1, 0, 1};
    ViInt32 actualCount = 2;
    ViReal64 scalar = 7.25;
    ViUInt32 steps = 0x00030002;
    ViInt16 selfTestResult = -3;
    ViInt64 wide = -5000000000LL;
    // 300 characters without a terminator in the first 256: a text output bounded by 256.
    ViChar longText[301];
    ViChar shortText[256] = "message";
    ViInt8 block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    alignas(8) unsigned char gxVolts[8 + 3 * 8] = {};
    alignas(8) unsigned char gxAmps[8 + 3 * 8] = {};
    // The host's handles (each the address of the pointer that holds its block) and the
    // caller's variables that hold them: the functions take the variables' addresses.
    void* gxVoltsBlock = gxVolts;
    void* gxAmpsBlock = gxAmps;
    QVGxArrayHandle gxVoltsHandle = &gxVoltsBlock;
    QVGxArrayHandle gxAmpsHandle = &gxAmpsBlock;

    Caller() {
        std::memset(longText, 'x', sizeof longText - 1);
        longText[sizeof longText - 1] = '\0';
        for (auto* gx : {gxVolts, gxAmps}) {
            const int32_t count = 3;
            std::memcpy(gx, &count, sizeof count);
            for (int i = 0; i < 3; ++i) {
                const ViReal64 v = 10.0 * (gx == gxAmps ? 2 : 1) + i;
                std::memcpy(gx + 8 + 8 * i, &v, sizeof v);
            }
        }
    }
};

// One representative call: the entry the plug-in fails, the records that follow the common
// ones ("dummyerror", "dummysessn", "dummyintch" on a session, "vi" / "dummyerror",
// "dummyintch" on a session), and checks of the recorded bytes.
struct Row {
    const char* traced;
    int32_t number;
    const char* entry;
    std::function<ViStatus(ViSession, Caller&)> call;
    std::vector<ExpectedRecord> inputs;
    std::vector<ExpectedRecord> outputs;
    std::function<void(const Records& inputs, const Records& outputs, Caller&)> bytes;
};

std::vector<Row> rows() {
    return {
        // Output configuration: a count recorded in 2 bytes, arrays by their pointer value.
        {"qvAmpora_SetSequence",
         47,
         "SetSequence",
         [](ViSession vi, Caller& c) {
             return qvAmpora_SetSequence(vi, "0-1", c.values, nullptr, 65536 + 3);
         },
         {{"channelName", 1, 3, 45}, {"values", 8, 8, 19}, {"sourceDelays", 8, 8, 19}, {"size", 2, 2, 1}},
         {},
         [](const Records& in, const Records&, Caller& c) {
             EXPECT_EQ(bytesAs<const void*>(in[1]), static_cast<const void*>(c.values));
             EXPECT_EQ(bytesAs<const void*>(in[2]), nullptr) << "a null array has no other form";
             EXPECT_EQ(bytesAs<uint16_t>(in[3]), 3) << "the low 16 bits of the count";
         }},
        // Advanced sequences: an integer array by its pointer, a boolean as given.
        {"qvAmpora_CreateAdvancedSequence",
         156,
         "CreateAdvancedSequence",
         [](ViSession vi, Caller& c) { return qvAmpora_CreateAdvancedSequence(vi, "seq", 2, c.ids, 2); },
         {{"sequenceName", 1, 3, 45},
          {"attributeIdCount", 4, 4, 3},
          {"attributeIds", 8, 8, 3},
          {"setAsActiveSequence", 2, 2, 21}},
         {},
         [](const Records& in, const Records&, Caller& c) {
             EXPECT_EQ(bytesAs<const void*>(in[2]), static_cast<const void*>(c.ids));
             EXPECT_EQ(bytesAs<ViBoolean>(in[3]), 2);
         }},
        // Measurement: arrays sized by the count the call reports, within the caller's count.
        {"qvAmpora_FetchMultiple",
         179,
         "FetchMultiple",
         [](ViSession vi, Caller& c) {
             return qvAmpora_FetchMultiple(vi, "0", 1.5, 3, c.volts, c.amps, c.compliance, &c.actualCount);
         },
         {{"channelName", 1, 1, 45}, {"timeout", 8, 8, 19}, {"count", 4, 4, 3}},
         {{"voltageMeasurements", 8, 16, 20},
          {"currentMeasurements", 8, 16, 20},
          {"inCompliance", 2, 4, 22},
          {"*actualCount", 4, 4, 3}},
         [](const Records&, const Records& out, Caller& c) {
             EXPECT_EQ(std::memcmp(out[0].bytes, c.volts, 16), 0);
             EXPECT_EQ(std::memcmp(out[2].bytes, c.compliance, 4), 0);
         }},
        {"qvAmpora_FetchMultiple",
         179,
         "FetchMultiple",
         [](ViSession vi, Caller& c) {
             c.actualCount = 7;  // more than the caller's arrays hold
             return qvAmpora_FetchMultiple(vi, "0", 1.5, 3, c.volts, c.amps, nullptr, &c.actualCount);
         },
         {{"channelName", 1, 1, 45}, {"timeout", 8, 8, 19}, {"count", 4, 4, 3}},
         {{"voltageMeasurements", 8, 24, 20}, {"currentMeasurements", 8, 24, 20}, {"*actualCount", 4, 4, 3}},
         nullptr},
        {"qvAmpora_FetchMultiple",
         179,
         "FetchMultiple",
         [](ViSession vi, Caller& c) {
             return qvAmpora_FetchMultiple(vi, "0", 1.5, 3, c.volts, c.amps, c.compliance, nullptr);
         },
         {{"channelName", 1, 1, 45}, {"timeout", 8, 8, 19}, {"count", 4, 4, 3}},
         {},
         nullptr},
        {"qvAmpora_Measure",
         109,
         "Measure",
         [](ViSession vi, Caller& c) { return qvAmpora_Measure(vi, nullptr, 1, &c.scalar); },
         {{"channelName", 8, 8, 14}, {"measurementType", 4, 4, 3}},
         {{"*measurement", 8, 8, 19}},
         [](const Records&, const Records& out, Caller&) { EXPECT_EQ(bytesAs<ViReal64>(out[0]), 7.25); }},
        // Limit queries.
        {"qvAmpora_QueryMaxCurrentLimit",
         125,
         "QueryMaxCurrentLimit",
         [](ViSession vi, Caller& c) { return qvAmpora_QueryMaxCurrentLimit(vi, "0", 5.0, &c.scalar); },
         {{"channelName", 1, 1, 45}, {"voltageLevel", 8, 8, 19}},
         {{"*maxCurrentLimit", 8, 8, 19}},
         nullptr},
        // Calibration adjustment: the count in 2 bytes, a null array as eight zero bytes.
        {"qvAmpora_CalAdjustVoltageLevel",
         107,
         "CalAdjustVoltageLevel",
         [](ViSession vi, Caller& c) {
             return qvAmpora_CalAdjustVoltageLevel(vi, "0", 10.0, 3, c.values, nullptr);
         },
         {{"channelName", 1, 1, 45},
          {"range", 8, 8, 19},
          {"numberOfMeasurements", 2, 2, 1},
          {"requestedOutputs", 8, 8, 19},
          {"measuredOutputs", 8, 8, 19}},
         {},
         [](const Records& in, const Records&, Caller&) { EXPECT_EQ(bytesAs<const void*>(in[4]), nullptr); }},
        {"qvAmpora_CalBeginACFlatness",
         94,
         "CalBeginACFlatness",
         [](ViSession vi, Caller& c) { return qvAmpora_CalBeginACFlatness(vi, "0", &c.steps); },
         {{"channelName", 1, 1, 45}},
         {{"*totalNumberOfSteps", 4, 4, 1}},
         [](const Records&, const Records& out, Caller&) {
             EXPECT_EQ(bytesAs<ViUInt32>(out[0]), 0x00030002u);
         }},
        // Calibration information: passwords masked, a fixed 256-character text bounded.
        {"qvAmpora_ChangeExtCalPassword",
         168,
         "ChangeExtCalPassword",
         [](ViSession vi, Caller&) { return qvAmpora_ChangeExtCalPassword(vi, "old secret", nullptr); },
         {{"oldPassword", 1, 4, 45}, {"newPassword", 8, 8, 14}},
         {},
         [](const Records& in, const Records&, Caller&) { EXPECT_EQ(recordText(in[0]), "****"); }},
        {"qvAmpora_GetCalUserDefinedInfo",
         21,
         "GetCalUserDefinedInfo",
         [](ViSession vi, Caller& c) { return qvAmpora_GetCalUserDefinedInfo(vi, c.longText); },
         {},
         {{"info", 1, 256, 45}},
         nullptr},
        // Triggers and events.
        {"qvAmpora_ConfigureDigitalEdgeStartTrigger",
         70,
         "ConfigureDigitalEdgeStartTrigger",
         [](ViSession vi, Caller&) { return qvAmpora_ConfigureDigitalEdgeStartTrigger(vi, nullptr, -7); },
         {{"inputTerminal", 8, 8, 14}, {"edge", 4, 4, 3}},
         {},
         [](const Records& in, const Records&, Caller&) { EXPECT_EQ(bytesAs<ViInt32>(in[1]), -7); }},
        {"qvAmpora_ConfigureDigitalEdgeMeasureTriggerWithChannels",
         193,
         "ConfigureDigitalEdgeMeasureTriggerWithChannels",
         [](ViSession vi, Caller&) {
             return qvAmpora_ConfigureDigitalEdgeMeasureTriggerWithChannels(vi, "0", "PXI_Trig0", 1);
         },
         {{"channelName", 1, 1, 45}, {"inputTerminal", 1, 9, 45}, {"edge", 4, 4, 3}},
         {},
         nullptr},
        {"qvAmpora_WaitForEvent",
         211,
         "WaitForEvent",
         [](ViSession vi, Caller&) { return qvAmpora_WaitForEvent(vi, 1052, 0.25); },
         {{"eventId", 4, 4, 3}, {"timeout", 8, 8, 19}},
         {},
         nullptr},
        // Reset, self-test and utility: "selfTestResult" without "*", texts by the buffer size.
        {"qvAmpora_self_test",
         182,
         "self_test",
         [](ViSession vi, Caller& c) { return qvAmpora_self_test(vi, &c.selfTestResult, c.shortText); },
         {},
         {{"selfTestResult", 2, 2, 7}, {"selfTestMessage", 1, 7, 45}},
         [](const Records&, const Records& out, Caller&) {
             EXPECT_EQ(bytesAs<ViInt16>(out[0]), -3);
             EXPECT_EQ(recordText(out[1]), "message");
         }},
        {"qvAmpora_self_test",
         182,
         "self_test",
         [](ViSession vi, Caller& c) { return qvAmpora_self_test(vi, nullptr, c.shortText); },
         {},
         {{"selfTestMessage", 1, 7, 45}},
         nullptr},
        {"qvAmpora_GetChannelName",
         130,
         "GetChannelName",
         [](ViSession vi, Caller& c) { return qvAmpora_GetChannelName(vi, 1, 5, c.shortText); },
         {{"index", 4, 4, 3}, {"bufferSize", 4, 4, 3}},
         {{"channelName", 1, 5, 45}},
         nullptr},
        {"qvAmpora_GetChannelName",
         130,
         "GetChannelName",
         [](ViSession vi, Caller& c) { return qvAmpora_GetChannelName(vi, 1, 0, c.shortText); },
         {{"index", 4, 4, 3}, {"bufferSize", 4, 4, 3}},
         {{"channelName", 1, 0, 45}},
         nullptr},
        // Typed attributes: the attribute's name between the channel and the identifier.
        {"qvAmpora_GetAttributeViString",
         162,
         "GetAttributeViString",
         [](ViSession vi, Caller& c) {
             return qvAmpora_GetAttributeViString(vi, "0", QVAMPORA_ATTR_SENSE, 32, c.shortText);
         },
         {{"channelName", 1, 1, 45},
          {"dummyattr", 1, 19, 45},
          {"attributeId", 4, 4, 29},
          {"bufferSize", 4, 4, 3}},
         {{"attributeValue", 1, 7, 45}},
         [](const Records& in, const Records&, Caller&) {
             EXPECT_EQ(recordText(in[1]), "QVAMPORA_ATTR_SENSE");
         }},
        {"qvAmpora_SetAttributeViSession",
         15,
         "SetAttributeViSession",
         [](ViSession vi, Caller&) {
             return qvAmpora_SetAttributeViSession(vi, "0", QVAMPORA_ATTR_SENSE, 99);
         },
         {{"channelName", 1, 1, 45}, {"dummyattr", 1, 19, 45}, {"attributeId", 4, 4, 29}},
         {},
         nullptr},
        {"qvAmpora_GetAttributeViInt64",
         60,
         "GetAttributeViInt64",
         [](ViSession vi, Caller& c) { return qvAmpora_GetAttributeViInt64(vi, "0", 0x7FFFFFF0, &c.wide); },
         {{"channelName", 1, 1, 45}, {"dummyattr", 1, 0, 45}, {"attributeId", 4, 4, 29}},
         {{"*attributeValue", 8, 8, 97}},
         [](const Records&, const Records& out, Caller&) {
             EXPECT_EQ(bytesAs<ViInt64>(out[0]), -5000000000LL);
         }},
        // Attribute configuration import and export: byte blocks by pointer in, by size out.
        {"qvAmpora_ImportAttributeConfigurationBuffer",
         41,
         "ImportAttributeConfigurationBuffer",
         [](ViSession vi, Caller&) { return qvAmpora_ImportAttributeConfigurationBuffer(vi, 16, nullptr); },
         {{"size", 4, 4, 3}, {"configuration", 8, 8, 15}},
         {},
         nullptr},
        {"qvAmpora_ExportAttributeConfigurationBuffer",
         144,
         "ExportAttributeConfigurationBuffer",
         [](ViSession vi, Caller& c) { return qvAmpora_ExportAttributeConfigurationBuffer(vi, 12, c.block); },
         {{"size", 4, 4, 3}},
         {{"configuration", 1, 12, 12}},
         [](const Records&, const Records& out, Caller& c) {
             EXPECT_EQ(std::memcmp(out[0].bytes, c.block, 12), 0);
         }},
        {"qvAmpora_ExportAttributeConfigurationBuffer",
         144,
         "ExportAttributeConfigurationBuffer",
         [](ViSession vi, Caller& c) { return qvAmpora_ExportAttributeConfigurationBuffer(vi, -5, c.block); },
         {{"size", 4, 4, 3}},
         {{"configuration", 1, 0, 12}},
         nullptr},
        // LCR compensation.
        {"qvAmpora_GetLCRCompensationData",
         139,
         "GetLCRCompensationData",
         [](ViSession vi, Caller& c) { return qvAmpora_GetLCRCompensationData(vi, "0", 16, c.block); },
         {{"channelName", 1, 1, 45}, {"compensationDataSize", 4, 4, 3}},
         {{"compensationData", 1, 16, 12}},
         nullptr},
        // Obsolete functions.
        {"qvAmpora_ConfigureLCRCustomCableCompensation",
         5,
         "ConfigureLCRCustomCableCompensation",
         [](ViSession vi, Caller& c) {
             return qvAmpora_ConfigureLCRCustomCableCompensation(vi, "0", 16, c.block);
         },
         {{"channelName", 1, 1, 45},
          {"customCableCompensationDataSize", 4, 4, 3},
          {"customCableCompensationData", 8, 8, 15}},
         {},
         [](const Records& in, const Records&, Caller& c) {
             EXPECT_EQ(bytesAs<const void*>(in[2]), static_cast<const void*>(c.block));
         }},
        {"qvAmpora_GetLCRCustomCableCompensationData",
         37,
         "GetLCRCustomCableCompensationData",
         [](ViSession vi, Caller&) {
             return qvAmpora_GetLCRCustomCableCompensationData(vi, "0", 16, nullptr);
         },
         {{"channelName", 1, 1, 45}, {"customCableCompensationDataSize", 4, 4, 3}},
         {},
         nullptr},
        // Graphical host: the first element in, the block's own count out, traced as the twin.
        {"qvAmpora_MeasureMultiple",
         61,
         "Gx_MeasureMultiple",
         [](ViSession vi, Caller& c) {
             return Gx_qvAmpora_MeasureMultiple(vi, "0", &c.gxVoltsHandle, &c.gxAmpsHandle);
         },
         {{"channelName", 1, 1, 45}, {"voltageMeasurements", 8, 8, 20}, {"currentMeasurements", 8, 8, 20}},
         {{"voltageMeasurements", 8, 24, 20}, {"currentMeasurements", 8, 24, 20}},
         [](const Records& in, const Records& out, Caller& c) {
             EXPECT_EQ(bytesAs<ViReal64>(in[1]), 10.0);
             EXPECT_EQ(bytesAs<ViReal64>(in[2]), 20.0);
             EXPECT_EQ(std::memcmp(out[1].bytes, c.gxAmps + 8, 24), 0);
         }},
        {"qvAmpora_MeasureMultiple",
         61,
         "Gx_MeasureMultiple",
         [](ViSession vi, Caller& c) {
             c.gxVoltsBlock = nullptr;  // a handle without a block
             return Gx_qvAmpora_MeasureMultiple(vi, "0", &c.gxVoltsHandle, &c.gxAmpsHandle);
         },
         {{"channelName", 1, 1, 45}, {"currentMeasurements", 8, 8, 20}},
         {{"currentMeasurements", 8, 24, 20}},
         nullptr},
        {"qvAmpora_MeasureMultiple",
         61,
         "Gx_MeasureMultiple",
         [](ViSession vi, Caller& c) {
             c.gxVoltsHandle = nullptr;  // no handle yet: the plug-in would make one
             return Gx_qvAmpora_MeasureMultiple(vi, "0", &c.gxVoltsHandle, nullptr);
         },
         {{"channelName", 1, 1, 45}},
         {},
         nullptr},
    };
}

// The records of `row` made on `vi` (a session opened on "Dev1", or 0).
ExpectedCall expectedOf(const Row& row, ViSession vi, const Records& actualReturns) {
    ExpectedCall call{row.traced, row.number, {{"dummyerror", 8, 8, 14}}, {}, 0};
    call.params.push_back({"dummysessn", 1, vi != 0 ? 4 : 0, 45});
    if (vi != 0) {
        call.params.push_back({"dummyintch", 8, 8, 14});
    }
    call.params.push_back({"vi", 4, 4, 35});
    call.params.insert(call.params.end(), row.inputs.begin(), row.inputs.end());
    // The description of the session-less error information, whatever the engine holds.
    const int64_t errorText = actualReturns.empty() ? 0 : actualReturns[0].byteCount;
    call.returns.push_back({"dummyerror", 1, errorText, 45});
    if (vi != 0) {
        call.returns.push_back({"dummyintch", 1, 0, 45});
    }
    call.returns.insert(call.returns.end(), row.outputs.begin(), row.outputs.end());
    return call;
}

TEST(GeneratedExportLogging, ARepresentativeRowOfEveryGroupRecordsItsForms) {
    runIsolated([] {
        CallscopeJournal journal(loggerPath());
        const SimulatedPlugin pal("pal");
        ASSERT_TRUE(journal.loaded());
        ViSession session = 0;
        ASSERT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK411, &session), 0);
        for (const Row& row : rows()) {
            for (const ViSession vi : {session, ViSession{0}}) {
                SCOPED_TRACE(std::string(row.traced) + (vi != 0 ? " on a session" : " on handle 0"));
                Caller caller;
                journal.clear();
                pal.script(row.entry, kPluginError);
                EXPECT_EQ(row.call(vi, caller), vi != 0 ? kPluginError : kInvalidSession);
                pal.fn<void (*)()>("simplugin_ClearScripts")();
                const auto calls = callsOf(journal);
                ASSERT_EQ(calls.size(), 1u);
                const Records returns = recordsOfKind(calls[0], 'R');
                const ExpectedCall expected = expectedOf(row, vi, returns);
                qvtest::expectCall(calls[0], expected);
                const Records params = recordsOfKind(calls[0], 'P');
                if (row.bytes && params.size() == expected.params.size() &&
                    returns.size() == expected.returns.size()) {
                    const size_t firstInput = vi != 0 ? 4 : 3;
                    const size_t firstOutput = vi != 0 ? 2 : 1;
                    row.bytes(Records(params.begin() + firstInput, params.end()),
                              Records(returns.begin() + firstOutput, returns.end()), caller);
                }
            }
        }
        EXPECT_EQ(journal.openCookies(), 0);
        EXPECT_EQ(qvAmpora_close(session), 0);
    });
}

// A failed call's record describes its own status, not an older error that handle 0 still
// keeps unread, and making the record takes nothing from the caller.
TEST(GeneratedExportLogging, AFailedCallRecordsTheDescriptionOfItsOwnStatus) {
    runIsolated([] {
        CallscopeJournal journal(loggerPath());
        const SimulatedPlugin pal("pal");
        ASSERT_TRUE(journal.loaded());
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK411, &vi), 0);
        // Two failures left unread on handle 0: the first, which the engine keeps, with a
        // description of its own.
        ViSession refused = 0;
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev2", "", VI_FALSE, "Simulate=1,DriverSetup=Model:K999",
                                                  &refused),
                  kBadOptionValue);
        ASSERT_EQ(qvAmpora_Commit(0), kInvalidSession);
        for (const ViSession target : {vi, ViSession{0}}) {
            SCOPED_TRACE(target != 0 ? "on a session" : "on handle 0");
            const ViStatus expected = target != 0 ? kPluginError : kInvalidSession;
            journal.clear();
            pal.script("ConfigureOVP", kPluginError);
            ASSERT_EQ(qvAmpora_ConfigureOVP(target, "0", VI_TRUE, 5.0), expected);
            pal.fn<void (*)()>("simplugin_ClearScripts")();
            const auto calls = callsOf(journal);
            ASSERT_EQ(calls.size(), 1u);
            const std::string recorded = recordText(recordsOfKind(calls[0], 'R').at(0));
            // The driver's own description of the code, as the log gives it.
            ViChar own[256] = {};
            ASSERT_EQ(qvAmpora_error_message(0, expected, own), 0);
            EXPECT_EQ(recorded, own);
            EXPECT_EQ(recorded.find("Possible Values"), std::string::npos) << recorded;
        }
        // Both errors are still there for the caller to read.
        ViStatus code = 0;
        ViChar text[1024] = {};
        EXPECT_EQ(qvAmpora_GetError(vi, &code, sizeof text, text), 0);
        EXPECT_EQ(code, kPluginError);
        EXPECT_EQ(qvAmpora_GetError(0, &code, sizeof text, text), 0);
        EXPECT_EQ(code, kBadOptionValue);
        EXPECT_NE(std::string(text).find("Possible Values"), std::string::npos) << text;
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The hidden, remote-debug and private families, and the untraced graphical-host entries,
// never reach the logger.
TEST(GeneratedExportLogging, UntracedFamiliesMakeNoRecord) {
    runIsolated([] {
        CallscopeJournal journal(loggerPath());
        const SimulatedPlugin pal("pal");
        ASSERT_TRUE(journal.loaded());
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, kK411, &vi), 0);
        journal.clear();
        ViInt32 word = 0;
        qvAmpora_GetSequenceStep(vi, &word, &word, &word);
        qvAmpora_SaveAttributes(vi);
        qvAmpora_ReadRegister(vi, 1, 2, &word);
        qvAmpora_DiscoverCurrentRanges(vi, &word, &word);
        qvAmpora_SaveAttributes(0);
        EXPECT_TRUE(journal.records().empty());
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
