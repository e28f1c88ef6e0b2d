// The call-logging link: the switch, the binding of an optional logger, the record
// conventions of a traced call and the reading of interchange-check strings. The switch
// binds once per process, so every scenario runs in a child process of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/kestreltools/callrecord.h"
#include "driver/kestreltools/kestrellinker.h"
#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "koivi/entryguard.h"
#include "koivi/erroraccessor.h"
#include "koivi/iviwrapper.h"
#include "tests/support/callscope_journal.h"
#include "tests/support/isolated.h"

namespace {

using qvtest::CallscopeJournal;
using qvtest::ExpectedRecord;
using qvtest::recordsOfKind;
using qvtest::recordText;
using qvtest::runIsolated;
namespace ks = kestreltools;

std::string loggerPath(const std::string& variant = "full") {
    return std::string(QV_CALLSCOPE_DIR) + "/" + variant + "/libCallscopeLog.so";
}

// A traced call on handle 0 with one parameter of each recorded form.
ViStatus tracedCall(ViStatus result, const char* password = "secret") {
    // The number 113 and the name go to the logger with the request for a cookie and come back in
    // the journal's first record.
    ks::CallRecord record(113, "qvAmpora_Example");
    record.paramErrorPlaceholder();
    record.paramSessionName(0);
    record.paramSession("vi", 0);
    record.paramInt32("bufferSize", 7);
    record.paramText("channel", "0,1");
    record.paramText("nullText", nullptr);
    record.paramSecret("password", password);
    record.endParams();
    // False when logging was switched off since the parameters. The output and the result then go
    // unrecorded, and the cookie is still closed when the record leaves its scope.
    if (record.beginReturns(result)) {
        const ViInt32 out = 42;
        record.returnInt32("*out", &out);
        record.finish(result);
    }
    return result;
}

TEST(CallLoggingLink, WithoutLoggerNothingIsRecordedAndTheLoggerIsLookedForOnlyOnce) {
    runIsolated([] {
        // This first question makes the search for the logger and settles its outcome for the
        // process, so it must come before the journal below loads one.
        EXPECT_FALSE(ks::processKestrelLinker().isTracing());
        EXPECT_EQ(ks::callscopeGetCookie(22, 1, 1, "qvAmpora_x"), nullptr);
        // Even with no logger bound, the location is a readable word holding 0, so a caller can
        // test the mode without a null check.
        ASSERT_NE(ks::callscopeModeLocation(), nullptr);
        EXPECT_EQ(*ks::callscopeModeLocation(), 0);
        EXPECT_FALSE(ks::callscopeLoad());
        // The logger appearing later changes nothing: it is not looked for again.
        CallscopeJournal journal(loggerPath());
        ASSERT_TRUE(journal.loaded());
        EXPECT_FALSE(ks::processKestrelLinker().isTracing());
        tracedCall(-1);
        EXPECT_TRUE(journal.records().empty());
        EXPECT_EQ(journal.modeLocationCalls(), 0);
    });
}

TEST(CallLoggingLink, TheModeWordIsBoundOnceAndReadOnEveryCall) {
    runIsolated([] {
        CallscopeJournal journal(loggerPath());
        ASSERT_TRUE(journal.loaded());
        EXPECT_EQ(journal.loadCount(), 1);
        journal.setMode(0);
        EXPECT_FALSE(ks::processKestrelLinker().isTracing());
        tracedCall(0);
        EXPECT_TRUE(journal.records().empty()) << "no cookie is asked for while logging is off";
        // The word changes in place after the logger was bound. A mode copied at binding time
        // would still read 0 here.
        journal.setMode(1);
        EXPECT_TRUE(ks::processKestrelLinker().isTracing());
        tracedCall(0);
        EXPECT_FALSE(journal.records().empty());
        EXPECT_EQ(journal.modeLocationCalls(), 1);
        EXPECT_EQ(journal.loadCount(), 1);
    });
}

// The product calls the logger through the functions it looked up, so the opening it keeps must
// hold the library loaded once whoever loaded it first lets it go.
TEST(CallLoggingLink, TheBoundLoggerStaysLoadedWhenItsOtherOpeningIsClosed) {
    runIsolated([] {
        void* other = dlopen(loggerPath().c_str(), RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(ks::callscopeLoad());
        // This drops the first opening. If the driver kept none of its own, the library could be
        // unloaded and the functions it looked up would no longer be there to call.
        ASSERT_EQ(dlclose(other), 0);
        // RTLD_NOLOAD does not load a missing library, so a handle shows that this one was still
        // there.
        EXPECT_NE(dlopen(loggerPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
        void* cookie = ks::callscopeGetCookie(22, 1, 1, "qvAmpora_x");
        EXPECT_NE(cookie, nullptr);
        ks::callscopeFreeCookie(cookie);
    });
}

TEST(CallLoggingLink, ATracedCallFollowsTheRecordConventions) {
    runIsolated([] {
        CallscopeJournal journal(loggerPath());
        ASSERT_TRUE(journal.loaded());
        tracedCall(0, "hunter2");
        const auto all = journal.records();
        ASSERT_FALSE(all.empty());
        // Kinds met below: C a cookie handed out, P a parameter, E the end of the parameters, R an
        // output, F the call's own result, N the end of the returns, X a cookie freed.
        EXPECT_EQ(all.front().kind, 'C');
        EXPECT_EQ(all.front().apiType, 22);
        EXPECT_EQ(all.front().number, 113);
        EXPECT_STREQ(all.front().label, "qvAmpora_Example");

        const auto params = recordsOfKind(all, 'P');
        // Each row gives label, element size, total size and type code. Text has elements of 1
        // byte and is counted without its terminator, so "0,1" is 1 and 3, while an Int32 is 4 and
        // 4. A null text is recorded in the same form as the error placeholder, 8, 8 and 14, and
        // handle 0 has an empty session name.
        qvtest::expectRecords(params,
                              {{"dummyerror", 8, 8, 14},
                               {"dummysessn", 1, 0, 45},
                               {"vi", 4, 4, 35},
                               {"bufferSize", 4, 4, 3},
                               {"channel", 1, 3, 45},
                               {"nullText", 8, 8, 14},
                               {"password", 1, 4, 45}},
                              "parameters");
        EXPECT_EQ(recordText(params[4]), "0,1");
        // The password passed in has seven characters and the record four, so its length is not
        // given away either.
        EXPECT_EQ(recordText(params[6]), "****") << "a password is never recorded in clear";
        // Searches the whole byte field of each record, not just the recorded length, so a remnant
        // of the password behind the text is found too.
        for (const auto& r : all) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes), sizeof r.bytes).find("hunter2"),
                      std::string::npos);
        }
        const auto ends = recordsOfKind(all, 'E');
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].elementSize, 7);

        qvtest::expectRecords(recordsOfKind(all, 'R'), {{"dummyerror", 1, 0, 45}, {"*out", 4, 4, 3}}, "returns");
        const auto result = recordsOfKind(all, 'F');
        ASSERT_EQ(result.size(), 1u);
        // The two outputs take positions 0 and 1 and the call's result position 2; the closing
        // record below counts all 3.
        EXPECT_EQ(result[0].index, 2);
        EXPECT_EQ(result[0].typeCode, 23);
        EXPECT_EQ(result[0].success, 1);
        EXPECT_EQ(result[0].labelIsNull, 1);
        const auto endReturns = recordsOfKind(all, 'N');
        ASSERT_EQ(endReturns.size(), 1u);
        EXPECT_EQ(endReturns[0].elementSize, 3);
        EXPECT_EQ(recordsOfKind(all, 'X').size(), 1u);
        EXPECT_EQ(journal.openCookies(), 0);
    });
}

// The record describes the call's own status: an older error kept without a session is
// neither shown nor taken from the caller.
TEST(CallLoggingLink, AnErrorIsDescribedFromItsOwnStatusAndTheStoredInformationStays) {
    runIsolated([] {
        CallscopeJournal journal(loggerPath());
        ASSERT_TRUE(journal.loaded());
        Ivi_ClearErrorInfo(0);
        ASSERT_EQ(Ivi_SetErrorInfo(0, VI_FALSE, static_cast<ViStatus>(0xBFFA1190), 0, "what went wrong"), 0);
        // The second status equals the code of the stored error. That is the harder case, since a
        // description looked up by matching codes would show the stored text.
        for (const ViStatus own : {static_cast<ViStatus>(0xBFFA0011), static_cast<ViStatus>(0xBFFA1190)}) {
            journal.clear();
            tracedCall(own);
            const auto returns = recordsOfKind(journal.records(), 'R');
            ASSERT_FALSE(returns.empty());
            ViChar description[koivi::kErrorMessageBufferSize] = {};
            koivi::processErrorAccessor().errorMessage(0, own, description, koivi::kEntryTranslationFlags);
            EXPECT_NE(description[0], '\0');
            EXPECT_EQ(recordText(returns[0]), description);
            EXPECT_EQ(recordText(returns[0]).find("what went wrong"), std::string::npos)
                << recordText(returns[0]);
            EXPECT_EQ(recordsOfKind(journal.records(), 'F').at(0).success, 0);
        }
        // The caller still finds its error afterwards.
        ViStatus primary = 0;
        ViStatus secondary = 0;
        ViChar elaboration[256] = {};
        ASSERT_EQ(Ivi_GetErrorInfo(0, &primary, &secondary, elaboration), 0);
        EXPECT_EQ(primary, static_cast<ViStatus>(0xBFFA1190));
        EXPECT_STREQ(elaboration, "what went wrong");
    });
}

TEST(CallLoggingLink, ACookieIsAlwaysEndedAndFreed) {
    runIsolated([] {
        CallscopeJournal journal(loggerPath());
        ASSERT_TRUE(journal.loaded());
        {
            // Logging switched off between the parameters and the returns.
            ks::CallRecord record(96, "qvAmpora_close");
            record.paramErrorPlaceholder();
            record.endParams();
            // The cookie was handed out while logging was on, so the logger is still owed its end
            // and its release although the mode is now 0.
            journal.setMode(0);
            EXPECT_FALSE(record.beginReturns(0));
        }
        journal.setMode(1);
        {
            // A body that leaves before its returns (an exception, an early return).
            ks::CallRecord record(96, "qvAmpora_close");
            record.paramErrorPlaceholder();
            record.endParams();
        }
        const auto all = journal.records();
        EXPECT_TRUE(recordsOfKind(all, 'R').empty());
        EXPECT_TRUE(recordsOfKind(all, 'F').empty());
        const auto endReturns = recordsOfKind(all, 'N');
        ASSERT_EQ(endReturns.size(), 2u);
        EXPECT_EQ(endReturns[0].elementSize, 0);
        EXPECT_EQ(recordsOfKind(all, 'X').size(), 2u);
        EXPECT_EQ(journal.openCookies(), 0);
    });
}

TEST(CallLoggingLink, AWithheldCookieMeansNoRecordAtAll) {
    runIsolated([] {
        CallscopeJournal journal(loggerPath());
        ASSERT_TRUE(journal.loaded());
        // Logging stays on here; the logger merely hands out no cookie, and the call must still
        // return its status unchanged.
        journal.withholdCookies(true);
        EXPECT_EQ(tracedCall(-5), -5);
        EXPECT_TRUE(journal.records().empty());
    });
}

TEST(CallLoggingLink, TextOutputsAreReadOnlyWithinTheirBound) {
    runIsolated([] {
        CallscopeJournal journal(loggerPath());
        ASSERT_TRUE(journal.loaded());
        // Exactly as long as the caller said, without a terminator: reading one byte more
        // would be a fault the address sanitizer reports.
        std::vector<char> unterminated(5, 'x');
        {
            ks::CallRecord record(147, "qvAmpora_error_message");
            record.endParams();
            // beginReturns writes the "dummyerror" record itself, which is why that row leads the
            // expected returns though no line here asks for it.
            ASSERT_TRUE(record.beginReturns(0));
            record.returnText("cut", unterminated.data(), 5);
            record.returnText("zero", unterminated.data(), 0);
            record.returnText("negative", unterminated.data(), -3);
            // A null output is recorded as empty text, 1, 0 and 45, whereas a null text parameter
            // takes the form 8, 8 and 14.
            record.returnText("null", nullptr, 10);
            record.returnInterchangeText();
            record.finish(0);
        }
        const auto returns = recordsOfKind(journal.records(), 'R');
        qvtest::expectRecords(returns,
                              {{"dummyerror", 1, 0, 45},
                               {"cut", 1, 5, 45},
                               {"zero", 1, 0, 45},
                               {"negative", 1, 0, 45},
                               {"null", 1, 0, 45},
                               {"dummyintch", 1, 0, 45}},
                              "returns");
    });
}

// A logger lacking one function: that one operation does nothing, everything else works
// and nothing crashes.
struct MissingFunction {
    // Used twice: it picks the logger's folder, "no_" followed by this name, and it names the test
    // case.
    const char* name;
    bool anyRecord;        // whether any record reaches the journal
    char missingKind;      // the journal kind that stays absent (0: none expected absent)
    int32_t openCookies;   // cookies left behind
};

void PrintTo(const MissingFunction& m, std::ostream* os) {
    *os << "logger without " << m.name;
}

class CallLoggingIncompleteLogger : public ::testing::TestWithParam<MissingFunction> {};

TEST_P(CallLoggingIncompleteLogger, OnlyTheMissingOperationIsSkipped) {
    const MissingFunction m = GetParam();
    runIsolated([m] {
        CallscopeJournal journal(loggerPath(std::string("no_") + m.name));
        ASSERT_TRUE(journal.loaded());
        EXPECT_EQ(tracedCall(3), 3);
        const auto all = journal.records();
        EXPECT_EQ(!all.empty(), m.anyRecord);
        if (m.missingKind != 0) {
            EXPECT_TRUE(recordsOfKind(all, m.missingKind).empty());
        }
        if (m.anyRecord) {
            EXPECT_EQ(journal.openCookies(), m.openCookies);
        }
    });
}

// Without CallscopeGetCookie or CallscopeModeLocation no record is expected at all. Without
// CallscopeFreeCookie the one traced call leaves its cookie open, hence the 1. The other rows lose
// a single kind of record and still free the cookie.
INSTANTIATE_TEST_SUITE_P(
    EachFunction, CallLoggingIncompleteLogger,
    ::testing::Values(MissingFunction{"CallscopeGetCookie", false, 0, 0},
                      MissingFunction{"CallscopeModeLocation", false, 0, 0},
                      MissingFunction{"CallscopeFreeCookie", true, 'X', 1},
                      MissingFunction{"CallscopeEndParams", true, 'E', 0},
                      MissingFunction{"CallscopeSetParamElementSize_generic", true, 'P', 0},
                      MissingFunction{"CallscopeEndReturns", true, 'N', 0},
                      MissingFunction{"CallscopeSetReturnElementSize_generic", true, 'R', 0},
                      MissingFunction{"CallscopeSetFuncReturnElementSize_generic", true, 'F', 0}),
    [](const ::testing::TestParamInfo<MissingFunction>& info) { return std::string(info.param.name); });

TEST(InterchangeCheckText, PendingStringsAreJoinedAndTaken) {
    ViSession vi = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &vi), 0);
    ASSERT_EQ(Ivi_LogInterchangeWarning(vi, "A"), 0);
    ASSERT_EQ(Ivi_LogInterchangeWarning(vi, "B"), 0);
    std::string first;
    // A blank line joins the strings, which gives 1 + 4 + 1 = 6 characters. Reading also removes
    // them from the session, so the second read finds nothing.
    EXPECT_STREQ(ks::getInterchangeCheckText(vi, first), "A\r\n\r\nB");
    EXPECT_EQ(first.size(), 6u);
    std::string second;
    EXPECT_STREQ(ks::getInterchangeCheckText(vi, second), "");
    Ivi_Dispose(vi);
}

TEST(InterchangeCheckText, AnEngineFailureIsRaised) {
    std::string text;
    // No session was created under this handle. The engine's error must arrive as an exception,
    // since an empty text would read as no warnings pending.
    EXPECT_ANY_THROW(ks::getInterchangeCheckText(987654, text));
}

}  // namespace
