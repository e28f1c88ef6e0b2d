/*
 * Checks the two ways text reaches a caller's buffer: copying one string under the IVI size
 * convention, and appending parts to a bounded text. Both cut at a whole UTF-8 character, keep the
 * result terminated and leave the bytes beyond the given size alone. Buffers are filled with '#'
 * beforehand so that a stray write shows. Expected cuts come from a helper that finds the longest
 * whole-character prefix for a number of bytes, which is one less than the capacity because of the
 * terminator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "koivi/boundedtext.h"
#include "koivi/stringutilities.h"
#include "support/exception.h"
#include "support/json_report.h"
#include "tests/support/report_text.h"
#include "tests/support/utf8_text.h"

namespace {

// The expected result is 0 when the text fits and otherwise the size needed with the terminator,
// which is 5 + 1 = 6 for "hello".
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
        // The byte right after the given size must still be the filler. The largest size used is
        // 10, so the index stays inside the 16 bytes.
        EXPECT_EQ(buffer[c.size], '#');
    }
}

// Size 5 leaves room for four letters and the terminator, so the buffer holds "hell" and the
// result asks for 6. Size 1 has room for the terminator alone.
INSTANTIATE_TEST_SUITE_P(Sizes, CopyStringToBufferTest,
                         ::testing::Values(CopyCase{"exact", 6, 0, "hello"},
                                           CopyCase{"larger", 10, 0, "hello"},
                                           CopyCase{"oneShort", 5, 6, "hell"}, CopyCase{"one", 1, 6, ""}),
                         [](const ::testing::TestParamInfo<CopyCase>& info) {
                             return std::string(info.param.name);
                         });

// Size 0 is a query, so a null buffer is allowed with it. An empty text still needs one byte, for
// its terminator.
TEST(CopyStringToBuffer, SizeZeroReturnsTheSizeNeededWithoutTouchingTheBuffer) {
    EXPECT_EQ(koivi::copyStringToBuffer("hello", 0, nullptr), 6);
    char buffer[4] = "abc";
    EXPECT_EQ(koivi::copyStringToBuffer("", 0, buffer), 1);
    EXPECT_STREQ(buffer, "abc");
}

// A null buffer is accepted only as part of a size query; with size 5 it raises an error.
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
        // The report's line number is part of what is pinned here, along with the file and the
        // error constant.
        EXPECT_EQ(qverr::json::getInt32(qverr::json::findMember(report.c_str(), "line"), 0), 20);
        EXPECT_NE(report.find("Buffer is null"), std::string::npos) << report;
        EXPECT_NE(report.find("mxlator_qvAmpora"), std::string::npos) << report;
    }
}

TEST(CopyStringToBuffer, NegativeSizeWritesNothingAndNamesTheSizeParameter) {
    // The second value is the smallest 32-bit integer, written as a subtraction because 2147483648
    // does not fit an int before the minus sign is applied.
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

// Tries every size from 1 to the full need, so each multi-byte character is cut at each of its
// bytes. However short the buffer, the result asks for the whole text, not for the part that was
// left out.
TEST(CopyStringToBuffer, EverySizeCutsAtAWholeCharacterAndAsksForTheWholeText) {
    const std::string name = "チャンネル名 Kanäle";
    const ViInt32 needed = static_cast<ViInt32>(name.size() + 1);
    for (ViInt32 size = 1; size <= needed; ++size) {
        // Four spare bytes keep buffer[size] in range even at the largest size, which is one more
        // than the length of the name.
        std::string buffer(name.size() + 4, '#');
        EXPECT_EQ(koivi::copyStringToBuffer(name.c_str(), size, buffer.data()), size < needed ? needed : 0);
        EXPECT_EQ(std::string(buffer.c_str()), qvtest::longestWholeCharacterPrefix(name, size - 1)) << size;
        EXPECT_EQ(buffer[size], '#') << size;
    }
}

TEST(BoundedText, AppendsUntilFullAndStaysTerminated) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    koivi::BoundedText text(buffer, 6);
    EXPECT_TRUE(text.append("ab"));
    EXPECT_TRUE(text.append(""));
    // Capacity 6 holds five characters and the terminator. After "ab" there is room for three
    // more, so "cde" is written, the call returns false, and the later "x" is refused.
    EXPECT_FALSE(text.append("cdefg"));
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(text.length(), 5u);
    EXPECT_FALSE(text.append("x"));
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(buffer[6], '#');
}

// A description composed of parts: whatever the capacity, the buffer holds the longest
// whole-character prefix of the whole composition. A part that follows a cut is not
// appended, even where it would fit into the bytes a split character left free.
TEST(BoundedText, ACompositionIsCutAtAWholeCharacterAndNothingFollowsTheCut) {
    const char* const parts[] = {"属性を読み取れません。", "\n\n", "Größe: 3 µA", "\n\n", "élève"};
    std::string whole;
    for (const char* part : parts) {
        whole += part;
    }
    for (size_t capacity = 1; capacity <= whole.size() + 1; ++capacity) {
        std::string buffer(whole.size() + 4, '#');
        koivi::BoundedText text(buffer.data(), capacity);
        bool complete = true;
        for (const char* part : parts) {
            // The append stands before the && so that it runs even after an earlier part was cut.
            // The other way round, the parts after the cut would be skipped and wholeLength would
            // come out too small.
            complete = text.append(part) && complete;
        }
        const std::string got = buffer.c_str();
        EXPECT_EQ(got, qvtest::longestWholeCharacterPrefix(whole, capacity - 1)) << capacity;
        EXPECT_EQ(text.length(), got.size());
        EXPECT_EQ(text.wholeLength(), whole.size());
        // The composition is complete only if the terminator fits as well, so a capacity equal to
        // the text's length is still one byte short.
        EXPECT_EQ(complete, capacity > whole.size());
        EXPECT_EQ(buffer[capacity], '#');
    }
}

// Without a buffer the text only measures what a large enough one would hold.
TEST(BoundedText, WithoutABufferItOnlyMeasures) {
    koivi::BoundedText text(nullptr, 0);
    EXPECT_FALSE(text.append("日本"));
    // An empty part counts as appended even after a cut, because nothing of it is lost.
    EXPECT_TRUE(text.append(""));
    EXPECT_FALSE(text.append("x"));
    EXPECT_EQ(text.length(), 0u);
    // Two characters of three bytes each and the "x" make 7. Length stays 0 because nothing was
    // stored.
    EXPECT_EQ(text.wholeLength(), 7u);
}

TEST(BoundedText, ABufferOfOneByteIsLeftTerminatedWhenNothingFits) {
    char buffer[4] = {'#', '#', '#', '#'};
    koivi::BoundedText text(buffer, 1);
    EXPECT_FALSE(text.append("abc"));
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');
    EXPECT_EQ(text.length(), 0u);
}

// An empty append writes nothing, not even a terminator, so the buffer can still show old content
// while length is 0. A caller who needs an empty result has to terminate the buffer first.
TEST(BoundedText, EmptyAppendsLeaveTheCallersContent) {
    char buffer[8] = "before";
    koivi::BoundedText text(buffer, sizeof buffer);
    EXPECT_TRUE(text.append(""));
    EXPECT_STREQ(buffer, "before");
    EXPECT_EQ(text.length(), 0u);
    // With capacity 0 there is no room for a terminator either, so the buffer stays untouched
    // although it is not null.
    koivi::BoundedText none(buffer, 0);
    EXPECT_FALSE(none.append("x"));
    EXPECT_STREQ(buffer, "before");
}

}  // namespace
