/*
 * Answers questions about a device for which the caller has no session. Each query first chooses
 * the plug-in that an opening of the resource would use, takes that plug-in's private or
 * graphical-host table, and raises "not supported" if the entry is absent. Otherwise it forwards
 * the caller's arguments and returns the plug-in's status. The language found during the choice is
 * carried into the call, so both steps use the same one.
 */
#include "driver/dvl/devicequeries.h"

#include <memory>

#include "driver/dvl/frontend.h"
#include "driver/dvl/session.h"
#include "support/messageLanguage.h"

namespace dvl {
namespace {

constexpr const char* kPrivateUnit = "qvamporaPrivate_implementations";
constexpr const char* kGxUnit = "qvamporaGx_implementations";

// The plug-in an opening of `resourceName` without option string would use. The choice
// makes the host's language the thread's default for the call; `language` is the host's, in which
// the query is asked.
qvampora::Plugin* pluginForDevice(const char* resourceName, const koivi::IviWrapperFactoryInterface& factory,
                                  DriverSetupParser& parser, Resolver& resolver, int32_t& language) {
    // A wrapper of the null session for the span of the call, as every opening keeps one.
    const std::unique_ptr<koivi::IviWrapperInterface> none(factory.create(0));
    // Must be set before the choice below, which receives it, and it also goes back to the caller
    // for the later call into the plug-in.
    language = qvmxl::detectHostLanguage();
    LanguageAccessor& accessor = LanguageAccessor::instance();
    return chooseSessionPlugin(parser, accessor, "", false, resourceName, factory, resolver, language);
}

}  // namespace

ViStatus getReservedResourcesForDeviceImpl(const char* resourceName, ViAddr reservedResources,
                                           ViAddr reservedResourcesSize, ViAddr reserved,
                                           const koivi::IviWrapperFactoryInterface& factory,
                                           DriverSetupParser& parser, Resolver& resolver) {
    int32_t language = 0;
    const qvampora::qvamporaPrivateWrapperInterface& table =
        pluginForDevice(resourceName, factory, parser, resolver, language)->getPrivateWrapper();
    // Tested before the call, since a plug-in need not offer this entry. The unit and number given
    // to the site identify this query in the error.
    if (!table.hasGetReservedResourcesForDevice()) {
        raiseNotSupported(notSupportedSite(kPrivateUnit, 31));
    }
    // With no session to hold an error, a refusal belongs to the session-less record, and the
    // language goes along so that its text is in the host's language.
    return callSpeakingOnSessionlessRecord(factory, language, [&] {
        return table.GetReservedResourcesForDevice(resourceName, reservedResources, reservedResourcesSize,
                                                   reserved);
    });
}

ViStatus getOpenSessionsInformationImpl(const char* resourceName, ViAddr sessionsInformation,
                                        ViAddr sessionsInformationSize, ViAddr reserved,
                                        const koivi::IviWrapperFactoryInterface& factory,
                                        DriverSetupParser& parser, Resolver& resolver) {
    int32_t language = 0;
    const qvampora::qvamporaPrivateWrapperInterface& table =
        pluginForDevice(resourceName, factory, parser, resolver, language)->getPrivateWrapper();
    if (!table.hasGetOpenSessionsInformation()) {
        raiseNotSupported(notSupportedSite(kPrivateUnit, 62));
    }
    // The lambda captures by reference, which requires that it run before this function returns;
    // its status is the result here.
    return callSpeakingOnSessionlessRecord(factory, language, [&] {
        return table.GetOpenSessionsInformation(resourceName, sessionsInformation, sessionsInformationSize,
                                                reserved);
    });
}

ViStatus gxGetReservedResourcesForDeviceImpl(const char* resourceName, ViAddr reservedResources,
                                             ViAddr reservedResourcesSize,
                                             const koivi::IviWrapperFactoryInterface& factory,
                                             DriverSetupParser& parser, Resolver& resolver) {
    int32_t language = 0;
    // Uses the graphical-host table, whose entry is separate from the private one of the same
    // name: a plug-in may offer either without the other, and this one takes no `reserved`
    // argument.
    const qvampora::qvamporaGxWrapperInterface& table =
        pluginForDevice(resourceName, factory, parser, resolver, language)->getGxWrapper();
    if (!table.hasGetReservedResourcesForDevice()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 610));
    }
    return callSpeakingOnSessionlessRecord(factory, language, [&] {
        return table.GetReservedResourcesForDevice(resourceName, reservedResources, reservedResourcesSize);
    });
}

}  // namespace dvl
