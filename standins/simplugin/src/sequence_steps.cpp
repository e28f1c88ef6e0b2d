// The steps of the simulated channels' sequences as runs and writes meet them: which sequence a
// channel sources, applying a step or the commit step, and where a write of a sequence's
// attribute goes (the channel, its active step or its commit step).
#include <algorithm>
#include <cmath>
#include <string>

#include "instrument.h"
#include "run_signals.h"
#include "sequence_lookup.h"

namespace simplugin {

AdvancedSequence* activeSequence(ChannelState& channel) {
    if (channel.sequences.size() == 0) {
        return nullptr;
    }
    const Value* mode = attributeValue(channel, QVAMPORA_ATTR_SOURCE_MODE);
    if (mode == nullptr || mode->integer != QVAMPORA_VAL_SEQUENCE) {
        return nullptr;
    }
    const Value* name = attributeValue(channel, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE);
    return name != nullptr && !name->text.empty() ? findSequence(channel, name->text) : nullptr;
}

// Asked many times at every step a run makes and every call beside it: a running channel has the
// one its run keeps; a channel without sequences, or with none active, asks no more.
const AdvancedSequence* sourcedSequence(const ChannelState& channel) {
    return channel.run.running ? channel.run.sequence : activeSequence(channel);
}

size_t sequenceSteps(const ChannelState& channel) {
    const AdvancedSequence* sequence = sourcedSequence(channel);
    return sequence != nullptr ? sequence->steps.size() : channel.sequenceValues.size();
}

void applySequenceStep(ChannelState& channel, size_t step) {
    AttributeValues& sourced = channel.run.sourced;
    // What a run sources already has every range whose autorange is on following it: each step,
    // commit step and write since it began sourcing moved the ranges beside what it changed. So
    // only the ranges beside what this step sets can move (step by step, all of them follow).
    const bool followedBefore = runs::shortcutsTaken() && !sourced.empty();
    if (const AdvancedSequence* sequence = sourcedSequence(channel)) {
        if (step < sequence->steps.size()) {
            const AttributeValues& values = sequence->steps[step];
            // Both in identifier order: one walk through what the run sources finds each place,
            // which after the first step holds every attribute the steps set. A value is copied
            // as an assignment copies it, only without copying a text where both have none.
            auto at = sourced.begin();
            for (const auto& item : values) {
                while (at != sourced.end() && at->first < item.first) {
                    ++at;
                }
                if (at == sourced.end() || at->first != item.first) {
                    at = sourced.emplace_hint(at, item.first, item.second);
                } else {
                    Value& to = at->second;
                    const Value& from = item.second;
                    to.kind = from.kind;
                    to.integer = from.integer;
                    to.real = from.real;
                    if (!(to.text.empty() && from.text.empty())) {
                        to.text = from.text;
                    }
                }
                ++at;
            }
            if (followedBefore) {
                for (const auto& item : values) {
                    followSourcedRanges(channel, item.first);
                }
                return;
            }
        }
    } else if (step < channel.sequenceValues.size()) {
        const ViAttr attribute = sequenceLevelAttribute(channel);
        Value& level = sourced[attribute];
        level.kind = Value::kReal64;
        level.real = channel.sequenceValues[step];
        if (followedBefore) {
            followSourcedRanges(channel, attribute);
            return;
        }
    }
    followSourcedRanges(channel);
}

namespace {

// Whether every step of the channel's run of an advanced sequence sets `attribute` (each step
// holds all its sequence's attributes). The points of SetSequence are no such steps: a level
// written to the channel replaces the one its point sources until the next.
bool runStepsSet(const ChannelState& channel, ViAttr attribute) {
    const AdvancedSequence* sequence = runs::sequenceMode(channel) ? sourcedSequence(channel) : nullptr;
    return sequence != nullptr && std::find(sequence->attributes.begin(), sequence->attributes.end(),
                                            attribute) != sequence->attributes.end();
}

}  // namespace

void takeBackFromRun(ChannelState& channel, ViAttr attribute) {
    AttributeValues& sourced = channel.run.sourced;
    // A source mode written after a run ended ends the hold of its last step.
    if (attribute == QVAMPORA_ATTR_SOURCE_MODE && !channel.run.running) {
        sourced.clear();
    }
    // What the step under way sets is what the output sources: the channel's own value acts on
    // the steps that do not set it, and on the output once the run ended.
    if (channel.run.running && runStepsSet(channel, attribute)) {
        return;
    }
    if (!sourced.empty()) {
        sourced.erase(attribute);
        followSourcedRanges(channel, attribute);
    }
}

double stepSourceDelay(const ChannelState& channel, size_t step) {
    const Value* mode = attributeValue(channel, QVAMPORA_ATTR_SOURCE_MODE);
    const bool sequence = mode != nullptr && mode->integer == QVAMPORA_VAL_SEQUENCE;
    if (sequence && sourcedSequence(channel) == nullptr && step < channel.sequenceDelays.size()) {
        return channel.sequenceDelays[step];
    }
    return runSourceDelay(channel);
}

double runSourceDelay(const ChannelState& channel) {
    if (channel.run.running) {
        return channel.run.sourceDelay;
    }
    const Value* delay = attributeValue(channel, QVAMPORA_ATTR_SOURCE_DELAY);
    return delay != nullptr ? delay->real : 0.0;
}

void applyCommitStep(ChannelState& channel) {
    const AdvancedSequence* sequence = sourcedSequence(channel);
    if (sequence != nullptr && sequence->commitStep) {
        for (const auto& item : sequence->commitValues) {
            channel.run.sourced[item.first] = item.second;
        }
        followSourcedRanges(channel);
    }
}

std::string visitSourcedPoints(const ChannelState& channel,
                               const std::function<std::string(const AttributeValues&)>& visit) {
    // One point, changed in place from each to the next.
    AttributeValues point;
    if (const AdvancedSequence* sequence = sourcedSequence(channel)) {
        if (sequence->commitStep) {
            point = sequence->commitValues;
        }
        for (const AttributeValues& step : sequence->steps) {
            for (const auto& item : step) {
                point[item.first] = item.second;
            }
            std::string refused = visit(point);
            if (!refused.empty()) {
                return refused;
            }
        }
        return std::string();
    }
    const Value* mode = attributeValue(channel, QVAMPORA_ATTR_SOURCE_MODE);
    if (mode == nullptr || mode->integer != QVAMPORA_VAL_SEQUENCE) {
        return visit(point);
    }
    Value& value = point[sequenceLevelAttribute(channel)];
    value.kind = Value::kReal64;
    for (double level : channel.sequenceValues) {
        value.real = level;
        std::string refused = visit(point);
        if (!refused.empty()) {
            return refused;
        }
    }
    return std::string();
}

ViAttr sequenceLevelAttribute(const ChannelState& channel) {
    const Value* function = attributeValue(channel, QVAMPORA_ATTR_OUTPUT_FUNCTION);
    switch (function != nullptr ? function->integer : QVAMPORA_VAL_DC_VOLTAGE) {
        case QVAMPORA_VAL_DC_CURRENT:
            return QVAMPORA_ATTR_CURRENT_LEVEL;
        case QVAMPORA_VAL_PULSE_VOLTAGE:
            return QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL;
        case QVAMPORA_VAL_PULSE_CURRENT:
            return QVAMPORA_ATTR_PULSE_CURRENT_LEVEL;
        default:
            return IVIDCPWR_ATTR_VOLTAGE_LEVEL;
    }
}

EditedStep editedStep(ChannelState& channel) {
    EditedStep edited;
    AdvancedSequence* sequence = editedSequence(channel);
    if (sequence == nullptr) {
        return edited;
    }
    if (sequence->editingCommit) {
        edited.values = &sequence->commitValues;
        return edited;
    }
    const int64_t step = activeStep(channel);
    if (step >= 0 && static_cast<size_t>(step) < sequence->steps.size()) {
        edited.values = &sequence->steps[static_cast<size_t>(step)];
        edited.authored = &sequence->authored[static_cast<size_t>(step)];
    }
    return edited;
}

Value* sequenceSlot(ChannelState& channel, ViAttr attribute, bool userAuthored, const EditedStep* found) {
    const AdvancedSequence* sequence = editedSequence(channel);
    if (sequence == nullptr || std::find(sequence->attributes.begin(), sequence->attributes.end(),
                                         attribute) == sequence->attributes.end()) {
        return nullptr;
    }
    const EditedStep edited = found != nullptr ? *found : editedStep(channel);
    if (edited.values == nullptr) {
        return nullptr;
    }
    if (userAuthored && edited.authored != nullptr) {
        edited.authored->insert(attribute);
    }
    ++channel.stepsRevision;
    // (The value is written once this returns: the step is packed again where it is read next.)
    if (edited.values != &sequence->commitValues && !sequence->stepChanged(edited.values)) {
        stepChangedInPlace(channel, edited.values);
    }
    return &(*edited.values)[attribute];
}

void stepChangedInPlace(const ChannelState& channel, const AttributeValues* step) {
    // Writes go to the edited sequence's steps; a step kept from before a choice of another
    // sequence is looked for in all of them.
    const AdvancedSequence* edited = editedSequence(channel);
    if (step == nullptr ||
        (edited != nullptr && (step == &edited->commitValues || edited->stepChanged(step)))) {
        return;
    }
    bool found = false;
    channel.sequences.forEach([&](const AdvancedSequence& sequence) {
        found = found || step == &sequence.commitValues || sequence.stepChanged(step);
    });
}

const Value* sequenceStepValue(const ChannelState& channel, ViAttr attribute) {
    const AdvancedSequence* sequence = editedSequence(channel);
    if (sequence == nullptr) {
        return nullptr;
    }
    const AttributeValues* values = nullptr;
    const int64_t step = activeStep(channel);
    if (sequence->editingCommit) {
        values = &sequence->commitValues;
    } else if (step >= 0 && static_cast<size_t>(step) < sequence->steps.size()) {
        values = &sequence->steps[static_cast<size_t>(step)];
    }
    if (values == nullptr) {
        return nullptr;
    }
    const auto found = values->find(attribute);
    return found != values->end() ? &found->second : nullptr;
}

std::string checkActiveSequence(const ChannelState& channel, const std::string& name, int64_t step,
                                const std::vector<AdvancedSequence>& incoming, bool incomingOnly) {
    const AdvancedSequence* sequence = nullptr;
    if (!name.empty()) {
        const auto replacing = std::find_if(incoming.begin(), incoming.end(),
                                            [&](const AdvancedSequence& s) { return s.name == name; });
        sequence = replacing != incoming.end() ? &*replacing
                   : incomingOnly              ? nullptr
                                               : findSequence(channel, name);
    }
    if (!name.empty() && sequence == nullptr) {
        return "Channel " + channel.name + " has no advanced sequence named '" + name +
               "': the active sequence is one of the channel's sequences, or empty for none.";
    }
    // -1 is no step (or the commit step) and 0 the first: an import sets step 0 on a channel
    // whose last sequence may have no step yet, and leaves it when no sequence is active.
    const int64_t steps = sequence != nullptr ? static_cast<int64_t>(sequence->steps.size()) : 0;
    if (step < -1 || step >= std::max<int64_t>(steps, 1)) {
        return "Step " + std::to_string(step) + " is beyond the steps of " +
               (sequence != nullptr ? "the active advanced sequence '" + name + "'"
                                    : std::string("the active advanced sequence (there is none)")) +
               " of channel " + channel.name + ": it has " + std::to_string(steps) +
               "; the active step is -1, 0 or a step of it.";
    }
    return std::string();
}

void leaveCommitStep(ChannelState& channel) {
    if (AdvancedSequence* sequence = findSequence(channel, activeName(channel))) {
        sequence->editingCommit = false;
    }
}

void settleActiveStep(ChannelState& channel) {
    if (!checkActiveSequence(channel, activeName(channel), activeStep(channel)).empty()) {
        Value none;
        none.kind = Value::kInt64;
        none.integer = -1;
        channel.values[QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP] = none;
    }
}

}  // namespace simplugin
