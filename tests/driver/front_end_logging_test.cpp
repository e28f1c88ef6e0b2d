// The call-log records of the opening, error and closing functions of the public library, on
// the stand-in call logger and the simulated instrument plug-in. The logger is bound once per
// process, so every scenario runs in a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "tests/support/callscope_journal.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::CallscopeJournal;
using qvtest::callsOf;
using qvtest::expectCall;
using qvtest::ExpectedCall;
using qvtest::ExpectedRecord;
using qvtest::recordsOfKind;
using qvtest::recordText;
using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

// Option string for the openings that must succeed: it asks for simulation and names the model. It
// is passed either directly as the options argument or as the options of a logical name, for
// functions that take no options themselves.
constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";

// QV_CALLSCOPE_DIR supplies the directory; the full subdirectory and the library name are fixed
// here, so every scenario loads the same logger.
std::string loggerPath() {
    return std::string(QV_CALLSCOPE_DIR) + "/full/libCallscopeLog.so";
}

// Opens an external calibration session by logical name and checks the single call it logs: the
// arguments, the masked password, the opened name and the handle.
TEST(FrontEndLogging, OpeningsRecordTheirArgumentsAndNeverThePassword) {
    runIsolated([] {
        // The journal is created ahead of any library call, because a logger binding made without
        // it could not be redone in this process. The same order is kept in the other scenarios.
        CallscopeJournal journal(loggerPath());
        const SimulatedPlugin pal("pal");
        ASSERT_TRUE(journal.loaded());
        // InitExtCal has no options parameter, so simulation and the model have to come in through
        // the logical name.
        ivistandin_AddLogicalName("SimCal", "Dev5", "Simulate=1,DriverSetup=Model:K401");
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitExtCal("SimCal", "hunter2", &vi), 0);
        const auto calls = callsOf(journal);
        ASSERT_EQ(calls.size(), 1u);
        // The braces hold the function name, its number, the parameter records, the return records
        // and the success flag. In a record the third figure is the byte count: "SimCal" gives 6,
        // and the password gives 4 although "hunter2" has seven characters, because the mask has a
        // fixed text of its own. The session record returns the logical name (6 bytes), not the
        // resource "Dev5" (4 bytes).
        expectCall(calls[0], {"qvAmpora_InitExtCal",
                              116,
                              {{"dummyerror", 8, 8, 14},
                               {"dummysessn", 8, 8, 14},
                               {"resourceName", 1, 6, 45},
                               {"password", 1, 4, 45},
                               {"newVi", 8, 8, 36}},
                              {{"dummyerror", 1, 0, 45}, {"dummysessn", 1, 6, 45}, {"*newVi", 4, 4, 35}},
                              1});
        const auto params = recordsOfKind(calls[0], 'P');
        EXPECT_EQ(recordText(params[3]), "****");
        const auto returns = recordsOfKind(calls[0], 'R');
        EXPECT_EQ(recordText(returns[1]), "SimCal");
        ViSession logged = 0;
        // The record holds raw bytes, so the handle is copied out rather than read through a cast
        // pointer, which could break alignment and aliasing rules.
        std::memcpy(&logged, returns[2].bytes, sizeof logged);
        EXPECT_EQ(logged, vi);
        // Searches the whole byte storage of each record, not just the part covered by its byte
        // count, so password text left behind the mask would also be found. Giving the string an
        // explicit length keeps the search going past zero bytes.
        for (const auto& r : calls[0]) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes), sizeof r.bytes).find("hunter2"),
                      std::string::npos);
        }
        EXPECT_EQ(qvAmpora_CloseExtCal(vi, 0), 0);
    });
}

// Runs a table of openings that all fail and compares each one's records with its own row. The
// name and the handle still appear among the return records, even for the two functions whose
// parameter records list neither.
TEST(FrontEndLogging, EveryOpeningRecordsItsOwnParametersAndTheNewHandle) {
    struct Case {
        const char* name;
        int32_t number;
        std::function<ViStatus(ViSession*)> open;
        // Only the parameter records differ freely between cases; the return records are built in
        // the loop from the function number and the measured error text.
        std::vector<ExpectedRecord> params;
    };
    const std::vector<Case> cases = {
        {"qvAmpora_init",
         3,
         [](ViSession* vi) { return qvAmpora_init("Dev7", VI_TRUE, VI_FALSE, vi); },
         {{"dummyerror", 8, 8, 14},
          {"dummysessn", 8, 8, 14},
          {"idQuery", 2, 2, 21},
          {"resetDevice", 2, 2, 21}}},
        {"qvAmpora_InitWithOptions",
         138,
         [](ViSession* vi) { return qvAmpora_InitWithOptions("Dev7", VI_TRUE, VI_FALSE, "Simulate=0", vi); },
         {{"dummyerror", 8, 8, 14},
          {"dummysessn", 8, 8, 14},
          {"idQuery", 2, 2, 21},
          {"resetDevice", 2, 2, 21},
          {"optionString", 1, 10, 45}}},
        {"qvAmpora_InitializeWithIndependentChannels",
         22,
         [](ViSession* vi) {
             // The null options pointer is expected as an 8, 8, 14 record, the same form as the
             // placeholders, whereas an options string is recorded as text with its length, as in
             // the case above.
             return qvAmpora_InitializeWithIndependentChannels("Dev7/0", VI_TRUE, nullptr, vi);
         },
         {{"dummyerror", 8, 8, 14},
          {"dummysessn", 8, 8, 14},
          {"resourceName", 1, 6, 45},
          {"reset", 2, 2, 21},
          {"optionString", 8, 8, 14},
          {"newVi", 8, 8, 36}}},
    };
    // Each case gets a child process of its own, so it starts with an unbound logger and an empty
    // journal. The trace names the case when an assertion fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            CallscopeJournal journal(loggerPath());
            ASSERT_TRUE(journal.loaded());
            ViSession vi = 0;
            // None of them can open here (no such device, no plug-in): the records are the point.
            const ViStatus result = c.open(&vi);
            ASSERT_LT(result, 0);
            const auto calls = callsOf(journal);
            ASSERT_EQ(calls.size(), 1u);
            // The wording of the error is not fixed by this test, so its length is taken from the
            // record itself. Using at() makes a missing return record throw instead of reading out
            // of range.
            const int64_t described = recordsOfKind(calls[0], 'R').at(0).byteCount;
            // The session record carries the name passed to the opening: "Dev7" has 4 bytes, and
            // function 22 is opened with "Dev7/0", hence 4 + 2 = 6. A new case with a name of
            // another length needs this expression changed. The final 0 marks the call as failed.
            expectCall(calls[0], {c.name,
                                  c.number,
                                  c.params,
                                  {{"dummyerror", 1, described, 45},
                                   {"dummysessn", 1, 4 + (c.number == 22 ? 2 : 0), 45},
                                   {"*newVi", 4, 4, 35}},
                                  0});
        });
    }
}

// Passes no place for the handle, which leaves the error text as the sole return record, then
// shows that the error can still be fetched afterwards.
TEST(FrontEndLogging, AFailedOpeningRecordsTheSessionlessDescriptionWithoutTakingIt) {
    runIsolated([] {
        CallscopeJournal journal(loggerPath());
        ASSERT_TRUE(journal.loaded());
        // Channels is null here, so it is recorded in pointer form, unlike the option string,
        // whose 33 characters appear as a byte count of 33.
        const ViStatus failed = qvAmpora_InitializeWithChannels("Dev1", nullptr, VI_TRUE,
                                                                "Simulate=1,DriverSetup=Model:K999", nullptr);
        ASSERT_LT(failed, 0);
        const auto calls = callsOf(journal);
        ASSERT_EQ(calls.size(), 1u);
        const auto returns = recordsOfKind(calls[0], 'R');
        ASSERT_EQ(returns.size(), 1u);
        const int64_t described = returns[0].byteCount;
        // Needed because the comparison below uses this same length as its expected value and
        // would therefore accept an empty description.
        EXPECT_GT(described, 0);
        expectCall(calls[0], {"qvAmpora_InitializeWithChannels",
                              154,
                              {{"dummyerror", 8, 8, 14},
                               {"dummysessn", 8, 8, 14},
                               {"resourceName", 1, 4, 45},
                               {"channels", 8, 8, 14},
                               {"reset", 2, 2, 21},
                               {"optionString", 1, 33, 45},
                               {"newVi", 8, 8, 36}},
                              {{"dummyerror", 1, described, 45}},
                              0});
        // Logging read the record without consuming it.
        ViStatus code = 0;
        // Handle 0 addresses the error kept without a session. A zero size with a null buffer only
        // asks for the size needed, so a positive result together with the original code shows
        // that the description is still held.
        EXPECT_GT(qvAmpora_GetError(0, &code, 0, nullptr), 0);
        EXPECT_EQ(code, failed);
    });
}

// Opens with a 300-character name and compares the two places where it is logged, which follow
// different length rules.
TEST(FrontEndLogging, TheOpenedNameIsRecordedCutTo255Characters) {
    runIsolated([] {
        CallscopeJournal journal(loggerPath());
        ASSERT_TRUE(journal.loaded());
        const std::string name(300, 'n');
        ViSession vi = 0;
        ASSERT_LT(qvAmpora_InitializeWithChannels(name.c_str(), "", VI_FALSE, "", &vi), 0);
        const auto calls = callsOf(journal);
        ASSERT_EQ(calls.size(), 1u);
        // The parameter keeps the whole name; the return record the cut copy.
        EXPECT_EQ(recordsOfKind(calls[0], 'P').at(2).byteCount, 300);
        const auto returns = recordsOfKind(calls[0], 'R');
        // A place for the handle was given, so a failed opening still yields three return records:
        // error text, session name and handle. The checks below rely on the name being at index 1.
        ASSERT_EQ(returns.size(), 3u);
        EXPECT_STREQ(returns[1].label, "dummysessn");
        EXPECT_EQ(returns[1].byteCount, 255);
        EXPECT_EQ(recordText(returns[1]), name.substr(0, 255));
    });
}

// Makes five calls after one opening and compares each with its records, contrasting handle 0 with
// a live session and error functions with closing.
TEST(FrontEndLogging, ErrorFunctionsAndClosingFollowTheRecordConventions) {
    runIsolated([] {
        CallscopeJournal journal(loggerPath());
        const SimulatedPlugin pal("pal");
        ASSERT_TRUE(journal.loaded());
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
        // Drops the record of the opening, so that index 0 below is the first GetError.
        journal.clear();
        ViStatus code = 0;
        char text[64] = {};
        // The same function is called without and with a session, because the two forms log
        // different records. No error is pending in either, so the code is zero and the
        // description empty.
        EXPECT_EQ(qvAmpora_GetError(0, &code, sizeof text, text), 0);
        EXPECT_EQ(qvAmpora_GetError(vi, &code, sizeof text, text), 0);
        // Left uninitialised on purpose of the call: error_message has to fill and terminate it
        // before its length is measured below.
        char message[256];
        EXPECT_EQ(qvAmpora_error_message(0, static_cast<ViStatus>(0xBFFA1190u), message), 0);
        EXPECT_EQ(qvAmpora_ClearError(0), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
        const auto calls = callsOf(journal);
        ASSERT_EQ(calls.size(), 5u);
        // With handle 0 the session name is empty (0 bytes) and there is no dummyintch record on
        // either side. Outputs are logged twice: as pointers among the parameters, and by content
        // among the returns, where the starred label marks the value pointed to.
        expectCall(calls[0], {"qvAmpora_GetError",
                              113,
                              {{"dummyerror", 8, 8, 14},
                               {"dummysessn", 1, 0, 45},
                               {"vi", 4, 4, 35},
                               {"errorCode", 8, 8, 24},
                               {"bufferSize", 4, 4, 3},
                               {"description", 8, 8, 14}},
                              {{"dummyerror", 1, 0, 45}, {"*errorCode", 4, 4, 3}, {"description", 1, 0, 45}},
                              1});
        // With a live session the name has 4 bytes, and a dummyintch record joins both lists: as a
        // pointer-form placeholder after the session name, and as an empty text after the error
        // text.
        expectCall(calls[1], {"qvAmpora_GetError",
                              113,
                              {{"dummyerror", 8, 8, 14},
                               {"dummysessn", 1, 4, 45},
                               {"dummyintch", 8, 8, 14},
                               {"vi", 4, 4, 35},
                               {"errorCode", 8, 8, 24},
                               {"bufferSize", 4, 4, 3},
                               {"description", 8, 8, 14}},
                              {{"dummyerror", 1, 0, 45},
                               {"dummyintch", 1, 0, 45},
                               {"*errorCode", 4, 4, 3},
                               {"description", 1, 0, 45}},
                              1});
        EXPECT_EQ(recordText(recordsOfKind(calls[1], 'P')[1]), "Dev1");
        // The message text is not fixed here; the logged length only has to match what the caller
        // received.
        const int64_t messageLength = static_cast<int64_t>(std::strlen(message));
        // The error code is passed by value, so it is a 4-byte record with its own type code,
        // where GetError above logs an 8-byte pointer.
        expectCall(calls[2], {"qvAmpora_error_message",
                              147,
                              {{"dummyerror", 8, 8, 14},
                               {"dummysessn", 1, 0, 45},
                               {"vi", 4, 4, 35},
                               {"errorCode", 4, 4, 23},
                               {"errorMessage", 8, 8, 14}},
                              {{"dummyerror", 1, 0, 45}, {"errorMessage", 1, messageLength, 45}},
                              1});
        expectCall(calls[3], {"qvAmpora_ClearError",
                              217,
                              {{"dummyerror", 8, 8, 14}, {"dummysessn", 1, 0, 45}, {"vi", 4, 4, 35}},
                              {{"dummyerror", 1, 0, 45}},
                              1});
        // Closing records the session name, "Dev1", but no dummyintch record, although the handle
        // is live. The presence of a session alone therefore does not decide whether that record
        // appears.
        expectCall(calls[4], {"qvAmpora_close",
                              96,
                              {{"dummyerror", 8, 8, 14}, {"dummysessn", 1, 4, 45}, {"vi", 4, 4, 35}},
                              {{"dummyerror", 1, 0, 45}},
                              1});
    });
}

// Closes a handle that was never opened. The wrapper logs the close under the name without its Gx_
// prefix, then a separate GetError call that fetches the description for the caller's buffer.
TEST(FrontEndLogging, AGraphicalHostCloseThatFailsLogsItsOwnGetError) {
    runIsolated([] {
        CallscopeJournal journal(loggerPath());
        ASSERT_TRUE(journal.loaded());
        char text[256] = {};
        EXPECT_EQ(Gx_qvAmpora_close(4242, sizeof text, text), static_cast<ViStatus>(0xBFFA1190u));
        const auto calls = callsOf(journal);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_STREQ(calls[0].front().label, "qvAmpora_close");
        EXPECT_STREQ(calls[1].front().label, "qvAmpora_GetError");
        // The failure is marked on the finishing record of the close itself, not just implied by
        // the GetError that follows.
        EXPECT_EQ(recordsOfKind(calls[0], 'F').at(0).success, 0);
        EXPECT_EQ(journal.openCookies(), 0);
    });
}

// Runs the wrapper openings that fail. They share names and numbers with the plain functions but
// not all labels: the handle is newViPtr, the options are optionsString, and the resource name is
// among the parameters for init and InitWithOptions too.
TEST(FrontEndLogging, GraphicalHostOpeningsAreLoggedAsTheirTwinsAndAFailureLogsItsGetError) {
    struct Case {
        const char* name;
        int32_t number;
        std::function<ViStatus(ViSession*, ViInt32, ViChar*)> open;
        std::vector<ExpectedRecord> params;
    };
    const std::vector<Case> cases = {
        {"qvAmpora_init",
         3,
         [](ViSession* vi, ViInt32 size, ViChar* text) {
             // The reset argument is 2, neither VI_TRUE nor VI_FALSE; its expected record is the
             // same two-byte one as for an ordinary boolean.
             return Gx_qvAmpora_init("Dev7", VI_TRUE, 2, vi, size, text);
         },
         {{"dummyerror", 8, 8, 14},
          {"dummysessn", 8, 8, 14},
          {"resourceName", 1, 4, 45},
          {"idQuery", 2, 2, 21},
          {"reset", 2, 2, 21},
          {"newViPtr", 8, 8, 36}}},
        {"qvAmpora_InitWithOptions",
         138,
         [](ViSession* vi, ViInt32 size, ViChar* text) {
             return Gx_qvAmpora_InitWithOptions("Dev7", VI_FALSE, VI_TRUE, "Simulate=0", vi, size, text);
         },
         {{"dummyerror", 8, 8, 14},
          {"dummysessn", 8, 8, 14},
          {"resourceName", 1, 4, 45},
          {"idQuery", 2, 2, 21},
          {"reset", 2, 2, 21},
          {"optionsString", 1, 10, 45},
          {"newViPtr", 8, 8, 36}}},
        {"qvAmpora_InitExtCal",
         116,
         [](ViSession* vi, ViInt32 size, ViChar* text) {
             // The seven-character password must again shrink to a four-byte record, and the
             // search in the loop looks for its clear text.
             return Gx_qvAmpora_InitExtCal("Dev7", "hunter2", vi, size, text);
         },
         {{"dummyerror", 8, 8, 14},
          {"dummysessn", 8, 8, 14},
          {"resourceName", 1, 4, 45},
          {"password", 1, 4, 45},
          {"newViPtr", 8, 8, 36}}},
        {"qvAmpora_InitializeWithChannels",
         154,
         [](ViSession* vi, ViInt32 size, ViChar* text) {
             // One call mixes both string forms: channels "0" is logged as one byte of text, the
             // null options as a pointer-form record.
             return Gx_qvAmpora_InitializeWithChannels("Dev7", "0", VI_FALSE, nullptr, vi, size, text);
         },
         {{"dummyerror", 8, 8, 14},
          {"dummysessn", 8, 8, 14},
          {"resourceName", 1, 4, 45},
          {"channels", 1, 1, 45},
          {"reset", 2, 2, 21},
          {"optionsString", 8, 8, 14},
          {"newViPtr", 8, 8, 36}}},
        {"qvAmpora_InitializeWithIndependentChannels",
         22,
         [](ViSession* vi, ViInt32 size, ViChar* text) {
             return Gx_qvAmpora_InitializeWithIndependentChannels("Dev7/0", VI_TRUE, nullptr, vi, size, text);
         },
         {{"dummyerror", 8, 8, 14},
          {"dummysessn", 8, 8, 14},
          {"resourceName", 1, 6, 45},
          {"reset", 2, 2, 21},
          {"optionsString", 8, 8, 14},
          {"newViPtr", 8, 8, 36}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            CallscopeJournal journal(loggerPath());
            ASSERT_TRUE(journal.loaded());
            ViSession vi = 0;
            char text[256] = {};
            // None of them can open here (no such device, no plug-in): the records are the point.
            ASSERT_LT(c.open(&vi, sizeof text, text), 0);
            EXPECT_NE(text[0], '\0') << "the failure is described in the buffer";
            const auto calls = callsOf(journal);
            // Exactly two calls: the failed opening, then the GetError that fills the text buffer.
            ASSERT_EQ(calls.size(), 2u);
            const int64_t described = recordsOfKind(calls[0], 'R').at(0).byteCount;
            // Relies on the resource name being the third parameter record in every row of the
            // table. The return record must repeat its length, 4 for "Dev7" and 6 for "Dev7/0", so
            // a new row has to keep that position.
            const int64_t nameLength = c.params[2].byteCount;  // the resource name's record
            expectCall(calls[0], {c.name,
                                  c.number,
                                  c.params,
                                  {{"dummyerror", 1, described, 45},
                                   {"dummysessn", 1, nameLength, 45},
                                   {"*newViPtr", 4, 4, 35}},
                                  0});
            EXPECT_STREQ(calls[1].front().label, "qvAmpora_GetError");
            // Searches the full storage of the opening's records. Just the InitExtCal case passes
            // this text, but the check costs nothing for the others.
            for (const auto& r : calls[0]) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes), sizeof r.bytes).find("hunter2"),
                          std::string::npos);
            }
            EXPECT_EQ(journal.openCookies(), 0);
        });
    }
}

// The successful counterpart of the previous test: one call is logged, and its handle record
// matches the handle given to the caller.
TEST(FrontEndLogging, ASuccessfulGraphicalHostOpeningRecordsTheNewHandle) {
    runIsolated([] {
        CallscopeJournal journal(loggerPath());
        const SimulatedPlugin pal("pal");
        ASSERT_TRUE(journal.loaded());
        // init takes no options, so the logical name supplies them. It also separates the two
        // names: the record must show "SimDev", 6 bytes, and not "Dev4", 4 bytes.
        ivistandin_AddLogicalName("SimDev", "Dev4", kK411);
        ViSession vi = 0;
        char text[64] = {};
        ASSERT_EQ(Gx_qvAmpora_init("SimDev", VI_FALSE, VI_FALSE, &vi, sizeof text, text), 0);
        const auto calls = callsOf(journal);
        ASSERT_EQ(calls.size(), 1u) << "no GetError after a success";
        expectCall(calls[0], {"qvAmpora_init",
                              3,
                              {{"dummyerror", 8, 8, 14},
                               {"dummysessn", 8, 8, 14},
                               {"resourceName", 1, 6, 45},
                               {"idQuery", 2, 2, 21},
                               {"reset", 2, 2, 21},
                               {"newViPtr", 8, 8, 36}},
                              {{"dummyerror", 1, 0, 45}, {"dummysessn", 1, 6, 45}, {"*newViPtr", 4, 4, 35}},
                              1});
        ViSession logged = 0;
        std::memcpy(&logged, recordsOfKind(calls[0], 'R').at(2).bytes, sizeof logged);
        EXPECT_EQ(logged, vi);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Covers attaching and opening through the gRPC plug-in, then detaching, then the same opening
// without a place for the handle.
TEST(FrontEndLogging, GrpcSessionsRecordTheServerSessionAsTheOpenedName) {
    struct Case {
        const char* name;
        int32_t number;
        // Opens into *vi (null: no place for the handle).
        std::function<ViStatus(ViSession*)> open;
        std::vector<ExpectedRecord> params;
    };
    // The lambdas below capture this buffer by reference, so it has to outlive the table that
    // holds them.
    char text[64] = {};
    const std::vector<Case> cases = {
        {"qvAmpora_AttachGrpcSession",
         222,
         [&](ViSession* vi) {
             return Gx_qvAmpora_AttachGrpcSession("bench-7", "10.0.0.5", 31763, vi, sizeof text, text);
         },
         {{"dummyerror", 8, 8, 14},
          {"dummysessn", 8, 8, 14},
          {"serverSessionName", 1, 7, 45},
          {"serverAddress", 1, 8, 45},
          {"serverPort", 4, 4, 3},
          {"newViPtr", 8, 8, 36}}},
        {"qvAmpora_InitializeWithIndependentChannelsForGrpcSession",
         131,
         [&](ViSession* vi) {
             // The resource "Dev1/0" has 6 characters and the server session "bench-7" has 7. The
             // loop expects 7 in the returned session record, which shows which of the two is
             // taken as the opened name.
             return Gx_qvAmpora_InitializeWithIndependentChannelsForGrpcSession(
                 "Dev1/0", VI_TRUE, "Simulate=1", "bench-7", nullptr, 1, vi, sizeof text, text);
         },
         {{"dummyerror", 8, 8, 14},
          {"dummysessn", 8, 8, 14},
          {"resourceName", 1, 6, 45},
          {"reset", 2, 2, 21},
          {"optionsString", 1, 10, 45},
          {"serverSessionName", 1, 7, 45},
          {"serverAddress", 8, 8, 14},
          {"serverPort", 4, 4, 3},
          {"newViPtr", 8, 8, 36}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&] {
            CallscopeJournal journal(loggerPath());
            // Gives the library file and the function prefix explicitly, where the other scenarios
            // pass a short name alone.
            const SimulatedPlugin grpc("grpc", "libqvamporagrpc.so", "qvAmporaGRPC_");
            ASSERT_TRUE(journal.loaded());
            ViSession vi = 0;
            ASSERT_EQ(c.open(&vi), 0);
            // Not const, because the journal is read again after each later step; without a clear,
            // earlier calls stay in the list.
            auto calls = callsOf(journal);
            ASSERT_EQ(calls.size(), 1u);
            expectCall(calls[0],
                       {c.name,
                        c.number,
                        c.params,
                        {{"dummyerror", 1, 0, 45}, {"dummysessn", 1, 7, 45}, {"*newViPtr", 4, 4, 35}},
                        1});
            EXPECT_EQ(recordText(recordsOfKind(calls[0], 'R').at(1)), "bench-7");
            // Detaching is logged as the close it is.
            ASSERT_EQ(Gx_qvAmpora_DetachGrpcSession(vi, sizeof text, text), 0);
            calls = callsOf(journal);
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_STREQ(calls[1].front().label, "qvAmpora_close");
            EXPECT_EQ(calls[1].front().number, 96);
            // The detach call receives just the handle, so the name in its record has to come from
            // what the session kept at opening.
            EXPECT_EQ(recordText(recordsOfKind(calls[1], 'P').at(1)), "bench-7");

            // Without a place for the handle: the error placeholder and the result only.
            journal.clear();
            EXPECT_LT(c.open(nullptr), 0);
            calls = callsOf(journal);
            // A lower bound is enough, since a failed wrapper call may be followed by its
            // GetError; only the first call is examined.
            ASSERT_GE(calls.size(), 1u);
            const auto returns = recordsOfKind(calls[0], 'R');
            ASSERT_EQ(returns.size(), 1u);
            EXPECT_STREQ(returns[0].label, "dummyerror");
            EXPECT_EQ(journal.openCookies(), 0);
        });
    }
}

// The generated exports share one body: their records follow the catalogue row of each.
TEST(FrontEndLogging, GeneratedExportsRecordTheirRowsWithAndWithoutASession) {
    // Makes four calls on generated functions: a success, a failure without a session, a failure
    // on a null output, and an attribute setter.
    runIsolated([] {
        CallscopeJournal journal(loggerPath());
        const SimulatedPlugin pal("pal");
        ASSERT_TRUE(journal.loaded());
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
        journal.clear();

        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 2.0), 0);
        // A recognisable starting value: if the failed call wrote to the output, or the log took
        // its value from elsewhere, the 7.0 expected below would not appear.
        ViReal64 untouched = 7.0;
        ASSERT_EQ(qvAmpora_Measure(0, "0", 1, &untouched), static_cast<ViStatus>(0xBFFA1190u));
        ASSERT_EQ(qvAmpora_Measure(vi, "0", 1, nullptr), static_cast<ViStatus>(0xBFFA0058u));
        ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SENSE, QVAMPORA_VAL_LOCAL), 0);

        const auto calls = callsOf(journal);
        ASSERT_EQ(calls.size(), 4u);
        // With a session, both lists contain dummyintch, as for GetError. The level is a value of
        // 8 bytes, not a pointer, which its type code 19 tells apart from the pointer records with
        // 14.
        expectCall(calls[0], {"qvAmpora_ConfigureVoltageLevel",
                              52,
                              {{"dummyerror", 8, 8, 14},
                               {"dummysessn", 1, 4, 45},
                               {"dummyintch", 8, 8, 14},
                               {"vi", 4, 4, 35},
                               {"channelName", 1, 1, 45},
                               {"level", 8, 8, 19}},
                              {{"dummyerror", 1, 0, 45}, {"dummyintch", 1, 0, 45}},
                              1});
        EXPECT_EQ(recordText(recordsOfKind(calls[0], 'P')[1]), "Dev1");
        // Handle 0: no interchange records, and the output keeps what the caller held.
        const auto sessionless = recordsOfKind(calls[1], 'R');
        ASSERT_EQ(sessionless.size(), 2u);
        EXPECT_GT(sessionless[0].byteCount, 0) << "the description of the failure";
        // The output is absent from the parameter records and appears only as a starred return
        // record, which is written even though the call failed.
        expectCall(calls[1], {"qvAmpora_Measure",
                              109,
                              {{"dummyerror", 8, 8, 14},
                               {"dummysessn", 1, 0, 45},
                               {"vi", 4, 4, 35},
                               {"channelName", 1, 1, 45},
                               {"measurementType", 4, 4, 3}},
                              {{"dummyerror", 1, sessionless[0].byteCount, 45}, {"*measurement", 8, 8, 19}},
                              0});
        ViReal64 logged = 0.0;
        // Index 1 is the measurement, because without a session no dummyintch record stands
        // between it and the error text.
        std::memcpy(&logged, sessionless[1].bytes, sizeof logged);
        EXPECT_EQ(logged, 7.0);
        // A null output is not recorded.
        const auto nullOutput = recordsOfKind(calls[2], 'R');
        // The session is live here, so the two records are the error text and dummyintch; a
        // starred measurement would have been the third.
        ASSERT_EQ(nullOutput.size(), 2u);
        EXPECT_STREQ(nullOutput[1].label, "dummyintch");
        // Attribute functions name the attribute between the channel and its identifier.
        const auto attribute = recordsOfKind(calls[3], 'P');
        // Counting from zero, the channel is at 4, so the attribute's name is at 5 and its
        // identifier at 6. The name is logged as the text of the constant, which lets a reader of
        // the log do without the number.
        ASSERT_EQ(attribute.size(), 8u);
        EXPECT_STREQ(attribute[5].label, "dummyattr");
        EXPECT_EQ(recordText(attribute[5]), "QVAMPORA_ATTR_SENSE");
        EXPECT_STREQ(attribute[6].label, "attributeId");
        EXPECT_EQ(attribute[6].typeCode, 29);
        // Checked after successes and failures alike, so an early return that left a logged call
        // unfinished would show up here.
        EXPECT_EQ(journal.openCookies(), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
