// Status codes of the attribute configuration documents, and the report items their
// raise sites use.
#pragma once

#include <cstdint>

namespace impexp::errors {

constexpr int32_t incompatibleSessionChannels = static_cast<int32_t>(0xBFFA87B0u);
constexpr int32_t invalidVersionFormat = static_cast<int32_t>(0xBFFA87B2u);
constexpr int32_t libraryOutOfDate = static_cast<int32_t>(0xBFFA87B3u);
constexpr int32_t incompatibleModelNumber = static_cast<int32_t>(0xBFFA87B4u);
constexpr int32_t bufferTooSmall = static_cast<int32_t>(0xBFFA87B5u);
constexpr int32_t corruptedFormat = static_cast<int32_t>(0xBFFA87B6u);
constexpr int32_t invalidSchema = static_cast<int32_t>(0xBFFA87B7u);
// The instruments of a document that stand for one session instrument disagree on a
// device-level value. Reported without an error constant.
constexpr int32_t conflictingDeviceValues = static_cast<int32_t>(0xBFFA87B8u);

}  // namespace impexp::errors

namespace impexp {

// Error constant texts of the IVI codes this layer raises: the definition text of the
// code, as the translator expects it.
constexpr const char* kInvalidAttributeConstant = "(((-2147483647L-1) + 0x3FFA0000L) + 0x0C)";
constexpr const char* kUnknownChannelNameConstant = "(((-2147483647L-1) + 0x3FFA0000L) + 0x20)";

// Usage keys of this layer's report items.
constexpr const char* kUsageSchemaRuleViolation = "impexp_kUsageTypeSchemaRuleViolation";
constexpr const char* kUsageSchemaViolationType = "impexp_kUsageTypeSchemaViolationType";
constexpr const char* kUsageSchemaErrorPath = "impexp_kUsageTypeSchemaErrorPath";
constexpr const char* kUsageSessionChannels = "impexp_kUsageTypeAttributeConfigurationSessionChannels";
constexpr const char* kUsageExpectedSessionChannels = "impexp_kUsageTypeExpectedSessionChannels";
constexpr const char* kUsageOldestCompatibleVersion =
    "impexp_kUsageTypeAttributeConfigurationOldestCompatibleVersion";
constexpr const char* kUsageExpectedVersion = "impexp_kUsageTypeAttributeConfigurationExpectedVersion";
constexpr const char* kUsageVersion = "impexp_kUsageTypeAttributeConfigurationVersion";
constexpr const char* kUsageSessionInstruments = "impexp_kUsageTypeAttributeConfigurationSessionInstruments";
constexpr const char* kUsageImportingInstrument = "impexp_kUsageTypeAttributeImportingInstrument";
constexpr const char* kUsageFilePath = "kUsageTypeFilePath";
constexpr const char* kUsageParameterName = "kUsageTypeParameterName";
constexpr const char* kUsageChannelName = "kUsageTypeChannelName";
constexpr const char* kUsageChannelNames = "kUsageTypeChannelNames";
constexpr const char* kUsageAttributeId = "kUsageTypeAttributeId";
constexpr const char* kUsageInvalidValue = "kUsageTypeInvalidValue";
constexpr const char* kUsageMinValue = "kUsageTypeMinValue";
constexpr const char* kUsageMaxValue = "kUsageTypeMaxValue";
constexpr const char* kUsageValue = "kUsageTypeValue";

}  // namespace impexp

namespace impexp::errors {

// A compensation data block of a document cannot be configured as written.
constexpr int32_t malformedLcrCompensationBuffer = static_cast<int32_t>(0xBFFA40F6u);

}  // namespace impexp::errors
