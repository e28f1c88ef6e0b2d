/*
 * Answers questions about attributes from two sources: the table kIviAttributes, searched row by
 * row, and the catalogue of constant names. attributeNamed goes from a name to an id through a map
 * built on first use; documentNameOf goes back from an id to a name. IviAttributeInfo consults the
 * table alone, so an id that only the catalogue has counts as unknown there.
 */
#include "impexp/importexport/IviAttributeTable.h"

#include <string_view>
#include <unordered_map>

#include "catalogue/attribute_names.h"
#include "impexp/importexport/AttributeValues.h"
#include "support/process_lifetime.h"

namespace qvamporazel {

// The macro turns each entry of the included list into one row, so the rows keep that list's
// order.
const IviAttributeRecord kIviAttributes[] = {
#define QV_IVI_ATTRIBUTE(id, name, type, kind, reset) {id, name, type, kind, reset},
#include "impexp/ivi_attributes.inc"
#undef QV_IVI_ATTRIBUTE
};

const size_t kIviAttributeCount = sizeof kIviAttributes / sizeof kIviAttributes[0];

namespace {
const IviAttributeRecord* find(uint32_t id) {
    for (size_t i = 0; i < kIviAttributeCount; ++i) {
        if (kIviAttributes[i].id == id) {
            return &kIviAttributes[i];
        }
    }
    return nullptr;
}

using Names = std::unordered_map<std::string, uint32_t>;

// Every name a hand edit may give an attribute. The header names the IVI inherent attributes
// IVI_ATTR_ and the class ones IVIDCPWR_ATTR_, where a document writes QVAMPORA_ATTR_ and the same
// rest for every attribute.
const Names& names() {
    static const qvapal::NeverDestroyed<Names> byName([] {
        constexpr std::string_view kDocumentPrefix = "QVAMPORA_ATTR_";
        constexpr std::string_view kHeaderPrefixes[] = {"IVI_ATTR_", "IVIDCPWR_ATTR_"};
        Names made;
        for (const qvcatalogue::AttributeName& row : qvcatalogue::kAttributeNames) {
            const std::string_view name(row.name);
            made.emplace(name, row.id);
            // A row named IVI_ATTR_CACHE would also be found as QVAMPORA_ATTR_CACHE. A name
            // shorter than the prefix merely compares unequal, since substr stops at its end.
            for (const std::string_view prefix : kHeaderPrefixes) {
                if (name.substr(0, prefix.size()) == prefix) {
                    made.emplace(std::string(kDocumentPrefix).append(name.substr(prefix.size())), row.id);
                }
            }
        }
        // emplace leaves a name that is already present alone, so the catalogue's id stays for a
        // name that both sources give.
        for (size_t i = 0; i < kIviAttributeCount; ++i) {
            made.emplace(kIviAttributes[i].name, kIviAttributes[i].id);
        }
        return made;
    }());
    return *byName;
}

}  // namespace

std::optional<uint32_t> attributeNamed(const std::string& name) {
    const Names& byName = names();
    const auto found = byName.find(name);
    if (found == byName.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string documentNameOf(uint32_t id) {
    // The table comes first because its name is the one a document writes; the catalogue serves
    // the ids the table lacks.
    if (const IviAttributeRecord* row = find(id)) {
        return row->name;
    }
    for (const qvcatalogue::AttributeName& row : qvcatalogue::kAttributeNames) {
        if (row.id == id) {
            return row.name;
        }
    }
    return "";
}

std::string IviAttributeInfo::getName(uint32_t id) const {
    const IviAttributeRecord* row = find(id);
    return row != nullptr ? row->name : "";
}

int32_t IviAttributeInfo::lookup(uint32_t id) const {
    const IviAttributeRecord* row = find(id);
    return row != nullptr ? row->iviType : impexp::kUnknownType;
}

bool IviAttributeInfo::isChannelAttribute(uint32_t id) const {
    const IviAttributeRecord* row = find(id);
    return row != nullptr && row->kind == kChannelAttribute;
}

}  // namespace qvamporazel
