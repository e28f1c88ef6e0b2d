// Opening a session: the choice of the plug-in that serves the resource, the call of its
// opening function with the caller's arguments, and the registration of the new handle.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/dvl/frontend.h"
#include "driver/plugins/plugin.h"
#include "driver/plugins/pluginresolver.h"
#include "ivi/iviengine.h"
#include "koivi/entryguard.h"
#include "koivi/iviwrapper.h"
#include "koivi/languageaccessor.h"
#include "qvslid/AmporaDriverSetupParser.h"

namespace dvl {

using DriverSetupParser = qvamporasharedsource::AmporaDriverSetupParserInterface;
using Resolver = qvampora::PluginResolverInterface;

// The plug-in that serves `resourceName`: sets the thread's default language from the
// option string's Language tag (`language` in and out), learns the simulation flag and
// DriverSetup through a temporary engine session (the option string's items checked around
// it), asks the resolver and takes
// the plug-in from the cache, loading it on first use.
qvampora::Plugin* chooseSessionPlugin(DriverSetupParser& parser, koivi::LanguageAccessorInterface& accessor,
                                      const char* optionString, bool openingSession, const char* resourceName,
                                      const koivi::IviWrapperFactoryInterface& factory, Resolver& resolver,
                                      int32_t& language);

// Each returns the plug-in's status, or raises a failure of the front end. A null option
// string counts as "". `language` is the opening's own as far as it has been read (its
// default first, then the option string's tag): the caller describes a failure in it.
ViStatus initImpl(const char* resourceName, ViBoolean idQuery, ViBoolean resetDevice, ViSession* newVi,
                  const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                  Resolver& resolver, int32_t& language);
ViStatus initWithOptionsImpl(const char* resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                             const char* optionString, ViSession* newVi,
                             const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                             Resolver& resolver, int32_t& language);
ViStatus initExtCalImpl(const char* resourceName, const char* password, ViSession* newVi,
                        const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                        Resolver& resolver, int32_t& language);
ViStatus initializeWithChannelsImpl(const char* resourceName, const char* channels, ViBoolean reset,
                                    const char* optionString, ViSession* newVi,
                                    const koivi::IviWrapperFactoryInterface& factory,
                                    DriverSetupParser& parser, Resolver& resolver, int32_t& language);
// Always the independent-channels plug-in; no device is looked up.
ViStatus initializeWithIndependentChannelsImpl(const char* resourceName, ViBoolean reset,
                                               const char* optionString, ViSession* newVi,
                                               const koivi::IviWrapperFactoryInterface& factory,
                                               DriverSetupParser& parser, Resolver& resolver,
                                               int32_t& language);

// The checks an opening makes of its option string before it chooses a plug-in, the engine's
// reading of it included (a temporary engine session), for an opening that hands the string on
// or changes it first (a server's session): it refuses what every other opening refuses, in the
// same words and language. `language` as the openings below take it. Over independent channels
// (answering the string's UTF-8 copy), and for a device's channels.
std::string checkIndependentChannelsOptionString(DriverSetupParser& parser, const char* optionString,
                                                 const koivi::IviWrapperFactoryInterface& factory,
                                                 int32_t& language);
void checkDeviceOptionString(DriverSetupParser& parser, const char* optionString,
                             const koivi::IviWrapperFactoryInterface& factory, int32_t& language);

// For an opening whose session another program serves (a gRPC server's): the model or board type
// the parsed DriverSetup names for a simulated session is looked up in the product table as every
// other opening looks it up, and refused alike when it does not open here.
void checkSimulatedModel(const DriverSetupParser& parser, const char* resourceName, const char* optionString,
                         const koivi::IviWrapperFactoryInterface& factory, Resolver& resolver);

// Steps of the independent-channels opening up to the plug-in: the Language tag (the
// thread's default from then on), the option-string information, the UTF-8 copies and their
// checks (an option of no value is named before the engine reads the string), then the
// independent-channels plug-in from the cache. `optionString` is not null.
qvampora::Plugin* chooseIndependentChannelsPlugin(DriverSetupParser& parser, const char* resourceName,
                                                  const char* optionString,
                                                  const koivi::IviWrapperFactoryInterface& factory,
                                                  Resolver& resolver, int32_t& language);

// The graphical host's twins: the session-less error information is cleared first, the
// host's language stands in for a missing Language tag, the plug-in's graphical-host entry
// gets the caller's error buffer, and the session is recorded as a graphical-host session.
ViStatus gxInitImpl(const char* resourceName, ViBoolean idQuery, ViBoolean resetDevice, ViSession* newVi,
                    ViInt32 errorBufferSize, ViChar* errorMessage,
                    const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                    Resolver& resolver, int32_t& language);
ViStatus gxInitWithOptionsImpl(const char* resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                               const char* optionString, ViSession* newVi, ViInt32 errorBufferSize,
                               ViChar* errorMessage, const koivi::IviWrapperFactoryInterface& factory,
                               DriverSetupParser& parser, Resolver& resolver, int32_t& language);
ViStatus gxInitExtCalImpl(const char* resourceName, const char* password, ViSession* newVi,
                          ViInt32 errorBufferSize, ViChar* errorMessage,
                          const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                          Resolver& resolver, int32_t& language);
ViStatus gxInitializeWithChannelsImpl(const char* resourceName, const char* channels, ViBoolean reset,
                                      const char* optionString, ViSession* newVi, ViInt32 errorBufferSize,
                                      ViChar* errorMessage, const koivi::IviWrapperFactoryInterface& factory,
                                      DriverSetupParser& parser, Resolver& resolver, int32_t& language);
ViStatus gxInitializeWithIndependentChannelsImpl(const char* resourceName, ViBoolean reset,
                                                 const char* optionString, ViSession* newVi,
                                                 ViInt32 errorBufferSize, ViChar* errorMessage,
                                                 const koivi::IviWrapperFactoryInterface& factory,
                                                 DriverSetupParser& parser, Resolver& resolver,
                                                 int32_t& language);

// Reads the Language tag of the option string and makes it (or `language` as it was) the
// thread's default (koivi::threadDefaultLanguage).
void parseChannelSessionOptions(DriverSetupParser& parser, koivi::LanguageAccessorInterface& accessor,
                                const char* optionString, int32_t& language);

// How a session a plug-in opened is given up when it cannot be registered.
using GiveUpSession = void (*)(qvampora::Plugin* plugin, ViSession handle);
// Through the plug-in's close, when it has one.
void closeUnregistered(qvampora::Plugin* plugin, ViSession handle) noexcept;

// Registers the handle a plug-in just opened (nothing without a place for it). When the
// registration fails, the plug-in's session is given up again, *newVi becomes 0 and the
// failure is raised: nothing is left open that the caller cannot reach.
void registerOpenedSession(qvampora::Plugin* plugin, ViSession* newVi, int32_t language, bool secondValue,
                           const char* resourceName, const koivi::IviWrapperFactoryInterface& factory,
                           GiveUpSession giveUp = &closeUnregistered);

// Runs `call`, a plug-in's entry made without a session, in `language`. The plug-in describes a
// refusal on this thread's session-less record in that language; its code's own sentence, made
// when the record is read here, must speak the same.
template <typename Call>
ViStatus callSpeakingOnSessionlessRecord(const koivi::IviWrapperFactoryInterface& factory, int32_t language,
                                         Call&& call) {
    std::unique_ptr<koivi::IviWrapperInterface> none(factory.create(0));
    const bool wasError = koivi::recordHoldsError(*none);
    const ViStatus status = call();
    if (status < 0) {
        koivi::noteSessionlessRecordLanguage(wasError, language);
    }
    return status;
}

// The last steps of every opening: 0xBFFA0011 at `site` when the plug-in lacks the entry
// (`present` false), else the entry's call `open()` in the opening's language and the
// registration of a handle it reports (`secondValue` as registerOpenedSession takes it).
template <typename Open>
ViStatus openThroughEntry(qvampora::Plugin* plugin, bool present, const qverr::ErrorSite& site, Open&& open,
                          ViSession* newVi, int32_t language, bool secondValue, const char* resourceName,
                          const koivi::IviWrapperFactoryInterface& factory) {
    if (!present) {
        raiseNotSupported(site);
    }
    const ViStatus status = callSpeakingOnSessionlessRecord(factory, language, open);
    if (status >= 0) {
        registerOpenedSession(plugin, newVi, language, secondValue, resourceName, factory);
    }
    return status;
}

// Clears the session-less error information at the start of a graphical-host call; the
// wrapper is kept for the call.
std::unique_ptr<koivi::IviWrapperInterface> clearSessionlessError(
    const koivi::IviWrapperFactoryInterface& factory);

}  // namespace dvl
