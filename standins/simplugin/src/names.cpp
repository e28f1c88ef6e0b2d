// Attribute names as a plug-in with its own naming answers them. Only the "own_names"
// variant exports this entry: the other copies leave naming to the driver.
#include <algorithm>
#include <cstring>
#include <string>

#include "dispatch.h"
#include "simplugin/entries.h"

namespace simplugin::entries {

ViStatus private_GetAttributeName(ViSession vi, ViAttr attributeId, ViChar buffer[], ViInt32 bufferSize) {
    const std::string name = "SIMULATED_ATTR_" + std::to_string(attributeId);
    const ViInt32 needed = static_cast<ViInt32>(name.size() + 1);
    if (bufferSize == 0) {
        return needed;
    }
    if (bufferSize < 0 || buffer == nullptr) {
        return fail(vi, static_cast<ViStatus>(0xBFFA0010u), "bufferSize or buffer is invalid");
    }
    const size_t copied = std::min(name.size(), static_cast<size_t>(bufferSize) - 1);
    std::memcpy(buffer, name.data(), copied);
    buffer[copied] = '\0';
    return needed > bufferSize ? needed : 0;
}

}  // namespace simplugin::entries
