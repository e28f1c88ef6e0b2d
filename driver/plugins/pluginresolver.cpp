/*
 * Decides which plug-in kind serves a request. A simulated request that names a model or board
 * type is settled from the product table alone; other requests go by resource name to a hardware
 * search and the product ID of the item found. Both routes share one product check, which refuses
 * products whose feature toggle is off and then picks the hardware or the platform plug-in. The
 * independent-channels and gRPC kinds have entry points of their own, outside that path. Requests
 * that cannot be served leave as exceptions.
 */
#include "driver/plugins/pluginresolver.h"

#include "abi/productIds.h"
#include "devices/raise.h"

namespace qvampora {
namespace {

constexpr int32_t kUnknownDevice = static_cast<int32_t>(0xBFFA4000u);
constexpr int32_t kAmbiguousResourceName = static_cast<int32_t>(0xBFFA9175u);
constexpr int32_t kFunctionNotSupported = static_cast<int32_t>(0xBFFA0011u);
constexpr int32_t kBadOptionValue = static_cast<int32_t>(0xBFFA004Cu);

constexpr const char* kResolverFile = "plugins/PluginResolver";
constexpr const char* kUnknownDeviceConstant = "qvamporaerrors::ERROR_UNKNOWN_DEVICE";

// Several refusals share one code and constant, so the line value tells them apart: 112 for a name
// not found, 117 for an item not present, 305, 311 and 318 for toggles.
qverr::ErrorSite unknownDeviceAt(int32_t line) noexcept {
    return {kResolverFile, line, qverr::kComponent, kUnknownDeviceConstant};
}

// Products listed here go to the hardware plug-in. Any other ID falls to the platform plug-in
// without an error, so a new hardware product must be added here to be routed correctly.
constexpr uint32_t kHardwareProducts[] = {
    qvproduct::K207,      qvproduct::K304, qvproduct::K421,        qvproduct::K431,
    qvproduct::K432,      qvproduct::K442, qvproduct::K442_10pA,   qvproduct::K443,
    qvproduct::K443_10pA, qvproduct::K501, qvproduct::K501_500kHz,
};

}  // namespace

bool isHardwarePluginProduct(uint32_t productId) noexcept {
    for (const uint32_t id : kHardwareProducts) {
        if (id == productId) {
            return true;
        }
    }
    return false;
}

PluginResolver::PluginResolver(const qvamporafeaturetoggles::qvamporaRuntimeFeatureTogglesInterface& toggles,
                               HardwareSearchInterface& hardware)
    : toggles_(toggles), hardware_(hardware), productTable_(toggles, kBadOptionValue) {}

PluginResolver::~PluginResolver() = default;

// Raises for a product whose toggle is off and returns quietly for products no toggle governs.
// With Brindle off, K304 sets 311 and is refused as an unknown device; zero means no objection.
void PluginResolver::checkProductToggles(uint32_t productId) const {
    int32_t line = 0;
    if (productId == qvproduct::K207 && !toggles_.Sunspire()) {
        line = 305;
    } else if (productId == qvproduct::K304 && !toggles_.Brindle()) {
        line = 311;
    } else if ((productId == qvproduct::K431 || productId == qvproduct::K432) && !toggles_.Duskfin()) {
        line = 318;
    }
    if (line != 0) {
        qvamporasharedsource::raiseAt(kUnknownDevice, unknownDeviceAt(line));
    }
}

// More than a question: it raises for a switched-off product before it answers.
bool PluginResolver::isBorealProduct(uint32_t productId) const {
    checkProductToggles(productId);
    return isHardwarePluginProduct(productId);
}

PluginKey PluginResolver::keyForProductId(uint32_t productId) {
    return isBorealProduct(productId) ? kHardware : kPlatform;
}

PluginKey PluginResolver::keyForModel(const std::optional<std::string>& model,
                                      const std::optional<std::string>& boardType) {
    return keyForProductId(productTable_.findProductID(model, boardType));
}

// Null means the search found nothing, which the caller judges by whether it simulates. A single
// match is handed over with its ownership.
std::unique_ptr<HardwareItemInterface> PluginResolver::findHardwareItem(const std::string& resourceName) {
    std::vector<std::unique_ptr<HardwareItemInterface>> items = hardware_.search(resourceName);
    if (items.empty()) {
        return nullptr;
    }
    if (items.size() > 1) {
        // Unlike the device lookup, absent entries count: the name must be unique.
        static const qverr::ErrorSite site{kResolverFile, 193, qverr::kComponent,
                                           "qvmxl::kErrorAmbiguousResourceName"};
        qvamporasharedsource::raiseAt(kAmbiguousResourceName, site, "kUsageTypeRequestedDeviceName",
                                      resourceName);
    }
    return std::move(items.front());
}

PluginKey PluginResolver::resolveResource(const std::string& resourceName, bool simulated, bool slaveServer,
                                          bool openingSession, bool debugSession) {
    // Simulation without a name needs no device, so no search is made; an empty name without
    // simulation still goes to the search.
    if (resourceName.empty() && simulated) {
        return kPlatform;
    }
    const std::unique_ptr<HardwareItemInterface> item = findHardwareItem(resourceName);
    if (!item) {
        if (!simulated) {
            qvamporasharedsource::raiseAt(kUnknownDevice, unknownDeviceAt(112), "kUsageTypeInvalidIdentifier",
                                          resourceName);
        }
        // The product table refuses a lookup without model and board type.
        return keyForModel(std::nullopt, std::nullopt);
    }
    // Simulation accepts an item that is not present, and its product ID still decides the kind.
    if (item->readPresent() != 1 && !simulated) {
        qvamporasharedsource::raiseAt(kUnknownDevice, unknownDeviceAt(117), "kUsageTypeInvalidIdentifier",
                                      resourceName);
    }
    const uint32_t productId = item->readProductId();
    // The toggle check runs even when the remote plug-in is chosen below.
    const bool hardware = isBorealProduct(productId);
    // All three conditions are needed. A debug session being opened goes to the remote plug-in,
    // but the same request with slaveServer set falls through to the product's own kind.
    if (!slaveServer && openingSession && debugSession) {
        return kRemote;
    }
    return hardware ? kHardware : kPlatform;
}

PluginKey PluginResolver::resolve(const koivi::OptionStringInformationInterface& optionInfo,
                                  const qvamporasharedsource::AmporaDriverSetupParserInterface& driverSetup,
                                  bool openingSession) {
    // Asked first, so a simulated model or board type wins over the resource name and the debug
    // options, and no hardware search runs.
    if (const std::optional<PluginKey> key = keyForSimulatedModel(optionInfo, driverSetup)) {
        return *key;
    }
    // An option left out of the driver setup counts as off.
    const bool debugSession = driverSetup.getDebugSession().value_or(false);
    const bool slaveServer = driverSetup.getSlaveServer().value_or(false);
    return resolveResource(optionInfo.getResourceName(), optionInfo.isSimulated(), slaveServer,
                           openingSession, debugSession);
}

// An empty answer means the request is not settled here, and resolve goes on to the resource name.
std::optional<PluginKey> PluginResolver::keyForSimulatedModel(
    const koivi::OptionStringInformationInterface& optionInfo,
    const qvamporasharedsource::AmporaDriverSetupParserInterface& driverSetup) {
    if (!optionInfo.isSimulated()) {
        return std::nullopt;
    }
    const std::optional<std::string> model = driverSetup.getModel();
    const std::optional<std::string> boardType = driverSetup.getBoardType();
    // Either value is enough for a lookup. Only presence is tested, so a value that is given but
    // empty still reaches the product table.
    if (!model && !boardType) {
        return std::nullopt;
    }
    return keyForModel(model, boardType);
}

// Ignores its arguments: neither a hardware search nor a toggle check takes place.
PluginKey PluginResolver::independentChannelsKey(const std::string&, bool, bool, bool) {
    return kIndependentChannels;
}

// The toggle is asked on every call, and the kind is refused with an exception while it is off.
PluginKey PluginResolver::grpcKey() {
    if (!toggles_.gRPC_Device_Support()) {
        static const qverr::ErrorSite site{kResolverFile, 391, qverr::kComponent,
                                           "(((-2147483647L-1) + 0x3FFA0000L) + 0x11)"};
        qvamporasharedsource::raiseAt(kFunctionNotSupported, site);
    }
    return kGrpc;
}

}  // namespace qvampora
