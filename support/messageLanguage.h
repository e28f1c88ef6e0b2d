// Message languages: their numbering and names, the language word handed to translators,
// the flags of a description request, and the language of a graphical host program that
// loaded the driver.
#pragma once

#include <cstdint>

namespace qvmxl {

// Message language index; the three name tables below are indexed by it.
enum Language : int32_t {
    kLanguageEnglish = 0,
    kLanguageFrench = 1,
    kLanguageGerman = 2,
    kLanguageJapanese = 3,
    kLanguageKorean = 4,
    kLanguageChineseS = 5,
    kLanguageNone = 6,
};
constexpr int32_t kLanguageCount = 6;  // real languages; kLanguageNone follows them

constexpr const char* kLanguageFullNames[7] = {"English", "French",   "German", "Japanese",
                                               "Korean",  "ChineseS", "Invalid"};
constexpr const char* kLanguageThreeLetterCodes[7] = {"eng", "fra", "deu", "jpn", "kor", "chs", "zzz"};
constexpr const char* kLanguageTwoLetterCodes[7] = {"en", "fr", "de", "jp", "ko", "ch", "zz"};

// Which table languageFromName searches.
enum LanguageTable : int32_t {
    kTwoLetterCodes = 0,
    kThreeLetterCodes = 1,
    kFullNames = 2,
};

// Language word: low 8 bits the language index, bits 8 to 11 an environment code that
// translators read and this code only carries.
constexpr uint32_t languageWord(int32_t language, uint32_t environment = 0) noexcept {
    return (static_cast<uint32_t>(language) & 0xFFu) | ((environment & 0xFu) << 8);
}
constexpr int32_t languageOfWord(uint32_t word) noexcept {
    return static_cast<int32_t>(word & 0xFFu);
}
constexpr uint32_t environmentOfWord(uint32_t word) noexcept {
    return (word >> 8) & 0xFu;
}

// Translation flags of a description request. Other bits are carried along unread.
enum TranslationFlags : uint32_t {
    kTranslateStatic = 0x1,   // the text of the code, from the translator the report names
    kTranslateDynamic = 0x2,  // the report's items, formatted
    kTranslateDebug = 0x4,    // the debug section of the dynamic description
    kTranslateNested = 0x8,   // nested errors, each one level further indented
    kTranslateFromEntryGuard = 0x40000000,
};

// Index 0 to 5 of `name` in the chosen table, compared without regard to ASCII case;
// kLanguageNone when no entry matches, for a null name and for an unknown table.
int32_t languageFromName(const char* name, int32_t table) noexcept;

// The graphical host's language (0 to 5) when the process provides the host's
// GetLangStr and PStrCmp, else English.
int32_t detectHostLanguage() noexcept;

}  // namespace qvmxl
