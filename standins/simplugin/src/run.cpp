// The operation of the simulated channels: commit, initiate and abort, the six triggers and
// the events they lead to. No thread of its own runs the channels. A software edge makes its
// step inside the call that sends it. A run without a source trigger proceeds in time, as an
// instrument's would, and every call on the session first brings such runs up to the moment it
// is made (run_catch_up.cpp), so Initiate makes the steps that are due at once and leaves the
// others to their time. An event a wait asks for has therefore happened already, or comes at a
// time the run reaches, or from another thread's call (a software trigger), or never comes: only
// in the two middle cases does the wait wait (run_waits.cpp).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "c_locale_numbers.h"
#include "device_state.h"
#include "dispatch.h"
#include "instrument.h"
#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "run_catch_up.h"
#include "run_signals.h"
#include "simplugin/entries.h"
#include "simplugin/simplugin_control.h"

namespace simplugin {
namespace {

using namespace runs;

// The start trigger arrived (or none is configured): without a source trigger the channel
// begins to source, in time, from now.
void start(ChannelState& channel) {
    RunState& run = channel.run;
    run.started = true;
    if (pulsed(channel)) {
        raise(channel, SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER);
    }
    if (integerOf(channel, QVAMPORA_ATTR_SOURCE_TRIGGER_TYPE) != QVAMPORA_VAL_NONE) {
        return;
    }
    const Clock::time_point now = runClock();
    run.timed = true;
    run.stepBegun = false;
    run.step = 0;
    run.nextBegin = now;
    run.iterationBegan = now;
    catchUp(channel, now);
}

// For the run Initiate starts (RunState::mode, RunState::function). Requires: the run not yet
// running, the commit step not yet applied.
void keepModeAndFunction(ChannelState& channel) {
    RunState& run = channel.run;
    if (const Value* mode = programmedValue(channel, QVAMPORA_ATTR_SOURCE_MODE)) {
        run.mode = *mode;
        run.modeKept = true;
    }
    const AdvancedSequence* sequence = run.sequence;
    const bool stepsSetIt =
        sequence != nullptr && std::find(sequence->attributes.begin(), sequence->attributes.end(),
                                         QVAMPORA_ATTR_OUTPUT_FUNCTION) != sequence->attributes.end();
    const Value* function = programmedValue(channel, QVAMPORA_ATTR_OUTPUT_FUNCTION);
    if (!stepsSetIt && function != nullptr) {
        run.function = *function;
        run.functionKept = true;
    }
}

// The memory of the readings a run took one by one, emptied, which the next run of the channel
// takes over: what was touched once is not touched anew.
struct ReadingsRoom {
    Measurements measurements;
    std::shared_ptr<std::vector<Reading>> iteration;
};

ReadingsRoom roomOf(RunState& run) {
    ReadingsRoom room;
    // (Its spans let go of the readings of the last watched iteration, which another holder
    // may still read.)
    run.measurements.clear();
    room.measurements = std::move(run.measurements);
    if (run.iterationReadings && run.iterationReadings.use_count() == 1) {
        room.iteration = std::move(run.iterationReadings);
        room.iteration->clear();
    }
    return room;
}

// Below this many readings, the few pages they take are touched as they come, once: making them
// ready would cost every Initiate more than it saves.
constexpr size_t kReadyFrom = size_t(1) << 14;

// A run that measures after each step may make its steps one by one (and watch an iteration),
// taking each reading as the step ends: the memory of the readings of one iteration of a long
// sequence, in the buffer and in the iteration watched, is made ready as the run starts rather
// than page by page in the calls that make the steps, where it would cost each step several times
// its making. Only as much as the sequence is long: an Initiate costs, beside what it did, about
// what writing the sequence cost, whatever the buffer's size; a buffer larger than that takes the
// rest of its memory as it fills.
void makeReadingsReady(ChannelState& channel, ReadingsRoom& room) {
    RunState& run = channel.run;
    const bool measures = measuresAfterSource(channel) && sequenceMode(channel);
    const size_t steps = measures ? std::min<size_t>(sequenceSteps(channel), kReadingsReserved) : 0;
    const size_t readings = std::min(measures ? measureBufferSize(channel) : 0, steps);
    run.measurements.makeReady(readings >= kReadyFrom ? readings : 0);
    if (!measures) {
        return;
    }
    // (Room kept from a much longer sequence is let go.)
    const bool fits =
        room.iteration && room.iteration->capacity() >= steps && room.iteration->capacity() / 2 <= steps;
    if (!fits) {
        room.iteration.reset();
        if (steps < kReadyFrom) {
            return;
        }
        try {
            // Value-initialized: every page is written now.
            std::vector<Reading> ready(steps);
            ready.clear();
            room.iteration = std::make_shared<std::vector<Reading>>(std::move(ready));
        } catch (const std::bad_alloc&) {
            // The iteration takes its memory as it comes, as without it.
            return;
        }
    }
    run.iterationReadings = std::move(room.iteration);
}

enum class Act { kCommit, kInitiate, kAbort };

ViStatus act(ViSession vi, const char* channelName, Act what) {
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    if (what != Act::kAbort) {
        // Commit and Initiate apply the program's settings again, so a finished run's last step,
        // which they end, is not what they judge; a refusal leaves it holding the output.
        std::vector<std::pair<ChannelState*, AttributeValues>> held;
        const auto giveBack = [&held] {
            for (auto& item : held) {
                item.first->run.sourced = std::move(item.second);
            }
        };
        for (ChannelState* channel : call.channels()) {
            if (!channel->run.running && !channel->run.sourced.empty()) {
                held.emplace_back(channel, std::move(channel->run.sourced));
                channel->run.sourced.clear();
            }
        }
        for (ChannelState* channel : call.channels()) {
            const std::string refused = refusedRunning(*channel);
            if (!refused.empty()) {
                giveBack();
                return call.fail(QVAMPORA_ERROR_INVALID_VALUE, refused);
            }
            if (what == Act::kInitiate && channel->run.running) {
                giveBack();
                return call.fail(QVAMPORA_ERROR_SESSION_IS_RUNNING,
                                 "Channel " + channel->name + " is running already: abort it first.");
            }
        }
    }
    for (ChannelState* channel : call.channels()) {
        RunState& run = channel->run;
        // Commit and Initiate apply the program's settings again: a finished run's last step no
        // longer holds the output.
        if (what != Act::kAbort && !run.running) {
            run.sourced.clear();
        }
        switch (what) {
            case Act::kCommit:
                checkInterchange(vi, call.session(), *channel, "Commit");
                // A running channel committed at its Initiate: its commit step again would put
                // the output back in the middle of the run.
                if (!run.running) {
                    applyCommitStep(*channel);
                }
                run.committed = true;
                break;
            case Act::kInitiate: {
                checkInterchange(vi, call.session(), *channel, "Initiate");
                ReadingsRoom room = roomOf(run);
                run = RunState();
                run.measurements = std::move(room.measurements);
                run.committed = true;
                run.sequence = activeSequence(*channel);
                keepModeAndFunction(*channel);
                run.running = true;
                noteRunSequence(*channel);
                applyCommitStep(*channel);
                makeReadingsReady(*channel, room);
                if (const Value* delay = attributeValue(*channel, QVAMPORA_ATTR_SOURCE_DELAY)) {
                    run.sourceDelay = delay->real;
                }
                if (integerOf(*channel, QVAMPORA_ATTR_START_TRIGGER_TYPE) == QVAMPORA_VAL_NONE) {
                    start(*channel);
                }
                break;
            }
            case Act::kAbort:
                run.running = false;
                run.started = false;
                run.timed = false;
                run.stepBegun = false;
                // The output goes back to what the program set.
                run.sourced.clear();
                std::fill(std::begin(run.events), std::end(run.events), 0u);
                break;
        }
        // The output may have changed (back to the program's settings, to a commit step, to a
        // run's first step): it is looked at now, so that a limit written later judges what
        // the output does from here, whether or not a call looked in between. An output that is
        // off changes nothing; a run initiated on it ends at its first step, as ever.
        if (!outputCutOff(*channel)) {
            lookAtOutput(*channel);
        }
    }
    return 0;
}

ViStatus configureTrigger(ViSession vi, const char* channelName, ViInt32 trigger, ViInt32 type,
                          const char* terminal, ViInt32 edge) {
    const TriggerAttributes* t = findTrigger(trigger);
    if (type == QVAMPORA_VAL_DIGITAL_EDGE) {
        if (terminal == nullptr) {
            return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The input terminal of the trigger is null.");
        }
        if (std::string(terminal).empty()) {
            return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "A digital edge trigger needs an input terminal.");
        }
        if (edge != QVAMPORA_VAL_RISING && edge != QVAMPORA_VAL_FALLING) {
            return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                        "Edge " + std::to_string(edge) + " is neither rising (" +
                            std::to_string(QVAMPORA_VAL_RISING) + ") nor falling (" +
                            std::to_string(QVAMPORA_VAL_FALLING) + ").");
        }
    }
    SessionCall call(vi, channelName);
    if (!call.ok() || !writableWhileRunning(call, t->type)) {
        return call.status();
    }
    for (ChannelState* channel : call.channels()) {
        channel->values[t->type] = int32Value(type);
        if (type == QVAMPORA_VAL_DIGITAL_EDGE) {
            channel->values[t->edge] = int32Value(edge);
            channel->values[t->terminal] = textValue(terminal);
        }
    }
    return 0;
}

ViStatus sendTrigger(ViSession vi, const char* channelName, ViInt32 trigger) {
    const TriggerAttributes* t = findTrigger(trigger);
    if (t == nullptr) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                    "Trigger " + std::to_string(trigger) +
                        " is none of the simulated instrument's triggers (1 to 6).");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    for (ChannelState* channel : call.channels()) {
        if (integerOf(*channel, t->type) != QVAMPORA_VAL_SOFTWARE_EDGE) {
            return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "The " + std::string(t->name) +
                                                               " trigger of channel " + channel->name +
                                                               " is not a software edge trigger.");
        }
        const bool needsStart = trigger != SIMPLUGIN_TRIGGER_START && trigger != SIMPLUGIN_TRIGGER_SHUTDOWN;
        if (trigger != SIMPLUGIN_TRIGGER_SHUTDOWN &&
            (!channel->run.running || (needsStart && !channel->run.started))) {
            return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                             "Channel " + channel->name +
                                 (channel->run.running ? " waits for its start trigger" : " is not running") +
                                 ": the " + t->name + " trigger has nothing to act on.");
        }
        // A run without a source trigger steps in time, also a single point whose one step has
        // ended: a step under way is not cut short (its source delay is the instrument's), and
        // none is added.
        if (trigger == SIMPLUGIN_TRIGGER_SEQUENCE_ADVANCE && stepsInTime(*channel)) {
            return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                             "Channel " + channel->name +
                                 " sources its steps in time (it has no source trigger): the sequence "
                                 "advance trigger has nothing to act on.");
        }
    }
    for (ChannelState* channel : call.channels()) {
        switch (trigger) {
            case SIMPLUGIN_TRIGGER_START:
                if (!channel->run.started) {
                    start(*channel);
                }
                break;
            case SIMPLUGIN_TRIGGER_SOURCE:
            case SIMPLUGIN_TRIGGER_SEQUENCE_ADVANCE:
                sourceStep(*channel);
                break;
            case SIMPLUGIN_TRIGGER_MEASURE:
                lookAtOutput(*channel);
                raise(*channel, SIMPLUGIN_EVENT_MEASURE_COMPLETE);
                channel->run.measurements.push(measureChannel(*channel));
                keepWithinBuffer(*channel, measureBufferSize(*channel));
                break;
            case SIMPLUGIN_TRIGGER_PULSE:
                raise(*channel, SIMPLUGIN_EVENT_PULSE_COMPLETE);
                raise(*channel, SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER);
                break;
            case SIMPLUGIN_TRIGGER_SHUTDOWN: {
                Value off;
                off.kind = Value::kBoolean;
                channel->values[IVIDCPWR_ATTR_OUTPUT_ENABLED] = off;
                channel->run.running = false;
                channel->run.sourced.clear();
                lookAtOutput(*channel);
                break;
            }
        }
    }
    return 0;
}

ViStatus exportSignal(ViSession vi, const char* channelName, ViInt32 signal, const char* terminal) {
    ViAttr attribute = 0;
    if (const EventAttributes* e = findEvent(signal)) {
        attribute = e->terminal;
    } else if (const TriggerAttributes* t = findTrigger(signal - 10)) {
        attribute = t->exported;
    }
    if (attribute == 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                    "Signal " + std::to_string(signal) +
                        " cannot be exported: events are 1 to 6, triggers 11 to 15.");
    }
    if (terminal == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The output terminal is null.");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    for (ChannelState* channel : call.channels()) {
        channel->values[attribute] = textValue(terminal);
    }
    return 0;
}

}  // namespace

std::string refusedRunning(const ChannelState& channel) {
    if (sequenceMode(channel) && sequenceSteps(channel) == 0) {
        return "Channel " + channel.name +
               " sources a sequence, but it has none: set one with SetSequence or an advanced sequence.";
    }
    if (sequenceMode(channel) && finiteLoops(channel) &&
        integerOf(channel, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT) < 1) {
        return "Channel " + channel.name + " has a sequence loop count below 1.";
    }
    return refusedRun(channel);
}


namespace entries {

ViStatus public_Commit(ViSession vi) {
    return act(vi, nullptr, Act::kCommit);
}
ViStatus public_CommitWithChannels(ViSession vi, ViConstString channelName) {
    return act(vi, channelName, Act::kCommit);
}
ViStatus public_Initiate(ViSession vi) {
    return act(vi, nullptr, Act::kInitiate);
}
ViStatus public_InitiateWithChannels(ViSession vi, ViConstString channelName) {
    return act(vi, channelName, Act::kInitiate);
}
ViStatus public_Abort(ViSession vi) {
    return act(vi, nullptr, Act::kAbort);
}
ViStatus public_AbortWithChannels(ViSession vi, ViConstString channelName) {
    return act(vi, channelName, Act::kAbort);
}

ViStatus public_Disable(ViSession vi) {
    const ViStatus aborted = act(vi, nullptr, Act::kAbort);
    if (aborted < 0) {
        return aborted;
    }
    return public_ConfigureOutputEnabled(vi, nullptr, VI_FALSE);
}

#define SIM_TRIGGER_ENTRIES(Name, TRIGGER)                                                                 \
    ViStatus public_ConfigureDigitalEdge##Name##TriggerWithChannels(                                       \
        ViSession vi, ViConstString channelName, ViConstString inputTerminal, ViInt32 edge) {              \
        return configureTrigger(vi, channelName, TRIGGER, QVAMPORA_VAL_DIGITAL_EDGE, inputTerminal, edge); \
    }                                                                                                      \
    ViStatus public_ConfigureSoftwareEdge##Name##TriggerWithChannels(ViSession vi,                         \
                                                                     ViConstString channelName) {          \
        return configureTrigger(vi, channelName, TRIGGER, QVAMPORA_VAL_SOFTWARE_EDGE, nullptr, 0);         \
    }                                                                                                      \
    ViStatus public_Disable##Name##TriggerWithChannels(ViSession vi, ViConstString channelName) {          \
        return configureTrigger(vi, channelName, TRIGGER, QVAMPORA_VAL_NONE, nullptr, 0);                  \
    }

#define SIM_SESSION_TRIGGER_ENTRIES(Name)                                                                \
    ViStatus public_ConfigureDigitalEdge##Name##Trigger(ViSession vi, ViConstString inputTerminal,       \
                                                        ViInt32 edge) {                                  \
        return public_ConfigureDigitalEdge##Name##TriggerWithChannels(vi, nullptr, inputTerminal, edge); \
    }                                                                                                    \
    ViStatus public_ConfigureSoftwareEdge##Name##Trigger(ViSession vi) {                                 \
        return public_ConfigureSoftwareEdge##Name##TriggerWithChannels(vi, nullptr);                     \
    }                                                                                                    \
    ViStatus public_Disable##Name##Trigger(ViSession vi) {                                               \
        return public_Disable##Name##TriggerWithChannels(vi, nullptr);                                   \
    }

SIM_TRIGGER_ENTRIES(Start, SIMPLUGIN_TRIGGER_START)
SIM_TRIGGER_ENTRIES(SequenceAdvance, SIMPLUGIN_TRIGGER_SEQUENCE_ADVANCE)
SIM_TRIGGER_ENTRIES(Source, SIMPLUGIN_TRIGGER_SOURCE)
SIM_TRIGGER_ENTRIES(Measure, SIMPLUGIN_TRIGGER_MEASURE)
SIM_TRIGGER_ENTRIES(Pulse, SIMPLUGIN_TRIGGER_PULSE)
SIM_TRIGGER_ENTRIES(Shutdown, SIMPLUGIN_TRIGGER_SHUTDOWN)
SIM_SESSION_TRIGGER_ENTRIES(Start)
SIM_SESSION_TRIGGER_ENTRIES(SequenceAdvance)
SIM_SESSION_TRIGGER_ENTRIES(Source)
SIM_SESSION_TRIGGER_ENTRIES(Measure)
SIM_SESSION_TRIGGER_ENTRIES(Pulse)

#undef SIM_TRIGGER_ENTRIES
#undef SIM_SESSION_TRIGGER_ENTRIES

ViStatus public_SendSoftwareEdgeTrigger(ViSession vi, ViInt32 trigger) {
    return sendTrigger(vi, nullptr, trigger);
}
ViStatus public_SendSoftwareEdgeTriggerWithChannels(ViSession vi, ViConstString channelName,
                                                    ViInt32 trigger) {
    return sendTrigger(vi, channelName, trigger);
}
ViStatus public_ExportSignal(ViSession vi, ViInt32 signal, ViConstString, ViConstString outputTerminal) {
    return exportSignal(vi, nullptr, signal, outputTerminal);
}
ViStatus public_ExportSignalWithChannels(ViSession vi, ViConstString channelName, ViInt32 signal,
                                         ViConstString, ViConstString outputTerminal) {
    return exportSignal(vi, channelName, signal, outputTerminal);
}

}  // namespace entries
}  // namespace simplugin
