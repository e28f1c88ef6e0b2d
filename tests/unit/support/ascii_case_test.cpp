#include "support/ascii_text.h"

#include <gtest/gtest.h>

namespace {

struct CompareCase {
    const char* a;
    const char* b;
    int result;
};

TEST(AsciiCase, ComparesLettersWithoutCaseAndOtherBytesAsUnsigned) {
    const CompareCase cases[] = {
        {"DriverSetup", "driversetup", 0},
        {"", "", 0},
        {"I", "i", 0},
        {"abc", "abd", -1},
        {"ABD", "abc", 1},
        {"ab", "abc", -1},  // a shorter text with an equal common part first
        {"abc", "AB", 1},
        {"_", "a", -1},        // lowered: '_' (0x5F) sorts before 'a' (0x61)
        {"\xC3\xA9", "e", 1},  // bytes above 0x7F compare unsigned, never folded
        {"\xC3\x89", "\xC3\xA9", -1},
        {"\xC4\xB0", "i", 1},  // a dotted capital I is no ASCII letter
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(qvascii::compareNoCase(c.a, c.b), c.result) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(qvascii::compareNoCase(c.b, c.a), -c.result) << '"' << c.b << "\" vs \"" << c.a << '"';
        EXPECT_EQ(qvascii::equalNoCase(c.a, c.b), c.result == 0) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        const bool upper = i >= 'A' && i <= 'Z';
        const bool lower = i >= 'a' && i <= 'z';
        EXPECT_EQ(qvascii::toLower(c), upper ? static_cast<char>(i + 32) : c) << i;
        EXPECT_EQ(qvascii::toUpper(c), lower ? static_cast<char>(i - 32) : c) << i;
    }
}

}  // namespace
