// Status codes of the IVI class drivers that this driver reports.
#pragma once

#include <cstdint>

namespace ivierrors {

// Bit patterns of the IVI error range; the casts keep the constants of type int32_t.
constexpr int32_t kErrorBase = static_cast<int32_t>(0xBFFA0000u);

constexpr int32_t ERR_GENERAL = static_cast<int32_t>(0xBFFA0000u);
constexpr int32_t ERR_READING_FILE = static_cast<int32_t>(0xBFFA0003u);
constexpr int32_t ERR_WRITING_FILE = static_cast<int32_t>(0xBFFA0004u);
constexpr int32_t ERR_INVALID_ATTRIBUTE = static_cast<int32_t>(0xBFFA000Cu);
constexpr int32_t ERR_IVI_ATTR_NOT_WRITABLE = static_cast<int32_t>(0xBFFA000Du);
constexpr int32_t ERR_INVALID_VALUE = static_cast<int32_t>(0xBFFA0010u);
constexpr int32_t ERR_FUNCTION_NOT_SUPPORTED = static_cast<int32_t>(0xBFFA0011u);
constexpr int32_t ERR_ATTRIBUTE_NOT_SUPPORTED = static_cast<int32_t>(0xBFFA0012u);
constexpr int32_t ERR_UNKNOWN_CHANNEL_NAME = static_cast<int32_t>(0xBFFA0020u);
constexpr int32_t ERR_DUPLICATE_CHANNEL_STRING = static_cast<int32_t>(0xBFFA003Eu);
constexpr int32_t ERR_CHANNEL_NAME_REQUIRED = static_cast<int32_t>(0xBFFA0044u);
constexpr int32_t ERR_CHANNEL_NAME_NOT_ALLOWED = static_cast<int32_t>(0xBFFA0045u);
constexpr int32_t ERR_REPEATED_CAPABILITY_NAME_NOT_ALLOWED = static_cast<int32_t>(0xBFFA0045u);
constexpr int32_t ERR_MISSING_OPTION_NAME = static_cast<int32_t>(0xBFFA0049u);
constexpr int32_t ERR_MISSING_OPTION_VALUE = static_cast<int32_t>(0xBFFA004Au);
constexpr int32_t ERR_BAD_OPTION_VALUE = static_cast<int32_t>(0xBFFA004Cu);
constexpr int32_t ERR_INDEX_IS_ONE_BASED = static_cast<int32_t>(0xBFFA0050u);
constexpr int32_t ERR_INDEX_IS_TOO_HIGH = static_cast<int32_t>(0xBFFA0051u);
constexpr int32_t ERR_BAD_CHANNEL_NAME = static_cast<int32_t>(0xBFFA0054u);
constexpr int32_t ERR_OUT_OF_MEMORY = static_cast<int32_t>(0xBFFA0056u);
constexpr int32_t ERR_NULL_POINTER = static_cast<int32_t>(0xBFFA0058u);
constexpr int32_t ERR_INVALID_SESSION_HANDLE = static_cast<int32_t>(0xBFFA1190u);

// Further codes are appended below, one block per topic.

}  // namespace ivierrors
