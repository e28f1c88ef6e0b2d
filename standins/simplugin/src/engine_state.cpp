// The inner state of a simulated channel's operation, for whoever debugs a program against
// it: where its sequence stands, what its sequence and measure engines do and which triggers
// it waits for. The arguments are as simplugin_control.h describes them.
#include <string>

#include "dispatch.h"
#include "instrument.h"
#include "simplugin/entries.h"
#include "simplugin/simplugin_control.h"

namespace simplugin {
namespace {

// Ties a trigger number, as a caller passes it, to the attribute that holds how that trigger is
// configured.
struct TriggerType {
    ViInt32 trigger;
    ViAttr type;
};

// Doubles as the list of valid trigger numbers: triggerState refuses a number without a row here.
// A new trigger needs a row, a look at whether the default case of armed suits it, and a new range
// in the refusal's text.
const TriggerType kTriggerTypes[] = {
    {SIMPLUGIN_TRIGGER_START, QVAMPORA_ATTR_START_TRIGGER_TYPE},
    {SIMPLUGIN_TRIGGER_SOURCE, QVAMPORA_ATTR_SOURCE_TRIGGER_TYPE},
    {SIMPLUGIN_TRIGGER_MEASURE, QVAMPORA_ATTR_MEASURE_TRIGGER_TYPE},
    {SIMPLUGIN_TRIGGER_SEQUENCE_ADVANCE, QVAMPORA_ATTR_SEQUENCE_ADVANCE_TRIGGER_TYPE},
    {SIMPLUGIN_TRIGGER_PULSE, QVAMPORA_ATTR_PULSE_TRIGGER_TYPE},
    {SIMPLUGIN_TRIGGER_SHUTDOWN, QVAMPORA_ATTR_SHUTDOWN_TRIGGER_TYPE},
};

// Reads 0 when the channel has no value for the attribute, so a caller cannot tell that from a
// stored 0. Only the integer member is read, so it suits integer attributes alone.
int64_t integerOf(const ChannelState& channel, ViAttr attribute) {
    const Value* value = attributeValue(channel, attribute);
    return value != nullptr ? value->integer : 0;
}

// The one channel a call names through its first pointer (a channel name).
ChannelState* channelOf(SessionCall& call, const char* what) {
    // An earlier failure stays the one reported, and the channel list is not looked at.
    if (!call.ok()) {
        return nullptr;
    }
    // Refuses an empty list as well as several channels, which is what makes front() below valid.
    // The error stays in `call`, where callers pick it up through status() after a null result.
    if (call.channels().size() != 1) {
        call.fail(QVAMPORA_ERROR_FUNCTION_REQUIRES_SINGLE_CHANNEL,
                  std::string(what) + " tells about one channel; name exactly one.");
        return nullptr;
    }
    return call.channels().front();
}

// The order of the tests matters: a channel that runs but has not started answers waiting for
// start even when `engaged` is false, which only turns the started state into idle.
ViInt32 engineState(const RunState& run, bool engaged) {
    if (!run.running) {
        return SIMPLUGIN_ENGINE_IDLE;
    }
    if (!run.started) {
        return SIMPLUGIN_ENGINE_WAITING_FOR_START;
    }
    return engaged ? SIMPLUGIN_ENGINE_RUNNING : SIMPLUGIN_ENGINE_IDLE;
}

// Whether the channel waits for that trigger now.
bool armed(const ChannelState& channel, ViInt32 trigger) {
    const RunState& run = channel.run;
    switch (trigger) {
        case SIMPLUGIN_TRIGGER_START:
            return run.running && !run.started;
        case SIMPLUGIN_TRIGGER_MEASURE:
            return run.running && run.started &&
                   integerOf(channel, QVAMPORA_ATTR_MEASURE_WHEN) == QVAMPORA_VAL_MEASURE_ON_MEASURE_TRIGGER;
        case SIMPLUGIN_TRIGGER_PULSE: {
            const int64_t function = integerOf(channel, QVAMPORA_ATTR_OUTPUT_FUNCTION);
            return run.running && run.started &&
                   (function == QVAMPORA_VAL_PULSE_VOLTAGE || function == QVAMPORA_VAL_PULSE_CURRENT);
        }
        // Counts as waiting even while the channel does not run, unlike the other triggers.
        case SIMPLUGIN_TRIGGER_SHUTDOWN:
            return true;
        // The source and sequence advance triggers end here: armed from the start until the run
        // ends.
        default:
            return run.running && run.started;
    }
}

// The trigger number is checked before the channel, so an unknown trigger with a bad channel name
// is reported as the bad trigger.
ViStatus triggerState(ViSession vi, ViAddr channelName, ViInt32 trigger, ViInt32* type, ViInt32* state,
                      const char* what) {
    const TriggerType* found = nullptr;
    for (const TriggerType& t : kTriggerTypes) {
        if (t.trigger == trigger) {
            found = &t;
        }
    }
    if (found == nullptr) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                    "Trigger " + std::to_string(trigger) +
                        " is none of the simulated instrument's triggers (1 to 6).");
    }
    SessionCall call(vi, static_cast<const char*>(channelName));
    const ChannelState* channel = channelOf(call, what);
    if (channel == nullptr) {
        return call.status();
    }
    const ViInt32 configured = static_cast<ViInt32>(integerOf(*channel, found->type));
    // GetTriggerState passes null here because it hands out the state alone.
    if (type != nullptr) {
        *type = configured;
    }
    // The configured type is tested first: a shutdown trigger of type none answers disabled,
    // although armed would say true for it.
    if (state != nullptr) {
        *state = configured == QVAMPORA_VAL_NONE ? SIMPLUGIN_TRIGGER_STATE_DISABLED
                 : armed(*channel, trigger)      ? SIMPLUGIN_TRIGGER_STATE_ARMED
                                                 : SIMPLUGIN_TRIGGER_STATE_IDLE;
    }
    return 0;
}

}  // namespace

namespace entries {

ViStatus hidden_GetSequenceStep(ViSession vi, ViAddr data1, ViAddr data2, ViAddr data3) {
    SessionCall call(vi, static_cast<const char*>(data1));
    const ChannelState* channel = channelOf(call, "GetSequenceStep");
    if (channel == nullptr) {
        return call.status();
    }
    // Either address may be null, and the caller then simply doesn't get that number.
    if (data2 != nullptr) {
        *static_cast<ViInt32*>(data2) = static_cast<ViInt32>(channel->run.step);
    }
    if (data3 != nullptr) {
        *static_cast<ViInt32*>(data3) = static_cast<ViInt32>(channel->run.loopsDone);
    }
    return 0;
}

ViStatus hidden_GetSequenceEngineState(ViSession vi, ViAddr data1, ViAddr data2) {
    if (data2 == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the state is null.");
    }
    SessionCall call(vi, static_cast<const char*>(data1));
    const ChannelState* channel = channelOf(call, "GetSequenceEngineState");
    // On a failure the caller's variable keeps its old value and only the returned status tells.
    if (channel != nullptr) {
        *static_cast<ViInt32*>(data2) = engineState(channel->run, true);
    }
    return call.status();
}

// The measure engine of a channel that measures only on demand stays idle while it sources.
ViStatus hidden_GetMeasureEngineState(ViSession vi, ViAddr data1, ViAddr data2) {
    if (data2 == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the state is null.");
    }
    SessionCall call(vi, static_cast<const char*>(data1));
    const ChannelState* channel = channelOf(call, "GetMeasureEngineState");
    if (channel != nullptr) {
        // Measuring on demand gives false, so a started channel answers idle, yet one still
        // waiting for its start answers that.
        const bool engaged =
            integerOf(*channel, QVAMPORA_ATTR_MEASURE_WHEN) != QVAMPORA_VAL_MEASURE_ON_DEMAND;
        *static_cast<ViInt32*>(data2) = engineState(channel->run, engaged);
    }
    return call.status();
}

// `data2` is an input here: the trigger number is read through it, so null must be refused before
// the dereference.
ViStatus hidden_GetTriggerState(ViSession vi, ViAddr data1, ViAddr data2, ViAddr data3) {
    if (data2 == nullptr || data3 == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The addresses for the trigger and its state are null.");
    }
    return triggerState(vi, data1, *static_cast<const ViInt32*>(data2), nullptr, static_cast<ViInt32*>(data3),
                        "GetTriggerState");
}

// Takes the trigger as a number by value; `data2` is an output here and receives the configured
// type.
ViStatus hidden_GetTriggerStateByName(ViSession vi, ViAddr data1, ViUInt16 value, ViAddr data2,
                                      ViAddr data3) {
    if (data2 == nullptr || data3 == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER,
                    "The addresses for the trigger type and state are null.");
    }
    return triggerState(vi, data1, value, static_cast<ViInt32*>(data2), static_cast<ViInt32*>(data3),
                        "GetTriggerStateByName");
}

}  // namespace entries
}  // namespace simplugin
