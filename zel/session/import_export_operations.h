// The four attribute configuration operations of a session: the checks of the session state,
// then one importer/exporter made by the session's factory for this call only, so that it
// sees the session's channels, attributes and sequences as they are now, deleted also when
// it fails. S is any session the checks accept (import_export_checks.h); the independent-
// channels session runs its operations through these.
#pragma once

#include <cstdint>
#include <memory>

#include "zel/session/ImporterExporterInterface.h"
#include "zel/session/import_export_checks.h"
#include "zel/session/sessionParts.h"

namespace qvamporazel {

template <typename S>
std::unique_ptr<impexp::ImporterExporterInterface> makeImporterExporter(
    const zel::ImporterExporterFactoryInterface<S>& factory, S& session) {
    return std::unique_ptr<impexp::ImporterExporterInterface>(factory.create(session));
}

// The importer resets the attributes only once the whole document was read and checked:
// a document that is refused leaves the session as it was.
template <typename S>
void importAttributeConfigurationFile(S& session, const zel::ChannelNameGetterInterface& channels,
                                      const zel::ImporterExporterFactoryInterface<S>& factory,
                                      const char* path) {
    throwIfAnyChannelIsRunning(session, channels);
    makeImporterExporter(factory, session)->importFromFile(path);
}

template <typename S>
void importAttributeConfigurationBuffer(S& session, const zel::ChannelNameGetterInterface& channels,
                                        const zel::ImporterExporterFactoryInterface<S>& factory, int32_t size,
                                        const char* configuration) {
    throwIfAnyChannelIsRunning(session, channels);
    makeImporterExporter(factory, session)->importFromBuffer(size, configuration);
}

template <typename S>
void exportAttributeConfigurationFile(S& session, const zel::ChannelNameGetterInterface& channels,
                                      const zel::ImporterExporterFactoryInterface<S>& factory,
                                      const char* path) {
    throwIfBasicSequenceExists(session, channels);
    readSourceModeOfAllChannels(session, channels);
    makeImporterExporter(factory, session)->exportToFile(path);
}

template <typename S>
int32_t exportAttributeConfigurationBuffer(S& session, const zel::ChannelNameGetterInterface& channels,
                                           const zel::ImporterExporterFactoryInterface<S>& factory,
                                           int32_t size, char* configuration) {
    throwIfBasicSequenceExists(session, channels);
    readSourceModeOfAllChannels(session, channels);
    return makeImporterExporter(factory, session)->exportToBuffer(size, configuration);
}

}  // namespace qvamporazel
