// Resource names of independent-channels sessions, such as "devA/0-1, devB/2, devC": the
// devices in the order the name introduces them and, per device, its selected channels,
// product and capability flag.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvslid/ChannelParser.h"
#include "qvslid/sessionManagement/DeviceInfoGetterInterface.h"

namespace qvamporazel {

// All four lists are indexed by device position.
struct ParsedResourceName {
    std::vector<std::string> deviceNames;   // as first written, trimmed
    std::vector<std::string> channelLists;  // channel names joined by ",", in selection order
    std::vector<bool> capabilityFlags;
    std::vector<uint32_t> productIds;
};

// Reads the resource name (UTF-8); the option string is the caller's, from which each
// device's own option string is derived for the product lookup. Raises qverr::Exception
// at the first error; a null resource name gives an empty result.
ParsedResourceName parseResourceName(DeviceInfoGetterInterface& deviceInfo, const char* resourceName,
                                     const char* optionString);

// One repeated-capability info per device, naming the device's selected channels in the
// order of its channel list (for "devA/2-3" channel "3" has index 1).
std::vector<std::unique_ptr<qvslid::iRepCapInfo>> makeRepCapInfos(const ParsedResourceName& parsed);

}  // namespace qvamporazel
