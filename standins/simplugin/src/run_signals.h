// The triggers and events of the simulated channels, with the attributes that configure each,
// and the few readings of a channel's settings and times that running it looks at (run.cpp and
// the waits for its events, run_waits.cpp).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "device_state.h"
#include "instrument.h"
#include "simplugin/simplugin_control.h"

namespace simplugin {
namespace runs {

struct TriggerAttributes {
    ViInt32 trigger;
    const char* name;
    ViAttr type;
    ViAttr edge;
    ViAttr terminal;
    ViAttr exported;
};

inline const TriggerAttributes kTriggers[] = {
    {SIMPLUGIN_TRIGGER_START, "start", QVAMPORA_ATTR_START_TRIGGER_TYPE,
     QVAMPORA_ATTR_DIGITAL_EDGE_START_TRIGGER_EDGE, QVAMPORA_ATTR_DIGITAL_EDGE_START_TRIGGER_INPUT_TERMINAL,
     QVAMPORA_ATTR_EXPORTED_START_TRIGGER_OUTPUT_TERMINAL},
    {SIMPLUGIN_TRIGGER_SOURCE, "source", QVAMPORA_ATTR_SOURCE_TRIGGER_TYPE,
     QVAMPORA_ATTR_DIGITAL_EDGE_SOURCE_TRIGGER_EDGE, QVAMPORA_ATTR_DIGITAL_EDGE_SOURCE_TRIGGER_INPUT_TERMINAL,
     QVAMPORA_ATTR_EXPORTED_SOURCE_TRIGGER_OUTPUT_TERMINAL},
    {SIMPLUGIN_TRIGGER_MEASURE, "measure", QVAMPORA_ATTR_MEASURE_TRIGGER_TYPE,
     QVAMPORA_ATTR_DIGITAL_EDGE_MEASURE_TRIGGER_EDGE,
     QVAMPORA_ATTR_DIGITAL_EDGE_MEASURE_TRIGGER_INPUT_TERMINAL,
     QVAMPORA_ATTR_EXPORTED_MEASURE_TRIGGER_OUTPUT_TERMINAL},
    {SIMPLUGIN_TRIGGER_SEQUENCE_ADVANCE, "sequence advance", QVAMPORA_ATTR_SEQUENCE_ADVANCE_TRIGGER_TYPE,
     QVAMPORA_ATTR_DIGITAL_EDGE_SEQUENCE_ADVANCE_TRIGGER_EDGE,
     QVAMPORA_ATTR_DIGITAL_EDGE_SEQUENCE_ADVANCE_TRIGGER_INPUT_TERMINAL,
     QVAMPORA_ATTR_EXPORTED_SEQUENCE_ADVANCE_TRIGGER_OUTPUT_TERMINAL},
    {SIMPLUGIN_TRIGGER_PULSE, "pulse", QVAMPORA_ATTR_PULSE_TRIGGER_TYPE,
     QVAMPORA_ATTR_DIGITAL_EDGE_PULSE_TRIGGER_EDGE, QVAMPORA_ATTR_DIGITAL_EDGE_PULSE_TRIGGER_INPUT_TERMINAL,
     QVAMPORA_ATTR_EXPORTED_PULSE_TRIGGER_OUTPUT_TERMINAL},
    {SIMPLUGIN_TRIGGER_SHUTDOWN, "shutdown", QVAMPORA_ATTR_SHUTDOWN_TRIGGER_TYPE,
     QVAMPORA_ATTR_DIGITAL_EDGE_SHUTDOWN_TRIGGER_EDGE,
     QVAMPORA_ATTR_DIGITAL_EDGE_SHUTDOWN_TRIGGER_INPUT_TERMINAL, 0},
};

struct EventAttributes {
    ViInt32 event;
    const char* name;
    ViAttr terminal;
};

inline const EventAttributes kEvents[] = {
    {SIMPLUGIN_EVENT_SOURCE_COMPLETE, "source complete", QVAMPORA_ATTR_SOURCE_COMPLETE_EVENT_OUTPUT_TERMINAL},
    {SIMPLUGIN_EVENT_MEASURE_COMPLETE, "measure complete",
     QVAMPORA_ATTR_MEASURE_COMPLETE_EVENT_OUTPUT_TERMINAL},
    {SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE, "sequence iteration complete",
     QVAMPORA_ATTR_SEQUENCE_ITERATION_COMPLETE_EVENT_OUTPUT_TERMINAL},
    {SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, "sequence engine done",
     QVAMPORA_ATTR_SEQUENCE_ENGINE_DONE_EVENT_OUTPUT_TERMINAL},
    {SIMPLUGIN_EVENT_PULSE_COMPLETE, "pulse complete", QVAMPORA_ATTR_PULSE_COMPLETE_EVENT_OUTPUT_TERMINAL},
    {SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER, "ready for pulse trigger",
     QVAMPORA_ATTR_READY_FOR_PULSE_TRIGGER_EVENT_OUTPUT_TERMINAL},
};

inline const TriggerAttributes* findTrigger(ViInt32 trigger) {
    for (const TriggerAttributes& t : kTriggers) {
        if (t.trigger == trigger) {
            return &t;
        }
    }
    return nullptr;
}

inline const EventAttributes* findEvent(ViInt32 event) {
    for (const EventAttributes& e : kEvents) {
        if (e.event == event) {
            return &e;
        }
    }
    return nullptr;
}

inline int64_t integerOf(const ChannelState& channel, ViAttr attribute) {
    const Value* value = attributeValue(channel, attribute);
    return value != nullptr ? value->integer : 0;
}

inline double realOf(const ChannelState& channel, ViAttr attribute) {
    const Value* value = attributeValue(channel, attribute);
    return value != nullptr ? value->real : 0.0;
}

inline Value int32Value(int64_t v) {
    Value out;
    out.kind = Value::kInt32;
    out.integer = v;
    return out;
}

inline Value textValue(const std::string& text) {
    Value out;
    out.kind = Value::kString;
    out.text = text;
    return out;
}

// Counts `times` more of an event; a count that cannot grow further stays at its largest.
inline void raise(ChannelState& channel, ViInt32 event, uint64_t times = 1) {
    uint32_t& count = channel.run.events[event - 1];
    count = static_cast<uint32_t>(std::min<uint64_t>(count + times, UINT32_MAX));
}

inline bool pulsed(const ChannelState& channel) {
    const int64_t function = integerOf(channel, QVAMPORA_ATTR_OUTPUT_FUNCTION);
    return function == QVAMPORA_VAL_PULSE_VOLTAGE || function == QVAMPORA_VAL_PULSE_CURRENT;
}

inline bool sequenceMode(const ChannelState& channel) {
    return integerOf(channel, QVAMPORA_ATTR_SOURCE_MODE) == QVAMPORA_VAL_SEQUENCE;
}

inline bool measuresAfterSource(const ChannelState& channel) {
    return integerOf(channel, QVAMPORA_ATTR_MEASURE_WHEN) == QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE;
}

inline bool finiteLoops(const ChannelState& channel) {
    return integerOf(channel, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE) != 0;
}

// Whether the channel's run proceeds in time: it started without a source trigger (start()).
inline bool stepsInTime(const ChannelState& channel) {
    return integerOf(channel, QVAMPORA_ATTR_SOURCE_TRIGGER_TYPE) == QVAMPORA_VAL_NONE;
}

using Clock = std::chrono::steady_clock;

// The time runs and waits go by: the steady clock, or where a test stopped it
// (simplugin_SetClock). Stopped, a wait for what has not come answers at once that its time is up;
// stopped and driven, the wait moves the clock on to the time it would wake at instead
// (driveClockTo), as though it had slept until then.
Clock::time_point runClock();
bool clockStopped();
bool clockDriven();
void stopClock(bool stopped, int64_t nanoseconds, bool drivenByWaits);
// Moves a stopped clock on to `until`, never back.
void driveClockTo(Clock::time_point until);
// Whether runs pass steps at once where they can (summarized iterations and steps, iterations
// that repeat), or make every step one by one as a test asks (simplugin_SetShortcuts).
bool shortcutsTaken();
void takeShortcuts(bool taken);
// Counts `steps` that a call made one by one (each begun and ended on its own, not passed at
// once), for simplugin_StepsMadeOneByOne.
void countStepsMadeOneByOne(uint64_t steps);

// Timeouts and delays from this many seconds on count as without an end.
constexpr double kLongestTimedWait = 1e8;

// The iterations of a sequence begin at least this far apart, so that a sequence whose steps
// have no source delay still takes its time over many iterations, as the sequence engine of an
// instrument does, and an endless one never runs away.
constexpr Clock::duration kIterationSpacing = std::chrono::milliseconds(1);

// How long a source delay of `seconds` lasts on the run's clock: rounded to the nearest
// nanosecond once, so that a step's end and where the skip-ahead places it are integer sums of
// the same durations and agree at every nanosecond (a sum of the delays in seconds would not).
// A delay from kLongestTimedWait on lasts kLongestTimedWait.
Clock::duration delayDuration(double seconds);
// Sums of delays stop growing here, far beyond any delay's kLongestTimedWait, so that a time
// point plus one never overflows.
constexpr int64_t kLongestOffsetNanoseconds = 1000000000000000000;

// The source delays of one iteration of the channel's sequence (run.cpp).
Clock::duration iterationLength(const ChannelState& channel);
// Where step `step` of the sequence a channel sources begins in its iteration, from the
// iteration's beginning: the source delays of the steps before it (those SetSequence gave, else
// the source delay for each), each as delayDuration makes it. And the last step that begins by
// `elapsed` into the iteration. Both in at most logarithmic time (run.cpp).
Clock::duration stepOffset(const ChannelState& channel, size_t step);
size_t lastStepBegunBy(const ChannelState& channel, Clock::duration elapsed);

// The earliest time a guard of the channel's output may end its run in time: where the first step
// that trips it begins, found without making the steps before it (the next step to begin where what
// the steps read cannot be judged before they are made); max where no step trips it, or nothing
// guards it (run_catch_up.cpp).
Clock::time_point earliestTrip(ChannelState& channel);

// The measurements of `count` steps of a summarized run passed at once, from the one `first`
// steps into an iteration (counted on over the iterations that follow), within the measure
// buffer of `bufferSize` measurements (measureBufferCapacity); `standing`, where not null, is
// levelReadingsOf the channel as it stands (passed_steps.cpp).
void measurePassedSteps(ChannelState& channel, uint64_t first, uint64_t count, size_t bufferSize,
                        const LevelReadings* standing = nullptr);

}  // namespace runs
}  // namespace simplugin
