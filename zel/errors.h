// Status codes of the multi-session dispatch framework. The names are what reports carry
// as "error_constant".
#pragma once

#include <cstdint>

namespace zel {
namespace errors {

constexpr int32_t kErrorFunctionNotSupportedInMultiInstrumentSession = static_cast<int32_t>(0xBFFA8BF3u);
constexpr int32_t kErrorGetAttributeNoPinsMappedOnEnabledSite = static_cast<int32_t>(0xBFFA8BF8u);
constexpr int32_t kErrorUseDeviceNameNotChannelName = static_cast<int32_t>(0xBFFA8BFCu);

}  // namespace errors
}  // namespace zel
