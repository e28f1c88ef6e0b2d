/*
 * Makes the factory through which a session imports and exports, and answers that factory's
 * questions about child sessions from the engine table. The factory's query object keeps a
 * reference to the engine, so the engine must outlive it.
 */
#include "impexp/session/SessionImporterExporterFactory.h"

#include "catalogue/ivilibrary_table.h"
#include "zel/session/session.h"

namespace qvamporazel {

bool IviChildAttributeQuery::isAttributeAvailable(ViSession child, uint32_t id) const {
    return engine_.Ivi_AttributeIsAvailable(child, "", id) == 1;
}

int32_t IviChildAttributeQuery::channelCount(ViSession child) const {
    ViInt32 count = 0;
    // A failed read and a negative count both end as 0, so callers can use the result as a loop
    // bound.
    if (engine_.Ivi_GetAttributeViInt32(child, "", kAttrChannelCount, 0, &count) < 0 || count < 0) {
        return 0;
    }
    return count;
}

std::unique_ptr<zel::ImporterExporterFactoryInterface<Session>> makeImporterExporterFactory(
    const ivi_wrapper::IVILibraryInterface& engine, const zel::ChildSessionManagerInterface* children,
    const zel::ChannelNameGetterInterface* channels, std::unique_ptr<impexp::ConfigurationHeader> header,
    bool withLcrCompensation) {
    // Both pointers are dereferenced here, so neither may be null; ownership of the header moves
    // into the factory.
    return std::make_unique<SessionImporterExporterFactory<Session>>(engine, *children, *channels,
                                                                     std::move(header), withLcrCompensation);
}

// A session factory takes the maker by this type.
static_assert(std::is_same_v<decltype(&makeImporterExporterFactory), zel::ImporterExporterFactoryMaker>);

}  // namespace qvamporazel
