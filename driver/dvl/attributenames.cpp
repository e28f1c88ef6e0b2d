/*
 * Finds the constant name of an attribute from three sources in a fixed order: the session's
 * plug-in, the driver's sorted table, then the IVI engine. The first source able to answer ends
 * the search, and the session is held throughout.
 */
#include "driver/dvl/attributenames.h"

#include <algorithm>

#include "catalogue/attribute_names.h"
#include "driver/dvl/session.h"
#include "driver/plugins/plugin.h"
#include "koivi/stringutilities.h"

namespace dvl {
namespace {

constexpr bool sortedById() {
    // The comparison is strict, so a duplicate identifier breaks the build just as a wrong order
    // does.
    for (std::size_t i = 1; i < qvcatalogue::kAttributeNameCount; ++i) {
        if (qvcatalogue::kAttributeNames[i - 1].id >= qvcatalogue::kAttributeNames[i].id) {
            return false;
        }
    }
    return true;
}
static_assert(sortedById(), "the attribute name table is searched by halving");

}  // namespace

const char* attributeConstantName(ViAttr attributeId) noexcept {
    const auto* begin = std::begin(qvcatalogue::kAttributeNames);
    const auto* end = std::end(qvcatalogue::kAttributeNames);
    const auto* found =
        std::lower_bound(begin, end, attributeId, [](const qvcatalogue::AttributeName& entry, ViAttr id) {
            return entry.id < static_cast<uint32_t>(id);
        });
    // The search yields the first entry not below the identifier, which may be a neighbour: with
    // entries 10 and 20, asking for 15 finds 20, and the equality test turns that into null.
    // Asking for 25 gives `end`, which must be ruled out before it is read.
    return (found != end && found->id == static_cast<uint32_t>(attributeId)) ? found->name : nullptr;
}

ViStatus getAttributeNameImpl(ViAttr attributeId, ViChar* buffer, ViInt32 bufferSize,
                              koivi::IviWrapperInterface& vi) {
    const ViSession handle = vi.getSession();
    // Held until the answer is written: the session cannot close under the plug-in's call.
    const SessionPtr session = lookUpSession(handle);
    const qvampora::qvamporaPrivateWrapperInterface& table = session->getPlugin()->getPrivateWrapper();
    if (table.hasGetAttributeName()) {
        return table.GetAttributeName(handle, attributeId, buffer, bufferSize);
    }
    if (const char* name = attributeConstantName(attributeId)) {
        return koivi::copyStringToBuffer(name, bufferSize, buffer);
    }
    if (bufferSize < 0) {
        // The engine must not read a negative size as "unbounded".
        static const qverr::ErrorSite site{"qvampora_implementations", 0, qverr::kComponent,
                                           "ivierrors::ERR_INVALID_VALUE"};
        koivi::raiseNegativeBufferSize(site);
    }
    return vi.GetAttributeName(attributeId, bufferSize, buffer, 0);
}

}  // namespace dvl
