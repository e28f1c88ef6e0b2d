// The load-time objects of the library, in the order in which they must be built. They
// live in this one translation unit because only within one unit does the language fix
// the order of dynamic initialisation. Everything else in the library is created on first use.
//
// Each object with a destructor is held in qvapal::NeverDestroyed: calls of other threads,
// exit handlers and static destructors of the program may use it while the process ends, and
// the library is never unloaded (support/process_lifetime.h says why).
//
// The owners of these objects declare them in their own headers and define them here
// only. Each library compiles its own copy of this unit; the rows that belong to one
// library alone stand under that library's condition, in their place in the order.
#include "support/startup.h"

#include <climits>
#include <cstring>
#include <string>

#include "devices/ProductIDMap.h"
#include "devices/SysAPIFrameworkLoader.h"
#include "devices/com/CQVComObject.h"
#include "koivi/erroraccessor.h"
#include "koivi/mxlwrapper.h"
#include "koivi/xlator.h"
#include "qvslid/driverSetup/utilities.h"
#include "support/dsc/abstime.h"
#include "support/process_lifetime.h"
#include "support/qvapal/trace.h"
#include "support/qvsysq.h"
#include "support/sync/cqvcs.h"
#include "support/sync/fork_handled.h"

namespace qvapal {

namespace {

// 1. The registry mutex with its creation status.
NeverDestroyed<SingletonMutex> gRegistryMutex;
// 2. The language mutex with its creation status.
NeverDestroyed<SingletonMutex> gLanguageMutex;

}  // namespace

SingletonMutex& registryMutex() noexcept {
    return *gRegistryMutex;
}

SingletonMutex& languageMutex() noexcept {
    return *gLanguageMutex;
}

}  // namespace qvapal

namespace koivi {
namespace {

// 3. The process-wide status-to-text wrapper and the error accessor built over it.
qvapal::NeverDestroyed<MxlWrapper> gMxlWrapper;
qvapal::NeverDestroyed<ErrorAccessor> gErrorAccessor(*gMxlWrapper);

}  // namespace

ErrorAccessorInterface& processErrorAccessor() noexcept {
    return *gErrorAccessor;
}

}  // namespace koivi

namespace kosysapiaccessor {
namespace {

// 4. The system configuration framework loader.
qvapal::NeverDestroyed<SysAPIFrameworkLoader> gFrameworkLoader(kExpertList);

}  // namespace

SysAPIFrameworkLoader& processFrameworkLoader() noexcept {
    return *gFrameworkLoader;
}

}  // namespace kosysapiaccessor

#ifdef QV_STARTUP_PLUGIN_OBJECTS
// Rows 5 and 6 are the plug-in library's alone (its copy of this unit is built with
// QV_STARTUP_PLUGIN_OBJECTS); impexp/importexport/SchemaTexts.h, a layer above, declares them.
namespace qvamporazel {

// 5. The product version text.
extern const char* const kProductVersion = "23.0.0f526";

// 6. The JSON schema texts of the attribute configuration documents: the header, and the
//    value of the "attributes" section.
namespace {
// Members the schema does not name are allowed at every level: no "additionalProperties".
qvapal::NeverDestroyed<const std::string> gDocumentSchemaText(R"({
  "type": "object",
  "properties": {
    "formatVersion": {"type": "integer"},
    "oldestCompatibleFormatVersion": {"type": "integer"},
    "timeStamp": {"type": "string"},
    "session": {
      "type": "object",
      "properties": {
        "resourceName": {"type": "string"},
        "channels": {"type": "string"},
        "optionString": {"type": "string"}
      },
      "required": ["channels", "optionString"]
    },
    "generatedBy": {
      "type": "object",
      "properties": {
        "name": {"type": "string"},
        "version": {"type": "string"}
      },
      "required": ["name", "version"]
    },
    "devices": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "alias": {"type": "string"},
          "modelNumber": {"type": "integer"}
        },
        "required": ["modelNumber"]
      }
    }
  },
  "required": ["formatVersion", "oldestCompatibleFormatVersion", "timeStamp", "session", "generatedBy", "devices"]
})");

qvapal::NeverDestroyed<const std::string> gAttributesSchemaText(R"({
  "type": "array",
  "items": {
    "type": "object",
    "properties": {
      "id": {"type": "integer"},
      "channel": {"type": "string"},
      "value": {}
    },
    "required": ["id", "channel", "value"]
  }
})");
}  // namespace

const std::string& kDocumentSchemaText = *gDocumentSchemaText;
const std::string& kAttributesSchemaText = *gAttributesSchemaText;

}  // namespace qvamporazel
#endif

namespace hedron {

// 7. The text "ResourceName" as a process-wide string.
namespace {
qvapal::NeverDestroyed<const std::string> gResourceNameTag("ResourceName");
}  // namespace

const std::string& kResourceNameTag = *gResourceNameTag;

}  // namespace hedron

namespace qvslid {
namespace {

// 8. The two critical sections of the background framework: one guards the start (and the
//    join) of its thread, the other the taking over of its result. Once the thread's result is
//    taken over, both only guard reads: a child made by fork makes them anew.
qvapal::NeverDestroyed<Wareloft::CqvCS> gFrameworkStartGuard;
qvapal::NeverDestroyed<Wareloft::CqvCS> gFrameworkResultGuard;
qvapal::NeverDestroyed<qvapal::RemadeInChild<Wareloft::CqvCS>> gFrameworkStartGuardRemade(*gFrameworkStartGuard);
qvapal::NeverDestroyed<qvapal::RemadeInChild<Wareloft::CqvCS>> gFrameworkResultGuardRemade(*gFrameworkResultGuard);

}  // namespace

Wareloft::CqvCS& frameworkStartGuard() noexcept {
    return *gFrameworkStartGuard;
}

Wareloft::CqvCS& frameworkResultGuard() noexcept {
    return *gFrameworkResultGuard;
}

}  // namespace qvslid

namespace qvamporasharedsource {

// 9. The model name texts of the product table.
namespace {
qvapal::NeverDestroyed<const ProductTexts> gProductTexts;
}  // namespace

const ProductTexts& kProductTexts = *gProductTexts;

}  // namespace qvamporasharedsource

namespace qvxlator {

// 10. The registration of the default translator, appended to the registration list
//     (whose head is made on first use, inside this constructor, and so outlives it).
namespace {
qvapal::NeverDestroyed<LocalXlatorRegistration> gDefaultXlatorRegistration(kDefaultXlatorName, "{}",
                                                                           &createDefaultTranslator);
}  // namespace

LocalXlatorRegistration& defaultXlatorRegistration = *gDefaultXlatorRegistration;

}  // namespace qvxlator

namespace qvsysq {

// 11. The table of installation directories, built here so that it is ready before any
//     exported function runs. Its status is dropped: users of the table learn it from
//     StdPaths::instance.
DirectoryTablePreload::DirectoryTablePreload() noexcept {
    StdPaths::preload();
}

const DirectoryTablePreload directoryTablePreload;

}  // namespace qvsysq

namespace QV_LIBRARY_NAMESPACE::nQVAPAL000 {

// 12. The process-wide trace object on the console trace destination.
namespace {
qvapal::NeverDestroyed<tConsoleTraceDestination> gConsoleTraceDestination;
qvapal::NeverDestroyed<tTrace> gLibraryTrace(*gConsoleTraceDestination);
}  // namespace

tConsoleTraceDestination& consoleTraceDestination = *gConsoleTraceDestination;
tTrace& libraryTrace = *gLibraryTrace;

}  // namespace QV_LIBRARY_NAMESPACE::nQVAPAL000

namespace qv::dsc {

// 13. The smallest absolute time (constant: nothing runs for it at load).
const AbsTime kMinAbsTime{0, INT64_MIN};

}  // namespace qv::dsc

namespace {

// 14. The CQVMutex that guards the reference counts of the COM-style objects. Its sections are
//     short and wait for nothing: a fork waits for the one under way.
qvapal::NeverDestroyed<CQVMutex> gComMutex;
qvapal::NeverDestroyed<qvapal::HeldAcrossFork<CQVMutex>> gComMutexHeldAcrossFork(*gComMutex);

}  // namespace

CQVMutex& processComMutex() noexcept {
    return *gComMutex;
}
