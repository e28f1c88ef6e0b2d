#include "driver/plugins/singletoncontainer.h"

#include <exception>

#include "koivi/translateexception.h"
#include "support/exception.h"
#include "support/process_lifetime.h"

namespace qvampora {
namespace {

class ConfigurationItem final : public HardwareItemInterface {
  public:
    explicit ConfigurationItem(const sysapicpp::PropertyBagAccessor& bag) : bag_(bag) {}
    int32_t readPresent() override { return bag_.getInt32(qvsysapi::tag::kEligible); }
    uint32_t readProductId() override { return bag_.getUInt32(qvsysapi::tag::kProductId); }

  private:
    sysapicpp::PropertyBagAccessor bag_;
};

class ConfigurationSearch final : public HardwareSearchInterface {
  public:
    explicit ConfigurationSearch(sysapicpp::Framework& framework) : framework_(framework) {}
    std::vector<std::unique_ptr<HardwareItemInterface>> search(const std::string& resourceName) override {
        sysapicpp::PropertyBagAccessor filter = framework_.createPropertyBag();
        filter.setString(qvsysapi::tag::kUserAlias, resourceName);
        std::vector<std::unique_ptr<HardwareItemInterface>> items;
        for (const sysapicpp::PropertyBagAccessor& bag :
             framework_.findPropertyBags(kosysapiaccessor::kExpertScope, 2, filter)) {
            items.push_back(std::make_unique<ConfigurationItem>(bag));
        }
        return items;
    }

  private:
    sysapicpp::Framework& framework_;
};

}  // namespace

std::unique_ptr<HardwareSearchInterface> makeHardwareSearch(sysapicpp::Framework& framework) {
    return std::make_unique<ConfigurationSearch>(framework);
}

SingletonContainer& SingletonContainer::instance() noexcept {
    // Built while the library loads (the namespace-scope reference below) and never destroyed:
    // calls may still be opening sessions while the process ends.
    static qvapal::NeverDestroyed<SingletonContainer> container;
    return *container;
}

namespace {
// Forces the container into existence during the load, before any export can run.
SingletonContainer& gContainerAtLoad = SingletonContainer::instance();
}  // namespace

SingletonContainer::SingletonContainer() noexcept {
    try {
        nQVAPAL000::tStatus mutexStatus;
        cache_ = std::make_unique<PluginCache>(factory_, mutexStatus);
        mutexStatus.throwIfError();
        toggles_ = std::make_unique<qvamporafeaturetoggles::qvamporaRuntimeFeatureToggles>();
    } catch (...) {
        // Nothing may terminate the host process inside the loader: keep the failure.
        opor::translateException(loadStatus_);
        cache_.reset();
        toggles_.reset();
    }
}

SingletonContainer::~SingletonContainer() {
    // The resolver first, the cache (and with it every plug-in object) last; no plug-in
    // function is called and no library is closed.
    resolver_.reset();
    hardware_.reset();
    toggles_.reset();
    cache_.reset();
    // The framework loader, a member, goes last.
}

void SingletonContainer::raiseLoadFailure() const {
    qverr::Status status;
    status.mergeFrom(loadStatus_);
    qverr::throwStatus(status);
}

PluginCache& SingletonContainer::getMultiton() {
    if (loadStatus_.isError() || !cache_) {
        raiseLoadFailure();
    }
    return *cache_;
}

PluginResolverInterface& SingletonContainer::getPluginResolver() {
    if (loadStatus_.isError() || !toggles_) {
        raiseLoadFailure();
    }
    {
        qvapal::PlainLock hold(resolverMutex_);
        if (resolver_) {
            return *resolver_;
        }
    }
    // The framework first, without the resolver's mutex (making it may wait for the dynamic
    // loader, see SysAPIFrameworkLoader::getFramework): its failure leaves no resolver, and the
    // next call tries again.
    sysapicpp::FrameworkHandle& framework = frameworkLoader_.getFramework();
    qvapal::PlainLock hold(resolverMutex_);
    if (!resolver_) {
        std::unique_ptr<HardwareSearchInterface> hardware = makeHardwareSearch(framework);
        resolver_ = std::make_unique<PluginResolver>(*toggles_, *hardware);
        hardware_ = std::move(hardware);
    }
    return *resolver_;
}

}  // namespace qvampora
