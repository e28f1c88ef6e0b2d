// Status codes of the driver's own message catalogue. The names are what reports carry
// as "error_constant"; further codes are appended below, one block per topic.
#pragma once

#include <cstdint>

namespace qvmxl {

// Names given by users.
constexpr int32_t kErrorNULLPtr = static_cast<int32_t>(0xBFFA9053u);
constexpr int32_t kErrorLeadingUnderscoreInString = static_cast<int32_t>(0xBFFA905Eu);
constexpr int32_t kErrorTrailingSpaceInString = static_cast<int32_t>(0xBFFA905Fu);
constexpr int32_t kErrorLeadingSpaceInString = static_cast<int32_t>(0xBFFA9060u);
constexpr int32_t kErrorInvalidCharInString = static_cast<int32_t>(0xBFFA9061u);
constexpr int32_t kErrorEmptyString = static_cast<int32_t>(0xBFFA9085u);
constexpr int32_t kErrorNameTooLong = static_cast<int32_t>(0xBFFA9172u);

// Devices.
constexpr int32_t kErrorDeviceEntryNotFound = static_cast<int32_t>(0xBFFA917Fu);
constexpr int32_t kErrorAmbiguousResourceName = static_cast<int32_t>(0xBFFA9175u);
constexpr int32_t kErrorOnlyOneAccessoryAllowed = static_cast<int32_t>(0xBFFA91A0u);
constexpr int32_t kErrorCannotMixSimulatedAndRealDevices = static_cast<int32_t>(0xBFFA9192u);

// Independent-channels sessions.
constexpr int32_t kErrorGetAttributeFailedDueToDifferentValues = static_cast<int32_t>(0xBFFA9193u);

// Attribute configuration documents.
constexpr int32_t kErrorOutOfRange = static_cast<int32_t>(0xBFFA916Eu);
constexpr int32_t kErrorSoftwareFault = static_cast<int32_t>(0xBFFA9178u);

}  // namespace qvmxl
