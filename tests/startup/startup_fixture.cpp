// A library built from the shared foundation code the way the product libraries are, so
// that a test can load and unload it and watch its load-time objects.
#include <cstdio>
#include <cstring>
#include <exception>

#include "devices/ProductIDMap.h"
#include "devices/SysAPIFrameworkLoader.h"
#include "devices/com/CQVComObject.h"
#include "impexp/importexport/SchemaTexts.h"
#include "koivi/erroraccessor.h"
#include "koivi/languageaccessor.h"
#include "koivi/session.h"
#include "koivi/sessionregistry.h"
#include "koivi/xlator.h"
#include "qvslid/driverSetup/utilities.h"
#include "support/dsc/abstime.h"
#include "support/exception.h"
#include "support/qvapal/trace.h"
#include "support/qvsysq.h"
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

// The load-time objects that are destroyed at unload, in the order in which the library
// must build them.
__attribute__((visibility("default"))) size_t startupfixture_loadTimeObjects(const void** objects,
                                                                             size_t size) {
    qverr::Status ignored;
    const void* const all[] = {
        &qvapal::registryMutex(),
        &qvapal::languageMutex(),
        dynamic_cast<const void*>(&koivi::processErrorAccessor()),
        &kosysapiaccessor::processFrameworkLoader(),
        &qvamporazel::kDocumentSchemaText,
        &qvamporazel::kAttributesSchemaText,
        &hedron::kResourceNameTag,
        &qvslid::frameworkStartGuard(),
        &qvslid::frameworkResultGuard(),
        &qvamporasharedsource::kProductTexts,
        &qvxlator::defaultXlatorRegistration,
        &qvsysq::StdPaths::instance(ignored),
        &nQVAPAL000::consoleTraceDestination,
        &nQVAPAL000::libraryTrace,
        &processComMutex(),
    };
    const size_t count = sizeof all / sizeof all[0];
    for (size_t i = 0; i < count && i < size; ++i) {
        objects[i] = all[i];
    }
    return count;
}

// What the load left ready: the translator that a lookup of the default name finds with
// its information, the directory table with the status of its construction, and the
// values of the plain load-time texts.
__attribute__((visibility("default"))) void startupfixture_readyAtLoad(
    const void** defaultTranslator, char* information, size_t informationSize, const void** table,
    size_t* tableSize, int* tableCode, char* texts, size_t textsSize) {
    const qvxlator::LocalXlatorRegistration* found =
        qvxlator::LocalXlatorRegistration::find(qvxlator::kDefaultXlatorName);
    *defaultTranslator = found;
    copyOut(found != nullptr ? found->registrationInfo : nullptr, information, informationSize);
    qverr::Status status;
    const qvsysq::StdPaths& paths = qvsysq::StdPaths::instance(status);
    *table = &paths;
    *tableSize = paths.size();
    *tableCode = status.code;
    // Formatted without the standard library's number helpers, whose unique symbols would
    // keep the library from unloading.
    std::snprintf(texts, textsSize, "%s|%s|%lld|%llu|%s", hedron::kResourceNameTag.c_str(),
                  qvamporazel::kProductVersion, static_cast<long long>(qv::dsc::kMinAbsTime.seconds),
                  static_cast<unsigned long long>(qv::dsc::kMinAbsTime.fraction),
                  nQVAPAL000::processTrace().destination().name());
}

}  // extern "C"
