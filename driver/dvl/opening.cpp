#include "driver/dvl/opening.h"

#include <cxxabi.h>
#include <cstring>
#include <memory>
#include <string>

#include "driver/dvl/entrypoint.h"
#include "driver/dvl/frontend.h"
#include "driver/dvl/session.h"
#include "driver/plugins/singletoncontainer.h"
#include "koivi/optionstringinformation.h"
#include "qvslid/driverSetup/optionStringUtilities.h"
#include "support/exception.h"
#include "support/json_report.h"
#include "support/messageLanguage.h"
#include "support/qvsstutf8/qvsstutf8.h"
#include "support/sync/cancellation.h"

namespace dvl {
namespace {

constexpr const char* kDriverPrefix = "qvAmpora";

// Where each opening reports a plug-in that lacks its function: its catalogue row says.
constexpr qverr::ErrorSite kInitSite = notSupportedSiteOf(catalogueEntry("qvAmpora_init"));
constexpr qverr::ErrorSite kInitWithOptionsSite =
    notSupportedSiteOf(catalogueEntry("qvAmpora_InitWithOptions"));
constexpr qverr::ErrorSite kInitExtCalSite = notSupportedSiteOf(catalogueEntry("qvAmpora_InitExtCal"));
constexpr qverr::ErrorSite kInitializeWithChannelsSite =
    notSupportedSiteOf(catalogueEntry("qvAmpora_InitializeWithChannels"));
constexpr qverr::ErrorSite kInitializeWithIndependentChannelsSite =
    notSupportedSiteOf(catalogueEntry("qvAmpora_InitializeWithIndependentChannels"));

const char* orEmpty(const char* text) noexcept {
    return text != nullptr ? text : "";
}

// The engine passes over empty entries and takes an empty DriverSetup for none, where the
// independent-channels opening refuses them: every opening refuses them alike. A text without
// "=" is a bare DriverSetup value, which only the ordinary openings take. `beforeEngine`: only
// what the engine would answer otherwise (an option of no value, `Simulate=`, which it takes
// for a bad value); the rest after it, whose own texts name the other faults best.
void checkOptionEntries(const char* optionString, bool beforeEngine) {
    if (optionString == nullptr || std::strchr(optionString, '=') == nullptr) {
        return;
    }
    std::string text8;
    qvsstutf8::mbsToUtf8OrThrowAtHeader(optionString, text8);
    if (beforeEngine) {
        hedron::checkOptionValuesGiven(text8);
    } else {
        hedron::validateOptionString(text8);
    }
}

// The opening's language, read from the option string, made the calling thread's default for
// the rest of the opening (its frame gives the thread's default back when the opening ends):
// `language` comes in as the opening's own default and stays it when the string names none. The
// default is set before the read and again after a failed one, so that no refusal of this opening
// speaks what an earlier opening named.
void takeOpeningLanguage(DriverSetupParser& parser, koivi::LanguageAccessorInterface& accessor,
                         const char* optionString, int32_t& language, std::string& copy) {
    accessor.setDefaultLanguage(language);
    try {
        parser.getLanguage(optionString, language, copy);
    } catch (...) {
        accessor.setDefaultLanguage(language);
        throw;
    }
    accessor.setDefaultLanguage(language);
}

}  // namespace

ViSession errorTarget(ViSession vi) noexcept {
    // The registry's read may wait at a cancellation point, and no unwinding may leave a
    // function that promises not to throw: the cancellation waits for the next point after it.
    const qvapal::CancellationDeferred deferred;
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
    takeOpeningLanguage(parser, accessor, optionString, language, copy);
    checkOptionEntries(optionString, true);
    const koivi::OptionStringInformation info(resourceName, copy.c_str(), factory, kDriverPrefix);
    checkOptionEntries(optionString, false);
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
    } catch (const abi::__forced_unwind&) {
        throw;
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

namespace {

// The plug-in of a device opening, with the thread's default language set from the option
// string (`language` in and out, as chooseSessionPlugin takes it).
qvampora::Plugin* chooseDevicePlugin(DriverSetupParser& parser, const char* optionString,
                                     const char* resourceName,
                                     const koivi::IviWrapperFactoryInterface& factory, Resolver& resolver,
                                     int32_t& language) {
    return chooseSessionPlugin(parser, LanguageAccessor::instance(), optionString, true, resourceName,
                               factory, resolver, language);
}

}  // namespace

ViStatus initImpl(const char* resourceName, ViBoolean idQuery, ViBoolean resetDevice, ViSession* newVi,
                  const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                  Resolver& resolver, int32_t& language) {
    language = qvmxl::kLanguageEnglish;
    qvampora::Plugin* plugin = chooseDevicePlugin(parser, "", resourceName, factory, resolver, language);
    const qvampora::qvamporaObsoleteWrapperInterface& table = plugin->getObsoleteWrapper();
    return openThroughEntry(
        plugin, table.hasinit(), kInitSite,
        [&] { return table.init(resourceName, idQuery, resetDevice, newVi); }, newVi, language, true,
        resourceName, factory);
}

ViStatus initWithOptionsImpl(const char* resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                             const char* optionString, ViSession* newVi,
                             const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                             Resolver& resolver, int32_t& language) {
    optionString = orEmpty(optionString);
    language = qvmxl::kLanguageEnglish;
    qvampora::Plugin* plugin =
        chooseDevicePlugin(parser, optionString, resourceName, factory, resolver, language);
    const qvampora::qvamporaObsoleteWrapperInterface& table = plugin->getObsoleteWrapper();
    return openThroughEntry(
        plugin, table.hasInitWithOptions(), kInitWithOptionsSite,
        [&] { return table.InitWithOptions(resourceName, idQuery, resetDevice, optionString, newVi); }, newVi,
        language, true, resourceName, factory);
}

ViStatus initExtCalImpl(const char* resourceName, const char* password, ViSession* newVi,
                        const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                        Resolver& resolver, int32_t& language) {
    language = qvmxl::kLanguageEnglish;
    qvampora::Plugin* plugin = chooseDevicePlugin(parser, "", resourceName, factory, resolver, language);
    const qvampora::qvamporaWrapperInterface& table = plugin->getWrapper();
    return openThroughEntry(
        plugin, table.hasInitExtCal(), kInitExtCalSite,
        [&] { return table.InitExtCal(resourceName, password, newVi); }, newVi, language, false, resourceName,
        factory);
}

ViStatus initializeWithChannelsImpl(const char* resourceName, const char* channels, ViBoolean reset,
                                    const char* optionString, ViSession* newVi,
                                    const koivi::IviWrapperFactoryInterface& factory,
                                    DriverSetupParser& parser, Resolver& resolver, int32_t& language) {
    optionString = orEmpty(optionString);
    language = qvmxl::kLanguageEnglish;
    qvampora::Plugin* plugin =
        chooseDevicePlugin(parser, optionString, resourceName, factory, resolver, language);
    const qvampora::qvamporaWrapperInterface& table = plugin->getWrapper();
    return openThroughEntry(
        plugin, table.hasInitializeWithChannels(), kInitializeWithChannelsSite,
        [&] { return table.InitializeWithChannels(resourceName, channels, reset, optionString, newVi); },
        newVi, language, false, resourceName, factory);
}

void parseChannelSessionOptions(DriverSetupParser& parser, koivi::LanguageAccessorInterface& accessor,
                                const char* optionString, int32_t& language) {
    std::string discarded;
    takeOpeningLanguage(parser, accessor, optionString, language, discarded);
}

namespace {

// The first steps of every opening over independent channels: the Language tag (the process
// default from then on), then the UTF-8 copy, which it answers, and the check the engine would
// answer otherwise (an option of no value). `optionString` is not null.
std::string takeIndependentChannelsOptions(DriverSetupParser& parser, const char* optionString,
                                           int32_t& language) {
    try {
        parseChannelSessionOptions(parser, LanguageAccessor::instance(), optionString, language);
    } catch (const qverr::Exception&) {
        // This opening takes no bare DriverSetup value: a text without "=" is refused as such
        // whether or not its tags can be read, not for the tags it holds.
        if (*optionString != '\0' && std::strchr(optionString, '=') == nullptr) {
            std::string bare8;
            qvsstutf8::mbsToUtf8OrThrowAtHeader(optionString, bare8);
            hedron::validateOptionString(bare8);
        }
        throw;
    }
    std::string text8;
    qvsstutf8::mbsToUtf8OrThrowAtHeader(optionString, text8);
    // As chooseSessionPlugin: an option of no value is named before the engine reads the string.
    hedron::checkOptionValuesGiven(text8);
    return text8;
}

// The engine's reading of the option string for a session, its refusal raised.
void readOptionStringAsTheEngine(const char* optionString, const koivi::IviWrapperFactoryInterface& factory) {
    const koivi::ScopedIviSession read(kDriverPrefix, optionString, factory);
}

}  // namespace

std::string checkIndependentChannelsOptionString(DriverSetupParser& parser, const char* optionString,
                                                 const koivi::IviWrapperFactoryInterface& factory,
                                                 int32_t& language) {
    std::string text8 = takeIndependentChannelsOptions(parser, optionString, language);
    readOptionStringAsTheEngine(optionString, factory);
    hedron::validateOptionString(text8);
    return text8;
}

void checkDeviceOptionString(DriverSetupParser& parser, const char* optionString,
                             const koivi::IviWrapperFactoryInterface& factory, int32_t& language) {
    std::string copy;
    takeOpeningLanguage(parser, LanguageAccessor::instance(), optionString, language, copy);
    checkOptionEntries(optionString, true);
    readOptionStringAsTheEngine(copy.c_str(), factory);
    checkOptionEntries(optionString, false);
}

void checkSimulatedModel(const DriverSetupParser& parser, const char* resourceName, const char* optionString,
                         const koivi::IviWrapperFactoryInterface& factory, Resolver& resolver) {
    const koivi::OptionStringInformation info(resourceName, optionString, factory, kDriverPrefix);
    (void)resolver.keyForSimulatedModel(info, parser);
}

qvampora::Plugin* chooseIndependentChannelsPlugin(DriverSetupParser& parser, const char* resourceName,
                                                  const char* optionString,
                                                  const koivi::IviWrapperFactoryInterface& factory,
                                                  Resolver& resolver, int32_t& language) {
    const std::string text8 = takeIndependentChannelsOptions(parser, optionString, language);
    const koivi::OptionStringInformation info(resourceName, optionString, factory, kDriverPrefix);
    std::string name8;
    qvsstutf8::mbsToUtf8OrThrowAtHeader(resourceName, name8);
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
                                               DriverSetupParser& parser, Resolver& resolver,
                                               int32_t& language) {
    optionString = orEmpty(optionString);
    language = qvmxl::kLanguageEnglish;
    qvampora::Plugin* plugin =
        chooseIndependentChannelsPlugin(parser, resourceName, optionString, factory, resolver, language);
    const qvampora::qvamporaWrapperInterface& table = plugin->getWrapper();
    return openThroughEntry(
        plugin, table.hasInitializeWithIndependentChannels(), kInitializeWithIndependentChannelsSite,
        [&] { return table.InitializeWithIndependentChannels(resourceName, reset, optionString, newVi); },
        newVi, language, false, resourceName, factory);
}

}  // namespace dvl
