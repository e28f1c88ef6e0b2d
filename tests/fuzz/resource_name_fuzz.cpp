// Resource names and option strings come from test programs: any pair of texts ends in a
// parsed name or a qverr::Exception, and whatever is accepted keeps the rules the session
// relies on (names free of separators, channels in rising order, lists of equal length).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qvslid/sessionManagement/parseResourceName.h"
#include "support/exception.h"

namespace {

class FourChannelDevices : public qvamporazel::DeviceInfoGetterInterface {
  public:
    uint32_t getProductID(const char* deviceName, const char*) override {
        return deviceName[0] == 'b' ? 2 : 1;
    }
    uint32_t getChannelCount(uint32_t productId) override { return productId == 2 ? 16 : 4; }
    bool hasDeviceCapability(const char*, uint32_t productId) override { return productId == 2; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The resource name, then a newline, then the option string.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string resourceName = input.substr(0, newline).c_str();
    const std::string options = newline == std::string::npos ? "" : input.substr(newline + 1).c_str();

    FourChannelDevices devices;
    try {
        const auto parsed = qvamporazel::parseResourceName(devices, resourceName.c_str(), options.c_str());
        const size_t n = parsed.deviceNames.size();
        if (parsed.channelLists.size() != n || parsed.productIds.size() != n ||
            parsed.capabilityFlags.size() != n) {
            std::abort();
        }
        for (const std::string& name : parsed.deviceNames) {
            if (name.empty() || name.find_first_of(";&:,=/ ") != std::string::npos) {
                std::abort();
            }
        }
        const auto infos = qvamporazel::makeRepCapInfos(parsed);
        for (size_t d = 0; d < n; ++d) {
            long previous = -1;
            for (uint32_t i = 0; i < infos[d]->getCount(); ++i) {
                const long channel = std::strtol(infos[d]->getName(i), nullptr, 10);
                if (channel <= previous) {
                    std::abort();
                }
                previous = channel;
            }
        }
    } catch (const qverr::Exception&) {
    }
    return 0;
}
