#include "impexp/importexport/IviAttributeTable.h"

#include "impexp/importexport/AttributeValues.h"

namespace qvamporazel {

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
}  // namespace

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
