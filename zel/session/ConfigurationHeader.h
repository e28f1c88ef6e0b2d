// What a session tells a document about itself: resource, channels, option string,
// instruments and the format versions this library writes and reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace impexp {

struct DeviceEntry {
    std::string alias;  // the instrument's name in the session
    int32_t modelNumber = 0;
};

struct ConfigurationHeader {
    ConfigurationHeader(const char* resourceName, const char* channels, const char* optionString,
                        std::vector<DeviceEntry> devices, int32_t formatVersion,
                        int32_t oldestCompatibleFormatVersion)
        : resourceName(resourceName != nullptr ? resourceName : ""),
          channels(channels != nullptr ? channels : ""),
          optionString(optionString != nullptr ? optionString : ""),
          devices(std::move(devices)),
          formatVersion(formatVersion),
          oldestCompatibleFormatVersion(oldestCompatibleFormatVersion) {}

    std::string resourceName;
    // Fully qualified channel names in session order, joined by "," without blanks.
    std::string channels;
    std::string optionString;
    std::vector<DeviceEntry> devices;
    // 4 when the document carries LCR compensation data, otherwise 3.
    int32_t formatVersion;
    int32_t oldestCompatibleFormatVersion;
};

constexpr int32_t kFormatVersion = 3;
constexpr int32_t kFormatVersionWithLcrCompensation = 4;
constexpr int32_t kOldestCompatibleFormatVersion = 3;

}  // namespace impexp
