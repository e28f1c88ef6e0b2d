// The graphical host's openings. Each runs its ordinary twin's steps with the host's language
// as the fallback, the graphical-host table of the plug-in and the caller's error buffer
// handed to it, and records the session as one of the graphical host.
#include <memory>

#include "driver/dvl/frontend.h"
#include "driver/dvl/opening.h"
#include "driver/dvl/session.h"
#include "support/messageLanguage.h"

namespace dvl {
namespace {

constexpr const char* kGxUnit = "qvamporaGx_implementations";

const char* orEmpty(const char* text) noexcept {
    return text != nullptr ? text : "";
}

// The session-less error information is cleared for the whole call; the wrapper lives as
// long as the call does.
std::unique_ptr<koivi::IviWrapperInterface> clearSessionless(
    const koivi::IviWrapperFactoryInterface& factory) {
    std::unique_ptr<koivi::IviWrapperInterface> none(factory.create(0));
    none->ClearErrorInfo(0);
    return none;
}

// The plug-in a device opening of the graphical host uses, with `language` starting as the
// host's.
qvampora::Plugin* chooseGxPlugin(DriverSetupParser& parser, const char* optionString,
                                 const char* resourceName, const koivi::IviWrapperFactoryInterface& factory,
                                 Resolver& resolver, int32_t& language) {
    language = qvmxl::detectHostLanguage();
    return chooseSessionPlugin(parser, LanguageAccessor::instance(), optionString, true, resourceName,
                               factory, resolver, language);
}

}  // namespace

ViStatus gxInitImpl(const char* resourceName, ViBoolean idQuery, ViBoolean resetDevice, ViSession* newVi,
                    ViInt32 errorBufferSize, ViChar* errorMessage,
                    const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                    Resolver& resolver) {
    const auto none = clearSessionless(factory);
    int32_t language = 0;
    qvampora::Plugin* plugin = chooseGxPlugin(parser, "", resourceName, factory, resolver, language);
    const qvampora::qvamporaGxWrapperInterface& table = plugin->getGxWrapper();
    if (!table.hasinit()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 101));
    }
    const ViStatus status =
        table.init(resourceName, idQuery, resetDevice, newVi, errorBufferSize, errorMessage);
    if (status >= 0) {
        registerOpenedSession(plugin, newVi, language, true, resourceName, factory);
    }
    return status;
}

ViStatus gxInitWithOptionsImpl(const char* resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                               const char* optionString, ViSession* newVi, ViInt32 errorBufferSize,
                               ViChar* errorMessage, const koivi::IviWrapperFactoryInterface& factory,
                               DriverSetupParser& parser, Resolver& resolver) {
    const auto none = clearSessionless(factory);
    optionString = orEmpty(optionString);
    int32_t language = 0;
    qvampora::Plugin* plugin =
        chooseGxPlugin(parser, optionString, resourceName, factory, resolver, language);
    const qvampora::qvamporaGxWrapperInterface& table = plugin->getGxWrapper();
    if (!table.hasInitWithOptions()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 158));
    }
    const ViStatus status = table.InitWithOptions(resourceName, idQuery, resetDevice, optionString, newVi,
                                                  errorBufferSize, errorMessage);
    if (status >= 0) {
        registerOpenedSession(plugin, newVi, language, true, resourceName, factory);
    }
    return status;
}

ViStatus gxInitExtCalImpl(const char* resourceName, const char* password, ViSession* newVi,
                          ViInt32 errorBufferSize, ViChar* errorMessage,
                          const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                          Resolver& resolver) {
    const auto none = clearSessionless(factory);
    int32_t language = 0;
    qvampora::Plugin* plugin = chooseGxPlugin(parser, "", resourceName, factory, resolver, language);
    const qvampora::qvamporaGxWrapperInterface& table = plugin->getGxWrapper();
    if (!table.hasInitExtCal()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 526));
    }
    const ViStatus status = table.InitExtCal(resourceName, password, newVi, errorBufferSize, errorMessage);
    if (status >= 0) {
        registerOpenedSession(plugin, newVi, language, true, resourceName, factory);
    }
    return status;
}

ViStatus gxInitializeWithChannelsImpl(const char* resourceName, const char* channels, ViBoolean reset,
                                      const char* optionString, ViSession* newVi, ViInt32 errorBufferSize,
                                      ViChar* errorMessage, const koivi::IviWrapperFactoryInterface& factory,
                                      DriverSetupParser& parser, Resolver& resolver) {
    const auto none = clearSessionless(factory);
    optionString = orEmpty(optionString);
    int32_t language = 0;
    qvampora::Plugin* plugin =
        chooseGxPlugin(parser, optionString, resourceName, factory, resolver, language);
    const qvampora::qvamporaGxWrapperInterface& table = plugin->getGxWrapper();
    if (!table.hasInitializeWithChannels()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 215));
    }
    const ViStatus status = table.InitializeWithChannels(resourceName, channels, reset, optionString, newVi,
                                                         errorBufferSize, errorMessage);
    if (status >= 0) {
        registerOpenedSession(plugin, newVi, language, true, resourceName, factory);
    }
    return status;
}

ViStatus gxInitializeWithIndependentChannelsImpl(const char* resourceName, ViBoolean reset,
                                                 const char* optionString, ViSession* newVi,
                                                 ViInt32 errorBufferSize, ViChar* errorMessage,
                                                 const koivi::IviWrapperFactoryInterface& factory,
                                                 DriverSetupParser& parser, Resolver& resolver) {
    const auto none = clearSessionless(factory);
    optionString = orEmpty(optionString);
    int32_t language = qvmxl::detectHostLanguage();
    qvampora::Plugin* plugin =
        chooseIndependentChannelsPlugin(parser, resourceName, optionString, factory, resolver, language);
    const qvampora::qvamporaGxWrapperInterface& table = plugin->getGxWrapper();
    if (!table.hasInitializeWithIndependentChannels()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 287));
    }
    const ViStatus status = table.InitializeWithIndependentChannels(resourceName, reset, optionString, newVi,
                                                                    errorBufferSize, errorMessage);
    if (status >= 0) {
        registerOpenedSession(plugin, newVi, language, true, resourceName, factory);
    }
    return status;
}

}  // namespace dvl
