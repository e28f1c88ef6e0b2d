// Built three times: as a graphical host that provides both language functions, one that
// provides only GetLangStr, and a plain program that provides neither.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "support/messageLanguage.h"

namespace {
// Checks how detectHostLanguage turns the host's language name into an index, with this program
// playing the host. Tests set this string, GetLangStr returns it in counted form, and PStrCmp
// counts its calls so that a test can see whether the host was asked again.
std::string hostLanguage = "English";
int pStrCmpCalls = 0;
}  // namespace

#if defined(QV_HOST_GETLANGSTR)
extern "C" __attribute__((visibility("default"))) void GetLangStr(unsigned char* buffer) {
    buffer[0] = static_cast<unsigned char>(hostLanguage.size());
    std::memcpy(buffer + 1, hostLanguage.data(), hostLanguage.size());
}
#endif

#if defined(QV_HOST_PSTRCMP)
extern "C" __attribute__((visibility("default"))) int32_t PStrCmp(const unsigned char* a,
                                                                  const unsigned char* b) {
    ++pStrCmpCalls;
    // Only the bytes both texts hold are compared, then the lengths decide. "Frenchy" against
    // "French" agrees over 6 bytes and gives 7 - 6 = 1, so a longer name is no match.
    const int common = a[0] < b[0] ? a[0] : b[0];
    const int c = std::memcmp(a + 1, b + 1, static_cast<size_t>(common));
    if (c != 0) {
        return c;
    }
    return static_cast<int32_t>(a[0]) - static_cast<int32_t>(b[0]);
}
#endif

namespace {

#if defined(QV_HOST_GETLANGSTR) && defined(QV_HOST_PSTRCMP)
// Unknown, empty, differently cased and merely similar names all fall back to 0.
TEST(HostLanguage, EachHostLanguageGivesItsIndex) {
    const struct {
        const char* hostName;
        int32_t language;
    } cases[] = {
        {"English", 0}, {"French", 1}, {"German", 2}, {"Japanese", 3}, {"Korean", 4},   {"ChineseS", 5},
        {"Klingon", 0}, {"", 0},       {"french", 0}, {"Frenchy", 0},  {"ChineseT", 0},
    };
    for (const auto& c : cases) {
        hostLanguage = c.hostName;
        EXPECT_EQ(qvmxl::detectHostLanguage(), c.language) << c.hostName;
    }
}

TEST(HostLanguage, LooksTheFunctionsUpOnEveryCall) {
    hostLanguage = "German";
    // The counter runs on across tests, so only the difference counts. A remembered first answer
    // would leave it at 2.
    const int before = pStrCmpCalls;
    EXPECT_EQ(qvmxl::detectHostLanguage(), qvmxl::kLanguageGerman);
    EXPECT_EQ(qvmxl::detectHostLanguage(), qvmxl::kLanguageGerman);
    // French is tried first, then German matches: two comparisons per call.
    EXPECT_EQ(pStrCmpCalls - before, 4);
}
#else
TEST(HostLanguage, WithoutBothHostFunctionsTheLanguageIsEnglish) {
    // French would give 1 if GetLangStr alone were enough.
    hostLanguage = "French";
    EXPECT_EQ(qvmxl::detectHostLanguage(), qvmxl::kLanguageEnglish);
    EXPECT_EQ(pStrCmpCalls, 0);
}
#endif

}  // namespace
