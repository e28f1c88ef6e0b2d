// The session's four attribute configuration operations: the checks of the session state,
// then one importer/exporter made by the session's factory for this call only, so that it
// sees the session's channels, attributes and sequences as they are now.
#include <memory>

#include "support/exception.h"
#include "support/report_items.h"
#include "zel/session/ImporterExporterInterface.h"
#include "zel/session/import_export_checks.h"
#include "zel/session/session.h"

namespace qvamporazel {

const qverr::ErrorSite kSessionIsRunningSite = {"zel/session/import_export_checks", 34, qverr::kComponent,
                                                "qvamporaerrors::ERROR_SESSION_IS_RUNNING"};
const qverr::ErrorSite kExportDoesNotSupportSetSequenceSite = {
    "zel/session/import_export_checks", 52, qverr::kComponent,
    "qvamporaerrors::ERROR_EXPORT_DOES_NOT_SUPPORT_SET_SEQUENCE"};

void raiseImportExportCheck(int32_t code, const qverr::ErrorSite& site) {
    qverr::Status status;
    if (status.setCode(code, site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
    }
    qverr::throwStatus(status);
}

namespace {

std::unique_ptr<impexp::ImporterExporterInterface> makeImporterExporter(
    const zel::ImporterExporterFactoryInterface<Session>& factory, Session& session) {
    return std::unique_ptr<impexp::ImporterExporterInterface>(factory.create(session));
}

}  // namespace

// The attributes are reset by the importer once the whole document was read and checked,
// not before: a document that is refused leaves the session as it was.
void Session::ImportAttributeConfigurationFile(ViConstString filePath) {
    refuseAfterFailedReopen();
    throwIfAnyChannelIsRunning(*this, *channelNameGetter_);
    makeImporterExporter(*importerExporterFactory_, *this)->importFromFile(filePath);
}

void Session::ImportAttributeConfigurationBuffer(ViInt32 size, const ViInt8 configuration[]) {
    refuseAfterFailedReopen();
    throwIfAnyChannelIsRunning(*this, *channelNameGetter_);
    makeImporterExporter(*importerExporterFactory_, *this)
        ->importFromBuffer(size, reinterpret_cast<const char*>(configuration));
}

void Session::ExportAttributeConfigurationFile(ViConstString filePath) {
    refuseAfterFailedReopen();
    throwIfBasicSequenceExists(*this, *channelNameGetter_);
    readSourceModeOfAllChannels(*this, *channelNameGetter_);
    makeImporterExporter(*importerExporterFactory_, *this)->exportToFile(filePath);
}

ViInt32 Session::ExportAttributeConfigurationBuffer(ViInt32 size, ViInt8 configuration[]) {
    refuseAfterFailedReopen();
    throwIfBasicSequenceExists(*this, *channelNameGetter_);
    readSourceModeOfAllChannels(*this, *channelNameGetter_);
    return makeImporterExporter(*importerExporterFactory_, *this)
        ->exportToBuffer(size, reinterpret_cast<char*>(configuration));
}

}  // namespace qvamporazel
