#include "driver/dvl/grpcsessions.h"

#include <string>

#include "driver/dvl/frontend.h"
#include "driver/dvl/session.h"
#include "driver/plugins/singletoncontainer.h"
#include "qvslid/driverSetup/optionStringUtilities.h"
#include "support/messageLanguage.h"

namespace dvl {
namespace {

constexpr const char* kGxUnit = "qvamporaGx_implementations";

// The gRPC plug-in, loaded on first use; 0xBFFA0011 while the toggle is off.
qvampora::Plugin* grpcPlugin(Resolver& resolver) {
    const qvampora::PluginKey key = resolver.grpcKey();
    return qvampora::SingletonContainer::instance().getMultiton().get(key);
}

// The server's session is given up when its handle cannot be registered.
void detachUnregistered(qvampora::Plugin* plugin, ViSession handle) noexcept {
    const qvampora::qvamporaGxWrapperInterface& table = plugin->getGxWrapper();
    if (table.hasDetachGrpcSession()) {
        ViChar ignored[256] = {};
        (void)table.DetachGrpcSession(handle, sizeof ignored, ignored);
    }
}

}  // namespace

ViStatus attachGrpcSessionImpl(const char* serverSessionName, const char* serverAddress, ViInt32 serverPort,
                               ViSession* newViPtr, ViInt32 errorBufferSize, ViChar* errorMessage,
                               const koivi::IviWrapperFactoryInterface& factory, Resolver& resolver) {
    const auto none = clearSessionlessError(factory);
    qvampora::Plugin* plugin = grpcPlugin(resolver);
    const qvampora::qvamporaGxWrapperInterface& table = plugin->getGxWrapper();
    if (!table.hasAttachGrpcSession()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 640));
    }
    const ViStatus status = table.AttachGrpcSession(serverSessionName, serverAddress, serverPort, newViPtr,
                                                    errorBufferSize, errorMessage);
    if (status >= 0) {
        registerOpenedSession(plugin, newViPtr, qvmxl::detectHostLanguage(), true, serverSessionName, factory,
                              &detachUnregistered);
    }
    return status;
}

ViStatus initializeForGrpcSessionImpl(const char* resourceName, ViBoolean reset, const char* optionsString,
                                      const char* serverSessionName, const char* serverAddress,
                                      ViInt32 serverPort, ViSession* newViPtr, ViInt32 errorBufferSize,
                                      ViChar* errorMessage, const koivi::IviWrapperFactoryInterface& factory,
                                      DriverSetupParser& parser, Resolver& resolver, int32_t& language) {
    language = qvmxl::detectHostLanguage();
    const auto none = clearSessionlessError(factory);
    if (optionsString == nullptr) {
        optionsString = "";
    }
    // The server's session is no engine session here: the string is still read as every other
    // opening over independent channels reads it, so that a refusal says what theirs says.
    const std::string text8 = checkIndependentChannelsOptionString(parser, optionsString, factory, language);
    parser.parse(hedron::getDriverSetupValue(text8));
    // The server simulates what it is told, a model this system keeps out included.
    checkSimulatedModel(parser, resourceName, optionsString, factory, resolver);
    qvampora::Plugin* plugin = grpcPlugin(resolver);
    const qvampora::qvamporaGxWrapperInterface& table = plugin->getGxWrapper();
    if (!table.hasInitializeWithIndependentChannelsForGrpcSession()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 671));
    }
    const ViStatus status = table.InitializeWithIndependentChannelsForGrpcSession(
        resourceName, reset, optionsString, serverSessionName, serverAddress, serverPort, newViPtr,
        errorBufferSize, errorMessage);
    if (status >= 0) {
        registerOpenedSession(plugin, newViPtr, language, true, serverSessionName, factory,
                              &detachUnregistered);
    }
    return status;
}

}  // namespace dvl
