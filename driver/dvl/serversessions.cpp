/*
 * Reads the option text of a server session into a map, lets it choose between two ways of
 * opening, and forwards four server requests to the remote plug-in's function table. An opening
 * has the caller's own option string checked first, then tags it with SlaveServer and hands the
 * tagged text to the chosen opening. Each forwarder fetches the table, asks whether the entry is
 * there and raises the not-supported error if it is not. No state is kept here between calls.
 */
#include "driver/dvl/serversessions.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "driver/dvl/frontend.h"
#include "driver/plugins/singletoncontainer.h"
#include "qvslid/driverSetup/optionStringUtilities.h"
#include "support/ascii_text.h"

namespace dvl {
namespace {

// Shared by the not-supported reports below; the number paired with it differs for each forwarder,
// so a report tells which one raised it.
constexpr const char* kRemoteDebugUnit = "qvamporaRemoteDebug_implementations";

std::string trimmed(std::string_view text) {
    return std::string(qvascii::trim(text, qvascii::kWhiteSpace));
}

// The table is found through the kRemote entry alone, so a session handle plays no part in
// choosing it.
const qvampora::qvamporaRemoteDebugWrapperInterface& remoteTable() {
    return qvampora::SingletonContainer::instance()
        .getMultiton()
        .get(qvampora::kRemote)
        ->getRemoteDebugWrapper();
}

}  // namespace

ServerSessionOptions parseServerSessionOptions(const std::string& text) {
    ServerSessionOptions options;
    size_t start = 0;
    // With "<=", a text that is empty or ends in ";" gives one last empty piece, which is skipped.
    // At the last item end is the text's size, so start becomes size + 1 and the loop stops.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(';', start), text.size());
        const std::string_view piece = std::string_view(text).substr(start, end - start);
        start = end + 1;
        // Only blank pieces are dropped: ":5" is kept, with an empty key and the value "5".
        if (qvascii::trim(piece, qvascii::kWhiteSpace).empty()) {
            continue;
        }
        const size_t firstColon = piece.find(':');
        const size_t lastColon = piece.rfind(':');
        const std::string key = trimmed(piece.substr(0, firstColon));
        // Fields between the first and the last colon are lost: "Channels:0:3" has its colons at 8
        // and 10, so the key is "Channels" and the value "3".
        const std::string value =
            trimmed(lastColon == std::string_view::npos ? piece : piece.substr(lastColon + 1));
        options[key] = value;
    }
    return options;
}

// Tells an absent key from one with an empty value, as "Channels:" gives; the opening below treats
// both alike through value_or.
std::optional<std::string> findServerSessionOption(const ServerSessionOptions& options,
                                                   const std::string& key) {
    const auto found = options.find(key);
    if (found == options.end()) {
        return std::nullopt;
    }
    return found->second;
}

ViStatus initializeSessionForServerImpl(const char* resourceName, ViBoolean reset, const char* optionString,
                                        const char* serverSessionOptions, ViSession* vi,
                                        const koivi::IviWrapperFactoryInterface& factory,
                                        DriverSetupParser& parser, Resolver& resolver, int32_t& language) {
    // No text is ever made from a null pointer.
    if (optionString == nullptr) {
        throw std::invalid_argument(
            "The option string of a server session is a null pointer; pass an empty text for none.");
    }
    if (serverSessionOptions == nullptr) {
        throw std::invalid_argument(
            "The server-session option text is a null pointer; pass an empty text for a channel opening.");
    }
    const ServerSessionOptions options = parseServerSessionOptions(serverSessionOptions);
    // The comparison is exact, so a different spelling or case raises no error here and takes the
    // channel opening.
    const bool independentChannels = findServerSessionOption(options, "InitializeType").value_or("") ==
                                     "InitializeWithIndependentChannels";
    // The caller's own string is checked first, as the opening it goes to checks it: the server's
    // tag would fill an empty DriverSetup, and a refusal would quote a string the caller never wrote.
    if (independentChannels) {
        (void)checkIndependentChannelsOptionString(parser, optionString, factory, language);
    } else {
        checkDeviceOptionString(parser, optionString, factory, language);
    }
    // Held in a local because the opening receives only its c_str(), which must stay valid until
    // that call returns.
    const std::string serverOptionString = hedron::addDriverSetupTag(optionString, "SlaveServer", "1");
    if (independentChannels) {
        return initializeWithIndependentChannelsImpl(resourceName, reset, serverOptionString.c_str(), vi,
                                                     factory, parser, resolver, language);
    }
    // Without a "Channels" item the opening gets an empty list, never a null pointer.
    const std::string channels = findServerSessionOption(options, "Channels").value_or("");
    return initializeWithChannelsImpl(resourceName, channels.c_str(), reset, serverOptionString.c_str(), vi,
                                      factory, parser, resolver, language);
}

// A failure reaches the caller in one of two ways: as the plug-in's status, returned unchanged, or
// as the error raised here for an absent entry.
ViStatus allocateServerImpl(const char* resourceName, ViSession vi) {
    const qvampora::qvamporaRemoteDebugWrapperInterface& table = remoteTable();
    if (!table.hasAllocateServer()) {
        raiseNotSupported(notSupportedSite(kRemoteDebugUnit, 61));
    }
    return table.AllocateServer(resourceName, vi);
}

// No registry lookup is made, so an unknown handle gets as far as the plug-in, and the session's
// record is not taken out here.
ViStatus freeServerImpl(ViSession vi) {
    const qvampora::qvamporaRemoteDebugWrapperInterface& table = remoteTable();
    if (!table.hasFreeServer()) {
        raiseNotSupported(notSupportedSite(kRemoteDebugUnit, 77));
    }
    return table.FreeServer(vi);
}

ViStatus revokeControlImpl(ViSession vi, ViAddr controlRevoked, ViAddr reserved1, ViAddr reserved2) {
    const qvampora::qvamporaRemoteDebugWrapperInterface& table = remoteTable();
    if (!table.hasRevokeControl()) {
        raiseNotSupported(notSupportedSite(kRemoteDebugUnit, 93));
    }
    return table.RevokeControl(vi, controlRevoked, reserved1, reserved2);
}

// Has a presence test of its own: a plug-in that offers only the plain RevokeControl gets the
// not-supported error, with no fallback to it.
ViStatus revokeControlWithIndependentChannelsImpl(ViSession vi, ViBoolean* sessionRevoked,
                                                  ViUInt32 channelCount, ViInt32* channelStates,
                                                  ViBoolean* channelStatesChanged) {
    const qvampora::qvamporaRemoteDebugWrapperInterface& table = remoteTable();
    if (!table.hasRevokeControlWithIndependentChannels()) {
        raiseNotSupported(notSupportedSite(kRemoteDebugUnit, 111));
    }
    return table.RevokeControlWithIndependentChannels(vi, sessionRevoked, channelCount, channelStates,
                                                      channelStatesChanged);
}

}  // namespace dvl
