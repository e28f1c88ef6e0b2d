/*
 * Checks the byte classes, case mapping, skipping, trimming and splitting in qvascii. The class
 * test goes through all 256 byte values and takes the C library as its reference for the lower
 * half. Trimming and splitting run from tables of input and expected result, with a trace that
 * names the failing row. Splitting is done twice per row, as owned strings and as views, and both
 * must give the same pieces.
 */
#include "support/ascii_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The classes are those of the "C" locale for bytes below 0x80, and empty above it.
TEST(AsciiText, ClassesAreTheCLocalesForAsciiAndEmptyAboveIt) {
    // The reference functions below depend on the process locale, so it is fixed first; another
    // locale could class bytes differently.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const char c = static_cast<char>(b);
        const bool ascii = b < 0x80;
        // The C functions get the int b, not the char c: a negative char other than EOF is outside
        // their domain, and the behaviour would be undefined.
        EXPECT_EQ(qvascii::isSpace(c), ascii && std::isspace(b) != 0);
        EXPECT_EQ(qvascii::isDigit(c), ascii && std::isdigit(b) != 0);
        EXPECT_EQ(qvascii::isAlpha(c), ascii && std::isalpha(b) != 0);
        EXPECT_EQ(qvascii::isAlnum(c), ascii && std::isalnum(b) != 0);
        EXPECT_EQ(qvascii::isHexDigit(c), ascii && std::isxdigit(b) != 0);
        EXPECT_EQ(qvascii::toUpper(c), ascii ? static_cast<char>(std::toupper(b)) : c);
        EXPECT_EQ(qvascii::toLower(c), ascii ? static_cast<char>(std::tolower(b)) : c);
    }
}

// A NUL byte belongs to no set: scanning stops at the terminator.
TEST(AsciiText, TheTerminatorIsInNoSetAndEndsASkip) {
    // The last set is built with an explicit length so that it really contains a zero byte; isIn
    // must still say no.
    for (std::string_view set : {qvascii::kWhiteSpace, qvascii::kSpaceTabCrLf, qvascii::kInlineSpace,
                                 qvascii::kLineEnd, std::string_view("a\0b", 3)}) {
        EXPECT_FALSE(qvascii::isIn('\0', set));
    }
    const char text[] = " \t\r\n";
    EXPECT_EQ(qvascii::skip(text, qvascii::kWhiteSpace), text + 4);
    const char inner[] = " \v x";
    // The vertical tab is not in this set, so the skip ends after one space.
    EXPECT_EQ(qvascii::skip(inner, qvascii::kSpaceTabCrLf), inner + 1);
    EXPECT_EQ(qvascii::skip(nullptr, qvascii::kWhiteSpace), nullptr);
}

// Inner white space stays, and a byte outside the set shields what lies behind it: "\r\n x\r\n" is
// unchanged under kInlineSpace because its ends are line breaks. The zero byte row needs explicit
// lengths, since a plain literal would end at the zero.
TEST(AsciiText, TrimRemovesOnlyTheNamedSetFromBothEnds) {
    const struct {
        std::string_view text;
        std::string_view set;
        std::string_view trimmed;
    } cases[] = {
        {" \t a b \r\n\v\f", qvascii::kWhiteSpace, "a b"},
        {"\v x \v", qvascii::kSpaceTabCrLf, "\v x \v"},
        {"\t\v x \f ", qvascii::kInlineSpace, "x"},
        {"\r\n x\r\n", qvascii::kInlineSpace, "\r\n x\r\n"},
        {"\r\n\r  x \n", qvascii::kLineEnd, "  x "},
        {"   ", qvascii::kWhiteSpace, ""},
        {"", qvascii::kWhiteSpace, ""},
        {"\xC2\xA0x\xC2\xA0", qvascii::kWhiteSpace, "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII
        {std::string_view(" \0 ", 3), qvascii::kWhiteSpace, std::string_view("\0", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(qvascii::trim(c.text, c.set), c.trimmed);
    }
}

// The number of fields is one more than the number of separators found: "a,,b," has three commas
// and gives four fields, two of them empty. An empty text therefore gives one empty field. Each
// character of the separator text separates by itself, as ";&" shows.
TEST(AsciiText, SplitGivesEveryFieldUntrimmed) {
    using V = std::vector<std::string>;
    const struct {
        std::string_view text;
        std::string_view separators;
        V pieces;
    } cases[] = {
        {"", ",", {""}},
        {"a", ",", {"a"}},
        {",", ",", {"", ""}},
        {"a,,b,", ",", {"a", "", "b", ""}},
        {",a", ",", {"", "a"}},
        {" a , b ", ",", {" a ", " b "}},
        {"a;b&c", ";&", {"a", "b", "c"}},
        {"a;b", ",", {"a;b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " by " + std::string(c.separators));
        EXPECT_EQ(qvascii::split(c.text, c.separators), c.pieces);
        const std::vector<std::string_view> views = qvascii::splitViews(c.text, c.separators);
        EXPECT_EQ(V(views.begin(), views.end()), c.pieces);
        // Views lie inside the text they were cut from.
        for (const std::string_view view : views) {
            // An empty text is let off the check, so where its single empty view points is left
            // open.
            EXPECT_TRUE(c.text.empty() || (view.data() >= c.text.data() &&
                                           view.data() + view.size() <= c.text.data() + c.text.size()));
        }
    }
}

}  // namespace
