#include "abi/text_cut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/utf8_text.h"

namespace {

// Descriptions as the translator gives them, with characters of two, three and four bytes.
const char* const kTexts[] = {
    "Die Kanäle der Sitzung haben unterschiedliche Werte. Größe: 3 µA",
    "Les voies de la session ont des valeurs différentes. Arrêtez-la, puis réessayez à 5 €.",
    "セッションのチャンネルの値が異なるため、属性を1つの値として読み取ることはできません。",
    "a𝄞b𝄞𝄞c",
};

TEST(TextCut, EveryLimitKeepsTheLongestWholeCharacterPrefix) {
    for (const char* text : kTexts) {
        const std::string whole = text;
        ASSERT_TRUE(qvtest::isValidUtf8(whole));
        for (size_t limit = 0; limit <= whole.size() + 1; ++limit) {
            const size_t kept = qvtextcut::wholeCharacterPrefix(whole.data(), whole.size(), limit);
            EXPECT_EQ(whole.substr(0, kept), qvtest::longestWholeCharacterPrefix(whole, limit))
                << whole << " at " << limit;
        }
    }
}

TEST(TextCut, EveryBufferSizeGetsAValidTerminatedTextAndNothingBeyond) {
    for (const char* text : kTexts) {
        const std::string whole = text;
        for (size_t size = 1; size <= whole.size() + 1; ++size) {
            std::string buffer(whole.size() + 8, '#');
            const size_t copied = qvtextcut::copyWholeCharacters(buffer.data(), size, whole.c_str());
            const std::string got = buffer.c_str();
            EXPECT_EQ(got.size(), copied);
            EXPECT_TRUE(qvtest::isValidUtf8(got)) << whole << " in " << size << " bytes";
            EXPECT_EQ(got, qvtest::longestWholeCharacterPrefix(whole, size - 1)) << size;
            EXPECT_EQ(buffer[size], '#') << "written beyond " << size << " bytes";
        }
    }
}

// Bytes that only look like the start of a sequence (a single-byte encoding) are cut as
// bytes; a sequence the text itself leaves unfinished is no whole character.
TEST(TextCut, OnlySequencesTheTextContinuesAreKeptWhole) {
    struct Case {
        const char* text;
        size_t limit;
        size_t kept;
    };
    const Case cases[] = {
        {"caf\xE9 noir", 4, 4},          // "é" in ISO 8859-1, followed by a space
        {"\xB0\xB1\xB2\xB3 deg", 2, 2},  // bytes that are never a lead byte
        {"ab\xE3\x81", 3, 2},            // the text ends inside the character
        {"ab\xE3\x81x", 3, 3},           // not continued: not a character
        {"ab\xC3\xA9", 3, 2},            // "é" in UTF-8
        {"\xE6\x97\xA5", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qvtextcut::wholeCharacterPrefix(c.text, std::strlen(c.text), c.limit), c.kept)
            << c.text << " at " << c.limit;
    }
}

TEST(TextCut, ATextCutByAnotherLibraryLosesOnlyItsSplitCharacter) {
    struct Case {
        const char* text;
        size_t kept;
    };
    const Case cases[] = {
        {"日本", 6}, {"日本\xE8\xAA", 6}, {"日本\xE8", 6},      {"Gr\xC3", 2}, {"abc", 3},
        {"", 0},     {"\x80\x80", 2},     {"𝄞\xF0\x9D\x84", 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qvtextcut::withoutCutCharacter(c.text, std::strlen(c.text)), c.kept) << c.text;
    }

    // Only a text long enough to have been cut is looked at.
    char latin[16] = "caf\xE9";
    qvtextcut::dropCharacterCutByWriter(latin, sizeof latin, sizeof latin - 1);
    EXPECT_STREQ(latin, "caf\xE9");
    char full[8] = "ab\xE6\x97\xA5\xE6\x97";  // seven bytes: the engine filled the buffer
    qvtextcut::dropCharacterCutByWriter(full, sizeof full, sizeof full - 1);
    EXPECT_STREQ(full, "ab\xE6\x97\xA5");
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    qvtextcut::dropCharacterCutByWriter(unterminated, sizeof unterminated, sizeof unterminated - 1);
    EXPECT_STREQ(unterminated, "abc");
}

}  // namespace
