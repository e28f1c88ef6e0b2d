#include "driver/dvl/opening.h"

#include <memory>
#include <string>

#include "driver/dvl/frontend.h"
#include "driver/dvl/session.h"
#include "driver/plugins/singletoncontainer.h"
#include "koivi/optionstringinformation.h"
#include "qvslid/driverSetup/optionStringUtilities.h"
#include "support/exception.h"
#include "support/json_report.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace dvl {
namespace {

constexpr const char* kDriverPrefix = "qvAmpora";
constexpr const char* kPublicUnit = "qvampora_implementations";
constexpr const char* kObsoleteUnit = "qvamporaObsolete_implementations";

const char* orEmpty(const char* text) noexcept {
    return text != nullptr ? text : "";
}

}  // namespace

ViSession errorTarget(ViSession vi) noexcept {
    try {
        return (vi != 0 && SessionRegistry::instance().get(vi)) ? vi : 0;
    } catch (...) {
        return 0;
    }
}

void raiseNotSupported(const qverr::ErrorSite& site) {
    qverr::Status status;
    if (status.setCode(static_cast<int32_t>(0xBFFA0011u), site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
    }
    qverr::throwStatus(status);
}

qvampora::Plugin* chooseSessionPlugin(DriverSetupParser& parser, koivi::LanguageAccessorInterface& accessor,
                                      const char* optionString, bool openingSession, const char* resourceName,
                                      const koivi::IviWrapperFactoryInterface& factory, Resolver& resolver,
                                      int32_t& language) {
    std::string copy;
    parser.getLanguage(optionString, language, copy);
    // Set also when the tag is absent, and before anything later can fail.
    accessor.setDefaultLanguage(language);
    const koivi::OptionStringInformation info(resourceName, copy.c_str(), factory, kDriverPrefix);
    parser.parse(info.getDriverSetup());
    const qvampora::PluginKey key = resolver.resolve(info, parser, openingSession);
    return qvampora::SingletonContainer::instance().getMultiton().get(key);
}

void closeUnregistered(qvampora::Plugin* plugin, ViSession handle) noexcept {
    const qvampora::qvamporaWrapperInterface& table = plugin->getWrapper();
    if (table.hasclose()) {
        (void)table.close(handle);
    }
}

void registerOpenedSession(qvampora::Plugin* plugin, ViSession* newVi, int32_t language, bool secondValue,
                           const char* resourceName, const koivi::IviWrapperFactoryInterface& factory,
                           GiveUpSession giveUp) {
    if (newVi == nullptr) {
        return;
    }
    const ViSession handle = *newVi;
    try {
        std::unique_ptr<koivi::IviWrapperInterface> wrapper(factory.create(handle));
        createSession(std::move(wrapper), language, secondValue, plugin, resourceName);
    } catch (...) {
        // The caller could never close a handle that is not registered.
        giveUp(plugin, handle);
        *newVi = 0;
        throw;
    }
}

std::unique_ptr<koivi::IviWrapperInterface> clearSessionlessError(
    const koivi::IviWrapperFactoryInterface& factory) {
    std::unique_ptr<koivi::IviWrapperInterface> none(factory.create(0));
    none->ClearErrorInfo(0);
    return none;
}

ViStatus initImpl(const char* resourceName, ViBoolean idQuery, ViBoolean resetDevice, ViSession* newVi,
                  const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                  Resolver& resolver) {
    LanguageAccessor& accessor = LanguageAccessor::instance();
    int32_t language = 0;
    qvampora::Plugin* plugin =
        chooseSessionPlugin(parser, accessor, "", true, resourceName, factory, resolver, language);
    const qvampora::qvamporaObsoleteWrapperInterface& table = plugin->getObsoleteWrapper();
    if (!table.hasinit()) {
        raiseNotSupported(notSupportedSite(kObsoleteUnit, 80));
    }
    const ViStatus status = table.init(resourceName, idQuery, resetDevice, newVi);
    if (status >= 0) {
        registerOpenedSession(plugin, newVi, language, true, resourceName, factory);
    }
    return status;
}

ViStatus initWithOptionsImpl(const char* resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                             const char* optionString, ViSession* newVi,
                             const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                             Resolver& resolver) {
    optionString = orEmpty(optionString);
    LanguageAccessor& accessor = LanguageAccessor::instance();
    int32_t language = 0;
    qvampora::Plugin* plugin =
        chooseSessionPlugin(parser, accessor, optionString, true, resourceName, factory, resolver, language);
    const qvampora::qvamporaObsoleteWrapperInterface& table = plugin->getObsoleteWrapper();
    if (!table.hasInitWithOptions()) {
        raiseNotSupported(notSupportedSite(kObsoleteUnit, 131));
    }
    const ViStatus status = table.InitWithOptions(resourceName, idQuery, resetDevice, optionString, newVi);
    if (status >= 0) {
        registerOpenedSession(plugin, newVi, language, true, resourceName, factory);
    }
    return status;
}

ViStatus initExtCalImpl(const char* resourceName, const char* password, ViSession* newVi,
                        const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                        Resolver& resolver) {
    LanguageAccessor& accessor = LanguageAccessor::instance();
    int32_t language = 0;
    qvampora::Plugin* plugin =
        chooseSessionPlugin(parser, accessor, "", true, resourceName, factory, resolver, language);
    const qvampora::qvamporaWrapperInterface& table = plugin->getWrapper();
    if (!table.hasInitExtCal()) {
        raiseNotSupported(notSupportedSite(kPublicUnit, 243));
    }
    const ViStatus status = table.InitExtCal(resourceName, password, newVi);
    if (status >= 0) {
        registerOpenedSession(plugin, newVi, language, false, resourceName, factory);
    }
    return status;
}

ViStatus initializeWithChannelsImpl(const char* resourceName, const char* channels, ViBoolean reset,
                                    const char* optionString, ViSession* newVi,
                                    const koivi::IviWrapperFactoryInterface& factory,
                                    DriverSetupParser& parser, Resolver& resolver) {
    optionString = orEmpty(optionString);
    LanguageAccessor& accessor = LanguageAccessor::instance();
    int32_t language = 0;
    qvampora::Plugin* plugin =
        chooseSessionPlugin(parser, accessor, optionString, true, resourceName, factory, resolver, language);
    const qvampora::qvamporaWrapperInterface& table = plugin->getWrapper();
    if (!table.hasInitializeWithChannels()) {
        raiseNotSupported(notSupportedSite(kPublicUnit, 100));
    }
    const ViStatus status = table.InitializeWithChannels(resourceName, channels, reset, optionString, newVi);
    if (status >= 0) {
        registerOpenedSession(plugin, newVi, language, false, resourceName, factory);
    }
    return status;
}

void parseChannelSessionOptions(DriverSetupParser& parser, koivi::LanguageAccessorInterface& accessor,
                                const char* optionString, int32_t& language) {
    std::string discarded;
    parser.getLanguage(optionString, language, discarded);
    accessor.setDefaultLanguage(language);
}

qvampora::Plugin* chooseIndependentChannelsPlugin(DriverSetupParser& parser, const char* resourceName,
                                                  const char* optionString,
                                                  const koivi::IviWrapperFactoryInterface& factory,
                                                  Resolver& resolver, int32_t& language) {
    LanguageAccessor& accessor = LanguageAccessor::instance();
    parseChannelSessionOptions(parser, accessor, optionString, language);
    const koivi::OptionStringInformation info(resourceName, optionString, factory, kDriverPrefix);
    std::string name8;
    std::string text8;
    qvsstutf8::mbsToUtf8OrThrowAtHeader(resourceName, name8);
    qvsstutf8::mbsToUtf8OrThrowAtHeader(optionString, text8);
    hedron::validateOptionString(text8);
    parser.parse(hedron::getDriverSetupValue(text8));
    const bool debug = parser.getDebugSession().value_or(false);
    const bool slave = parser.getSlaveServer().value_or(false);
    const qvampora::PluginKey key = resolver.independentChannelsKey(name8, info.isSimulated(), slave, debug);
    return qvampora::SingletonContainer::instance().getMultiton().get(key);
}

ViStatus initializeWithIndependentChannelsImpl(const char* resourceName, ViBoolean reset,
                                               const char* optionString, ViSession* newVi,
                                               const koivi::IviWrapperFactoryInterface& factory,
                                               DriverSetupParser& parser, Resolver& resolver) {
    optionString = orEmpty(optionString);
    int32_t language = 0;
    qvampora::Plugin* plugin =
        chooseIndependentChannelsPlugin(parser, resourceName, optionString, factory, resolver, language);
    const qvampora::qvamporaWrapperInterface& table = plugin->getWrapper();
    if (!table.hasInitializeWithIndependentChannels()) {
        raiseNotSupported(notSupportedSite(kPublicUnit, 169));
    }
    const ViStatus status = table.InitializeWithIndependentChannels(resourceName, reset, optionString, newVi);
    if (status >= 0) {
        registerOpenedSession(plugin, newVi, language, false, resourceName, factory);
    }
    return status;
}

}  // namespace dvl
