#include "support/messageLanguage.h"

#include <dlfcn.h>

#include <atomic>

#include "support/ascii_text.h"

namespace qvmxl {

namespace {

// The graphical host's language functions. Texts are length-prefixed: one length byte,
// then the characters.
using GetLangStrFunction = void (*)(unsigned char* buffer);
using PStrCmpFunction = int32_t (*)(const unsigned char* a, const unsigned char* b);

constexpr size_t kHostLanguageBufferSize = 264;

// Every lookup stores the same addresses, so racing writers agree.
std::atomic<GetLangStrFunction> hostGetLangStr{nullptr};
std::atomic<PStrCmpFunction> hostPStrCmp{nullptr};

// The host's names of the languages other than English, in index order from French.
constexpr unsigned char kHostNames[5][10] = {
    "\x06"
    "French",
    "\x06"
    "German",
    "\x08"
    "Japanese",
    "\x06"
    "Korean",
    "\x08"
    "ChineseS",
};

}  // namespace

int32_t languageFromName(const char* name, int32_t table) noexcept {
    const char* const* names = nullptr;
    switch (table) {
        case kTwoLetterCodes:
            names = kLanguageTwoLetterCodes;
            break;
        case kThreeLetterCodes:
            names = kLanguageThreeLetterCodes;
            break;
        case kFullNames:
            names = kLanguageFullNames;
            break;
        default:
            return kLanguageNone;
    }
    if (name == nullptr) {
        return kLanguageNone;
    }
    for (int32_t i = 0; i < kLanguageCount; ++i) {
        if (qvascii::equalNoCase(name, names[i])) {
            return i;
        }
    }
    return kLanguageNone;
}

int32_t detectHostLanguage() noexcept {
    // The handle of the global scope stays open: the process itself is never unloaded.
    void* scope = dlopen(nullptr, RTLD_NOW);
    if (scope == nullptr) {
        return kLanguageEnglish;
    }
    hostGetLangStr.store(reinterpret_cast<GetLangStrFunction>(dlsym(scope, "GetLangStr")),
                         std::memory_order_relaxed);
    hostPStrCmp.store(reinterpret_cast<PStrCmpFunction>(dlsym(scope, "PStrCmp")), std::memory_order_relaxed);
    const GetLangStrFunction getLangStr = hostGetLangStr.load(std::memory_order_relaxed);
    const PStrCmpFunction pStrCmp = hostPStrCmp.load(std::memory_order_relaxed);
    if (getLangStr == nullptr || pStrCmp == nullptr) {
        return kLanguageEnglish;
    }
    unsigned char language[kHostLanguageBufferSize] = {};
    getLangStr(language);
    for (int32_t i = 0; i < 5; ++i) {
        if (pStrCmp(language, kHostNames[i]) == 0) {
            return kLanguageFrench + i;
        }
    }
    return kLanguageEnglish;
}

}  // namespace qvmxl
