/*
 * Each operation runs its checks on the session and channels first, then hands the work to an
 * importer-exporter created for that one call. Imports are refused while a channel is running;
 * exports are refused when a basic sequence exists. The child queries turn engine status codes
 * into plain answers, so a failed engine call shows up as "not available" or zero channels, not as
 * an error.
 */
#include "impexp/session/SessionImportExport.h"

#include "catalogue/ivilibrary_table.h"
#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"

namespace qvamporazel {

// The session's attributes are reset by the importer-exporter once the document has
// been read and checked, not before: a refused document leaves the session as it was.
void importAttributeConfigurationFile(ImportExportSessionInterface& session,
                                      const ChannelNamesInterface& channels,
                                      ImporterExporterFactoryInterface& factory, const char* path) {
    // A throw here comes before the importer is created, so the document is not even opened.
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
    // Must stay ahead of the exporter call: if this read or the check above throws, nothing has
    // been written to path.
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
    // Comparing with 1 makes both 0 and a negative error status read as not available.
    return engine_.Ivi_AttributeIsAvailable(child, "", id) == 1;
}

int32_t IviChildAttributeQuery::channelCount(ViSession child) const {
    ViInt32 count = 0;
    // Only a negative status is a failure; a positive one is a warning and keeps the count. Status
    // 0 with count 4 gives 4, while a negative status gives 0 whatever count holds.
    if (engine_.Ivi_GetAttributeViInt32(child, "", kAttrChannelCount, 0, &count) < 0 || count < 0) {
        return 0;
    }
    return count;
}

}  // namespace qvamporazel
