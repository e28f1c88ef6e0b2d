// The graphical host's openings. Each runs its ordinary twin's steps with the host's language
// as the fallback, the graphical-host table of the plug-in and the caller's error buffer
// handed to it, and records the session as one of the graphical host.
#include "driver/dvl/entrypoint.h"
#include "driver/dvl/frontend.h"
#include "driver/dvl/opening.h"
#include "driver/dvl/session.h"
#include "support/messageLanguage.h"

namespace dvl {
namespace {

using Row = qvcatalogue::FunctionDescriptor;
// Binding each row in a constant expression makes the catalogue lookup happen while compiling: a
// misspelt or removed name reaches the throw in catalogueEntry and stops the build instead of
// failing in a call. In this unit a row serves only to give the raise site for a plug-in that
// lacks the function.
constexpr const Row& kInit = catalogueEntry("Gx_qvAmpora_init");
constexpr const Row& kInitWithOptions = catalogueEntry("Gx_qvAmpora_InitWithOptions");
constexpr const Row& kInitExtCal = catalogueEntry("Gx_qvAmpora_InitExtCal");
constexpr const Row& kInitializeWithChannels = catalogueEntry("Gx_qvAmpora_InitializeWithChannels");
constexpr const Row& kInitializeWithIndependentChannels =
    catalogueEntry("Gx_qvAmpora_InitializeWithIndependentChannels");

// A null option string counts as an empty one, while other text passes through as the same
// pointer, uncopied. The literal has static lifetime, so the result can be kept for the whole
// opening.
const char* orEmpty(const char* text) noexcept {
    return text != nullptr ? text : "";
}

// The plug-in a device opening of the graphical host uses; `language` comes in as the host's.
qvampora::Plugin* chooseGxPlugin(DriverSetupParser& parser, const char* optionString,
                                 const char* resourceName, const koivi::IviWrapperFactoryInterface& factory,
                                 Resolver& resolver, int32_t& language) {
    // The fixed true marks the choice as one for the graphical host. The language goes on as the
    // caller's own variable, so its value before this call matters.
    return chooseSessionPlugin(parser, LanguageAccessor::instance(), optionString, true, resourceName,
                               factory, resolver, language);
}

// The entry of the plug-in's graphical-host table (0xBFFA0011 at the site of the opening's
// catalogue row when `has` says it lacks it), then the registration of a handle it
// reports as a graphical-host session.
template <typename Has, typename Open>
ViStatus openThroughGxTable(qvampora::Plugin* plugin, const Row& row, Has&& has, Open&& open,
                            ViSession* newVi, int32_t language, const char* resourceName,
                            const koivi::IviWrapperFactoryInterface& factory) {
    // Taken by reference, so the plug-in must outlive the call; both callables are given this same
    // table.
    const qvampora::qvamporaGxWrapperInterface& table = plugin->getGxWrapper();
    // The presence test is evaluated before openThroughEntry starts, but the opening itself is
    // wrapped in a lambda, so a missing entry can be refused without being called. The lambda and
    // the registration share newVi: the plug-in writes the handle there and the registration finds
    // it there.
    return openThroughEntry(
        plugin, has(table), notSupportedSiteOf(row), [&] { return open(table); }, newVi, language, true,
        resourceName, factory);
}

using GxTable = qvampora::qvamporaGxWrapperInterface;

}  // namespace

// Without an option string of its own, this opening chooses the plug-in by an empty one. The
// caller's error buffer goes only to the plug-in's entry, so a failure before that call, in the
// choice or for a missing entry, leaves it untouched here.
ViStatus gxInitImpl(const char* resourceName, ViBoolean idQuery, ViBoolean resetDevice, ViSession* newVi,
                    ViInt32 errorBufferSize, ViChar* errorMessage,
                    const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                    Resolver& resolver, int32_t& language) {
    // Set before any step that can throw: runFrontEnd reads a language it is given only once a
    // failure is caught, so even an early failure finds the host's language here.
    language = qvmxl::detectHostLanguage();
    // Kept in a named local so that the returned object lives until the opening ends; a discarded
    // result would be destroyed at once.
    const auto none = clearSessionlessError(factory);
    // Has to precede the opening: the choice takes language by reference, while openThroughGxTable
    // copies it as the choice left it.
    qvampora::Plugin* plugin = chooseGxPlugin(parser, "", resourceName, factory, resolver, language);
    // The row, the presence test and the call must name the same function. A mismatch still
    // compiles, but would test one entry and call another, or report the wrong site.
    return openThroughGxTable(
        plugin, kInit, [](const GxTable& table) { return table.hasinit(); },
        [&](const GxTable& table) {
            // idQuery and resetDevice share a type, so the compiler would not notice them swapped.
            return table.init(resourceName, idQuery, resetDevice, newVi, errorBufferSize, errorMessage);
        },
        newVi, language, resourceName, factory);
}

ViStatus gxInitWithOptionsImpl(const char* resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                               const char* optionString, ViSession* newVi, ViInt32 errorBufferSize,
                               ViChar* errorMessage, const koivi::IviWrapperFactoryInterface& factory,
                               DriverSetupParser& parser, Resolver& resolver, int32_t& language) {
    language = qvmxl::detectHostLanguage();
    const auto none = clearSessionlessError(factory);
    // Done before the choice and the call, since both read this variable: the plug-in receives ""
    // where the caller passed null.
    optionString = orEmpty(optionString);
    qvampora::Plugin* plugin =
        chooseGxPlugin(parser, optionString, resourceName, factory, resolver, language);
    return openThroughGxTable(
        plugin, kInitWithOptions, [](const GxTable& table) { return table.hasInitWithOptions(); },
        [&](const GxTable& table) {
            return table.InitWithOptions(resourceName, idQuery, resetDevice, optionString, newVi,
                                         errorBufferSize, errorMessage);
        },
        newVi, language, resourceName, factory);
}

// The password goes to the plug-in's entry alone; neither the choice of the plug-in nor the
// registration sees it.
ViStatus gxInitExtCalImpl(const char* resourceName, const char* password, ViSession* newVi,
                          ViInt32 errorBufferSize, ViChar* errorMessage,
                          const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                          Resolver& resolver, int32_t& language) {
    language = qvmxl::detectHostLanguage();
    const auto none = clearSessionlessError(factory);
    qvampora::Plugin* plugin = chooseGxPlugin(parser, "", resourceName, factory, resolver, language);
    return openThroughGxTable(
        plugin, kInitExtCal, [](const GxTable& table) { return table.hasInitExtCal(); },
        [&](const GxTable& table) {
            return table.InitExtCal(resourceName, password, newVi, errorBufferSize, errorMessage);
        },
        newVi, language, resourceName, factory);
}

// The channel list has no part in choosing the plug-in and is forwarded as received, null
// included; only the option string is normalised.
ViStatus gxInitializeWithChannelsImpl(const char* resourceName, const char* channels, ViBoolean reset,
                                      const char* optionString, ViSession* newVi, ViInt32 errorBufferSize,
                                      ViChar* errorMessage, const koivi::IviWrapperFactoryInterface& factory,
                                      DriverSetupParser& parser, Resolver& resolver, int32_t& language) {
    language = qvmxl::detectHostLanguage();
    const auto none = clearSessionlessError(factory);
    optionString = orEmpty(optionString);
    qvampora::Plugin* plugin =
        chooseGxPlugin(parser, optionString, resourceName, factory, resolver, language);
    return openThroughGxTable(
        plugin, kInitializeWithChannels,
        [](const GxTable& table) { return table.hasInitializeWithChannels(); },
        [&](const GxTable& table) {
            return table.InitializeWithChannels(resourceName, channels, reset, optionString, newVi,
                                                errorBufferSize, errorMessage);
        },
        newVi, language, resourceName, factory);
}

ViStatus gxInitializeWithIndependentChannelsImpl(const char* resourceName, ViBoolean reset,
                                                 const char* optionString, ViSession* newVi,
                                                 ViInt32 errorBufferSize, ViChar* errorMessage,
                                                 const koivi::IviWrapperFactoryInterface& factory,
                                                 DriverSetupParser& parser, Resolver& resolver,
                                                 int32_t& language) {
    language = qvmxl::detectHostLanguage();
    const auto none = clearSessionlessError(factory);
    optionString = orEmpty(optionString);
    // This chooser takes the resource name before the option string, the reverse of
    // chooseGxPlugin. Both are plain character pointers, so a swap would compile silently.
    qvampora::Plugin* plugin =
        chooseIndependentChannelsPlugin(parser, resourceName, optionString, factory, resolver, language);
    return openThroughGxTable(
        plugin, kInitializeWithIndependentChannels,
        [](const GxTable& table) { return table.hasInitializeWithIndependentChannels(); },
        [&](const GxTable& table) {
            // The lambda captures by reference, so it forwards the normalised option string, not
            // the pointer the caller passed.
            return table.InitializeWithIndependentChannels(resourceName, reset, optionString, newVi,
                                                           errorBufferSize, errorMessage);
        },
        newVi, language, resourceName, factory);
}

}  // namespace dvl
