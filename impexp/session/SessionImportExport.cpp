#include "impexp/session/SessionImportExport.h"

#include "catalogue/ivilibrary_table.h"
#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"

namespace qvamporazel {
namespace {

constexpr int32_t kStateRunning = 8;
constexpr int32_t kSessionIsRunning = static_cast<int32_t>(0xBFFA4085u);
constexpr int32_t kExportDoesNotSupportSetSequence = static_cast<int32_t>(0xBFFA4093u);

}  // namespace

void throwIfAnyChannelIsRunning(ImportExportSessionInterface& session,
                                const ChannelNamesInterface& channels) {
    const auto count = static_cast<int32_t>(channels.getChannelCount());
    for (int32_t i = 1; i <= count; ++i) {
        ViInt32 state = 0;
        session.GetSessionState(channels.getChannelName(i).c_str(), &state);
        if (state == kStateRunning) {
            static const qverr::ErrorSite site = IMPEXP_SITE("impexp/session/SessionImportExport", 25,
                                                             "qvamporaerrors::ERROR_SESSION_IS_RUNNING");
            impexp::ErrorReport(kSessionIsRunning, site).raise();
        }
    }
}

void throwIfBasicSequenceExists(ImportExportSessionInterface& session,
                                const ChannelNamesInterface& channels) {
    const auto count = static_cast<int32_t>(channels.getChannelCount());
    for (int32_t i = 1; i <= count; ++i) {
        const std::string channel = channels.getChannelName(i);
        ViInt32 mode = 0;
        session.GetAttributeWithOptionsViInt32(channel.c_str(), kAttrSourceMode, 1, &mode);
        if (mode != kSourceModeSequence) {
            continue;
        }
        // A sequence set without a name cannot be written as an advanced sequence.
        if (session.GetAttributeWithOptionsViString(channel.c_str(), kAttrActiveAdvancedSequence, 1, 0,
                                                    nullptr) == 1) {
            static const qverr::ErrorSite site =
                IMPEXP_SITE("impexp/session/SessionImportExport", 44,
                            "qvamporaerrors::ERROR_EXPORT_DOES_NOT_SUPPORT_SET_SEQUENCE");
            impexp::ErrorReport(kExportDoesNotSupportSetSequence, site).raise();
        }
    }
}

void readSourceModeOfAllChannels(ImportExportSessionInterface& session,
                                 const ChannelNamesInterface& channels) {
    const auto count = static_cast<int32_t>(channels.getChannelCount());
    for (int32_t i = 1; i <= count; ++i) {
        ViInt32 mode = 0;
        session.GetAttributeViInt32(channels.getChannelName(i).c_str(), kAttrSourceMode, &mode);
    }
}

// The session's attributes are reset by the importer-exporter once the document has
// been read and checked, not before: a refused document leaves the session as it was.
void importAttributeConfigurationFile(ImportExportSessionInterface& session,
                                      const ChannelNamesInterface& channels,
                                      ImporterExporterFactoryInterface& factory, const char* path) {
    throwIfAnyChannelIsRunning(session, channels);
    factory.create(session)->importFromFile(path);
}

void importAttributeConfigurationBuffer(ImportExportSessionInterface& session,
                                        const ChannelNamesInterface& channels,
                                        ImporterExporterFactoryInterface& factory, int32_t size,
                                        const char* configuration) {
    throwIfAnyChannelIsRunning(session, channels);
    factory.create(session)->importFromBuffer(size, configuration);
}

void exportAttributeConfigurationFile(ImportExportSessionInterface& session,
                                      const ChannelNamesInterface& channels,
                                      ImporterExporterFactoryInterface& factory, const char* path) {
    throwIfBasicSequenceExists(session, channels);
    readSourceModeOfAllChannels(session, channels);
    factory.create(session)->exportToFile(path);
}

int32_t exportAttributeConfigurationBuffer(ImportExportSessionInterface& session,
                                           const ChannelNamesInterface& channels,
                                           ImporterExporterFactoryInterface& factory, int32_t size,
                                           char* configuration) {
    throwIfBasicSequenceExists(session, channels);
    readSourceModeOfAllChannels(session, channels);
    return factory.create(session)->exportToBuffer(size, configuration);
}

bool IviChildAttributeQuery::isAttributeAvailable(ViSession child, uint32_t id) const {
    return engine_.Ivi_AttributeIsAvailable(child, "", id) == 1;
}

int32_t IviChildAttributeQuery::channelCount(ViSession child) const {
    ViInt32 count = 0;
    if (engine_.Ivi_GetAttributeViInt32(child, "", kAttrChannelCount, 0, &count) < 0 || count < 0) {
        return 0;
    }
    return count;
}

}  // namespace qvamporazel
