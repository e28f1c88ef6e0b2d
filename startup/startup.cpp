// The load-time objects of the library, in the order in which they must be built. They
// live in this one translation unit because only within one unit does the language fix
// the order of dynamic initialisation (and the reverse order of destruction at unload).
// Everything else in the library is created on first use.
//
// The owners of these objects declare them in their own headers and define them here
// only. Objects of subsystems that are not part of the library yet get their row here
// when they arrive; the RESERVED comments mark their places.
#include "support/startup.h"

#include <climits>
#include <cstring>
#include <string>

#include "devices/ProductIDMap.h"
#include "koivi/erroraccessor.h"
#include "koivi/mxlwrapper.h"
#include "koivi/xlator.h"
#include "qvslid/driverSetup/utilities.h"
#include "support/dsc/abstime.h"
#include "support/qvapal/trace.h"
#include "support/qvsysq.h"

namespace qvapal {

namespace {

// 1. The registry mutex with its creation status.
SingletonMutex gRegistryMutex;
// 2. The language mutex with its creation status.
SingletonMutex gLanguageMutex;

}  // namespace

SingletonMutex& registryMutex() noexcept {
    return gRegistryMutex;
}

SingletonMutex& languageMutex() noexcept {
    return gLanguageMutex;
}

}  // namespace qvapal

namespace koivi {
namespace {

// 3. The process-wide status-to-text wrapper and the error accessor built over it.
MxlWrapper gMxlWrapper;
ErrorAccessor gErrorAccessor(gMxlWrapper);

}  // namespace

ErrorAccessorInterface& processErrorAccessor() noexcept {
    return gErrorAccessor;
}

}  // namespace koivi

// 4. RESERVED for device discovery: the system configuration framework loader
//    (kosysapiaccessor::SysAPIFrameworkLoader) with the expert list
//    "qvamporadyr,acquira,qvamporaK44x,qvamporaK421".

namespace qvamporazel {

// 5. The product version text.
const char* const kProductVersion = "23.0.0f526";

}  // namespace qvamporazel

// 6. RESERVED for the attribute configuration import and export: the JSON schema texts
//    qvamporazel::kDocumentSchemaText and qvamporazel::kAttributesSchemaText.

namespace hedron {

// 7. The text "ResourceName" as a process-wide string.
const std::string kResourceNameTag = "ResourceName";

}  // namespace hedron

// 8. RESERVED for device discovery: its two Wareloft::CqvCS critical sections, one for the
//    start of the framework initialisation thread, one for taking over its result.

namespace qvamporasharedsource {

// 9. The model name texts of the product table.
const ProductTexts kProductTexts;

}  // namespace qvamporasharedsource

namespace qvxlator {

// 10. The registration of the default translator, appended to the registration list
//     (whose head is made on first use, inside this constructor, and so outlives it).
LocalXlatorRegistration defaultXlatorRegistration(kDefaultXlatorName, "{}", &createDefaultTranslator);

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
tConsoleTraceDestination consoleTraceDestination;
tTrace libraryTrace(consoleTraceDestination);

}  // namespace QV_LIBRARY_NAMESPACE::nQVAPAL000

namespace qv::dsc {

// 13. The smallest absolute time (constant: nothing runs for it at load).
const AbsTime kMinAbsTime{0, INT64_MIN};

}  // namespace qv::dsc

// 14. RESERVED for device discovery: the CQVMutex that guards the reference counts of the
//     COM-style objects.
