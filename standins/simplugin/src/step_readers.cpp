// Which attributes a guarded run reads from each of its steps, and whether a step holds them.
#include "step_readers.h"

namespace simplugin {
namespace stepreads {

StepAttributes attributesOf(const StepReaches& reaches) {
    return reaches;
}

// The same as readable where the steps are read by function: the step's function is one of the
// two read, and it holds what that function reads.
bool readableByFunction(const StepReaches& reaches, const AttributeValues& step) {
    const FunctionReads* f = &reaches.functions[0];
    if (reaches.function != 0) {
        const Value* function = heldValue(step, reaches.function);
        if (function == nullptr || (function->integer != reaches.functions[0].function &&
                                    function->integer != reaches.functions[1].function)) {
            return false;
        }
        f = function->integer == reaches.functions[0].function ? &reaches.functions[0]
                                                               : &reaches.functions[1];
    }
    const auto held = [&step](ViAttr attribute, bool real) {
        const Value* value = attribute != 0 ? heldValue(step, attribute) : nullptr;
        return attribute == 0 || (value != nullptr && (!real || value->kind == Value::kReal64));
    };
    return held(f->level.attribute, true) && held(f->limit, true) && held(f->range.attribute, false) &&
           held(f->followed.attribute, false) && held(f->high.attribute, false) &&
           held(f->low.attribute, false) && held(reaches.enabled, false);
}

// Whether step `step` holds a number for the level and limit read from it, and a value for the rest.
bool readable(const StepReaches& reaches, const AttributeValues& step) {
    if (reaches.byFunction) {
        return readableByFunction(reaches, step);
    }
    const Value* level = heldValue(step, reaches.level);
    const Value* limit = reaches.limit != 0 ? heldValue(step, reaches.limit) : nullptr;
    return level != nullptr && level->kind == Value::kReal64 &&
           (reaches.limit == 0 || (limit != nullptr && limit->kind == Value::kReal64)) &&
           (reaches.enabled == 0 || heldValue(step, reaches.enabled) != nullptr) &&
           (reaches.range == 0 || heldValue(step, reaches.range) != nullptr);
}

namespace {

// A number each step reads: its own where the steps (which hold the attributes of `last`) set
// `attribute`, else the channel's, which no step changes.
StepNumber stepNumber(const ChannelState& channel, const AttributeValues& last, ViAttr attribute) {
    StepNumber n;
    if (last.count(attribute) != 0) {
        n.attribute = attribute;
    } else {
        n.value = realOf(channel, attribute);
    }
    return n;
}

// What a step of `function` reads (`out`), as a look at the output with the step applied finds it,
// where the steps hold the attributes of `last`; with the current range where `watchRange`. False
// where a step may move the limit's window otherwise than by a symmetric limit of its own (an end
// of an asymmetric window), or for no function the instrument has.
bool functionReads(const ChannelState& channel, const AttributeValues& last, int64_t function,
                   bool watchRange, FunctionReads& out) {
    FunctionSourcing sourcing;
    if (!functionSourcing(channel, function, sourcing)) {
        return false;
    }
    const bool symmetric = sourcing.model.symmetric;
    if (!symmetric && (last.count(sourcing.high) != 0 || last.count(sourcing.low) != 0)) {
        return false;
    }
    out = FunctionReads();
    out.function = function;
    out.model = sourcing.model;
    out.level = stepNumber(channel, last, sourcing.level);
    if (symmetric && last.count(sourcing.limit) != 0) {
        out.limit = sourcing.limit;
        out.model.low = 0.0;
        out.model.high = 0.0;
    }
    out.voltageSource = function == QVAMPORA_VAL_DC_VOLTAGE || function == QVAMPORA_VAL_PULSE_VOLTAGE;
    out.range.value = HUGE_VAL;
    if (!watchRange) {
        return true;
    }
    const CurrentRangeAttributes ranges = currentRangeAttributesOf(function);
    if (ranges.autorange == 0 || integerOf(channel, ranges.autorange) == 0) {
        out.range = stepNumber(channel, last, ranges.range);
        return true;
    }
    // Under autorange every change of the value the range follows moves it, whatever set the range.
    for (const FollowedRange& followed : followedRanges(channel, ranges.followed)) {
        if (followed.range != ranges.range) {
            continue;
        }
        out.follows = true;
        out.rangeAttribute = followed.range;
        out.ends = followed.ends;
        if (followed.ends) {
            out.high = stepNumber(channel, last, followed.high);
            out.low = stepNumber(channel, last, followed.low);
        } else {
            out.followed = stepNumber(channel, last, followed.value);
        }
        return true;
    }
    return false;
}

// What the steps read where they set the output function (`setsFunction`), or the current range
// follows each of them: each as an output of its own function. A step of a pulsed function raises
// events a step of a direct one does not, so only steps of the kind of the step under way are
// read (readableByFunction).
bool readByFunction(const ChannelState& channel, const AttributeValues& last, bool setsFunction,
                    StepAttributes& read) {
    if (last.count(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY) != 0) {
        return false;
    }
    read.level = 0;
    read.limit = 0;
    read.range = 0;
    read.byFunction = true;
    read.function = setsFunction ? QVAMPORA_ATTR_OUTPUT_FUNCTION : 0;
    const bool watch = watchesOverrange(channel);
    const int64_t own = integerOf(channel, QVAMPORA_ATTR_OUTPUT_FUNCTION);
    if (!setsFunction) {
        return functionReads(channel, last, own, watch, read.functions[0]);
    }
    const bool pulse = own == QVAMPORA_VAL_PULSE_VOLTAGE || own == QVAMPORA_VAL_PULSE_CURRENT;
    return functionReads(channel, last, pulse ? QVAMPORA_VAL_PULSE_VOLTAGE : QVAMPORA_VAL_DC_VOLTAGE, watch,
                         read.functions[0]) &&
           functionReads(channel, last, pulse ? QVAMPORA_VAL_PULSE_CURRENT : QVAMPORA_VAL_DC_CURRENT, watch,
                         read.functions[1]);
}

}  // namespace

// Whether the steps of the advanced sequence the run steps through are judged from what each of
// them reads, and what is read from them (`read`): alike, they set the level and may set the
// limit, whether the output is on, the current range and whatever no look at the output reads; or
// they set the output function, or the range the current is measured in follows each of them
// under autorange, and each is read by its function (readByFunction).
bool advancedStepsRead(const ChannelState& channel, StepAttributes& read) {
    const AdvancedSequence* sequence = sourcedSequence(channel);
    const RunState::SequenceSummary* summary = runSummary(channel);
    if (summary == nullptr || !summary->stepsAlike || sequence->steps.empty()) {
        return false;
    }
    const AttributeValues& last = sequence->steps.back();
    read.enabled = last.count(IVIDCPWR_ATTR_OUTPUT_ENABLED) != 0 ? IVIDCPWR_ATTR_OUTPUT_ENABLED : 0;
    const bool setsFunction = last.count(QVAMPORA_ATTR_OUTPUT_FUNCTION) != 0;
    const CurrentRangeAttributes ranges = currentRangeAttributes(channel);
    if (setsFunction ||
        (watchesOverrange(channel) && ranges.autorange != 0 && integerOf(channel, ranges.autorange) != 0)) {
        return readByFunction(channel, last, setsFunction, read);
    }
    levelAndLimitAttributes(channel, read.level, read.limit);
    if (last.count(read.level) == 0) {
        return false;
    }
    read.limit = last.count(read.limit) != 0 ? read.limit : 0;
    read.range = 0;
    if (!watchesOverrange(channel)) {
        return true;
    }
    read.range = last.count(ranges.range) != 0 ? ranges.range : 0;
    return true;
}

// Whether the run's steps are judged from what each of them reads, and which attributes they are
// read from; false where the readings do not follow from what is read (`read`) alone. `on` as
// levelReadingsOn reads the channel.
bool judgedByStep(const ChannelState& channel, const LevelReadings& on, StepAttributes& read) {
    // (readingsFollowLevel, from the model read already.)
    if (outputCutOff(channel) || !(on.load > 0.0 && on.low <= on.high)) {
        return false;
    }
    if (sourcedSequence(channel) != nullptr) {
        return advancedStepsRead(channel, read);
    }
    double lowest = 0.0;
    double highest = 0.0;
    if (!levelEnds(channel, lowest, highest) ||
        (watchesOverrange(channel) && !sourcesVoltage(channel) && !currentRangeStays(channel))) {
        return false;
    }
    read = StepAttributes();
    return true;
}

}  // namespace stepreads
}  // namespace simplugin
