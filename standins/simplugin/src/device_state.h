// What the simulated instrument keeps beyond each channel's configuration: its memories, per
// instrument, and what a device reset clears of them.
#pragma once

#include <string>

#include "state.h"

namespace simplugin {

// Protection (protection.cpp). Whether the channel's output is off because it tripped or was
// cut off.
bool outputCutOff(const ChannelState& channel);
// Looks at the channel's output as it is now: trips the protection and latches the cutoff
// reasons its reading gives. Requires: the session's mutex held.
void lookAtOutput(ChannelState& channel);
// The instrument's temperature, as ReadCurrentTemperature answers it (calibration.cpp).
// Requires: the session's mutex held.
double instrumentTemperature(const SimSession& session);

struct Reading;

// Records that the application retrieved `points` readings `r` of the channel (remote.cpp);
// none for 0. Requires: the session's mutex held.
void noteRetrieved(ChannelState& channel, const Reading& r, int32_t points);
// The same for `points` LCR records `record`.
void noteRetrievedLCR(ChannelState& channel, const QVLCRMeasurement_struct& record, int32_t points);

// Whether the calling thread holds the session's lock by LockSession, beyond the level every
// call holds while it runs (device.cpp). Requires: the session's mutex held.
bool holdsApplicationLock(const SimSession& session);

// Clears the registers of `device` (its flash EEPROM keeps its contents), as a device reset
// does (memory.cpp).
void resetDeviceMemory(const std::string& device);

}  // namespace simplugin
