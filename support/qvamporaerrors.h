// Status codes specific to this driver family. The names are what reports carry as
// "error_constant"; further codes are appended below, one block per topic.
#pragma once

#include <cstdint>

namespace qvamporaerrors {

// Resource names of independent-channels sessions.
constexpr int32_t ERROR_CHANNELS_OUT_OF_ORDER = static_cast<int32_t>(0xBFFA4087u);
constexpr int32_t ERROR_CHANNELS_IN_RESOURCE_NAME_MUST_BE_ORDERED_BY_INSTRUMENT =
    static_cast<int32_t>(0xBFFA40A7u);

// Channels addressed by one call of an independent-channels session.
constexpr int32_t ERROR_FUNCTION_REQUIRES_SINGLE_CHANNEL = static_cast<int32_t>(0xBFFA4086u);
constexpr int32_t ERROR_CHANNEL_NOT_SUPPORTED_MERGING_CHANNELS = static_cast<int32_t>(0xBFFA40ABu);

// Devices.
constexpr int32_t ERROR_UNKNOWN_DEVICE = static_cast<int32_t>(0xBFFA4000u);

}  // namespace qvamporaerrors
