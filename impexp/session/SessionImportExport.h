// The four import and export operations over the import and export view of a session, with
// the checks the session runs first, and the IVI engine queries of child sessions.
#pragma once

#include <cstdint>

#include "impexp/session/ImporterExporter.h"
#include "zel/session/import_export_checks.h"

namespace ivi_wrapper {
class IVILibraryInterface;
}

namespace qvamporazel {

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
