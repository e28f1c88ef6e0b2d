// What a debugging client asks of the simulated instrument: a saved copy of the configuration
// to return to, the engine's flags of an attribute, the last reading the application retrieved
// and the output as it is now, the state of the whole session and the privilege it asks for.
// Time stamps are the real time of the reading (the simulated instrument has no clock of its
// own): nanoseconds since 1970 for retrieved readings, seconds for live ones.
#include <chrono>
#include <string>

#include "device_state.h"
#include "dispatch.h"
#include "instrument.h"
#include "ivi/iviengine.h"
#include "simplugin/entries.h"

namespace simplugin {
namespace {

// The privileges a debugging client may ask for: watch the session, or control it too.
constexpr ViInt32 kPrivilegeObserve = 0;
constexpr ViInt32 kPrivilegeControl = 1;

uint64_t nanosecondsNow() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// One channel of the call: the readers answer for exactly one.
ChannelState* singleChannel(SessionCall& call, const char* what) {
    if (!call.ok()) {
        return nullptr;
    }
    if (call.channels().size() != 1) {
        call.fail(QVAMPORA_ERROR_FUNCTION_REQUIRES_SINGLE_CHANNEL,
                  std::string(what) + " reads one channel; name exactly one.");
        return nullptr;
    }
    return call.channels().front();
}

}  // namespace

void noteRetrieved(ChannelState& channel, const Reading& r, int32_t points) {
    if (points <= 0) {
        return;
    }
    RetrievedReading& last = channel.retrieved;
    last.count += points;
    last.voltage = r.voltage;
    last.current = r.current;
    last.inCompliance = r.inCompliance;
    last.timestamp = nanosecondsNow();
}

void noteRetrievedLCR(ChannelState& channel, const QVLCRMeasurement_struct& record, int32_t points) {
    if (points <= 0) {
        return;
    }
    RetrievedLCR& last = channel.retrievedLCR.write();
    last.count += points;
    last.lastRetrieval = points;
    last.record = record;
    last.timestamp = nanosecondsNow();
}

namespace entries {

ViStatus remote_SaveAttributes(ViSession vi) {
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    SimSession& session = call.session();
    session.savedValues.clear();
    for (const ChannelState* channel : call.channels()) {
        session.savedValues.push_back(channel->values);
    }
    session.savedInstrumentValues = session.instrumentValues;
    session.saved = true;
    return 0;
}

// Every channel gets back the values it was set to when they were saved; what was set since
// is dropped. The copy stays for a later restore.
ViStatus remote_RestoreAttributes(ViSession vi) {
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    if (!noneRunning(call, "restoring the attributes")) {
        return call.status();
    }
    SimSession& session = call.session();
    if (!session.saved) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         "No attributes were saved on this session (SaveAttributes).");
    }
    for (size_t k = 0; k < call.channels().size(); ++k) {
        call.channels()[k]->values = session.savedValues[k];
        keepWithinMeasureBuffer(*call.channels()[k]);
    }
    session.instrumentValues = session.savedInstrumentValues;
    return 0;
}

// `flags` is an IviAttrFlags (ViInt32) the engine's flags of the attribute are written to.
ViStatus remote_GetAttributeFlags(ViSession vi, ViInt32 attributeId, ViAddr flags, ViAddr) {
    if (flags == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the flags is null.");
    }
    SessionCall call(vi, nullptr);
    if (!call.ok()) {
        return call.status();
    }
    const ViStatus status =
        Ivi_GetAttributeFlags(vi, static_cast<ViAttr>(attributeId), static_cast<IviAttrFlags*>(flags));
    return status < 0
               ? call.fail(status, "The engine knows no attribute " + std::to_string(attributeId) + ".")
               : status;
}

// The index counts the readings retrieved on the channel from 0; a fetch of n points moves it
// by n.
ViStatus remote_GetLastRetrievedMeasurement(ViSession vi, ViConstString channelName,
                                            ViReal64* voltageMeasurement, ViReal64* currentMeasurement,
                                            ViBoolean* inCompliance, ViUInt64* timestamp,
                                            ViInt32* measurementIndex, ViAddr) {
    SessionCall call(vi, channelName);
    ChannelState* channel = singleChannel(call, "GetLastRetrievedMeasurement");
    if (channel == nullptr) {
        return call.status();
    }
    const RetrievedReading& last = channel->retrieved;
    if (last.count == 0) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         "No measurement was retrieved on channel " + channel->name + " yet.");
    }
    if (voltageMeasurement != nullptr) {
        *voltageMeasurement = last.voltage;
    }
    if (currentMeasurement != nullptr) {
        *currentMeasurement = last.current;
    }
    if (inCompliance != nullptr) {
        *inCompliance = last.inCompliance ? VI_TRUE : VI_FALSE;
    }
    if (timestamp != nullptr) {
        *timestamp = last.timestamp;
    }
    if (measurementIndex != nullptr) {
        *measurementIndex = last.count - 1;
    }
    return 0;
}

// The index counts the records retrieved on the channel from 0; the count is how many the last
// retrieval delivered (1 for a measurement, n for a fetch of n).
ViStatus remote_GetLastRetrievedMeasurementLCR(ViSession vi, ViConstString channelName, ViUInt64* timestamp,
                                               ViInt32* measurementIndex, ViInt32* measurementCount,
                                               QVLCRMeasurement_struct* measurement, ViAddr) {
    SessionCall call(vi, channelName);
    ChannelState* channel = singleChannel(call, "GetLastRetrievedMeasurementLCR");
    if (channel == nullptr) {
        return call.status();
    }
    const RetrievedLCR& last = channel->retrievedLCR.read();
    if (last.count == 0) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         "No LCR measurement was retrieved on channel " + channel->name + " yet.");
    }
    if (timestamp != nullptr) {
        *timestamp = last.timestamp;
    }
    if (measurementIndex != nullptr) {
        *measurementIndex = last.count - 1;
    }
    if (measurementCount != nullptr) {
        *measurementCount = last.lastRetrieval;
    }
    if (measurement != nullptr) {
        *measurement = last.record;
    }
    return 0;
}

// The output as it is now, without counting as a retrieved reading.
ViStatus remote_GetLiveMeasurements(ViSession vi, ViConstString channelName, ViReal64* voltageMeasurement,
                                    ViReal64* currentMeasurement, ViBoolean* inCompliance,
                                    ViReal64* timestamp, ViAddr) {
    SessionCall call(vi, channelName);
    ChannelState* channel = singleChannel(call, "GetLiveMeasurements");
    if (channel == nullptr) {
        return call.status();
    }
    lookAtOutput(*channel);
    const Reading r = measureChannel(*channel);
    if (voltageMeasurement != nullptr) {
        *voltageMeasurement = r.voltage;
    }
    if (currentMeasurement != nullptr) {
        *currentMeasurement = r.current;
    }
    if (inCompliance != nullptr) {
        *inCompliance = r.inCompliance ? VI_TRUE : VI_FALSE;
    }
    if (timestamp != nullptr) {
        *timestamp = static_cast<double>(nanosecondsNow()) * 1e-9;
    }
    return 0;
}

// `state` is a ViInt32: the session's state over all its channels, as GetSessionState
// answers it.
ViStatus remote_GetDeviceSessionState(ViSession vi, ViAddr state) {
    return private_GetSessionState(vi, nullptr, static_cast<ViInt32*>(state));
}

// The simulated instrument grants either privilege at once: nothing else holds it.
ViStatus remote_RequestPrivilege(ViSession vi, ViInt32 privilege) {
    SessionCall call(vi, nullptr);
    if (call.ok() && privilege != kPrivilegeObserve && privilege != kPrivilegeControl) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "Privilege " + std::to_string(privilege) +
                                                           " is neither observe (0) nor control (1).");
    }
    return call.status();
}

}  // namespace entries
}  // namespace simplugin
