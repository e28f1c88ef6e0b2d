// What the resource-name parsing needs to know of each device it reads: its product, the
// product's channel count and the device's capability flag. The implementation asks the
// system configuration (or, when simulating, the option string); tests supply their own.
#pragma once

#include <cstdint>

namespace qvamporazel {

class DeviceInfoGetterInterface {
  public:
    virtual ~DeviceInfoGetterInterface() = default;

    // Both texts are UTF-8; the option string is the one the device's sessions get.
    // Failures raise qverr::Exception.
    virtual uint32_t getProductID(const char* deviceName, const char* optionString) = 0;
    virtual uint32_t getChannelCount(uint32_t productId) = 0;
    virtual bool hasDeviceCapability(const char* deviceName, uint32_t productId) = 0;
};

}  // namespace qvamporazel
