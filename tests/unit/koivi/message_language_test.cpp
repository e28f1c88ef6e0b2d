/*
 * Checks how language names, looked up in one of three tables, turn into language numbers, and how
 * a language and environment bits share one word. The name look-up must not depend on the C
 * locale, which one test changes for a moment. The last test pins the language reported when the
 * program exports no host functions.
 */
#include "support/messageLanguage.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TEST(LanguageFromName, EachTableAndCase) {
    const struct {
        const char* name;
        int32_t table;
        int32_t language;
    } cases[] = {
        {"en", qvmxl::kTwoLetterCodes, 0},
        {"FR", qvmxl::kTwoLetterCodes, 1},
        {"Fr", qvmxl::kTwoLetterCodes, 1},
        {"fr", qvmxl::kTwoLetterCodes, 1},
        {"de", qvmxl::kTwoLetterCodes, 2},
        {"jp", qvmxl::kTwoLetterCodes, 3},
        {"ko", qvmxl::kTwoLetterCodes, 4},
        {"CH", qvmxl::kTwoLetterCodes, 5},
        {"zz", qvmxl::kTwoLetterCodes, 6},  // the table's last row is never matched
        {"fra", qvmxl::kTwoLetterCodes, 6},
        {"", qvmxl::kTwoLetterCodes, 6},
        {"deu", qvmxl::kThreeLetterCodes, 2},
        {"CHS", qvmxl::kThreeLetterCodes, 5},
        {"zzz", qvmxl::kThreeLetterCodes, 6},
        {"de", qvmxl::kThreeLetterCodes, 6},
        {"japanese", qvmxl::kFullNames, 3},
        {"ChineseS", qvmxl::kFullNames, 5},
        {"Invalid", qvmxl::kFullNames, 6},
        {"fr", 3, 6},
        {"French", 3, 6},
        {"en", -1, 6},
    };
    // Names must match in full and only in the table asked for: "fra" fails among the two-letter
    // codes. Table numbers outside the known ones, here 3 and -1, give 6, which is kLanguageNone.
    for (const auto& c : cases) {
        EXPECT_EQ(qvmxl::languageFromName(c.name, c.table), c.language) << c.name << " in table " << c.table;
    }
    EXPECT_EQ(qvmxl::languageFromName(nullptr, qvmxl::kTwoLetterCodes), qvmxl::kLanguageNone);
}

TEST(LanguageFromName, IgnoresOnlyAsciiCaseWhateverTheLocale) {
    // A Turkish locale lowers "I" to a dotless i; names must match all the same.
    const char* current = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string previous = current != nullptr ? current : "C";
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) {
        GTEST_SKIP() << "no Turkish locale on this machine";
    }
    const int32_t chinese = qvmxl::languageFromName("CHINESES", qvmxl::kFullNames);
    const int32_t invalid = qvmxl::languageFromName("INVALID", qvmxl::kFullNames);
    const int32_t french = qvmxl::languageFromName("FR", qvmxl::kTwoLetterCodes);
    // Restored before the checks, so that nothing after the look-ups runs under the Turkish
    // locale.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(chinese, qvmxl::kLanguageChineseS);
    EXPECT_EQ(invalid, qvmxl::kLanguageNone);
    EXPECT_EQ(french, qvmxl::kLanguageFrench);
}

TEST(LanguageWord, CarriesTheEnvironmentBitsUnchanged) {
    const uint32_t word = qvmxl::languageWord(qvmxl::kLanguageKorean, 0xA);
    // The language sits in the low byte and the environment above it: 0xA shifted by 8 bits plus 4
    // is 0xA04.
    EXPECT_EQ(word, 0xA04u);
    EXPECT_EQ(qvmxl::languageOfWord(word), qvmxl::kLanguageKorean);
    EXPECT_EQ(qvmxl::environmentOfWord(word), 0xAu);
}

TEST(HostLanguageInAPlainProgram, IsEnglish) {
    // Test programs are linked without exporting their symbols: no host functions.
    EXPECT_EQ(qvmxl::detectHostLanguage(), qvmxl::kLanguageEnglish);
}

}  // namespace
