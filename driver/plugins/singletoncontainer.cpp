#include "driver/plugins/singletoncontainer.h"

#include <exception>

#include "koivi/translateexception.h"
#include "support/exception.h"

namespace qvampora {
namespace {

class EmptyConfiguration final : public HardwareSearchInterface {
  public:
    std::vector<std::unique_ptr<HardwareItemInterface>> search(const std::string&) override { return {}; }
};

}  // namespace

std::unique_ptr<HardwareSearchInterface> makeHardwareSearch() {
    return std::make_unique<EmptyConfiguration>();
}

SingletonContainer& SingletonContainer::instance() noexcept {
    // Built while the library loads (the namespace-scope reference below), destroyed at unload.
    static SingletonContainer container;
    return container;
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
    std::lock_guard<std::mutex> hold(resolverMutex_);
    if (!resolver_) {
        std::unique_ptr<HardwareSearchInterface> hardware = makeHardwareSearch();
        resolver_ = std::make_unique<PluginResolver>(*toggles_, *hardware);
        hardware_ = std::move(hardware);
    }
    return *resolver_;
}

}  // namespace qvampora
