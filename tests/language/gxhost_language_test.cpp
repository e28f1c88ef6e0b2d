// The graphical host's comparison of two length-prefixed texts (one length byte, then the
// characters), as a plug-in calls it: the sign orders them as bytes without sign, the first
// difference first, then the shorter before the longer of which it is the start; equal texts
// compare 0. A NUL is a character like any other and the length byte ends the text.
// Also the host's language, which it gives in that form, and the hold a test sets on its lookups.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "gxhost/gxhost_language_control.h"
#include "tests/support/isolated.h"

extern "C" int32_t PStrCmp(const unsigned char* a, const unsigned char* b);
extern "C" void GetLangStr(unsigned char* buffer);

namespace {

std::string counted(const std::string& text) {
    return std::string(1, static_cast<char>(text.size())) + text;
}

int signOf(int32_t value) {
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

TEST(GraphicalHostTextComparison, OrdersTextsByTheirBytesThenTheirLengths) {
    const struct {
        const char* what;
        std::string a;
        std::string b;
        int sign;
    } cases[] = {
        {"equal texts", "English", "English", 0},
        {"two empty texts", "", "", 0},
        {"the empty text before any other", "", "a", -1},
        {"a smaller byte first", "Deutsch", "English", -1},
        {"a larger byte first", "Francais", "English", 1},
        {"the first difference decides over the lengths", "Eb", "Ea long text", 1},
        {"a start before the longer text", "Eng", "English", -1},
        {"the longer text after its start", "English", "Eng", 1},
        {"case is a difference", "english", "English", 1},
        {"bytes above 0x7f after ASCII", "\xc3\xa9", "z", 1},
        {"a NUL is a character", std::string("a\0b", 3), std::string("a\0c", 3), -1},
        {"a NUL inside before the end of a shorter text", std::string("a\0", 2), "a", 1},
    };
    for (const auto& c : cases) {
        const std::string a = counted(c.a);
        const std::string b = counted(c.b);
        const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
        const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
        EXPECT_EQ(signOf(PStrCmp(pa, pb)), c.sign) << c.what;
        EXPECT_EQ(signOf(PStrCmp(pb, pa)), -c.sign) << c.what << ", the other way round";
    }
    // A text whose length byte ends it before the bytes that follow it in memory.
    const unsigned char shortened[] = {3, 'a', 'b', 'c', 'z'};
    const unsigned char whole[] = {3, 'a', 'b', 'c', 'y'};
    EXPECT_EQ(PStrCmp(shortened, whole), 0);

    // A shorter text whose memory goes on with bytes that would order it after the longer one:
    // only the bytes both texts hold are compared, then the lengths.
    const struct {
        const char* what;
        unsigned char shorter[12];
        unsigned char longer[12];
    } pastTheEnd[] = {
        {"a start followed by larger bytes", {3, 'E', 'n', 'g', 'z', 'z'}, {7, 'E', 'n', 'g', 'l', 'i', 's', 'h'}},
        {"the empty text followed by a larger byte", {0, 'z'}, {1, 'a'}},
        {"a start followed by bytes above 0x7f", {1, 'a', 0xff}, {2, 'a', 'b'}},
    };
    for (const auto& c : pastTheEnd) {
        EXPECT_LT(PStrCmp(c.shorter, c.longer), 0) << c.what;
        EXPECT_GT(PStrCmp(c.longer, c.shorter), 0) << c.what << ", the other way round";
    }
}

// The host's language as a plug-in reads it: the name counted by its characters, which the host's
// comparison finds equal to the name a plug-in knows (a length that counted a terminating NUL would
// make it a name no plug-in knows).
TEST(GraphicalHostLanguage, GivesItsLanguageAsTheCountedName) {
    unsigned char buffer[264] = {};
    GetLangStr(buffer);
    ASSERT_EQ(buffer[0], 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer + 1), 7), "English");
    EXPECT_EQ(PStrCmp(buffer, reinterpret_cast<const unsigned char*>(counted("English").data())), 0);
}

// A hold set again in the same process holds its own callers as the first one did: the first to
// arrive waits for the second, both count as met, and a caller after them passes.
TEST(GraphicalHostLanguageHold, EachHoldHoldsItsOwnCallersUntilAllArrived) {
    qvtest::runBounded(std::chrono::seconds(20), [] {
        for (int hold = 1; hold <= 2; ++hold) {
            SCOPED_TRACE("hold " + std::to_string(hold));
            gxhostLanguage_HoldLookups(2);
            std::atomic<bool> firstLeft{false};
            std::thread first([&firstLeft] {
                unsigned char buffer[264] = {};
                GetLangStr(buffer);
                firstLeft = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(firstLeft.load()) << "a caller left the hold before the other one arrived";
            unsigned char buffer[264] = {};
            GetLangStr(buffer);
            first.join();
            EXPECT_EQ(gxhostLanguage_Met(), 2);
            GetLangStr(buffer);
            EXPECT_EQ(gxhostLanguage_Met(), 2) << "a caller after the held ones counted as one of them";
        }
    });
}

}  // namespace
