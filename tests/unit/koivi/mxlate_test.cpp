/*
 * Checks how a failed translation is tried again with less and less detail, and how a whole
 * request runs in its own session. The retry tests pass a null session and a scripted formatter
 * that records each attempt in gScript and fails where told, so the order of flags can be compared
 * exactly. The later tests use the real path with the in-process translator "mx" and look at its
 * recorded events and counters. Both kinds share global state, which each test has to set afresh.
 */
#include "koivi/mxlate.h"

#include "koivi/mxlwrapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "local_translators.h"
#include "support/qvapal_codes.h"
#include "tests/support/report_text.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

qvxlator::LocalXlatorRegistration gRegistration("mx", "{}", &localxlator::create);

using qvtest::reportOf;

// A formatter that records each attempt and fails the attempts the script names; an
// attempt writes "attempt<n>" before it fails or succeeds.
struct Script {
    // Indexed by attempt; attempts past the end succeed.
    std::vector<bool> fails;
    // One entry for each attempt, so its size is also the number of the next attempt.
    std::vector<uint32_t> flags;
    std::vector<std::string> reports;
    std::vector<int32_t> codes;
};
// The formatter has no parameter for test data and finds its script here; a test that uses it must
// assign a new one first, or the attempt numbers would go on from the last test.
Script gScript;

void scriptedFormatter(qvxlator::Session*, const qverr::Status& status, uint32_t, uint32_t flags,
                       qvhtl::BasicString* text, qverr::Status& result) {
    // Taken before the push below, so that the first attempt is number 0.
    const size_t attempt = gScript.flags.size();
    gScript.flags.push_back(flags);
    gScript.reports.push_back(reportOf(status));
    gScript.codes.push_back(status.code);
    text->append(("attempt" + std::to_string(attempt)).c_str(), result);
    if (attempt < gScript.fails.size() && gScript.fails[attempt]) {
        result.setCode(-100 - static_cast<int32_t>(attempt),
                       qverr::ErrorSite{"fmt.cpp", static_cast<int32_t>(attempt), "test", "attempt"});
    }
}

struct RetryCase {
    const char* label;
    uint32_t flags;
    std::vector<bool> fails;
    std::vector<uint32_t> attempts;  // flags of each attempt, in order
    int32_t finalCode;               // 0: the last attempt succeeded
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.label;
}

class Retries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(Retries, FollowTheChainOfTheFlags) {
    const RetryCase& c = GetParam();
    gScript = Script{c.fails, {}, {}, {}};
    qverr::Status status;
    status.setCode(-77, qverr::ErrorSite{"a.cpp", 1, "test", "x"});
    qverr::Status result;
    // Starts with old content to show that a translation replaces it; "previous" may not appear in
    // any expected text.
    qvhtl::BasicString text("previous", result);
    qvmxl::translateWithRetries(nullptr, status, 0, c.flags, &scriptedFormatter, text, result);

    EXPECT_THAT(gScript.flags, ElementsAreArray(c.attempts));
    EXPECT_EQ(result.code, c.finalCode);
    // Only the last attempt's text may remain, so whatever earlier attempts wrote must have been
    // cleared before each retry.
    const std::string last = "attempt" + std::to_string(c.attempts.size() - 1);
    if (c.finalCode == 0) {
        EXPECT_EQ(std::string(text.c_str()), last);
    } else {
        // When even the last attempt fails, its text is kept and the JSON report of its error
        // follows after a blank line.
        EXPECT_EQ(std::string(text.c_str()), last + "\n\n" + reportOf(result));
        EXPECT_THAT(reportOf(result), HasSubstr("\"line\":" + std::to_string(c.attempts.size() - 1)));
    }
}

// The first retry drops the nested flag (8); flags with the static bit (1) go on with static text
// alone, then with the bare code. So 9 gives 9, 1, 1, 1, whereas 7 has no nested step and gives 7,
// 1, 1. 0x4000000A has no static bit and stops after 0x40000002, with the high bit kept. Flags 2
// have nothing to drop and are tried once.
INSTANTIATE_TEST_SUITE_P(
    Chains, Retries,
    ::testing::Values(
        RetryCase{"FirstAttemptWorks", 3, {false}, {3}, 0},
        RetryCase{"GuardFlagsDropNestedOnly", 0x4000000A, {true, true}, {0x4000000A, 0x40000002}, -101},
        RetryCase{"GuardFlagsSecondAttemptWorks", 0x4000000A, {true, false}, {0x4000000A, 0x40000002}, 0},
        RetryCase{"NestedAndStaticFullChain", 9, {true, true, true, true}, {9, 1, 1, 1}, -103},
        RetryCase{"NestedAndStaticSecondWorks", 9, {true, false}, {9, 1}, 0},
        RetryCase{"NestedAndStaticCodeAloneWorks", 9, {true, true, true, false}, {9, 1, 1, 1}, 0},
        RetryCase{"StaticFullChain", 7, {true, true, true}, {7, 1, 1}, -102},
        RetryCase{"StaticThirdWorks", 1, {true, true, false}, {1, 1, 1}, 0},
        RetryCase{"DynamicOnlyNoRetry", 2, {true}, {2}, -100},
        RetryCase{"NestedOnlyOneRetry", 8, {true, true}, {8, 0}, -101}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return info.param.label; });

TEST(Retries, LastAttemptDescribesTheCodeAloneWithoutATranslatorName) {
    gScript = Script{{true, true, true, false}, {}, {}, {}};
    qverr::Status status;
    status.setCode(-77, qverr::ErrorSite{"a.cpp", 1, "test", "x"});
    status.setReportText("{\"translator\":\"mx\",\"code\":-77}");
    qverr::Status result;
    qvhtl::BasicString text;
    qvmxl::translateWithRetries(nullptr, status, 0, 9, &scriptedFormatter, text, result);
    ASSERT_EQ(gScript.reports.size(), 4u);
    // The third attempt still gets the original report; only the fourth replaces it.
    EXPECT_THAT(gScript.reports[2], HasSubstr("\"translator\":\"mx\""));
    EXPECT_EQ(gScript.codes[3], -77);
    // The whole report is compared, so neither the translator name nor anything else of the
    // original may remain; the code itself stays -77.
    EXPECT_EQ(gScript.reports[3],
              std::string("{\"error_constant\":\"statusin.code\",\"file\":\"qvmxlate/includes/"
                          "qvmxl/mxlate\",\"line\":214,\"component\":\"") +
                  qverr::kComponent + "\"}");
}

TEST(Retries, SuccessOrAnEarlierFailureTouchNothing) {
    // The first round has a status without an error, the second a real error but a result that has
    // already failed. In both, the formatter must not be called.
    for (bool earlierFailure : {false, true}) {
        gScript = Script{};
        qverr::Status status;
        qverr::Status result;
        if (earlierFailure) {
            status.code = -1;
            result.setCode(-5, qverr::ErrorSite{"a.cpp", 1, "test", "x"});
        }
        const std::string before = reportOf(result);
        // The text is built with a status of its own, because the result may already hold the
        // failure under test.
        qverr::Status scratch;
        qvhtl::BasicString text("kept", scratch);
        qvmxl::translateWithRetries(nullptr, status, 0, 15, &scriptedFormatter, text, result);
        EXPECT_TRUE(gScript.flags.empty());
        EXPECT_STREQ(text.c_str(), "kept");
        EXPECT_EQ(reportOf(result), before);
    }
}

TEST(Retries, AFailureWithoutTextGivesTheReportAlone) {
    gScript = Script{{true}, {}, {}, {}};
    // Fails without writing any text. Flags 2 allow no retry, so this one failure is final, and
    // the report must stand alone without the blank line that otherwise precedes it.
    auto silentFailure = [](qvxlator::Session*, const qverr::Status&, uint32_t, uint32_t, qvhtl::BasicString*,
                            qverr::Status& result) {
        result.setCode(-3, qverr::ErrorSite{"f.cpp", 9, "test", "x"});
    };
    qverr::Status status;
    status.code = -1;
    qverr::Status result;
    qvhtl::BasicString text;
    qvmxl::translateWithRetries(nullptr, status, 0, 2, silentFailure, text, result);
    EXPECT_EQ(std::string(text.c_str()), reportOf(result));
    EXPECT_EQ(result.code, -3);
}

// Needs only the reset: translateStatus is given no session and works with its own.
class TranslateStatus : public ::testing::Test {
  protected:
    void SetUp() override { localxlator::reset(); }
};

TEST_F(TranslateStatus, DescribesThroughItsOwnSessionAndReleasesIt) {
    localxlator::config().staticTexts[-20] = "Twenty";
    localxlator::config().dynamicText =
        "{\"dynamic\":[{\"type\":\"usage\",\"key\":\"Channel\",\"value\":\"CH2\"}]}";
    qverr::Status status;
    status.code = -20;
    status.setReportText("{\"translator\":\"mx\"}");
    qverr::Status result;
    qvhtl::BasicString text;
    qvmxl::translateStatus(status, 2, 0x4000000B, text, result);
    EXPECT_STREQ(text.c_str(), "Twenty\n\nChannel: CH2");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(localxlator::config().lastLanguageWord, 2u);
    // The destroy event is already there when the call returns, so the translator does not outlive
    // the request.
    EXPECT_THAT(localxlator::config().events, ElementsAreArray({"create mx", "destroy mx"}));

    // A second request builds its translator again.
    qvhtl::BasicString again;
    qvmxl::translateStatus(status, 2, 1, again, result);
    // A translator kept from the first request would leave this at 1.
    EXPECT_EQ(localxlator::config().creates, 2);
}

TEST_F(TranslateStatus, FailedTranslationEndsWithTheDefaultTranslatorAttempt) {
    localxlator::config().staticFailure = -30;
    qverr::Status status;
    status.code = -20;
    status.setReportText("{\"translator\":\"mx\"}");
    qverr::Status result;
    qvhtl::BasicString text;
    qvmxl::translateStatus(status, 0, 9, text, result);
    // Three attempts reach the report's translator; the code alone goes to the default
    // translator, whose answer depends on this machine's explanation files.
    EXPECT_EQ(localxlator::config().staticCalls, 3);
    // One creation for three attempts: all retries share the session and its translator.
    EXPECT_EQ(localxlator::config().creates, 1);
    EXPECT_NE(result.code, -30);
    // The error kept is that of the last attempt, so no trace of the fake translator's failures
    // remains in the report.
    EXPECT_THAT(reportOf(result), Not(HasSubstr("fake.cpp")));
}

TEST_F(TranslateStatus, TheLibrarysMxlWrapperDescribesThroughItsOwnSession) {
    localxlator::config().staticTexts[-20] = "Twenty";
    qverr::Status status;
    status.code = -20;
    status.setReportText("{\"translator\":\"mx\"}");
    koivi::MxlWrapper mxl;
    // The calls go through the interface type, so the test covers what a caller sees who knows
    // only that.
    koivi::MxlWrapperInterface& hook = mxl;
    EXPECT_EQ(hook.normaliseCode(status), -20);
    // The status itself must stay as it was, not just the returned code.
    EXPECT_EQ(status.code, -20);
    qverr::Status result;
    qvhtl::BasicString text;
    hook.translate(status, 0x0102, 0x40000009, text, result);
    EXPECT_STREQ(text.c_str(), "Twenty");
    EXPECT_EQ(localxlator::config().lastLanguageWord, 0x0102u);
    EXPECT_THAT(localxlator::config().events, ElementsAreArray({"create mx", "destroy mx"}));
}

TEST(NormaliseCode, KeepsTheCodeInThisLibrary) {
    int32_t code = -1074003951;
    // Both the returned value and the variable passed in are checked, since the code must not
    // change in either place.
    EXPECT_EQ(qvmxl::normaliseCode(code), -1074003951);
    EXPECT_EQ(code, -1074003951);
    // A platform code, which the library with the Lua translator folds, stays as well.
    int32_t platformCode = -52000;
    EXPECT_EQ(qvmxl::normaliseCode(platformCode), -52000);
}

}  // namespace
