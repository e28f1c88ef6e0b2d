/*
 * Builds the names of 64 numbered channels once, in the constructor, then answers lookups by name
 * and by index from tables that no method changes.
 */
#include "impexp/importexport/DefaultChannelCapabilityInfo.h"

namespace impexp {

DefaultChannelCapabilityInfo::DefaultChannelCapabilityInfo() : names_("0") {
    // Starts at 1 because names_ already holds "0", so no comma leads the list.
    for (uint32_t i = 1; i < kCount; ++i) {
        names_ += ',' + std::to_string(i);
    }
    for (uint32_t i = 0; i < kCount; ++i) {
        list_.push_back(std::to_string(i));
    }
    for (uint32_t i = 0; i < kCount; ++i) {
        index_.emplace(list_[i], i);
    }
}

int32_t DefaultChannelCapabilityInfo::getIndex(const char* name) const {
    // The lookup builds a std::string from name, which must not be done from null.
    if (name == nullptr) {
        return -1;
    }
    const auto found = index_.find(name);
    return found == index_.end() ? -1 : static_cast<int32_t>(found->second);
}

const char* DefaultChannelCapabilityInfo::getName(uint32_t index) const {
    return index < list_.size() ? list_[index].c_str() : nullptr;
}

namespace {
const DefaultChannelCapabilityInfo kInstance;
}  // namespace

const DefaultChannelCapabilityInfo& defaultChannelCapabilityInfo() {
    return kInstance;
}

}  // namespace impexp
