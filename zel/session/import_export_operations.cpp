// The session's four attribute configuration operations, after the check that the session's
// children are open (import_export_operations.h holds the rest).
#include <memory>

#include "support/exception.h"
#include "support/report_items.h"
#include "zel/session/import_export_operations.h"
#include "zel/session/session.h"

namespace qvamporazel {

// The extern declarations in the checks header give these constants external linkage; without them
// a namespace-scope const would be local to this source, and the check templates used elsewhere
// would not link.
const qverr::ErrorSite kSessionIsRunningSite = {"zel/session/import_export_checks", 34, qverr::kComponent,
                                                "qvamporaerrors::ERROR_SESSION_IS_RUNNING"};
const qverr::ErrorSite kExportDoesNotSupportSetSequenceSite = {
    "zel/session/import_export_checks", 52, qverr::kComponent,
    "qvamporaerrors::ERROR_EXPORT_DOES_NOT_SUPPORT_SET_SEQUENCE"};

// The translator section is opened only when setCode returns true, but the status is thrown either
// way, as the noreturn declaration requires.
void raiseImportExportCheck(int32_t code, const qverr::ErrorSite& site) {
    qverr::Status status;
    if (status.setCode(code, site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
    }
    qverr::throwStatus(status);
}

// The refusal comes before the running check, which already asks the session about each channel.
void Session::ImportAttributeConfigurationFile(ViConstString filePath) {
    refuseAfterFailedReopen();
    importAttributeConfigurationFile(*this, *channelNameGetter_, *importerExporterFactory_, filePath);
}

void Session::ImportAttributeConfigurationBuffer(ViInt32 size, const ViInt8 configuration[]) {
    refuseAfterFailedReopen();
    // The cast changes only the pointer type; the bytes and the size pass on as given.
    importAttributeConfigurationBuffer(*this, *channelNameGetter_, *importerExporterFactory_, size,
                                       reinterpret_cast<const char*>(configuration));
}

void Session::ExportAttributeConfigurationFile(ViConstString filePath) {
    refuseAfterFailedReopen();
    // This must stay a named local: it then lasts until the export returns or raises, covering the
    // attribute reads of the checks too. An unnamed temporary would end with its own statement.
    const ChannelTargetsKept kept(*this);
    exportAttributeConfigurationFile(*this, *channelNameGetter_, *importerExporterFactory_, filePath);
}

ViInt32 Session::ExportAttributeConfigurationBuffer(ViInt32 size, ViInt8 configuration[]) {
    refuseAfterFailedReopen();
    const ChannelTargetsKept kept(*this);
    // The exporter's number is returned unchanged, and it is computed before the kept object is
    // destroyed.
    return exportAttributeConfigurationBuffer(*this, *channelNameGetter_, *importerExporterFactory_, size,
                                              reinterpret_cast<char*>(configuration));
}

}  // namespace qvamporazel
