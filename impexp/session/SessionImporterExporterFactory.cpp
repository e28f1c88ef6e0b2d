#include "impexp/session/SessionImporterExporterFactory.h"

#include "zel/session/session.h"

namespace qvamporazel {

std::unique_ptr<zel::ImporterExporterFactoryInterface<Session>> makeImporterExporterFactory(
    const ivi_wrapper::IVILibraryInterface& engine, const zel::ChildSessionManagerInterface* children,
    const zel::ChannelNameGetterInterface* channels, std::unique_ptr<impexp::ConfigurationHeader> header,
    bool withLcrCompensation) {
    return std::make_unique<SessionImporterExporterFactory<Session>>(engine, *children, *channels,
                                                                     std::move(header), withLcrCompensation);
}

// A session factory takes the maker by this type.
static_assert(std::is_same_v<decltype(&makeImporterExporterFactory), zel::ImporterExporterFactoryMaker>);

}  // namespace qvamporazel
