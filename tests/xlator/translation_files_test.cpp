// Descriptions that end at the default translator, which reads the explanation files
// laid out under this test's install root (see tests/xlator.cmake).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "koivi/mxlate.h"
#include "koivi/xlator.h"
#include "support/ivierrors.h"
#include "support/qvapal_codes.h"
#include "tests/support/report_text.h"

namespace {

using ::testing::HasSubstr;

using qvtest::reportOf;

std::string describe(int32_t code, const char* report, uint32_t flags, qverr::Status& result) {
    qverr::Status status;
    status.code = code;
    if (report != nullptr) {
        status.setReportText(report);
    }
    qvhtl::BasicString text;
    qvmxl::translateStatus(status, 0, flags, text, result);
    return text.c_str();
}

TEST(DefaultTranslator, IsRegisteredAndDescribesCodesOnly) {
    qverr::Status status;
    qvxlator::Session* session = qvxlator::createSession(status);
    qvxlator::Xlator* xlator = qvxlator::getTranslator(session, "qvxlator_default", status);
    ASSERT_NE(xlator, nullptr) << reportOf(status);
    EXPECT_EQ(xlator->interfaceSize, 32u);
    EXPECT_EQ(xlator->getDynamicDesc, nullptr);
    EXPECT_EQ(session->xlators[0].deleter, &session->localDeleter);
    EXPECT_EQ(session->managerLibrary, nullptr);

    char* text = qvxlator::getStaticDescription(session, ivierrors::ERR_INVALID_VALUE, "qvxlator_default", 0,
                                                &qvxlator::reallocAllocator, nullptr, status);
    ASSERT_NE(text, nullptr) << reportOf(status);
    EXPECT_STREQ(text, "The value is not valid.");
    std::free(text);

    EXPECT_EQ(qvxlator::getDynamicDescription(session, "{\"translator\":\"qvxlator_default\"}", 0, "json1",
                                              &qvxlator::reallocAllocator, nullptr, status),
              nullptr);
    EXPECT_EQ(status.code, qvapalerr_resourceNotFound);
    EXPECT_THAT(reportOf(status), HasSubstr("\"debug\":\"xlator doesn't support getDynamicDesc\","
                                            "\"xlatorName\":\"qvxlator_default\""));
    qvxlator::destroySession(session);

    qverr::Status failed;
    failed.code = -1;
    EXPECT_EQ(qvxlator::createDefaultTranslator("qvxlator_default", "{}", failed), nullptr);
    qverr::Status fine;
    EXPECT_EQ(qvxlator::createDefaultTranslator("qvxlator_default", "{}", fine), xlator);
}

TEST(DefaultTranslator, DescribesReportsThatNameNoTranslator) {
    qverr::Status result;
    EXPECT_EQ(describe(-20, "{\"code\":-20}", 1, result), "Twenty went wrong.\nSecond line.");
    EXPECT_EQ(result.code, 0) << reportOf(result);
    // Only the static text: a report without a translator gets no dynamic description.
    EXPECT_EQ(describe(-20, nullptr, 0x4000000F, result), "Twenty went wrong.\nSecond line.");
    EXPECT_EQ(result.code, 0) << reportOf(result);
}

// In this library the driver's translator lives behind the manager, which this process
// lacks: the chain ends with the code alone, described by the default translator.
TEST(DefaultTranslator, EndsTheRetryChainWhenTheNamedTranslatorIsMissing) {
    const char* report = "{\"translator\":\"mxlator_qvAmpora\",\"code\":-20}";
    qverr::Status result;
    EXPECT_EQ(describe(-20, report, 9, result), "Twenty went wrong.\nSecond line.");
    EXPECT_EQ(result.code, 0) << reportOf(result);

    // The entry guards' flags have no static attempt: the text is the failure's report.
    qverr::Status guarded;
    const std::string text = describe(-20, report, 0x4000000A, guarded);
    EXPECT_EQ(guarded.code, qvapalerr_invalidParameter);
    EXPECT_EQ(text, reportOf(guarded));
    EXPECT_THAT(text, HasSubstr("libqvxlator.so.1"));
}

TEST(DefaultTranslator, ACodeExplainedNowhereEndsInTheFailureReport) {
    qverr::Status result;
    const std::string text = describe(-31, "{\"translator\":\"mxlator_qvAmpora\"}", 9, result);
    EXPECT_EQ(result.code, qvapalerr_resourceNotFound);
    EXPECT_THAT(text, HasSubstr("\"qvxlator_defaultTranslator\":\"couldn't find description for code\""));
    EXPECT_EQ(text, reportOf(result));
}

}  // namespace
