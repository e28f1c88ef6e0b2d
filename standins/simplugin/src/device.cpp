// Whole-instrument and utility functions of the simulated instrument: the device reset, the
// reset to defaults, channel names and counts from a text, the instrument's error queue, the
// attribute cache, the session lock an application takes across several calls, and what the
// instrument tells without a session about the sessions that hold it.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "abi/text_cut.h"
#include "device_state.h"
#include "dispatch.h"
#include "instrument.h"
#include "ivi/iviengine.h"
#include "simplugin/entries.h"

namespace simplugin {
namespace {

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A decimal index of at most six digits; false for anything else.
bool parseIndex(const std::string& text, size_t& index) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    index = std::stoul(text);
    return true;
}

// The names of the channels an index text gives ("0,2", "0-1", "0:1"), counted from 0 over
// the channels of the session, joined by commas. A failure leaves the reason in `why`.
ViStatus namesFromIndices(const ChannelPicks& channels, const std::string& list,
                          std::string& names, std::string& why) {
    const std::string text = trimmed(list);
    if (text.empty()) {
        why = "The index list is empty.";
        return QVAMPORA_ERROR_EMPTY_INDEX_LIST;
    }
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string item = trimmed(text.substr(start, end - start));
        const size_t dash = item.find_first_of("-:");
        size_t first = 0;
        size_t last = 0;
        const bool parsed = dash == std::string::npos ? parseIndex(item, first) && parseIndex(item, last)
                                                      : parseIndex(trimmed(item.substr(0, dash)), first) &&
                                                            parseIndex(trimmed(item.substr(dash + 1)), last);
        if (!parsed || last < first) {
            why = "'" + item + "' is no index and no rising range of indices.";
            return QVAMPORA_ERROR_INVALID_VALUE;
        }
        if (last >= channels.size()) {
            why = "Index " + std::to_string(last) + " is too high: the session has channels 0 to " +
                  std::to_string(channels.size() - 1) + ".";
            return QVAMPORA_ERROR_INDEX_IS_TOO_HIGH;
        }
        for (size_t k = first; k <= last; ++k) {
            names += (names.empty() ? "" : ",") + channels[k]->name;
        }
        start = end + 1;
    }
    return 0;
}

// The IVI text convention: size 0 asks the size; a smaller buffer takes a cut copy and the
// answer is the size needed; a text that fits answers 0.
ViStatus copyOut(SessionCall& call, const std::string& text, ViInt32 bufferSize, ViChar* buffer) {
    const ViStatus needed = static_cast<ViStatus>(text.size() + 1);
    if (bufferSize == 0) {
        return needed;
    }
    if (buffer == nullptr) {
        return call.fail(QVAMPORA_ERROR_NULL_POINTER, "The buffer for the channel names is null.");
    }
    const size_t n =
        qvtextcut::copyWholeCharacters(buffer, static_cast<size_t>(bufferSize), text.data(), text.size());
    return n < text.size() ? needed : 0;
}

// Answers a question about an instrument without a session: `size` (a ViInt32) holds the size
// of `buffer` and receives the size the answer needs with its terminator; the buffer takes as
// much of the answer as fits, terminated. A null buffer or size 0 only asks the size.
ViStatus answerAboutDevice(const char* resourceName, ViAddr buffer, ViAddr size,
                           std::string (*answer)(const std::string& device)) {
    if (resourceName == nullptr || size == nullptr) {
        return fail(0, QVAMPORA_ERROR_NULL_POINTER, "The resource name or the address for the size is null.");
    }
    ViInt32& bytes = *static_cast<ViInt32*>(size);
    if (bytes < 0) {
        return fail(0, QVAMPORA_ERROR_INVALID_VALUE, "The buffer size cannot be negative.");
    }
    const std::string text = answer(resourceName);
    if (buffer != nullptr && bytes > 0) {
        qvtextcut::copyWholeCharacters(static_cast<char*>(buffer), static_cast<size_t>(bytes), text.data(),
                                       text.size());
    }
    bytes = static_cast<ViInt32>(text.size() + 1);
    return 0;
}

// Each open session of the instrument, by rising handle: "handle:channels", joined by ";".
std::string sessionsOf(const std::string& device) {
    std::map<ViSession, std::string> found;
    for (const SessionRef& session : allSessions()) {
        if (session->resourceName != device) {
            continue;
        }
        std::lock_guard<SessionMutex> hold(session->mutex);
        std::string channels;
        for (const ChannelState& channel : session->channels) {
            channels += (channels.empty() ? "" : ",") + channel.name;
        }
        found[session->vi] = std::to_string(session->vi) + ":" + channels;
    }
    std::string out;
    for (const auto& item : found) {
        out += (out.empty() ? "" : ";") + item.second;
    }
    return out;
}

// The channels of the instrument that open sessions hold, by rising number, once each.
std::string reservedChannelsOf(const std::string& device) {
    std::set<size_t> held;
    for (const SessionRef& session : allSessions()) {
        if (session->resourceName != device) {
            continue;
        }
        std::lock_guard<SessionMutex> hold(session->mutex);
        for (const ChannelState& channel : session->channels) {
            held.insert(std::stoul(channel.name));
        }
    }
    std::string out;
    for (size_t channel : held) {
        out += (out.empty() ? "" : ",") + std::to_string(channel);
    }
    return out;
}

// A number no other thread of the process ever has (a thread id is reused once its thread has
// ended). Nothing to destroy: it stays readable while the process ends.
uint64_t threadNumber() noexcept {
    static std::atomic<uint64_t> last{0};
    thread_local uint64_t number = 0;
    if (number == 0) {
        number = last.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    return number;
}

ViStatus resetAll(ViSession vi) {
    Discarded discarded(vi);
    SessionCall call(vi, nullptr);
    if (call.ok()) {
        resetSession(call.session(), discarded);
    }
    return call.status();
}

}  // namespace

bool holdsApplicationLock(const SimSession& session) {
    return session.applicationLocks.count(threadNumber()) != 0;
}

namespace entries {

// A device reset reaches the hardware, so every session open on the same instrument finds
// its channels back at their defaults. The sessions are reset one after another, never two
// of their locks held at once.
ViStatus public_ResetDevice(ViSession vi) {
    std::string device;
    {
        SessionCall call(vi, nullptr);
        if (!call.ok()) {
            return call.status();
        }
        device = call.session().resourceName;
    }
    for (const SessionRef& session : allSessions()) {
        if (session->resourceName != device) {
            continue;
        }
        Discarded discarded(session->vi);
        std::unique_lock<SessionMutex> hold(session->mutex);
        // An export of the session under way reads it in several steps, holding the engine's lock
        // of the session that every other change waits for, but not this call's: the reset waits
        // for the export to end, as a change through that session would.
        if (session->longReads > 0) {
            ++session->waiting;
            session->changed.wait(hold, [&] { return session->longReads == 0; });
            --session->waiting;
        }
        resetSession(*session, discarded);
        session->changed.notify_all();
    }
    resetDeviceMemory(device);
    return 0;
}

// The simulated instrument keeps no default values of its own beyond the reset state.
ViStatus public_ResetWithDefaults(ViSession vi) {
    return resetAll(vi);
}

ViStatus public_GetChannelNameFromString(ViSession vi, ViConstString index, ViInt32 bufferSize,
                                         ViChar channelName[]) {
    if (bufferSize < 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "The buffer size cannot be negative.");
    }
    if (index == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The index list is null.");
    }
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    std::string names;
    std::string why;
    const ViStatus parsed = namesFromIndices(call.channels(), index, names, why);
    if (parsed < 0) {
        return call.fail(parsed, why);
    }
    return copyOut(call, names, bufferSize, channelName);
}

// The simulated instrument caches nothing: every value is read from its state, so only the
// engine's record of attribute values is invalidated.
ViStatus public_InvalidateAllAttributes(ViSession vi) {
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    const ViStatus invalidated = Ivi_InvalidateAllAttributes(vi);
    return invalidated < 0 ? call.fail(invalidated, "The engine could not invalidate the attributes.") : 0;
}

// The simulated hardware never queues an error of its own: the query always finds the queue
// empty.
ViStatus public_error_query(ViSession vi, ViInt32* errorCode, ViChar errorMessage[256]) {
    if (errorCode == nullptr || errorMessage == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The addresses for the instrument error are null.");
    }
    SessionCall call(vi, nullptr);
    if (call.ok()) {
        *errorCode = 0;
        std::strcpy(errorMessage, "No error.");
    }
    return call.status();
}

// The application's lock of the session is the engine's, which nests for its holder and makes
// other threads that ask for it wait; every call holds one level more while it runs. The levels
// a thread took this way are counted on the session, so that a wait can tell that no other
// thread's call can reach the session before it returns.
ViStatus public_LockSession(ViSession vi, ViBoolean* callerHasLock) {
    const SessionRef session = findSession(vi);
    if (!session) {
        return fail(0, QVAMPORA_ERROR_INVALID_SESSION_HANDLE,
                    "The simulated instrument has no session " + std::to_string(vi) + ".");
    }
    // With a flag that says the caller holds the lock already, the engine takes no level.
    const bool takesLevel = callerHasLock == nullptr || *callerHasLock == VI_FALSE;
    const ViStatus locked = Ivi_LockSession(vi, callerHasLock);
    if (locked < 0) {
        return fail(vi, locked, "The session could not be locked.");
    }
    if (takesLevel) {
        std::lock_guard<SessionMutex> hold(session->mutex);
        ++session->applicationLocks[threadNumber()];
    }
    return locked;
}

// Runs without a level of the call's own (CallLock): the level it gives back is the caller's.
ViStatus public_UnlockSession(ViSession vi, ViBoolean* callerHasLock) {
    const SessionRef session = findSession(vi);
    if (!session) {
        return fail(0, QVAMPORA_ERROR_INVALID_SESSION_HANDLE,
                    "The simulated instrument has no session " + std::to_string(vi) + ".");
    }
    const bool givesLevel = callerHasLock == nullptr || *callerHasLock != VI_FALSE;
    const ViStatus unlocked = Ivi_UnlockSession(vi, callerHasLock);
    if (unlocked < 0) {
        return fail(vi, unlocked, "This thread does not hold the lock of the session.");
    }
    if (givesLevel) {
        std::lock_guard<SessionMutex> hold(session->mutex);
        const auto found = session->applicationLocks.find(threadNumber());
        if (found != session->applicationLocks.end() && --found->second <= 0) {
            session->applicationLocks.erase(found);
        }
    }
    return unlocked;
}

// The engine's initialisation step on a session that is open already: a reset when asked;
// the identity query always finds the model the session was opened for.
ViStatus private_IviInit(ViConstString resourceName, ViBoolean, ViBoolean reset, ViSession vi) {
    if (resourceName == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The resource name is null.");
    }
    Discarded discarded(vi);
    SessionCall call(vi, nullptr);
    if (call.ok() && reset != VI_FALSE) {
        resetSession(call.session(), discarded);
    }
    return call.status();
}

ViStatus private_GetOpenSessionsInformation(ViConstString resourceName, ViAddr sessionsInformation,
                                            ViAddr sessionsInformationSize, ViAddr) {
    return answerAboutDevice(resourceName, sessionsInformation, sessionsInformationSize, sessionsOf);
}

ViStatus private_GetReservedResourcesForDevice(ViConstString resourceName, ViAddr reservedResources,
                                               ViAddr reservedResourcesSize, ViAddr) {
    return answerAboutDevice(resourceName, reservedResources, reservedResourcesSize, reservedChannelsOf);
}

ViStatus gx_GetReservedResourcesForDevice(ViConstString resourceName, ViAddr reservedResources,
                                          ViAddr reservedResourcesSize) {
    return answerAboutDevice(resourceName, reservedResources, reservedResourcesSize, reservedChannelsOf);
}

// The number of channels a channel string names on the session (every channel for an empty
// string), by the same rules every other call resolves its channels with.
ViStatus hidden_ParseChannelCount(ViSession vi, ViConstString channelName, ViUInt32* numberOfChannels) {
    if (numberOfChannels == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the channel count is null.");
    }
    SessionCall call(vi, channelName);
    if (call.ok()) {
        *numberOfChannels = static_cast<ViUInt32>(call.channels().size());
    }
    return call.status();
}

}  // namespace entries
}  // namespace simplugin
