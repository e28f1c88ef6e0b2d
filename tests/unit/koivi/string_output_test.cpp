#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "koivi/boundedtext.h"
#include "koivi/stringutilities.h"
#include "support/exception.h"
#include "support/json_report.h"
#include "tests/support/report_text.h"

namespace {

struct CopyCase {
    const char* name;
    int64_t size;
    ViInt32 expectedResult;
    const char* expectedBuffer;
};

class CopyStringToBufferTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyStringToBufferTest, FollowsTheIviStringOutputConvention) {
    const CopyCase& c = GetParam();
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(koivi::copyStringToBuffer("hello", c.size, buffer), c.expectedResult);
    EXPECT_STREQ(buffer, c.expectedBuffer);
    // Nothing is written past the size given.
    if (c.size > 0) {
        EXPECT_EQ(buffer[c.size], '#');
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CopyStringToBufferTest,
                         ::testing::Values(CopyCase{"exact", 6, 0, "hello"},
                                           CopyCase{"larger", 10, 0, "hello"},
                                           CopyCase{"oneShort", 5, 6, "hell"}, CopyCase{"one", 1, 6, ""}),
                         [](const ::testing::TestParamInfo<CopyCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CopyStringToBuffer, SizeZeroReturnsTheSizeNeededWithoutTouchingTheBuffer) {
    EXPECT_EQ(koivi::copyStringToBuffer("hello", 0, nullptr), 6);
    char buffer[4] = "abc";
    EXPECT_EQ(koivi::copyStringToBuffer("", 0, buffer), 1);
    EXPECT_STREQ(buffer, "abc");
}

TEST(CopyStringToBuffer, NullBufferWithASizeIsRefused) {
    try {
        koivi::copyStringToBuffer("hello", 5, nullptr);
        FAIL() << "nothing was raised";
    } catch (const qverr::Exception& e) {
        EXPECT_EQ(e.status().code, static_cast<int32_t>(0xBFFA9053u));
        const std::string report = e.what();
        EXPECT_EQ(qvtest::reportMember(report.c_str(), "error_constant"), "qvmxl::kErrorNULLPtr");
        EXPECT_EQ(qvtest::reportMember(report.c_str(), "file"),
                  "koivigen/includes/koivi/utility/stringUtilities");
        EXPECT_EQ(qverr::json::getInt32(qverr::json::findMember(report.c_str(), "line"), 0), 20);
        EXPECT_NE(report.find("Buffer is null"), std::string::npos) << report;
        EXPECT_NE(report.find("mxlator_qvAmpora"), std::string::npos) << report;
    }
}

TEST(CopyStringToBuffer, NegativeSizeWritesNothingAndNamesTheSizeParameter) {
    for (int64_t size : {int64_t{-1}, int64_t{-2147483647 - 1}}) {
        char buffer[8] = "keep";
        try {
            koivi::copyStringToBuffer("hello", size, buffer);
            FAIL() << "nothing was raised for " << size;
        } catch (const qverr::Exception& e) {
            EXPECT_EQ(e.status().code, static_cast<int32_t>(0xBFFA0010u));
            const std::string report = e.what();
            EXPECT_NE(report.find("kUsageTypeParameterName"), std::string::npos) << report;
            EXPECT_NE(report.find("bufferSize"), std::string::npos) << report;
        }
        EXPECT_STREQ(buffer, "keep");
    }
}

TEST(BoundedText, AppendsUntilFullAndStaysTerminated) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    koivi::BoundedText text(buffer, 6);
    EXPECT_TRUE(text.append("ab"));
    EXPECT_TRUE(text.append(""));
    EXPECT_FALSE(text.append("cdefg"));
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(text.length(), 5u);
    EXPECT_FALSE(text.append("x"));
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(buffer[6], '#');
}

TEST(BoundedText, ABufferOfOneByteIsLeftTerminatedWhenNothingFits) {
    char buffer[4] = {'#', '#', '#', '#'};
    koivi::BoundedText text(buffer, 1);
    EXPECT_FALSE(text.append("abc"));
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');
    EXPECT_EQ(text.length(), 0u);
}

TEST(BoundedText, EmptyAppendsLeaveTheCallersContent) {
    char buffer[8] = "before";
    koivi::BoundedText text(buffer, sizeof buffer);
    EXPECT_TRUE(text.append(""));
    EXPECT_STREQ(buffer, "before");
    EXPECT_EQ(text.length(), 0u);
    koivi::BoundedText none(buffer, 0);
    EXPECT_FALSE(none.append("x"));
    EXPECT_STREQ(buffer, "before");
}

}  // namespace
