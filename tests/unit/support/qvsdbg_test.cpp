/*
 * Checks the debug output and its text helpers by capturing stderr and comparing exact characters,
 * with most cases at the limits where text is cut. Formatted messages are limited to 511
 * characters, and the line writer puts aligned columns before the message and a suffix after it.
 * The bounded helpers count the terminating NUL in the room they are given, and several return a
 * pointer to that NUL so that calls can be chained. The trace destination is tested on the same
 * stderr output.
 */
#include "support/qvsdbg/debug.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/json_report.h"
#include "support/qvapal/text.h"
#include "support/qvapal/trace.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The component column as this copy of the code writes it.
std::string componentColumn() {
    const std::string word = qverr::kComponent;
    // The column is 10 wide: a longer word keeps its last 10 characters, a shorter one is padded
    // on the left.
    return word.size() >= 10 ? word.substr(word.size() - 10) : std::string(10 - word.size(), ' ') + word;
}

TEST(QvsdbgPrintf, WritesAtMost511Characters) {
    const std::string longText(600, 'x');
    CaptureStderr();
    qvsdbg_printf("%s", longText.c_str());
    // The second call shows that the cut adds no newline and that nothing of the dropped text is
    // carried over.
    qvsdbg_printf("%d-%s\n", 42, "ok");
    EXPECT_EQ(GetCapturedStderr(), std::string(511, 'x') + "42-ok\n");
}

TEST(QvsdbgVarLine, PrefixColumnsAreAligned) {
    struct Case {
        std::string path;
        int32_t number;
        std::string text;
        std::string digits;
    };
    // The path column keeps the last 32 characters, so a path of 40 loses its first 8. The number
    // column keeps the last four digits in the same way: 123456 appears as 3456.
    const std::string path40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    for (const Case& c :
         {Case{path40, 60, path40.substr(8), "0060"},
          Case{"short/path", 0, std::string(22, ' ') + "short/path", "0000"},
          Case{"p", 123456, std::string(31, ' ') + "p", "3456"}, Case{"", 7, std::string(32, ' '), "0007"}}) {
        const qvsdbg_VarLine line(c.path.c_str(), c.number, "\n");
        CaptureStderr();
        line.printf("msg %d", 1);
        EXPECT_EQ(GetCapturedStderr(), "[" + componentColumn() + "|" + c.text + "|" + c.digits + "] msg 1\n");
    }
}

TEST(QvsdbgVarLine, ALongMessageLeavesRoomForTheSuffix) {
    const qvsdbg_VarLine line("file.cpp", 12, "\n");
    const std::string message(700, 'm');
    CaptureStderr();
    line.printf("%s", message.c_str());
    const std::string out = GetCapturedStderr();
    // The prefix takes 51 characters (10, 32 and 4 for the columns, 5 for brackets and bars less
    // one, plus the space) and the suffix 1, so 459 of the 700 message characters remain.
    EXPECT_EQ(out.size(), 511u);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out[out.size() - 2], 'm');

    const qvsdbg_VarLine longSuffix("f", 1, "--END--\n");
    CaptureStderr();
    longSuffix.printf("%s", message.c_str());
    const std::string out2 = GetCapturedStderr();
    EXPECT_EQ(out2.size(), 511u);
    EXPECT_EQ(out2.substr(out2.size() - 8), "--END--\n");
}

TEST(Qvsdbg, WritePaddedAndCopyBounded) {
    // A width of 0 means the text as it is; otherwise the text is padded on the left or reduced to
    // its last characters. The room then cuts the result from the right: "abc" at width 5 becomes
    // "..abc", and room 4 leaves "..a" and the NUL.
    struct Case {
        const char* text;
        uint32_t width;
        char pad;
        size_t room;
        const char* out;
    };
    for (const Case& c :
         {Case{"abc", 0, ' ', 64, "abc"}, Case{"abc", 5, '.', 64, "..abc"},
          Case{"abcdef", 4, ' ', 64, "cdef"}, Case{"abc", 3, ' ', 64, "abc"}, Case{"abc", 8, '.', 4, "..."},
          Case{"abc", 8, '.', 5, "...."}, Case{"abc", 5, '.', 4, "..a"}, Case{"abcdef", 0, ' ', 3, "ab"},
          Case{"abc", 2, '0', 1, ""}}) {
        // One byte more than the largest room of 64, so the marker behind the room can be checked
        // in every case.
        char buffer[65];
        std::memset(buffer, '#', sizeof buffer);
        char* end = qvsdbg::writePadded(buffer, c.room, c.text, c.width, c.pad);
        EXPECT_STREQ(buffer, c.out) << c.text << " width " << c.width << " room " << c.room;
        EXPECT_EQ(end, buffer + std::strlen(c.out));
        EXPECT_EQ(buffer[c.room], '#');  // nothing beyond the room
    }
    char buffer[8];
    EXPECT_EQ(qvsdbg::copyBounded(buffer, "hello", 4), buffer + 3);
    EXPECT_STREQ(buffer, "hel");
    EXPECT_EQ(qvsdbg::copyBounded(buffer, "hi", 8), buffer + 2);
    EXPECT_STREQ(buffer, "hi");
}

TEST(UnsignedToText, Bases) {
    struct Case {
        uint64_t value;
        uint32_t base;
        const char* text;
    };
    for (const Case& c :
         {Case{255, 16, "0xFF"}, Case{255, 10, "255"}, Case{255, 2, "2#11111111"}, Case{0, 10, "0"},
          Case{0, 16, "0x0"}, Case{35, 36, "36#Z"}, Case{UINT64_MAX, 10, "18446744073709551615"},
          Case{UINT64_MAX, 16, "0xFFFFFFFFFFFFFFFF"}, Case{5, 1, ""}, Case{5, 0, ""}}) {
        // Base 2 needs the most space: 64 digits, the "2#" prefix and the NUL make 67. Bases 0 and
        // 1 can't express a number and give an empty text.
        char out[80];
        char* end = nQVAPAL000::unsignedToText(out, c.value, c.base);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(end, out + std::strlen(c.text));
    }
}

TEST(ConsoleTraceDestination, WritesThroughTheDebugOutput) {
    nQVAPAL000::tConsoleTraceDestination destination;
    CaptureStderr();
    destination.writeText("text|");
    destination.writeBytes("abcdef", 3);
    destination.writeBytes("xy", 0);
    EXPECT_EQ(GetCapturedStderr(), "text|abc");
    EXPECT_STREQ(destination.name(), "qvsdbg_printf");
    EXPECT_TRUE(destination.isReady());

    char small[5];
    size_t needed = 0;
    destination.describe(small, sizeof small, &needed);
    EXPECT_STREQ(small, " --d");
    // Five bytes hold four characters and the NUL, while needed reports the full size: 19
    // characters plus the NUL make 20.
    EXPECT_EQ(needed, 20u);
    char big[32];
    destination.describe(big, sizeof big, nullptr);
    EXPECT_STREQ(big, " --destination apal");
    // A null buffer of size 0 just asks for the size, so a caller can allocate before the real
    // call.
    destination.describe(nullptr, 0, &needed);
    EXPECT_EQ(needed, 20u);
}

TEST(Trace, ProcessTraceIsEnabledOnTheConsoleAndNeverOpen) {
    nQVAPAL000::tTrace& trace = nQVAPAL000::processTrace();
    EXPECT_TRUE(trace.isEnabled());
    EXPECT_FALSE(trace.isOpen());
    EXPECT_STREQ(trace.destination().name(), "qvsdbg_printf");
}

TEST(BoundedFormatting, GoesThroughTheDebugFormatFunction) {
    char buffer[6];
    // Returns the length the full text would have, 7, as the standard snprintf does, although 5
    // characters and the NUL are stored.
    EXPECT_EQ(qvapal::snprintf(buffer, sizeof buffer, "%d", 1234567), 7);
    EXPECT_STREQ(buffer, "12345");
}

}  // namespace
