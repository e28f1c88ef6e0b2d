// What the simulated instrument tells about its configuration: typed reads with options (the
// options change nothing here), whether the application set an attribute, whether a channel
// runs, and the reset of every attribute.
#include "dispatch.h"
#include "instrument.h"
#include "ivi/iviengine.h"
#include "simplugin/entries.h"

namespace simplugin {
namespace {

// The state of a channel that was initiated and not aborted since; any other channel is idle.
constexpr ViInt32 kStateRunning = 8;
constexpr ViInt32 kStateIdle = 0;

}  // namespace

namespace entries {

ViStatus private_GetAttributeWithOptionsViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                ViInt32, ViInt32* attributeValue) {
    return public_GetAttributeViInt32(vi, channelName, attributeId, attributeValue);
}
ViStatus private_GetAttributeWithOptionsViInt64(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                ViInt32, ViInt64* attributeValue) {
    return public_GetAttributeViInt64(vi, channelName, attributeId, attributeValue);
}
ViStatus private_GetAttributeWithOptionsViReal64(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                 ViInt32, ViReal64* attributeValue) {
    return public_GetAttributeViReal64(vi, channelName, attributeId, attributeValue);
}
ViStatus private_GetAttributeWithOptionsViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                 ViInt32, ViInt32 bufferSize, ViChar attributeValue[]) {
    return public_GetAttributeViString(vi, channelName, attributeId, bufferSize, attributeValue);
}
ViStatus private_GetAttributeWithOptionsViSession(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                  ViInt32, ViSession* attributeValue) {
    return public_GetAttributeViSession(vi, channelName, attributeId, attributeValue);
}
ViStatus private_GetAttributeWithOptionsViBoolean(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                  ViInt32, ViBoolean* attributeValue) {
    return public_GetAttributeViBoolean(vi, channelName, attributeId, attributeValue);
}

// An attribute counts as set by the application once it was written and until the next reset.
ViStatus remote_AttributeWasSetByUser(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                      ViBoolean* wasSetByUser) {
    if (wasSetByUser == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the answer is null.");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    // The session settings are the engine session's, which knows whether they were set.
    bool set = isSessionSetting(attributeId) && Ivi_AttributeWasSetByUser(vi, "", attributeId) == VI_TRUE;
    set = set || call.session().instrumentValues.count(attributeId) != 0;
    for (const ChannelState* channel : call.channels()) {
        set = set || channel->values.count(attributeId) != 0;
    }
    *wasSetByUser = set ? VI_TRUE : VI_FALSE;
    return 0;
}

ViStatus private_GetSessionState(ViSession vi, ViConstString channelName, ViInt32* state) {
    if (state == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the state is null.");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    bool running = false;
    for (const ChannelState* channel : call.channels()) {
        running = running || channel->run.running;
    }
    *state = running ? kStateRunning : kStateIdle;
    return 0;
}

ViStatus private_ResetAllAttributes(ViSession vi) {
    SessionCall call(vi, nullptr);
    if (call.ok() && !noneRunning(call, "resetting the attributes")) {
        return call.status();
    }
    for (ChannelState* channel : call.channels()) {
        channel->values.clear();
        channel->run.sourced.clear();
    }
    if (call.ok()) {
        resetInstrument(call.session());
    }
    return call.status();
}

}  // namespace entries
}  // namespace simplugin
