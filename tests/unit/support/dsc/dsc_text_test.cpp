/*
 * Checks Base64 and the conversion between UTF-8 and wide text in both directions. The converters
 * come in pairs, one that measures and one that writes, and the tests require the two to agree on
 * the count and to refuse the same faulty input. Tables cover the edges of each sequence length,
 * and valid results are converted back where possible. Further tests pin down the errors for
 * missing, reversed and too small destinations.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dsc/base64.h"
#include "support/dsc/exception.h"
#include "support/dsc/utf8.h"

namespace {

namespace ex = qv::dsc::exception;
using qv::dsc::String;

std::string contentOf(const String& s) {
    return std::string(s.begin(), s.size());
}

// Appends with an explicit size, so a zero byte in the test text reaches the decoder instead of
// ending the text.
String textOf(const std::string& s) {
    String out;
    out.append(s.data(), static_cast<uint32_t>(s.size()));
    return out;
}

// Three bytes become four characters; a rest of one byte ends in "==" and a rest of two in "=".
TEST(Base64, EncodesAndDecodesEveryTailLength) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    for (const Case& c : {Case{"", ""}, Case{"M", "TQ=="}, Case{"Ma", "TWE="}, Case{"Man", "TWFu"},
                          Case{std::string("\0\xff\xfe\x01", 4), "AP/+AQ=="}, Case{"foobar", "Zm9vYmFy"}}) {
        const String encoded = qv::dsc::Base64Encode(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(contentOf(encoded), c.text);
        EXPECT_EQ(contentOf(qv::dsc::Base64Decode(encoded)), c.bytes) << c.text;
    }
}

TEST(Base64, DecodingIgnoresUnusedLowBits) {
    // R stands for 17, binary 010001. With one byte to decode, just its top two bits count, so the
    // low 0001 is dropped and the result equals that of "TQ==". In "TWF=" the last two bits of F
    // are dropped likewise.
    EXPECT_EQ(contentOf(qv::dsc::Base64Decode(textOf("TR=="))), "M");
    EXPECT_EQ(contentOf(qv::dsc::Base64Decode(textOf("TWF="))), "Ma");
}

// The texts have a length that is no multiple of four, padding before the end, or a character
// outside the alphabet, such as a line break, a space, '-' or a zero byte.
TEST(Base64, RefusesFaultyTexts) {
    for (const std::string& text :
         {std::string("TWFuT"), std::string("=WFu"), std::string("T=Fu"), std::string("TW=u"),
          std::string("TQ==TWFu"), std::string("TW\nu"), std::string("TW\x80u"), std::string("TW u"),
          std::string("TW-u"), std::string("TWF\0", 4), std::string("TQ=")}) {
        EXPECT_THROW(qv::dsc::Base64Decode(textOf(text)), ex::DeserializationError) << text;
    }
}

// Measures first, then writes into a range of exactly that length, so a measure that is too small
// would show as an overflow. The spare element keeps data() from being null when the length is 0.
std::vector<wchar_t> decode(const std::string& bytes) {
    const uint64_t n = qv::dsc::Utf8ToWideLength(bytes.data(), bytes.data() + bytes.size());
    std::vector<wchar_t> out(n + 1);
    const uint64_t written =
        qv::dsc::Utf8ToWide(bytes.data(), bytes.data() + bytes.size(), out.data(), out.data() + n);
    EXPECT_EQ(written, n);
    out.resize(n);
    return out;
}

// The decoder takes the old form of up to six bytes and 31 bits. It does not refuse surrogates
// such as 0xD800 or values above 0x10FFFF, and gives one wchar_t per sequence, which needs a
// 32-bit wchar_t.
TEST(Utf8, DecodesEverySequenceLength) {
    struct Case {
        std::string bytes;
        uint32_t value;
    };
    for (const Case& c :
         {Case{"A", 0x41}, Case{"\xc2\x80", 0x80}, Case{"\xdf\xbf", 0x7FF}, Case{"\xe0\xa0\x80", 0x800},
          Case{"\xed\xa0\x80", 0xD800}, Case{"\xf0\x90\x80\x80", 0x10000}, Case{"\xf4\x90\x80\x80", 0x110000},
          Case{"\xf8\x88\x80\x80\x80", 0x200000}, Case{"\xfc\x84\x80\x80\x80\x80", 0x4000000},
          Case{"\xfd\xbf\xbf\xbf\xbf\xbf", 0x7FFFFFFF}, Case{std::string("\0", 1), 0}}) {
        const std::vector<wchar_t> w = decode(c.bytes);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(static_cast<uint32_t>(w[0]), c.value);
    }
    // The literal is split because "\xacb" would be read as one hex escape.
    EXPECT_EQ(decode("a\xe2\x82\xac"
                     "b"),
              (std::vector<wchar_t>{L'a', 0x20AC, L'b'}));
    EXPECT_EQ(qv::dsc::Utf8ToWideLength(nullptr, nullptr), 0u);
}

// Faults are forms longer than the value needs (C0 80 for 0), continuation bytes without a lead,
// the bytes FE and FF, sequences cut short, and a lead followed by something other than a
// continuation.
TEST(Utf8, RefusesFaultySequences) {
    for (const std::string& bytes :
         {std::string("\xc0\x80"), std::string("\xc1\xbf"), std::string("\x80"), std::string("\xbf"),
          std::string("\xfe"), std::string("\xff"), std::string("\xe0\x80\x80"),
          std::string("\xf0\x80\x80\x80"), std::string("\xf8\x80\x80\x80\x80"),
          std::string("\xfc\x80\x80\x80\x80\x80"), std::string("\xc2"), std::string("\xe2\x82"),
          std::string("\xc2\x41"), std::string("\xe2\xc2\xac"), std::string("a\xf0\x90\x80")}) {
        EXPECT_THROW(qv::dsc::Utf8ToWideLength(bytes.data(), bytes.data() + bytes.size()),
                     ex::InvalidSequence);
        // Eight places are more than any of these texts could fill, so the exception can't come
        // from lack of room.
        wchar_t out[8];
        EXPECT_THROW(qv::dsc::Utf8ToWide(bytes.data(), bytes.data() + bytes.size(), out, out + 8),
                     ex::InvalidSequence);
    }
}

TEST(Utf8, DestinationFaults) {
    const std::string text = "abc";
    wchar_t out[2];
    EXPECT_THROW(qv::dsc::Utf8ToWide(text.data(), text.data() + 3, nullptr, nullptr), ex::InvalidArgument);
    EXPECT_THROW(qv::dsc::Utf8ToWide(text.data(), text.data() + 3, out + 1, out), ex::InvalidArgument);
    // A try block is used because the content matters after the throw: the two characters that fit
    // have been written before the third overflows.
    try {
        qv::dsc::Utf8ToWide(text.data(), text.data() + 3, out, out + 2);
        FAIL() << "nothing thrown";
    } catch (const ex::BufferOverflow&) {
        EXPECT_EQ(out[0], L'a');
        EXPECT_EQ(out[1], L'b');
    }
    // An empty range is a valid destination as long as there is nothing to write.
    EXPECT_EQ(qv::dsc::Utf8ToWide(text.data(), text.data(), out, out), 0u);
}

// Pairs of neighbours such as 0x7FF and 0x800 mark where one more byte is needed. From 0x80000000
// on a value exceeds 31 bits and becomes a single '?', which is why those two rows are left out of
// the way back.
TEST(Utf8, EncodesEveryLengthAndMarksTheUnencodable) {
    struct Case {
        uint32_t value;
        std::string bytes;
    };
    for (const Case& c :
         {Case{0x41, "A"}, Case{0x7F, "\x7f"}, Case{0x80, "\xc2\x80"}, Case{0x7FF, "\xdf\xbf"},
          Case{0x800, "\xe0\xa0\x80"}, Case{0xFFFF, "\xef\xbf\xbf"}, Case{0x10000, "\xf0\x90\x80\x80"},
          Case{0x1FFFFF, "\xf7\xbf\xbf\xbf"}, Case{0x200000, "\xf8\x88\x80\x80\x80"},
          Case{0x3FFFFFF, "\xfb\xbf\xbf\xbf\xbf"}, Case{0x4000000, "\xfc\x84\x80\x80\x80\x80"},
          Case{0x7FFFFFFF, "\xfd\xbf\xbf\xbf\xbf\xbf"}, Case{0x80000000u, "?"}, Case{0xFFFFFFFFu, "?"}}) {
        const wchar_t text[2] = {static_cast<wchar_t>(c.value), L'\0'};
        EXPECT_EQ(qv::dsc::WideToUtf8Length(text), c.bytes.size()) << std::hex << c.value;
        char out[8] = {};
        EXPECT_EQ(qv::dsc::WideToUtf8(text, text + 1, out, out + sizeof out), c.bytes.size());
        EXPECT_EQ(std::string(out, c.bytes.size()), c.bytes);
        // Every encodable value decodes back to itself.
        if (c.value < 0x80000000u) {
            EXPECT_EQ(static_cast<uint32_t>(decode(c.bytes)[0]), c.value);
        }
    }
}

TEST(Utf8, EncodingStopsAtACharacterThatDoesNotFit) {
    // 0x41 takes one byte and 0x20AC three, four in all. With three bytes of room the second
    // character doesn't fit after the first; with four the text fits exactly.
    const wchar_t text[] = {0x41, 0x20AC, 0};
    char out[3] = {};
    try {
        qv::dsc::WideToUtf8(text, text + 2, out, out + 3);
        FAIL() << "nothing thrown";
    } catch (const ex::BufferOverflow&) {
        EXPECT_EQ(out[0], 'A');
    }
    char room[4];
    EXPECT_EQ(qv::dsc::WideToUtf8(text, text + 2, room, room + 4), 4u);
    EXPECT_THROW(qv::dsc::WideToUtf8(text, text + 2, nullptr, nullptr), ex::InvalidArgument);
    EXPECT_THROW(qv::dsc::WideToUtf8(text, text + 2, room + 2, room), ex::InvalidArgument);
    EXPECT_EQ(qv::dsc::WideToUtf8Length(nullptr), 0u);
}

}  // namespace
