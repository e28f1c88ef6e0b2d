// Sessions opened for a server and the requests a server forwards to the remote plug-in.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "driver/dvl/opening.h"
#include "ivi/iviengine.h"

namespace dvl {

// The server-session option text read into key -> value: items separated by ";", each a key
// and a value joined by ":" (the first and the last field of the item; an item without ":"
// is key and value at once), white space around both removed, the last occurrence of a key
// winning. Empty and blank items are skipped.
using ServerSessionOptions = std::map<std::string, std::string>;
ServerSessionOptions parseServerSessionOptions(const std::string& text);
// Exact, case-sensitive.
std::optional<std::string> findServerSessionOption(const ServerSessionOptions& options,
                                                   const std::string& key);

// Opens a session with "SlaveServer" set to 1 in every DriverSetup group, through the
// independent-channels opening when "InitializeType" says so, else through the channel
// opening on the "Channels" list. Null texts are refused before anything is opened.
// `language` as the opening it takes sets it (see opening.h).
ViStatus initializeSessionForServerImpl(const char* resourceName, ViBoolean reset, const char* optionString,
                                        const char* serverSessionOptions, ViSession* vi,
                                        const koivi::IviWrapperFactoryInterface& factory,
                                        DriverSetupParser& parser, Resolver& resolver, int32_t& language);

// The remote plug-in's entries, whichever plug-in serves the session; the arguments are
// passed on unread.
ViStatus allocateServerImpl(const char* resourceName, ViSession vi);
ViStatus freeServerImpl(ViSession vi);
ViStatus revokeControlImpl(ViSession vi, ViAddr controlRevoked, ViAddr reserved1, ViAddr reserved2);
ViStatus revokeControlWithIndependentChannelsImpl(ViSession vi, ViBoolean* sessionRevoked,
                                                  ViUInt32 channelCount, ViInt32* channelStates,
                                                  ViBoolean* channelStatesChanged);

}  // namespace dvl
