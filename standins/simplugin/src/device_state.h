// What the simulated instrument keeps beyond each channel's configuration: its memories, per
// instrument, and what a device reset clears of them.
#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "simplugin/simplugin_control.h"
#include "state.h"

namespace simplugin {

// Protection (protection.cpp). Whether the channel's output is off because it tripped or was
// cut off.
bool outputCutOff(const ChannelState& channel);
// What watches the channel's output. No sequence step sets any of it, so it holds for every step
// a run makes between two calls.
struct OutputGuards {
    bool overVoltage = false;  // over-voltage protection enabled
    bool currentTrip = false;  // the current limit trips the output
    bool cutoff = false;       // the output cutoff enabled
    bool any() const { return overVoltage || currentTrip || cutoff; }
};
OutputGuards outputGuards(const ChannelState& channel);
// Looks at the channel's output as it is now: trips the protection and latches the cutoff
// reasons its reading gives; `guards` as outputGuards reads them now. Requires: the session's
// mutex held.
void lookAtOutput(ChannelState& channel);
void lookAtOutput(ChannelState& channel, const OutputGuards& guards);
// The same, answering whether the look left the output on and watched, tripping nothing: then
// `seen` holds its reading, which is what a measurement of the output answers until its values
// change.
bool lookAtOutput(ChannelState& channel, const OutputGuards& guards, Reading& seen);
// Whether a look trips over-voltage protection (enabled, at `limit`) or the current limit's trip
// (`voltageSource`: the output sources a voltage) with reading `r`.
inline bool overVoltageTrips(const Reading& r, double limit) {
    return std::fabs(r.voltage) > limit;
}
inline bool currentTrips(const Reading& r, bool voltageSource) {
    return voltageSource && r.inCompliance;
}
// The limits of the output cutoff the application set (channel values alone, which no step of a
// run sets) and whether it watches the current's overrange: read once for many readings.
struct CutoffLimits {
    static constexpr size_t kCount = 8;
    bool set[kCount] = {};
    double limit[kCount] = {};
    bool overrange = false;
};
// Each limit of the output cutoff, in CutoffLimits' order, with the reason it latches.
struct CutoffLimitAttribute {
    ViAttr attribute;
    uint32_t reason;
};
inline constexpr CutoffLimitAttribute kCutoffLimitAttributes[CutoffLimits::kCount] = {
    {QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_HIGH},
    {QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW, SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LOW},
    {QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH, SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_MEASURE_HIGH},
    {QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW, SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_MEASURE_LOW},
    {QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_HIGH},
    {QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LOW},
    {QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_HIGH},
    {QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_LOW},
};
CutoffLimits cutoffLimitsOf(const ChannelState& channel);
// The cutoff reasons a reading `r` gives against `limits`, with its change since `before` (null
// where the output was not looked at before), `range` the current range it is measured in. (Asked
// at every step a run makes: inline.)
[[gnu::always_inline]] inline uint32_t cutoffReasonsAt(const CutoffLimits& limits, const Reading& r,
                                                       const Reading* before, double range) {
    uint32_t reasons = 0;
    const auto above = [&](size_t k, double value) {
        if (limits.set[k] && value > limits.limit[k]) {
            reasons |= kCutoffLimitAttributes[k].reason;
        }
    };
    const auto below = [&](size_t k, double value) {
        if (limits.set[k] && value < limits.limit[k]) {
            reasons |= kCutoffLimitAttributes[k].reason;
        }
    };
    above(0, r.voltage);
    below(1, r.voltage);
    above(2, r.current);
    below(3, r.current);
    // A quantity that did not move made no change: a second look at an output that stayed as it
    // was finds what the first found, so how often calls look never matters.
    if (before != nullptr) {
        const double dv = r.voltage - before->voltage;
        const double di = r.current - before->current;
        if (dv != 0.0) {
            above(4, dv);
            below(5, dv);
        }
        if (di != 0.0) {
            above(6, di);
            below(7, di);
        }
    }
    if (limits.overrange && std::fabs(r.current) > range) {
        reasons |= SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_OVERRANGE;
    }
    return reasons;
}
// What a look at the output reads beside the reading, as the channel stands: what a run's steps
// made one by one in one call read at every look, one for each output function the steps source,
// where the steps set only the function, levels and limits (which change none of it but the
// current range, read through `currentRange` as it changes).
// The values point into the channel, valid while no attribute is added to or removed from it or
// from what its run sources.
struct LookContext {
    OutputGuards guards;
    bool voltageSource = false;
    const Value* overVoltageLimit = nullptr;
    CutoffLimits cutoff;
    const Value* currentRange = nullptr;
};
LookContext lookContextOf(const ChannelState& channel, const OutputGuards& guards);
// The same where the output sources `function`, whatever the channel's.
LookContext lookContextOf(const ChannelState& channel, const OutputGuards& guards, int64_t function);
// Whether a look at the output (on, not cut off) with reading `r` leaves it on: trips nothing and
// latches no cutoff reason, the last look as `p` keeps it.
[[gnu::always_inline]] inline bool lookLeavesOn(const LookContext& look, const ProtectionState& p,
                                                const Reading& r) {
    const auto real = [](const Value* value) { return value != nullptr ? value->real : 0.0; };
    if (look.guards.overVoltage && overVoltageTrips(r, real(look.overVoltageLimit))) {
        return false;
    }
    if (look.guards.currentTrip && currentTrips(r, look.voltageSource)) {
        return false;
    }
    if (look.guards.cutoff) {
        Reading last;
        last.voltage = p.lastVoltage;
        last.current = p.lastCurrent;
        return cutoffReasonsAt(look.cutoff, r, p.looked ? &last : nullptr,
                               look.cutoff.overrange ? real(look.currentRange) : 0.0) == 0;
    }
    return true;
}
// Keeps the output as it is now as the last look saw it, as a look that trips nothing would: what
// the next look judges its change from, where steps passed at once were not looked at one by one.
void keepLookedAt(ChannelState& channel);
// The change limits of the cutoff that watch on the channel as the program set it: a bit of
// kVoltageRiseWatched, kVoltageFallWatched, kCurrentRiseWatched and kCurrentFallWatched for each
// such limit set while the cutoff is on.
inline constexpr unsigned kVoltageRiseWatched = 1u;
inline constexpr unsigned kCurrentRiseWatched = 2u;
inline constexpr unsigned kVoltageFallWatched = 4u;
inline constexpr unsigned kCurrentFallWatched = 8u;
inline constexpr unsigned kVoltageChangesWatched = kVoltageRiseWatched | kVoltageFallWatched;
inline constexpr unsigned kCurrentChangesWatched = kCurrentRiseWatched | kCurrentFallWatched;
unsigned changesWatched(const ChannelState& channel);
// Whether a plain write of `attribute` may start or end what changesWatched answers, or switch the
// output off.
bool movesChangeWatch(ViAttr attribute);
// After a plain write to an output that does not run, with `watchedBefore` as changesWatched
// answered before it: a change limit that began to watch judges from the output as it stands (a
// move the other limit of the quantity, already watching, cuts the output off on stays to be
// found), and an output switched off starts its next change from nothing, as a look there would
// leave it.
void keepChangeReference(ChannelState& channel, unsigned watchedBefore);
// The channel as a text names it: as the program named it on a child of an independent-channels
// session ("SimA/1"), else by the instrument's numbering ("channel 0"; "Channel 0" to begin a
// sentence).
std::string outputName(const SimSession& session, const ChannelState& channel, bool sentenceStart);
// The sentence that opens the description of a call that meets a channel whose output tripped or
// was cut off: the channel, what turns it on again on this session (with the cutoff reasons to
// clear), what switched it off and at which level ("Channel 0 is off until ResetOutputProtection:
// over-voltage protection tripped at 3 V."). Empty while the output is on.
std::string tripDescription(const SimSession& session, const ChannelState& channel);
// Whether looks at the output, one after the other, at any levels from `lowest` to `highest` of
// what its output function sources (the rest as the channel stands) trip or cut off nothing.
// False also where that cannot be told from the two ends alone.
bool tripsAtNoLevelBetween(const ChannelState& channel, double lowest, double highest);
// The same for a run whose steps set the level and the limit, each between its `ends`.
bool tripsAtNoCorner(const ChannelState& channel, const LevelAndLimitEnds& ends);
// Both for a channel whose output is enabled, with `guards` as outputGuards and `standing` as
// levelReadingsOf read them now, for a caller that read them already.
bool tripsAtNoLevelBetween(const ChannelState& channel, const OutputGuards& guards,
                           const LevelReadings& standing, double lowest, double highest);
bool tripsAtNoCorner(const ChannelState& channel, const OutputGuards& guards, const LevelReadings& standing,
                     const LevelAndLimitEnds& ends);
// How many steps of the channel's run (step_reaches.cpp), from step `from` of an iteration on
// (and over the iterations after it), are looked at one after the other, from the look before,
// without a trip or a cutoff under `guards`: UINT64_MAX where none trips, 0 where that cannot be
// told from each step's level (and limit) alone. Found from what each step reads, in logarithmic
// time once made (RunState::reaches). `unjudged`, where not null, is set where no step could be judged so.
// `standing`, where not null, is levelReadingsOf the channel as it stands, read by the caller.
// `within`: the caller needs no count beyond it; where none of that many steps trips, any count
// from it on may be returned.
// Requires: the run's sequence summary current.
uint64_t stepsBeforeTrip(ChannelState& channel, const OutputGuards& guards, size_t from,
                         bool* unjudged = nullptr, const LevelReadings* standing = nullptr,
                         uint64_t within = UINT64_MAX);

namespace runs {
// Counts a tree of what every step of a guarded run's sequence reaches made anew (the judgement
// read each step), for simplugin_StepTreesMade (run_clock.cpp).
void countStepTreeMade();
}  // namespace runs

// Where the steps of the advanced sequence the channel runs are read by their output function (they
// set it, or the current range follows each of them): the measurements of `count` steps from the
// one `first` steps into an iteration (counted on over the iterations after it), each as
// measureChannel reads it with its step applied, pushed into the run's measurements: a span of the
// readings of every step, kept from pass to pass (RunState::readings), where worth making. False,
// pushing nothing, where they are not read so.
// Requires: the run's sequence summary current.
bool pushStepReadings(ChannelState& channel, uint64_t first, uint64_t count);
// After a write of `step` (of the advanced sequence the run steps through, or not), from the
// channel's stepsRevision `before`: what the run keeps of each step's reading takes the step's
// new values, in logarithmic time (or is made again where next needed).
void noteStepReach(ChannelState& channel, uint64_t before, const AttributeValues& step);
// The instrument's temperature, as ReadCurrentTemperature answers it (calibration.cpp).
// Requires: the session's mutex held.
double instrumentTemperature(const SimSession& session);

class SessionCall;

// Records that the application retrieved `points` readings `r` of the channel (remote.cpp);
// none for 0. Requires: the session's mutex held.
void noteRetrieved(ChannelState& channel, const Reading& r, int32_t points);
// The same for `points` LCR records `record`.
void noteRetrievedLCR(ChannelState& channel, const QVLCRMeasurement_struct& record, int32_t points);

// How long a call waits for what a run brings (WaitForEvent, FetchMultiple), from the moment
// it was made: `seconds` (0 or less: not at all; 1e8 or more: without end). Not a number is
// refused by the callers.
struct WaitTime {
    explicit WaitTime(double seconds);
    double timeout;
    bool timed;
    std::chrono::steady_clock::time_point deadline;
};
// Waits, as WaitForEvent waits for an event, until every channel of the call holds `count`
// measurements not yet fetched; 0, or 0xBFFA0015 stored on the call (run_waits.cpp).
ViStatus awaitMeasurements(SessionCall& call, size_t count, const WaitTime& time);

// Whether the calling thread holds the session's lock by LockSession, beyond the level every
// call holds while it runs (device.cpp). Requires: the session's mutex held.
bool holdsApplicationLock(const SimSession& session);

// Clears the registers of `device` (its flash EEPROM keeps its contents), as a device reset
// does (memory.cpp).
void resetDeviceMemory(const std::string& device);

}  // namespace simplugin
