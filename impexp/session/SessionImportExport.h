// The session's four import and export operations with their checks, and the IVI engine
// queries of child sessions.
#pragma once

#include <cstdint>

#include "impexp/session/ImporterExporter.h"

namespace ivi_wrapper {
class IVILibraryInterface;
}

namespace qvamporazel {

// ERROR_SESSION_IS_RUNNING at the first channel whose session state is running.
void throwIfAnyChannelIsRunning(ImportExportSessionInterface& session, const ChannelNamesInterface& channels);
// ERROR_EXPORT_DOES_NOT_SUPPORT_SET_SEQUENCE at the first channel in sequence source mode
// without an active advanced sequence.
void throwIfBasicSequenceExists(ImportExportSessionInterface& session, const ChannelNamesInterface& channels);
// Reads the source mode of every channel; only a failing read matters.
void readSourceModeOfAllChannels(ImportExportSessionInterface& session,
                                 const ChannelNamesInterface& channels);

void importAttributeConfigurationFile(ImportExportSessionInterface& session,
                                      const ChannelNamesInterface& channels,
                                      ImporterExporterFactoryInterface& factory, const char* path);
void importAttributeConfigurationBuffer(ImportExportSessionInterface& session,
                                        const ChannelNamesInterface& channels,
                                        ImporterExporterFactoryInterface& factory, int32_t size,
                                        const char* configuration);
void exportAttributeConfigurationFile(ImportExportSessionInterface& session,
                                      const ChannelNamesInterface& channels,
                                      ImporterExporterFactoryInterface& factory, const char* path);
int32_t exportAttributeConfigurationBuffer(ImportExportSessionInterface& session,
                                           const ChannelNamesInterface& channels,
                                           ImporterExporterFactoryInterface& factory, int32_t size,
                                           char* configuration);

// Child session queries through the run-time bound IVI engine table.
class IviChildAttributeQuery : public ChildAttributeQueryInterface {
  public:
    explicit IviChildAttributeQuery(const ivi_wrapper::IVILibraryInterface& engine) : engine_(engine) {}
    bool isAttributeAvailable(ViSession child, uint32_t id) const override;
    int32_t channelCount(ViSession child) const override;

  private:
    const ivi_wrapper::IVILibraryInterface& engine_;
};

}  // namespace qvamporazel
