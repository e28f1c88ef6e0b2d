// The process-wide objects of the plug-in host, built while the public library loads: the
// plug-in factory and cache, the slot and mutex of the plug-in resolver, and the runtime
// feature toggles. A member that cannot be built does not stop the load: the failure is
// kept, and every use of the container raises it.
#pragma once

#include <memory>

#include "devices/SysAPIFrameworkLoader.h"
#include "driver/plugins/pluginfactory.h"
#include "driver/plugins/pluginresolver.h"
#include "support/qvampora_feature_toggles.h"
#include "support/status.h"
#include "support/sync/fork_handled.h"
#include "support/sync/plainmutex.h"

namespace qvampora {

class SingletonContainer {
  public:
    static SingletonContainer& instance() noexcept;

    SingletonContainer() noexcept;
    virtual ~SingletonContainer();
    SingletonContainer(const SingletonContainer&) = delete;
    SingletonContainer& operator=(const SingletonContainer&) = delete;

    // The plug-in cache; raises the load failure when the container could not be built.
    PluginCache& getMultiton();
    // The resolver, made on the first call. A failure to make it leaves the slot empty for
    // the next call to try again.
    PluginResolverInterface& getPluginResolver();

    // The failure of the load, 0 when the container stands.
    int32_t loadStatus() const noexcept { return loadStatus_.code; }

  private:
    void raiseLoadFailure() const;

    qverr::Status loadStatus_;
    kosysapiaccessor::SysAPIFrameworkLoader frameworkLoader_{kosysapiaccessor::kExpertList};
    std::unique_ptr<HardwareSearchInterface> hardware_;
    std::unique_ptr<PluginResolverInterface> resolver_;
    PluginFactory factory_;
    std::unique_ptr<PluginCache> cache_;
    qvapal::PlainMutex resolverMutex_;
    // Once the resolver is made, its mutex only guards reads of it.
    qvapal::RemadeInChild<qvapal::PlainMutex> resolverRemadeInChild_{resolverMutex_};
    std::unique_ptr<qvamporafeaturetoggles::qvamporaRuntimeFeatureToggles> toggles_;
};

// The search of the system configuration by device name (the name property), over the
// driver's experts; every entry of that name counts, present or not. The framework is not
// owned and outlives the search.
std::unique_ptr<HardwareSearchInterface> makeHardwareSearch(sysapicpp::Framework& framework);

}  // namespace qvampora
