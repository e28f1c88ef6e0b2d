#include "koivi/languageaccessor.h"

#include <pthread.h>

#include <cstdint>

namespace koivi {
namespace {

// The value is the language plus one, so that an unset slot reads as none.
struct LanguageKey {
    pthread_key_t key{};
    bool made = pthread_key_create(&key, nullptr) == 0;
};

const LanguageKey& languageKey() noexcept {
    static const LanguageKey made;
    return made;
}

}  // namespace

int32_t threadDefaultLanguage() noexcept {
    const LanguageKey& k = languageKey();
    if (!k.made) {
        return -1;
    }
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(pthread_getspecific(k.key))) - 1;
}

void setThreadDefaultLanguage(int32_t language) noexcept {
    const LanguageKey& k = languageKey();
    if (k.made) {
        // Fails only for want of memory: the thread's calls then speak English.
        (void)pthread_setspecific(
            k.key, reinterpret_cast<void*>(static_cast<intptr_t>(language < 0 ? -1 : language) + 1));
    }
}

}  // namespace koivi
