// A library built from the shared foundation code the way the product libraries are, so
// that a test can load and unload it and watch its load-time objects.
#include <cstring>
#include <exception>

#include "koivi/languageaccessor.h"
#include "koivi/session.h"
#include "koivi/sessionregistry.h"
#include "support/exception.h"
#include "support/startup.h"

namespace {

class FixtureSession : public koivi::Session {
  public:
    using koivi::Session::Session;
};

void copyOut(const char* text, char* out, size_t size) {
    if (out != nullptr && size > 0) {
        std::strncpy(out, text != nullptr ? text : "", size - 1);
        out[size - 1] = '\0';
    }
}

// The code (and report) with which `use` fails, or 0.
template <typename Use>
int failureOf(Use use, char* report, size_t size) {
    copyOut("", report, size);
    try {
        use();
        return 0;
    } catch (const qverr::Exception& e) {
        copyOut(e.what(), report, size);
        return e.status().code;
    } catch (...) {
        return 1;
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void startupfixture_singletonMutexes(const void** registry,
                                                                            size_t* registrySize,
                                                                            const void** language,
                                                                            size_t* languageSize) {
    *registry = &qvapal::registryMutex();
    *registrySize = sizeof(qvapal::SingletonMutex);
    *language = &qvapal::languageMutex();
    *languageSize = sizeof(qvapal::SingletonMutex);
}

__attribute__((visibility("default"))) int startupfixture_useRegistry(char* report, size_t size) {
    return failureOf([] { koivi::SessionRegistry<FixtureSession>::instance(); }, report, size);
}

__attribute__((visibility("default"))) int startupfixture_useLanguage(char* report, size_t size) {
    return failureOf([] { koivi::LanguageAccessor<FixtureSession>::instance(); }, report, size);
}

}  // extern "C"
