#include "driver/dvl/grpcsessions.h"

#include <memory>
#include <string>

#include "driver/dvl/frontend.h"
#include "driver/dvl/session.h"
#include "driver/plugins/singletoncontainer.h"
#include "qvslid/driverSetup/optionStringUtilities.h"
#include "support/messageLanguage.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace dvl {
namespace {

constexpr const char* kGxUnit = "qvamporaGx_implementations";

std::unique_ptr<koivi::IviWrapperInterface> clearSessionless(
    const koivi::IviWrapperFactoryInterface& factory) {
    std::unique_ptr<koivi::IviWrapperInterface> none(factory.create(0));
    none->ClearErrorInfo(0);
    return none;
}

// The gRPC plug-in's graphical-host table; 0xBFFA0011 while the toggle is off.
qvampora::Plugin* grpcPlugin(Resolver& resolver) {
    const qvampora::PluginKey key = resolver.grpcKey();
    return qvampora::SingletonContainer::instance().getMultiton().get(key);
}

void registerGrpcSession(qvampora::Plugin* plugin, ViSession* newViPtr, int32_t language,
                         const char* serverSessionName, const koivi::IviWrapperFactoryInterface& factory) {
    // Nothing to register without a place for the handle.
    if (newViPtr == nullptr) {
        return;
    }
    const ViSession handle = *newViPtr;
    try {
        std::unique_ptr<koivi::IviWrapperInterface> wrapper(factory.create(handle));
        createSession(std::move(wrapper), language, true, plugin, serverSessionName);
    } catch (...) {
        // The caller could never reach an unregistered handle: the server's session is given up.
        const qvampora::qvamporaGxWrapperInterface& table = plugin->getGxWrapper();
        if (table.hasDetachGrpcSession()) {
            ViChar ignored[256] = {};
            (void)table.DetachGrpcSession(handle, sizeof ignored, ignored);
        }
        *newViPtr = 0;
        throw;
    }
}

}  // namespace

ViStatus attachGrpcSessionImpl(const char* serverSessionName, const char* serverAddress, ViInt32 serverPort,
                               ViSession* newViPtr, ViInt32 errorBufferSize, ViChar* errorMessage,
                               const koivi::IviWrapperFactoryInterface& factory, Resolver& resolver) {
    const auto none = clearSessionless(factory);
    qvampora::Plugin* plugin = grpcPlugin(resolver);
    const qvampora::qvamporaGxWrapperInterface& table = plugin->getGxWrapper();
    if (!table.hasAttachGrpcSession()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 640));
    }
    const ViStatus status = table.AttachGrpcSession(serverSessionName, serverAddress, serverPort, newViPtr,
                                                    errorBufferSize, errorMessage);
    if (status >= 0) {
        registerGrpcSession(plugin, newViPtr, qvmxl::detectHostLanguage(), serverSessionName, factory);
    }
    return status;
}

ViStatus initializeForGrpcSessionImpl(const char* resourceName, ViBoolean reset, const char* optionsString,
                                      const char* serverSessionName, const char* serverAddress,
                                      ViInt32 serverPort, ViSession* newViPtr, ViInt32 errorBufferSize,
                                      ViChar* errorMessage, const koivi::IviWrapperFactoryInterface& factory,
                                      DriverSetupParser& parser, Resolver& resolver) {
    const auto none = clearSessionless(factory);
    if (optionsString == nullptr) {
        optionsString = "";
    }
    int32_t language = qvmxl::detectHostLanguage();
    parseChannelSessionOptions(parser, LanguageAccessor::instance(), optionsString, language);
    std::string text8;
    qvsstutf8::mbsToUtf8OrThrowAtHeader(optionsString, text8);
    hedron::validateOptionString(text8);
    parser.parse(hedron::getDriverSetupValue(text8));
    qvampora::Plugin* plugin = grpcPlugin(resolver);
    const qvampora::qvamporaGxWrapperInterface& table = plugin->getGxWrapper();
    if (!table.hasInitializeWithIndependentChannelsForGrpcSession()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 671));
    }
    const ViStatus status = table.InitializeWithIndependentChannelsForGrpcSession(
        resourceName, reset, optionsString, serverSessionName, serverAddress, serverPort, newViPtr,
        errorBufferSize, errorMessage);
    if (status >= 0) {
        registerGrpcSession(plugin, newViPtr, language, serverSessionName, factory);
    }
    return status;
}

}  // namespace dvl
