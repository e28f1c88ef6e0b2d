/*
 * Checks the rules a device name must pass and the way a comma list is cut into pieces. The name
 * tests feed a name and a status to the checker, then compare the code and, for a refusal, the
 * constant and usage items read back from the status's report. A table fixes which rule answers
 * when a name breaks several, a sweep over the byte values fixes the accepted character set, and
 * the rest covers null, a chosen maximum and a status that has already failed.
 */
#include "qvslid/checkName.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "qvslid/utilities/splitString.h"
#include "report_reading.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// leadingTrailingOnly set to true lets a space stand inside the name and refuses it only at the
// ends. The codes are written unsigned because values such as 0xBFFA9061 do not fit a signed
// 32-bit integer.
struct Case {
    std::string name;
    bool leadingTrailingOnly;
    uint32_t code;
    const char* constant;
    Items items;
};

TEST(CheckName, ReportsTheFirstBrokenRuleWithItsItems) {
    const std::string longest(254, 'n');
    const std::string tooLong(255, 'n');
    // Positions count from 0 over the whole text: in "unit.1" the dot is at 4, and in " a!" the
    // '!' is at 2 because the leading space counts. 254 characters pass and 255 fail. A space
    // refused inside a name adds the comment item; a refused tab does not.
    const std::vector<Case> cases = {
        {"unitA", false, 0, "", {}},
        {"unit-1", false, 0, "", {}},
        {"unit_1", false, 0, "", {}},
        {"gr\xC3\xBC\xC3\x9F", false, 0, "", {}},
        {longest, false, 0, "", {}},
        {"a b", true, 0, "", {}},
        {"", false, 0xBFFA9085u, "qvmxl::kErrorEmptyString", {}},
        {tooLong, false, 0xBFFA9172u, "qvmxl::kErrorNameTooLong", {{"kUsageTypeMaxLength", "254"}}},
        {"unit.1",
         false,
         0xBFFA9061u,
         "qvmxl::kErrorInvalidCharInString",
         {{"kUsageTypePositionOfInvalidCharacter", "4"}, {"kUsageTypeInvalidString", "unit.1"}}},
        {"a b",
         false,
         0xBFFA9061u,
         "qvmxl::kErrorInvalidCharInString",
         {{"kUsageTypePositionOfInvalidCharacter", "1"},
          {"kUsageTypeInvalidString", "a b"},
          {"comment", "whitespace is not allowed."}}},
        {" ab", true, 0xBFFA9060u, "qvmxl::kErrorLeadingSpaceInString", {{"kUsageTypeInvalidString", " ab"}}},
        {"ab ",
         true,
         0xBFFA905Fu,
         "qvmxl::kErrorTrailingSpaceInString",
         {{"kUsageTypeInvalidString", "ab "}}},
        // Invalid characters are checked before blanks, blanks before the underscore.
        {" a!",
         true,
         0xBFFA9061u,
         "qvmxl::kErrorInvalidCharInString",
         {{"kUsageTypePositionOfInvalidCharacter", "2"}, {"kUsageTypeInvalidString", " a!"}}},
        {"_unit",
         false,
         0xBFFA905Eu,
         "qvmxl::kErrorLeadingUnderscoreInString",
         {{"kUsageTypeInvalidString", "_unit"}}},
        {"_a.b",
         false,
         0xBFFA9061u,
         "qvmxl::kErrorInvalidCharInString",
         {{"kUsageTypePositionOfInvalidCharacter", "2"}, {"kUsageTypeInvalidString", "_a.b"}}},
        {"a\tb",
         true,
         0xBFFA9061u,
         "qvmxl::kErrorInvalidCharInString",
         {{"kUsageTypePositionOfInvalidCharacter", "1"}, {"kUsageTypeInvalidString", "a\tb"}}},
        {"a\tb",
         false,
         0xBFFA9061u,
         "qvmxl::kErrorInvalidCharInString",
         {{"kUsageTypePositionOfInvalidCharacter", "1"}, {"kUsageTypeInvalidString", "a\tb"}}},
        {"_ x",
         false,
         0xBFFA9061u,
         "qvmxl::kErrorInvalidCharInString",
         {{"kUsageTypePositionOfInvalidCharacter", "1"},
          {"kUsageTypeInvalidString", "_ x"},
          {"comment", "whitespace is not allowed."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size() > 20 ? c.name.substr(0, 20) + "..." : c.name);
        qverr::Status status;
        qvcheckname::checkName(c.name.c_str(), c.leadingTrailingOnly, status);
        EXPECT_EQ(static_cast<uint32_t>(status.code), c.code);
        if (c.code != 0) {
            EXPECT_EQ(qvtest::errorConstant(status), c.constant);
            EXPECT_TRUE(qvtest::hasTranslatorSection(status));
            EXPECT_EQ(qvtest::usageItems(status), c.items);
        }
    }
}

// Device names later become parts of option strings, where these characters separate
// items; none of them may pass.
TEST(CheckName, RefusesEveryPunctuationButDashAndUnderscoreAndEveryControlByte) {
    // Starts at 1 because a zero byte would end the C string. The byte stands between two letters,
    // so a space is neither leading nor trailing and an underscore does not come first.
    for (int c = 1; c < 0x80; ++c) {
        const std::string name = std::string("a") + static_cast<char>(c) + "b";
        qverr::Status status;
        qvcheckname::checkName(name.c_str(), true, status);
        const bool allowed = std::isalnum(c) || c == '-' || c == '_' || c == ' ';
        EXPECT_EQ(status.code == 0, allowed) << "byte " << c;
        if (!allowed) {
            EXPECT_EQ(static_cast<uint32_t>(status.code), 0xBFFA9061u) << "byte " << c;
        }
    }
    // Each high byte is accepted by itself, even though alone it is no complete UTF-8 sequence, so
    // the check does not depend on valid encoding.
    for (int c = 0x80; c <= 0xFF; ++c) {
        const std::string name = std::string("a") + static_cast<char>(c);
        qverr::Status status;
        qvcheckname::checkName(name.c_str(), false, status);
        EXPECT_EQ(status.code, 0) << "byte " << c;
    }
}

TEST(CheckName, NullNameAndChosenMaximum) {
    qverr::Status null;
    qvcheckname::checkName(nullptr, false, null);
    EXPECT_EQ(static_cast<uint32_t>(null.code), 0xBFFA9053u);
    EXPECT_EQ(qvtest::errorConstant(null), "qvmxl::kErrorNULLPtr");
    EXPECT_TRUE(qvtest::usageItems(null).empty());

    qverr::Status exact;
    // The limit is inclusive: three characters pass with 3 and four fail, and the report then
    // gives the chosen 3, not the default 254.
    qvcheckname::checkNameWithMaxLength("abc", false, 3, exact);
    EXPECT_EQ(exact.code, 0);
    qverr::Status over;
    qvcheckname::checkNameWithMaxLength("abcd", false, 3, over);
    EXPECT_EQ(static_cast<uint32_t>(over.code), 0xBFFA9172u);
    EXPECT_EQ(qvtest::usageItems(over), (Items{{"kUsageTypeMaxLength", "3"}}));
}

TEST(CheckName, AnEarlierErrorIsKeptWithItsReport) {
    qverr::Status status;
    status.setCode(-4, qverr::ErrorSite{"x.cpp", 1, "qvamporazel", "earlier"});
    const std::string report = status.report;
    // This name would be refused by itself for its dot, so an unchanged -4 shows that the earlier
    // error wins.
    qvcheckname::checkName("a.b", false, status);
    EXPECT_EQ(status.code, -4);
    EXPECT_EQ(std::string(status.report), report);
}

TEST(SplitString, CutsAtCommasWithoutTrimming) {
    using V = std::vector<std::string>;
    struct SplitCase {
        const char* text;
        bool keepEmpty;
        V pieces;
    };
    // With empty pieces kept, n commas give n + 1 pieces: "a,,b," has three commas and yields
    // four. Empty text is the exception and yields none, like null.
    const std::vector<SplitCase> cases = {
        {"a,,b,", false, {"a", "b"}},
        {"a,,b,", true, {"a", "", "b", ""}},
        {" x , y", false, {" x ", " y"}},
        {",", false, {}},
        {",", true, {"", ""}},
        {"", false, {}},
        {"", true, {}},
        {nullptr, true, {}},
        {"one", true, {"one"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text != nullptr ? c.text : "(null)") + (c.keepEmpty ? " keep" : " drop"));
        EXPECT_EQ(splitString(c.text, c.keepEmpty), c.pieces);
    }
}

}  // namespace
