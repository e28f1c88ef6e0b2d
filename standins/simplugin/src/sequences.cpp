// Sequences of the simulated channels: the simple one of SetSequence (a level per step) and
// advanced sequences, named lists of steps that each hold values for the sequence's
// attributes. While a step of the active sequence is active, setting one of the sequence's
// attributes writes the step; stepping applies the step's values to the channel.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "abi/text_cut.h"
#include "dispatch.h"
#include "instrument.h"
#include "run_signals.h"
#include "sequence_lookup.h"
#include "simplugin/entries.h"

namespace simplugin {
namespace {

// The closed list of attributes an advanced sequence may hold. createSequence refuses an
// identifier that is not here, and the support query answers from the same list, so one edit
// changes both answers. The order carries no meaning, since the list is only searched from end to
// end.
const ViAttr kSequenceAttributes[] = {
    QVAMPORA_ATTR_OUTPUT_FUNCTION,
    IVIDCPWR_ATTR_OUTPUT_ENABLED,
    IVIDCPWR_ATTR_VOLTAGE_LEVEL,
    IVIDCPWR_ATTR_CURRENT_LIMIT,
    QVAMPORA_ATTR_CURRENT_LEVEL,
    QVAMPORA_ATTR_VOLTAGE_LIMIT,
    QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE,
    QVAMPORA_ATTR_CURRENT_LIMIT_RANGE,
    QVAMPORA_ATTR_CURRENT_LEVEL_RANGE,
    QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE,
    QVAMPORA_ATTR_OUTPUT_RESISTANCE,
    QVAMPORA_ATTR_APERTURE_TIME,
    QVAMPORA_ATTR_SENSE,
    QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL,
    QVAMPORA_ATTR_PULSE_CURRENT_LIMIT,
    QVAMPORA_ATTR_PULSE_CURRENT_LEVEL,
    QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT,
    QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LEVEL,
    QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT,
    QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LEVEL,
    QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LIMIT,
};

}  // namespace

// Stands outside the unnamed namespaces around it, so it has external linkage and other source
// files can link to it. Keep it there when moving code.
bool supportedInSequence(ViAttr attribute) {
    return std::find(std::begin(kSequenceAttributes), std::end(kSequenceAttributes), attribute) !=
           std::end(kSequenceAttributes);
}

namespace {

// Writes the two attributes straight into the channel's values, with no check of its own: callers
// settle first whether the channel may change. Name and step change together, because an index
// left from another sequence would point at the wrong step. Step -1 means that no ordinary step is
// active.
void setActive(ChannelState& channel, const std::string& name, int64_t step) {
    Value text;
    text.kind = Value::kString;
    text.text = name;
    channel.values[QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE] = text;
    Value index;
    index.kind = Value::kInt64;
    index.integer = step;
    channel.values[QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP] = index;
}

// The advanced sequence the channel runs: a run keeps its sequence, with its steps, until it
// ends or is aborted.
bool runsSequence(const ChannelState& channel, const AdvancedSequence* sequence) {
    // Compares addresses, not names, so the pointer has to come from this same channel. Two
    // channels can each hold a sequence of the same name, and a run on one does not block changes
    // on the other.
    return channel.run.running && sequence != nullptr && sourcedSequence(channel) == sequence;
}

// Works in two rounds: the arguments and all channels of the call are checked first, and only then
// is a sequence added. A refusal on the second channel therefore leaves the first as it was.
ViStatus createSequence(ViSession vi, const char* channelName, const char* name, ViInt32 count,
                        const ViInt32* ids, ViBoolean setAsActive) {
    // A null list is accepted when the count is 0, which makes a sequence without attributes. A
    // count of -1 with a null list passes this test too and is refused further down for its
    // negative count.
    if (name == nullptr || (count > 0 && ids == nullptr)) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The sequence name or its attribute list is null.");
    }
    if (name[0] == '\0') {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "An advanced sequence needs a name.");
    }
    if (count < 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "The count of attributes cannot be negative.");
    }
    std::vector<ViAttr> attributes;
    for (ViInt32 k = 0; k < count; ++k) {
        const ViAttr id = static_cast<ViAttr>(ids[k]);
        if (!supportedInSequence(id)) {
            return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                        "Attribute " + std::to_string(id) + " cannot be part of an advanced sequence.");
        }
        // A repeated identifier is dropped and the first one keeps its place: A, B, A becomes A,
        // B. The number of identifiers read back later can thus be lower than the count passed in.
        if (std::find(attributes.begin(), attributes.end(), id) == attributes.end()) {
            attributes.push_back(id);
        }
    }
    // Built only after the arguments are checked, so those errors go through the free fail
    // function with the session handle, while errors from here on are recorded on the call.
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    // The names must be free on every channel before any channel changes, since the loop that adds
    // has no way to take back what it did.
    for (ChannelState* channel : call.channels()) {
        if (findSequence(*channel, name) != nullptr) {
            return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "Channel " + channel->name +
                                                               " has an advanced sequence named '" + name +
                                                               "' already: delete it first.");
        }
    }
    // Asked only when the new sequence is to become active. Adding one that stays inactive does
    // not touch the active sequence attribute, so a run does not stand in its way here.
    if (setAsActive != VI_FALSE && !writableWhileRunning(call, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE)) {
        return call.status();
    }
    for (ChannelState* channel : call.channels()) {
        AdvancedSequence sequence;
        sequence.name = name;
        // The list is copied, not moved, because the next channel needs it as well. Each channel
        // owns its own sequence object, and later changes to one do not reach the others.
        sequence.attributes = attributes;
        channel->sequences.add(std::move(sequence));
        if (setAsActive != VI_FALSE) {
            // The sequence left stops taking writes in its commit step.
            leaveCommitStep(*channel);
            // The new sequence has no steps yet, so there is no index to name. The first step
            // created as active moves this to 0.
            setActive(*channel, name, -1);
        }
    }
    return 0;
}

// Adds an ordinary step or the commit step to whichever sequence is active on each channel, so
// channels of one call may extend differently named sequences. The first loop only checks and the
// second only changes, which keeps a refusal from leaving some channels with an extra step.
ViStatus createStep(ViSession vi, const char* channelName, ViBoolean setAsActive, bool commitStep) {
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    for (ChannelState* channel : call.channels()) {
        const AdvancedSequence* sequence = findSequence(*channel, activeName(*channel));
        if (sequence == nullptr) {
            return call.fail(
                QVAMPORA_ERROR_INVALID_VALUE,
                "Channel " + channel->name + " has no active advanced sequence to add a step to.");
        }
        // Only the sequence that the run sources is closed to new steps. If another sequence is
        // active while the channel runs, this check lets the step through.
        if (runsSequence(*channel, sequence)) {
            return call.fail(QVAMPORA_ERROR_SESSION_IS_RUNNING,
                             "Channel " + channel->name + " is running advanced sequence '" + sequence->name +
                                 "': abort it before adding a step to the sequence.");
        }
    }
    for (ChannelState* channel : call.channels()) {
        // The dereference relies on the loop above, which has found an active sequence on each
        // channel. Nothing between the two loops may change the active name or remove a sequence.
        AdvancedSequence& sequence = *findSequence(*channel, activeName(*channel));
        // A new step starts from the values the channel would have at that point: those of the
        // step before it, else of the commit step, else the channel's own.
        const AttributeValues* previous = !sequence.steps.empty() ? &sequence.steps.back()
                                                  : sequence.commitStep   ? &sequence.commitValues
                                                                          : nullptr;
        // The values are gathered in a separate set because previous may point at the last step,
        // and adding to the list of steps can move that step. Building the new step in place could
        // leave previous dangling.
        AttributeValues values;
        for (ViAttr attribute : sequence.attributes) {
            // With no previous set the iterator is only a placeholder. Both uses below test
            // previous first, and that test must stay in front, as a default iterator must not be
            // compared with one from a container.
            const auto found =
                previous != nullptr ? previous->find(attribute) : AttributeValues::const_iterator();
            // The choice is made per attribute. If the last step holds a voltage level of 2.0 but
            // no aperture time, the new step takes 2.0 from it and the aperture time from the
            // channel.
            if (previous != nullptr && found != previous->end()) {
                values[attribute] = found->second;
            } else if (const Value* current = attributeValue(*channel, attribute)) {
                // When the channel has no value either, the attribute is left out of the step. It
                // still belongs to the sequence, and a later read reports that it was not set in
                // that step.
                values[attribute] = *current;
            }
        }
        if (commitStep) {
            // A sequence has at most one commit step. Creating it again replaces its values as a
            // whole and adds nothing to the list of steps, so the indexes of ordinary steps do not
            // shift.
            sequence.commitStep = true;
            sequence.commitValues = values;
        } else {
            // The lists steps and authored run in parallel: entry k of one belongs to entry k of
            // the other, and the user-authored query indexes authored with a step index. The new
            // entry starts empty, since values carried over from an earlier step do not count as
            // set by the user.
            sequence.steps.push_back(values);
            sequence.authored.emplace_back();
            sequence.packed.drop();
        }
        // The commit step takes the writes from its creation as the active step until the
        // application names the active sequence or step; a step made active names it, one that
        // is not (a commit step too) leaves the writes where they went.
        if (setAsActive != VI_FALSE) {
            sequence.editingCommit = commitStep;
            // The step is already in the list here, so its index is the size less one: the first
            // step gives 0, the third gives 2. The commit step shares -1 with the state of no
            // active step, and editingCommit tells the two apart.
            setActive(*channel, sequence.name,
                      commitStep ? -1 : static_cast<int64_t>(sequence.steps.size() - 1));
            followActiveStepRanges(*channel);
        }
    }
    return 0;
}

// Deletes the named sequence on each channel of the call, or on none: if one channel lacks it or
// is running it, the whole call is refused before anything is erased.
ViStatus deleteSequence(ViSession vi, const char* channelName, const char* name) {
    if (name == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The sequence name is null.");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    for (ChannelState* channel : call.channels()) {
        const AdvancedSequence* sequence = findSequence(*channel, name);
        if (sequence == nullptr) {
            return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                             "Channel " + channel->name + " has no advanced sequence named '" + name + "'.");
        }
        if (runsSequence(*channel, sequence)) {
            return call.fail(QVAMPORA_ERROR_SESSION_IS_RUNNING,
                             "Channel " + channel->name + " is running advanced sequence '" + name +
                                 "': abort it before deleting the sequence.");
        }
    }
    for (ChannelState* channel : call.channels()) {
        channel->sequences.erase(name);
        // A channel whose active sequence was just deleted goes back to no active sequence and no
        // step, so its attributes do not go on naming something that is gone. Other channels keep
        // their active sequence.
        if (activeName(*channel) == name) {
            setActive(*channel, std::string(), -1);
        }
    }
    return 0;
}

// The sequence and step a reading names, on the first channel of the call.
// The index that names a sequence's commit step.
constexpr ViInt64 kCommitStepIndex = -1;

// Looks up sequence, step and value in its constructor, which cannot return a status, so callers
// must test call.ok() first. A good call with a null value means the attribute belongs to the
// sequence but the step holds nothing for it. The pointers refer to the channel's own data, not to
// copies, and should not outlive this object.
struct StepRead {
    SessionCall call;
    const AdvancedSequence* sequence = nullptr;
    const AttributeValues* step = nullptr;
    const Value* value = nullptr;

    StepRead(ViSession vi, const char* channelName, const char* name, ViInt64 stepIndex, ViAttr attribute)
        : call(vi, channelName) {
        if (!call.ok()) {
            return;
        }
        // A read gives one answer, so when the name covers several channels the first one supplies
        // it and the others are not compared with it.
        const ChannelState& channel = *call.channels().front();
        sequence = name != nullptr ? findSequence(channel, name) : nullptr;
        if (sequence == nullptr) {
            call.fail(
                QVAMPORA_ERROR_INVALID_VALUE,
                "Channel " + channel.name + " has no advanced sequence named '" + (name ? name : "") + "'.");
            return;
        }
        // Must come before the range check, which refuses all negative indexes and would otherwise
        // turn the commit step away.
        if (stepIndex == kCommitStepIndex) {
            if (!sequence->commitStep) {
                call.fail(QVAMPORA_ERROR_INVALID_VALUE, "'" + sequence->name + "' has no commit step.");
                return;
            }
            step = &sequence->commitValues;
        } else if (stepIndex < 0 || static_cast<uint64_t>(stepIndex) >= sequence->steps.size()) {
            // The sign is tested before the conversion to unsigned, where a negative index would
            // become a huge number. With three steps, 0 to 2 pass, while 3 and -2 end here.
            call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                      "Step " + std::to_string(stepIndex) + " is not a step of '" + sequence->name +
                          "' (it has " + std::to_string(sequence->steps.size()) + ").");
            return;
        } else {
            step = &sequence->steps[static_cast<size_t>(stepIndex)];
        }
        const auto found = step->find(attribute);
        const bool ofSequence = std::find(sequence->attributes.begin(), sequence->attributes.end(),
                                          attribute) != sequence->attributes.end();
        // The commit step holds only what the application set in it; a step of an imported block
        // may leave a value out too (it sources what the step before it left).
        if (found == step->end() && ofSequence) {
            // Returns without an error and with value still null, leaving the caller to decide
            // what absence means: readStep makes it an error, the user-authored query answers from
            // it.
            return;
        }
        if (found == step->end()) {
            call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                      "Attribute " + std::to_string(attribute) + " is not part of '" + sequence->name + "'.");
            return;
        }
        // A value the step holds is handed out even if the attribute is missing from the
        // sequence's own list, because only absent values are tested against that list.
        value = &found->second;
    }
};

// Reads one value of a step into the caller's variable. The checks run from the null address
// through the lookup to the type, and the variable is written only after all of them pass, so a
// failed read leaves it unchanged.
template <typename T>
ViStatus readStep(ViSession vi, const char* channelName, const char* name, ViInt64 stepIndex,
                  ViAttr attribute, T* out, Value::Kind kind) {
    if (out == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the attribute value is null.");
    }
    StepRead read(vi, channelName, name, stepIndex, attribute);
    if (!read.call.ok()) {
        return read.call.status();
    }
    if (read.value == nullptr) {
        return read.call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                              "Attribute " + std::to_string(attribute) + " was not set in " +
                                  (stepIndex == kCommitStepIndex ? std::string("the commit step")
                                                                 : "step " + std::to_string(stepIndex)) +
                                  " of '" + read.sequence->name + "'.");
    }
    // The kind has to match exactly and nothing is converted: a value stored as kInt32 is refused
    // when read as kReal64. The assignment below depends on this, as it picks the real or the
    // integer field by the kind asked for.
    if (read.value->kind != kind) {
        return read.call.fail(QVAMPORA_ERROR_INVALID_VALUE, "Attribute " + std::to_string(attribute) +
                                                                " has another type in the sequence.");
    }
    *out = kind == Value::kReal64 ? static_cast<T>(read.value->real) : static_cast<T>(read.value->integer);
    return 0;
}


// An empty sequence name with step 0 stands for the channel's own configuration, outside any
// advanced sequence.
bool isChannelItself(const char* sequenceName, ViInt64 stepIndex) {
    // Both conditions are needed. A null name with step 1 is not the channel itself; it goes on to
    // the step lookup, which refuses it for want of a sequence.
    return (sequenceName == nullptr || *sequenceName == '\0') && stepIndex == 0;
}

// A read of the channel itself answers the program's value, as a configuration holds it (an export
// reads the channel so): not the active step's, nor the one a run sources.
template <typename T>
ViStatus readChannelItself(ViSession vi, const char* channelName, ViAttr attribute, T* out, Value::Kind kind) {
    Value value;
    const ViStatus status = getConfiguredValue(vi, channelName, attribute, kind, out, value);
    // Zero and positive statuses both count as success, so a warning still delivers the value and
    // is passed on to the caller. For a boolean, any integer other than 0 becomes VI_TRUE.
    if (status >= 0) {
        *out = kind == Value::kReal64    ? static_cast<T>(value.real)
               : kind == Value::kBoolean ? static_cast<T>(value.integer != 0 ? VI_TRUE : VI_FALSE)
                                         : static_cast<T>(value.integer);
    }
    return status;
}

}  // namespace

namespace entries {

// Replaces the simple sequence on each channel of the call. Delays and levels are all checked
// before the first channel changes, so a refused call leaves the previous sequence whole. A size
// of 0 is accepted, even with null values, and empties the list.
ViStatus public_SetSequence(ViSession vi, ViConstString channelName, const ViReal64 values[],
                            const ViReal64 sourceDelays[], ViUInt32 size) {
    if (size > 0 && values == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The sequence values are null.");
    }
    // A step's source delay takes what the source delay setting takes.
    for (ViUInt32 k = 0; sourceDelays != nullptr && k < size; ++k) {
        Value delay;
        delay.kind = Value::kReal64;
        delay.real = sourceDelays[k];
        // checkValue answers with the reason for a refusal, or with empty text when the value is
        // accepted. The number in the message counts from 0, so "Source delay 2" is the third one.
        const std::string refused = checkValue(QVAMPORA_ATTR_SOURCE_DELAY, delay);
        if (!refused.empty()) {
            return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                        "Source delay " + std::to_string(k) + ": " + refused);
        }
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    for (ChannelState* channel : call.channels()) {
        for (ViUInt32 k = 0; k < size; ++k) {
            Value level;
            level.kind = Value::kReal64;
            level.real = values[k];
            // Levels are checked per channel, unlike the delays above, because the attribute they
            // stand for depends on the channel. The same list can pass on one channel and be
            // refused on the next.
            const std::string refused = checkValue(sequenceLevelAttribute(*channel), level);
            if (!refused.empty()) {
                return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "Step " + std::to_string(k) + ": " + refused);
            }
        }
    }
    // A running channel takes the new sequence from its next step when Initiate would take it.
    for (ChannelState* channel : call.channels()) {
        call.keepForRun(*channel, true);
        // Moves with every accepted call, even one that passes the same values again, so an
        // unchanged number means that this function has not replaced the list.
        ++channel->stepsRevision;
        // The values are copied, so the caller may reuse or free its arrays once the call returns.
        channel->sequenceValues.assign(values, values + size);
        // Without delays each step takes the source delay setting as the step begins.
        channel->sequenceDelays.clear();
        if (sourceDelays != nullptr) {
            // The list of delays is either empty or exactly as long as the list of values. Code
            // that indexes it by step must first test whether it is empty.
            channel->sequenceDelays.assign(sourceDelays, sourceDelays + size);
        }
        noteSetSequence(*channel);
    }
    return call.runsHold() ? 0 : call.status();
}

ViStatus public_CreateAdvancedSequence(ViSession vi, ViConstString sequenceName, ViInt32 attributeIdCount,
                                       const ViInt32 attributeIds[], ViBoolean setAsActiveSequence) {
    // The forms without a channel name pass null and leave it to SessionCall which channels that
    // covers. Otherwise they share all checks with the forms that take a name.
    return createSequence(vi, nullptr, sequenceName, attributeIdCount, attributeIds, setAsActiveSequence);
}
ViStatus public_CreateAdvancedSequenceWithChannels(ViSession vi, ViConstString channelName,
                                                   ViConstString sequenceName, ViInt32 attributeIdCount,
                                                   const ViInt32 attributeIds[],
                                                   ViBoolean setAsActiveSequence) {
    return createSequence(vi, channelName, sequenceName, attributeIdCount, attributeIds, setAsActiveSequence);
}
ViStatus public_CreateAdvancedSequenceStep(ViSession vi, ViBoolean setAsActiveStep) {
    return createStep(vi, nullptr, setAsActiveStep, false);
}
ViStatus public_CreateAdvancedSequenceStepWithChannels(ViSession vi, ViConstString channelName,
                                                       ViBoolean setAsActiveStep) {
    return createStep(vi, channelName, setAsActiveStep, false);
}
ViStatus public_CreateAdvancedSequenceCommitStepWithChannels(ViSession vi, ViConstString channelName,
                                                             ViBoolean setAsActiveStep) {
    return createStep(vi, channelName, setAsActiveStep, true);
}
ViStatus public_DeleteAdvancedSequence(ViSession vi, ViConstString sequenceName) {
    return deleteSequence(vi, nullptr, sequenceName);
}
ViStatus public_DeleteAdvancedSequenceWithChannels(ViSession vi, ViConstString channelName,
                                                   ViConstString sequenceName) {
    return deleteSequence(vi, channelName, sequenceName);
}

// The three typed readers differ only in the kind they ask for and the type they write. Each first
// sorts out a read of the channel itself, then goes to the step lookup. The unnamed argument is
// accepted and ignored.
ViStatus private_GetAdvancedSequenceAttributeWithOptionsViInt32(ViSession vi, ViConstString channelName,
                                                                ViConstString sequenceName, ViInt64 stepIndex,
                                                                ViAttr attributeId, ViInt32,
                                                                ViInt32* attributeValue) {
    if (isChannelItself(sequenceName, stepIndex)) {
        return readChannelItself(vi, channelName, attributeId, attributeValue, Value::kInt32);
    }
    return readStep(vi, channelName, sequenceName, stepIndex, attributeId, attributeValue, Value::kInt32);
}
ViStatus private_GetAdvancedSequenceAttributeWithOptionsViReal64(ViSession vi, ViConstString channelName,
                                                                 ViConstString sequenceName,
                                                                 ViInt64 stepIndex, ViAttr attributeId,
                                                                 ViInt32, ViReal64* attributeValue) {
    if (isChannelItself(sequenceName, stepIndex)) {
        return readChannelItself(vi, channelName, attributeId, attributeValue, Value::kReal64);
    }
    return readStep(vi, channelName, sequenceName, stepIndex, attributeId, attributeValue, Value::kReal64);
}
ViStatus private_GetAdvancedSequenceAttributeWithOptionsViBoolean(ViSession vi, ViConstString channelName,
                                                                  ViConstString sequenceName,
                                                                  ViInt64 stepIndex, ViAttr attributeId,
                                                                  ViInt32, ViBoolean* attributeValue) {
    if (isChannelItself(sequenceName, stepIndex)) {
        return readChannelItself(vi, channelName, attributeId, attributeValue, Value::kBoolean);
    }
    return readStep(vi, channelName, sequenceName, stepIndex, attributeId, attributeValue, Value::kBoolean);
}

// Tells values the user set from values a step merely holds. Ordinary steps keep a separate record
// for this, so a value carried over from the step before answers VI_FALSE until the record names
// it. The commit step has no such record, and there the presence of a value decides.
ViStatus private_IsAdvancedSequenceAttributeUserAuthored(ViSession vi, ViConstString channelName,
                                                         ViConstString sequenceName, ViInt64 stepIndex,
                                                         ViAttr attributeId, ViBoolean* userAuthored) {
    if (userAuthored == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the answer is null.");
    }
    if (isChannelItself(sequenceName, stepIndex)) {
        return remote_AttributeWasSetByUser(vi, channelName, attributeId, userAuthored);
    }
    StepRead read(vi, channelName, sequenceName, stepIndex, attributeId);
    if (!read.call.ok()) {
        return read.call.status();
    }
    if (stepIndex == kCommitStepIndex) {
        *userAuthored = read.value != nullptr ? VI_TRUE : VI_FALSE;
        return 0;
    }
    // The lookup has already held the index against the number of steps, so this access depends on
    // authored being as long as steps. Code that adds or removes a step has to change both.
    const auto& authored = read.sequence->authored[static_cast<size_t>(stepIndex)];
    *userAuthored = authored.count(attributeId) != 0 ? VI_TRUE : VI_FALSE;
    return 0;
}

ViStatus private_IsAttributeSupportedInAdvancedSequence(ViSession vi, ViConstString channelName,
                                                        ViAttr attributeId, ViBoolean* supported) {
    if (supported == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the answer is null.");
    }
    // The answer is the same for all channels, yet the session and channel name must still
    // resolve. On failure the caller's variable is not written.
    SessionCall call(vi, channelName);
    if (call.ok()) {
        *supported = supportedInSequence(attributeId) ? VI_TRUE : VI_FALSE;
    }
    return call.status();
}

ViStatus private_GetNumberOfAdvancedSequences(ViSession vi, ViConstString channelName, ViUInt32* count) {
    if (count == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the count is null.");
    }
    SessionCall call(vi, channelName);
    if (call.ok()) {
        *count = static_cast<ViUInt32>(call.channels().front()->sequences.size());
    }
    return call.status();
}

// Returns the size needed as a positive status when the name does not fit. For "ramp", size 0
// returns 5, the four characters and the terminator; size 5 copies the name and returns 0; size 3
// copies what fits and returns 5. With size 0 the buffer may be null, which allows a first call
// just to ask.
ViStatus private_GetAdvancedSequenceName(ViSession vi, ViConstString channelName, ViUInt32 index,
                                         ViUInt32 bufferSize, ViChar sequenceName[]) {
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    auto& all = call.channels().front()->sequences;
    const AdvancedSequence* sequence = all.at(index);
    if (sequence == nullptr) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "Sequence index " + std::to_string(index) +
                                                           " is beyond the " + std::to_string(all.size()) +
                                                           " sequences of the channel.");
    }
    const std::string& name = sequence->name;
    const ViStatus needed = static_cast<ViStatus>(name.size() + 1);
    if (bufferSize == 0) {
        return needed;
    }
    if (sequenceName == nullptr) {
        return call.fail(QVAMPORA_ERROR_NULL_POINTER, "The buffer for the sequence name is null.");
    }
    // Only whole characters are copied, so a name with multibyte characters may be cut earlier
    // than the buffer's size demands. The comparison below therefore uses the bytes really copied,
    // not the buffer size.
    const size_t n = qvtextcut::copyWholeCharacters(sequenceName, static_cast<size_t>(bufferSize),
                                                    name.data(), name.size());
    return n < name.size() ? needed : 0;
}

// Follows the same size protocol as the name query, but counts identifiers and has no terminator
// to add. With three attributes, size 0 returns 3, size 2 fills two and returns 3, and size 3
// fills all and returns 0. A sequence without attributes returns 0 in each case.
ViStatus private_GetAdvancedSequenceAttributeIds(ViSession vi, ViConstString channelName,
                                                 ViConstString sequenceName, ViUInt32 arraySize,
                                                 ViAttr attributeIds[]) {
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    const AdvancedSequence* sequence =
        sequenceName != nullptr ? findSequence(*call.channels().front(), sequenceName) : nullptr;
    if (sequence == nullptr) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "No advanced sequence of that name.");
    }
    const ViStatus needed = static_cast<ViStatus>(sequence->attributes.size());
    if (arraySize == 0) {
        return needed;
    }
    if (attributeIds == nullptr) {
        return call.fail(QVAMPORA_ERROR_NULL_POINTER, "The array for the attribute identifiers is null.");
    }
    const size_t n = std::min(sequence->attributes.size(), static_cast<size_t>(arraySize));
    std::copy(sequence->attributes.begin(), sequence->attributes.begin() + static_cast<std::ptrdiff_t>(n),
              attributeIds);
    return n < sequence->attributes.size() ? needed : 0;
}

ViStatus private_DoesCommitStepExistForAdvancedSequence(ViSession vi, ViConstString channelName,
                                                        ViConstString sequenceName,
                                                        ViBoolean* commitStepExists) {
    if (commitStepExists == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the answer is null.");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    // A null name is handled as a name that was not found, so it gives the invalid value error and
    // not the null pointer one.
    const AdvancedSequence* sequence =
        sequenceName != nullptr ? findSequence(*call.channels().front(), sequenceName) : nullptr;
    if (sequence == nullptr) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "No advanced sequence of that name.");
    }
    *commitStepExists = sequence->commitStep ? VI_TRUE : VI_FALSE;
    return 0;
}

// Counts ordinary steps only. A sequence with a commit step and three steps answers 3, and the
// indexes a step read then accepts are -1 to 2.
ViStatus private_GetNumberOfStepsInAdvancedSequence(ViSession vi, ViConstString channelName,
                                                    ViConstString sequenceName, ViUInt64* count) {
    if (count == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the count is null.");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    const AdvancedSequence* sequence =
        sequenceName != nullptr ? findSequence(*call.channels().front(), sequenceName) : nullptr;
    if (sequence == nullptr) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "No advanced sequence of that name.");
    }
    *count = sequence->steps.size();
    return 0;
}

}  // namespace entries
}  // namespace simplugin
