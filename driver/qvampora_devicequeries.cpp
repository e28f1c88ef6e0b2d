// Questions about an instrument without a session: reserved resources and the sessions open
// on it. Not logged; failures of the front end are kept on handle 0.
#include "driver/dvl/devicequeries.h"
#include "driver/dvl/export.h"
#include "driver/dvl/frontend.h"
#include "driver/plugins/singletoncontainer.h"
#include "koivi/languageaccessor.h"
#include "qvAmpora.h"

namespace {

// Runs `impl` (factory, parser, resolver) with failures recorded on handle 0, in the language the
// choice of the plug-in makes the thread's default (the host's) for the call.
template <typename Impl>
ViStatus runDeviceQuery(Impl&& impl) noexcept {
    const koivi::ThreadDefaultLanguage language(-1);
    return dvl::runFrontEnd(0, [&]() -> ViStatus {
        koivi::IviWrapperFactory factory;
        qvamporasharedsource::AmporaDriverSetupParser parser;
        dvl::Resolver& resolver = qvampora::SingletonContainer::instance().getPluginResolver();
        return impl(factory, parser, resolver);
    });
}

}  // namespace

QVAMPORA_EXPORT ViStatus qvAmpora_GetReservedResourcesForDevice(ViConstString resourceName,
                                                                ViAddr reservedResources,
                                                                ViAddr reservedResourcesSize,
                                                                ViAddr reserved) {
    return runDeviceQuery([&](auto& factory, auto& parser, auto& resolver) {
        return dvl::getReservedResourcesForDeviceImpl(resourceName, reservedResources, reservedResourcesSize,
                                                      reserved, factory, parser, resolver);
    });
}

QVAMPORA_EXPORT ViStatus qvAmpora_GetOpenSessionsInformation(ViConstString resourceName,
                                                             ViAddr sessionsInformation,
                                                             ViAddr sessionsInformationSize,
                                                             ViAddr reserved) {
    return runDeviceQuery([&](auto& factory, auto& parser, auto& resolver) {
        return dvl::getOpenSessionsInformationImpl(resourceName, sessionsInformation, sessionsInformationSize,
                                                   reserved, factory, parser, resolver);
    });
}

QVAMPORA_EXPORT ViStatus Gx_qvAmpora_GetReservedResourcesForDevice(ViConstString resourceName,
                                                                   ViAddr reservedResources,
                                                                   ViAddr reservedResourcesSize) {
    return runDeviceQuery([&](auto& factory, auto& parser, auto& resolver) {
        return dvl::gxGetReservedResourcesForDeviceImpl(resourceName, reservedResources,
                                                        reservedResourcesSize, factory, parser, resolver);
    });
}
