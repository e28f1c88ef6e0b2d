// Opening a session: the choice of the plug-in that serves the resource, the call of its
// opening function with the caller's arguments, and the registration of the new handle.
#pragma once

#include <cstdint>

#include "driver/plugins/plugin.h"
#include "driver/plugins/pluginresolver.h"
#include "ivi/iviengine.h"
#include "koivi/iviwrapper.h"
#include "koivi/languageaccessor.h"
#include "qvslid/AmporaDriverSetupParser.h"

namespace dvl {

using DriverSetupParser = qvamporasharedsource::AmporaDriverSetupParserInterface;
using Resolver = qvampora::PluginResolverInterface;

// The plug-in that serves `resourceName`: sets the process default language from the
// option string's Language tag (`language` in and out), learns the simulation flag and
// DriverSetup through a temporary engine session, asks the resolver and takes the plug-in
// from the cache, loading it on first use.
qvampora::Plugin* chooseSessionPlugin(DriverSetupParser& parser, koivi::LanguageAccessorInterface& accessor,
                                      const char* optionString, bool openingSession, const char* resourceName,
                                      const koivi::IviWrapperFactoryInterface& factory, Resolver& resolver,
                                      int32_t& language);

// Each returns the plug-in's status, or raises a failure of the front end. A null option
// string counts as "".
ViStatus initImpl(const char* resourceName, ViBoolean idQuery, ViBoolean resetDevice, ViSession* newVi,
                  const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                  Resolver& resolver);
ViStatus initWithOptionsImpl(const char* resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                             const char* optionString, ViSession* newVi,
                             const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                             Resolver& resolver);
ViStatus initExtCalImpl(const char* resourceName, const char* password, ViSession* newVi,
                        const koivi::IviWrapperFactoryInterface& factory, DriverSetupParser& parser,
                        Resolver& resolver);
ViStatus initializeWithChannelsImpl(const char* resourceName, const char* channels, ViBoolean reset,
                                    const char* optionString, ViSession* newVi,
                                    const koivi::IviWrapperFactoryInterface& factory,
                                    DriverSetupParser& parser, Resolver& resolver);
// Always the independent-channels plug-in; no device is looked up.
ViStatus initializeWithIndependentChannelsImpl(const char* resourceName, ViBoolean reset,
                                               const char* optionString, ViSession* newVi,
                                               const koivi::IviWrapperFactoryInterface& factory,
                                               DriverSetupParser& parser, Resolver& resolver);

// Reads the Language tag of the option string and makes it (or `language` as it was) the
// process default.
void parseChannelSessionOptions(DriverSetupParser& parser, koivi::LanguageAccessorInterface& accessor,
                                const char* optionString, int32_t& language);

// Registers the handle a plug-in just opened. When the registration fails, the plug-in's
// session is closed again, *newVi becomes 0 and the failure is raised: nothing is left
// open that the caller cannot reach.
void registerOpenedSession(qvampora::Plugin* plugin, ViSession* newVi, int32_t language, bool secondValue,
                           const char* resourceName, const koivi::IviWrapperFactoryInterface& factory);

}  // namespace dvl
