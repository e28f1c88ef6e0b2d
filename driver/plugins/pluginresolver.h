// Chooses the plug-in kind that serves an open call or a device query: from the simulation
// flag and the DriverSetup tags of the call, the device entry of the system configuration
// and the product table, under the product toggles.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/ProductIDMap.h"
#include "driver/plugins/plugin.h"
#include "koivi/optionstringinformation.h"
#include "qvslid/AmporaDriverSetupParser.h"
#include "support/qvampora_feature_toggles.h"

namespace qvampora {

// One device entry of the system configuration found by name.
class HardwareItemInterface {
  public:
    virtual ~HardwareItemInterface() = default;
    // The device-present property (1 when the device is there); failures raise.
    virtual int32_t readPresent() = 0;
    // The product identifier property; failures raise.
    virtual uint32_t readProductId() = 0;
};

// The search of the system configuration by device name.
class HardwareSearchInterface {
  public:
    virtual ~HardwareSearchInterface() = default;
    // Every entry whose name is `resourceName` (UTF-8), present or not; failures raise.
    virtual std::vector<std::unique_ptr<HardwareItemInterface>> search(const std::string& resourceName) = 0;
};

class PluginResolverInterface {
  public:
    virtual ~PluginResolverInterface() = default;
    virtual PluginKey resolve(const koivi::OptionStringInformationInterface& optionInfo,
                              const qvamporasharedsource::AmporaDriverSetupParserInterface& driverSetup,
                              bool openingSession) = 0;
    // The kind that serves the model or board type a simulated session's DriverSetup names, which
    // the product table refuses as for every opening when it does not open; none when the session
    // simulates nothing or names neither, where the device's entry decides.
    virtual std::optional<PluginKey> keyForSimulatedModel(
        const koivi::OptionStringInformationInterface& optionInfo,
        const qvamporasharedsource::AmporaDriverSetupParserInterface& driverSetup) = 0;
    virtual PluginKey resolveResource(const std::string& resourceName, bool simulated, bool slaveServer,
                                      bool openingSession, bool debugSession) = 0;
    virtual PluginKey keyForProductId(uint32_t productId) = 0;
    virtual PluginKey independentChannelsKey(const std::string& resourceName, bool simulated,
                                             bool slaveServer, bool debugSession) = 0;
    virtual PluginKey grpcKey() = 0;
};

class PluginResolver : public PluginResolverInterface {
  public:
    // Builds its own product table from the toggles (0xBFFA004C for a model or board type
    // the table does not hold). Keeps references to both arguments.
    PluginResolver(const qvamporafeaturetoggles::qvamporaRuntimeFeatureTogglesInterface& toggles,
                   HardwareSearchInterface& hardware);
    ~PluginResolver() override;

    PluginKey resolve(const koivi::OptionStringInformationInterface& optionInfo,
                      const qvamporasharedsource::AmporaDriverSetupParserInterface& driverSetup,
                      bool openingSession) override;
    std::optional<PluginKey> keyForSimulatedModel(
        const koivi::OptionStringInformationInterface& optionInfo,
        const qvamporasharedsource::AmporaDriverSetupParserInterface& driverSetup) override;
    PluginKey resolveResource(const std::string& resourceName, bool simulated, bool slaveServer,
                              bool openingSession, bool debugSession) override;
    PluginKey keyForProductId(uint32_t productId) override;
    PluginKey independentChannelsKey(const std::string& resourceName, bool simulated, bool slaveServer,
                                     bool debugSession) override;
    PluginKey grpcKey() override;

    // The product toggles: 0xBFFA4000 for a gated product whose toggle is off.
    void checkProductToggles(uint32_t productId) const;
    bool isBorealProduct(uint32_t productId) const;
    PluginKey keyForModel(const std::optional<std::string>& model,
                          const std::optional<std::string>& boardType);
    // The one entry of that name, or none; two or more raise 0xBFFA9175.
    std::unique_ptr<HardwareItemInterface> findHardwareItem(const std::string& resourceName);

  private:
    const qvamporafeaturetoggles::qvamporaRuntimeFeatureTogglesInterface& toggles_;
    HardwareSearchInterface& hardware_;
    qvamporasharedsource::ProductIDMap productTable_;
};

// The products the hardware plug-in serves, whatever the toggles say.
bool isHardwarePluginProduct(uint32_t productId) noexcept;

}  // namespace qvampora
