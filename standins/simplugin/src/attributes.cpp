// Typed attributes of the simulated instrument. Which attributes it has, their types, where
// their values live, whether they can be read and written and their values after a reset come
// from one generated table (simplugin/attribute_table.h). Every channel and the instrument keep
// the values they were set to, keyed by attribute identifier; the rest read as their defaults.
// The engine session knows every attribute of the table from the opening on, as a driver's
// engine does, so the engine and the configuration export see what the instrument has.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "abi/text_cut.h"
#include "c_locale_numbers.h"
#include "device_state.h"
#include "dispatch.h"
#include "instrument.h"
#include "ivi/iviengine.h"
#include "simplugin/attribute_table.h"
#include "simplugin/entries.h"
#include "simplugin/simplugin_control.h"

namespace simplugin {
namespace {

constexpr bool rowsRise() {
    for (std::size_t k = 1; k < kAttributeRowCount; ++k) {
        if (kAttributeRows[k - 1].id >= kAttributeRows[k].id) {
            return false;
        }
    }
    return true;
}
static_assert(rowsRise(), "the attribute table is searched by halving");

constexpr const AttributeRow* rowOf(uint32_t id) {
    for (const AttributeRow& row : kAttributeRows) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}
// The ranges start at the largest range the simulated hardware has.
static_assert(rowOf(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE)->real == kMaxVoltage &&
                  rowOf(QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE)->real == kMaxVoltage &&
                  rowOf(QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL_RANGE)->real == kMaxVoltage &&
                  rowOf(QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE)->real == kMaxVoltage,
              "voltage ranges start at the largest range");
static_assert(rowOf(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE)->real == kMaxCurrent &&
                  rowOf(QVAMPORA_ATTR_CURRENT_LEVEL_RANGE)->real == kMaxCurrent &&
                  rowOf(QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE)->real == kMaxCurrent &&
                  rowOf(QVAMPORA_ATTR_PULSE_CURRENT_LEVEL_RANGE)->real == kMaxCurrent,
              "current ranges start at the largest range");
// Levels and limits stay within all the instrument sources (tools/simplugin/attribute_defaults.txt).
static_assert(rowOf(IVIDCPWR_ATTR_VOLTAGE_LEVEL)->limit->high == kMaxVoltage &&
                  rowOf(IVIDCPWR_ATTR_VOLTAGE_LEVEL)->limit->low == -kMaxVoltage &&
                  rowOf(QVAMPORA_ATTR_CURRENT_LEVEL)->limit->high == kMaxCurrent &&
                  rowOf(QVAMPORA_ATTR_CURRENT_LEVEL)->limit->low == -kMaxCurrent,
              "the sourcing ranges of the attribute table are the instrument's");
// What the limit queries answer is what a write of the current limit takes.
static_assert(rowOf(IVIDCPWR_ATTR_CURRENT_LIMIT)->limit->low == kMinCurrentLimit &&
                  rowOf(IVIDCPWR_ATTR_CURRENT_LIMIT)->limit->lowIncluded &&
                  rowOf(IVIDCPWR_ATTR_CURRENT_LIMIT)->limit->high == kMaxCurrent &&
                  rowOf(IVIDCPWR_ATTR_VOLTAGE_LEVEL)->limit->high == kMaxVoltage,
              "the limit queries answer the current limit's bounds");

Value real(double v) {
    Value out;
    out.kind = Value::kReal64;
    out.real = v;
    return out;
}

Value int32(int64_t v) {
    Value out;
    out.kind = Value::kInt32;
    out.integer = v;
    return out;
}

Value boolean(bool v) {
    Value out;
    out.kind = Value::kBoolean;
    out.integer = v ? 1 : 0;
    return out;
}

}  // namespace

Value::Kind kindOf(AttributeType type) {
    switch (type) {
        case AttributeType::kInt32:
            return Value::kInt32;
        case AttributeType::kInt64:
            return Value::kInt64;
        case AttributeType::kReal64:
            return Value::kReal64;
        case AttributeType::kBoolean:
            return Value::kBoolean;
        case AttributeType::kString:
            return Value::kString;
    }
    return Value::kInt32;
}

namespace {

Value defaultOf(const AttributeRow& row) {
    Value out;
    out.kind = kindOf(row.type);
    out.integer = row.integer;
    out.real = row.real;
    out.text = row.text;
    return out;
}

// The defaults as values, in table order. Never destroyed: a call on another thread may still
// read one while the process ends.
const std::vector<Value>& defaults() {
    static const std::vector<Value>& table = *new std::vector<Value>([] {
        std::vector<Value> out;
        out.reserve(kAttributeRowCount);
        for (const AttributeRow& row : kAttributeRows) {
            out.push_back(defaultOf(row));
        }
        return out;
    }());
    return table;
}

const Value* defaultValue(const AttributeRow& row) {
    return row.stored ? &defaults()[static_cast<std::size_t>(&row - kAttributeRows)] : nullptr;
}

}  // namespace

const Value* rowDefault(const AttributeRow& row) {
    return defaultValue(row);
}

namespace {

std::string valueText(const Value& value) {
    switch (value.kind) {
        case Value::kReal64:
            return shownReal(value.real);
        case Value::kString:
            return "\"" + value.text + "\"";
        case Value::kBoolean:
            return value.integer != 0 ? "true" : "false";
        default:
            return std::to_string(value.integer);
    }
}

// Channels agree on a number within a relative 1e-12, as an independent-channels session judges
// its channels; texts and integers agree when they are equal.
bool agree(const Value& a, const Value& b) {
    if (a.kind != b.kind) {
        return false;
    }
    if (a.kind == Value::kString) {
        return a.text == b.text;
    }
    if (a.kind != Value::kReal64) {
        return a.integer == b.integer;
    }
    if (a.real == b.real) {
        return true;
    }
    const double distance = a.real == 0.0 ? std::fabs(b.real)
                            : b.real == 0.0
                                ? std::fabs(a.real)
                                : std::fabs(a.real - b.real) / std::max(std::fabs(a.real), std::fabs(b.real));
    return distance < 1e-12;
}

// Whether the table lets the call set or read `attribute` as `kind`; the refusal, stored on
// the session, otherwise. The codes are those an independent-channels session gives.
ViStatus admit(SessionCall& call, ViAttr attribute, Value::Kind kind, bool write, const AttributeRow*& row) {
    row = findAttribute(attribute);
    if (row == nullptr) {
        return call.fail(QVAMPORA_ERROR_INVALID_ATTRIBUTE,
                         "The simulated instrument has no attribute " + std::to_string(attribute) + ".");
    }
    const Value::Kind type = kindOf(row->type);
    if (kind != type) {
        return call.fail(QVAMPORA_ERROR_INVALID_ATTRIBUTE,
                         attributeText(attribute) + " is a " + kindName(type) + " attribute; it cannot be " +
                             (write ? "set" : "read") + " as a " + kindName(kind) + ".");
    }
    if (write && row->write == AttributeWrite::kNotWritable) {
        return call.fail(QVAMPORA_ERROR_ATTR_NOT_WRITABLE,
                         attributeText(attribute) + " is read-only: the instrument reports it.");
    }
    if ((write && row->write == AttributeWrite::kNotSupported) || (!write && !row->readable)) {
        return call.fail(QVAMPORA_ERROR_ATTRIBUTE_NOT_SUPPORTED,
                         "The simulated instrument does not support " + attributeText(attribute) + ".");
    }
    return 0;
}

// The session settings belong to the engine session, which the behaviour they switch reads.
// Simulation cannot be left: no instrument is attached.
ViStatus setSessionSetting(SessionCall& call, ViAttr attribute, const Value& value) {
    if (attribute == IVI_ATTR_SIMULATE && value.integer == 0) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         "The simulated instrument cannot stop simulating: no instrument is attached.");
    }
    if (attribute == IVI_ATTR_SIMULATE) {
        return 0;
    }
    const ViStatus set =
        Ivi_SetAttributeViBoolean(call.vi(), "", attribute, 0, value.integer != 0 ? VI_TRUE : VI_FALSE);
    return set < 0 ? call.fail(set, attributeText(attribute) + " could not be set on the engine session.")
                   : 0;
}

ViStatus setValue(ViSession vi, const char* channelName, ViAttr attribute, const Value& value) {
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    const AttributeRow* row = nullptr;
    if (admit(call, attribute, value.kind, true, row) < 0) {
        return call.status();
    }
    if (row->scope == AttributeScope::kSession) {
        if (!isSessionSetting(attribute)) {
            return call.fail(QVAMPORA_ERROR_ATTR_NOT_WRITABLE, attributeText(attribute) + " is read-only.");
        }
        return setSessionSetting(call, attribute, value);
    }
    std::string refused = checkValue(attribute, value);
    if (refused.empty() && row->scope == AttributeScope::kChannel) {
        refused = refusedOnModel(call.session(), attribute, value);
    }
    if (!refused.empty()) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, refused);
    }
    if (row->scope == AttributeScope::kInstrument) {
        call.session().instrumentValues[attribute] = value;
        return 0;
    }
    if (!writableWhileRunning(call, attribute)) {
        return call.status();
    }
    const bool activeSequence = attribute == QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE;
    const bool selects = activeSequence || attribute == QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP;
    if (selects) {
        // The name alone is judged: a step the new sequence lacks becomes -1 once it is active.
        for (const ChannelState* channel : call.channels()) {
            const std::string wrong =
                activeSequence
                    ? checkActiveSequence(*channel, value.text, -1)
                    : checkActiveSequence(
                          *channel, attributeValue(*channel, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE)->text,
                          value.integer);
            if (!wrong.empty()) {
                return call.fail(QVAMPORA_ERROR_INVALID_VALUE, wrong);
            }
        }
    }
    for (ChannelState* channel : call.channels()) {
        // Leaving a commit step changes more than the store; both the sequence left and the one
        // named stop taking writes in their commit steps.
        if (selects) {
            // Another step chosen changes nothing but the choice; the same one chosen again may
            // bring its ranges up to its values, which the channel kept whole gives back.
            if (!activeSequence &&
                attributeValue(*channel, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP)->integer !=
                    value.integer) {
                call.keepForChoice(*channel);
            } else {
                call.keepForRun(*channel);
            }
            leaveCommitStep(*channel);
        }
        storeValue(call, *channel, attribute, value);
        if (activeSequence) {
            settleActiveStep(*channel);
        }
        if (selects) {
            leaveCommitStep(*channel);
            followActiveStepRanges(*channel);
        }
    }
    return call.runsHold() ? 0 : call.status();
}

// What the instrument answers from its session and identity. Requires: the session's mutex
// held.
ViStatus answeredValue(SessionCall& call, ViAttr attribute, Value& out) {
    if (attribute == IVI_ATTR_CHANNEL_COUNT) {
        out = int32(static_cast<int64_t>(call.session().channels.size()));
        return 0;
    }
    if (identityText(call.session(), attribute, out.text)) {
        out.kind = Value::kString;
        return 0;
    }
    if (!inherentValue(call.vi(), call.session(), attribute, out)) {
        return call.fail(QVAMPORA_ERROR_GENERAL,
                         attributeText(attribute) + " could not be read from the engine session.");
    }
    return 0;
}

// Which value of a channel a read answers.
enum class ValueRead {
    // Where the channel stands: the active step of its active advanced sequence, the run's step
    // while it runs, else what the program set.
    kAsItStands,
    // What the program set, whatever step is active or sourced: the channel's own configuration.
    kProgrammed,
};

// The one value of a channel attribute over the call's channels: they must all agree, as on an
// independent-channels session. While a step of a channel's active advanced sequence is
// active, its values are what that channel reads as it stands.
ViStatus channelValue(SessionCall& call, ViAttr attribute, Value& out, ValueRead reading) {
    const Value* first = nullptr;
    const ChannelState* firstChannel = nullptr;
    // The fetch backlog is what the channel's run measured and the application did not fetch.
    std::vector<Value> backlogs;
    backlogs.reserve(call.channels().size());
    for (const ChannelState* channel : call.channels()) {
        const Value* step = reading == ValueRead::kAsItStands ? sequenceStepValue(*channel, attribute) : nullptr;
        // A run shows where it stands while it goes on; once it ended, the program's settings.
        const Value* value = step != nullptr ? step
                             : reading == ValueRead::kAsItStands && channel->run.running
                                 ? attributeValue(*channel, attribute)
                                 : programmedValue(*channel, attribute);
        if (attribute == QVAMPORA_ATTR_FETCH_BACKLOG) {
            backlogs.push_back(int32(static_cast<int64_t>(
                std::min<size_t>(channel->run.measurements.size(), static_cast<size_t>(INT32_MAX)))));
            value = &backlogs.back();
        }
        if (value == nullptr) {
            return call.fail(QVAMPORA_ERROR_GENERAL,
                             attributeText(attribute) + " has no value on channel " + channel->name + ".");
        }
        if (first == nullptr) {
            first = value;
            firstChannel = channel;
        } else if (!agree(*first, *value)) {
            return call.fail(QVAMPORA_ERROR_GET_ATTRIBUTE_FAILED_DUE_TO_DIFFERENT_VALUES,
                             attributeText(attribute) + " differs between the channels: channel " +
                                 firstChannel->name + " holds " + valueText(*first) + ", channel " +
                                 channel->name + " holds " + valueText(*value) +
                                 ". Read it for one channel at a time.");
        }
    }
    if (first == nullptr) {
        return call.fail(QVAMPORA_ERROR_GENERAL, "The call names no channel.");
    }
    out = *first;
    return 0;
}

// The value of the attribute for a typed read.
ViStatus getValue(ViSession vi, const char* channelName, ViAttr attribute, Value::Kind kind, void* out,
                  Value& copy, ValueRead reading = ValueRead::kAsItStands) {
    if (out == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the attribute value is null.");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    const AttributeRow* row = nullptr;
    if (admit(call, attribute, kind, false, row) < 0) {
        return call.status();
    }
    ViStatus read = 0;
    if (!row->stored) {
        read = answeredValue(call, attribute, copy);
    } else if (row->scope == AttributeScope::kInstrument) {
        copy = *instrumentValue(call.session(), attribute);
    } else {
        read = channelValue(call, attribute, copy, reading);
    }
    if (read < 0) {
        return read;
    }
    if (copy.kind != kind) {
        return call.fail(QVAMPORA_ERROR_GENERAL, attributeText(attribute) + " holds a " +
                                                     kindName(copy.kind) + " where the instrument keeps a " +
                                                     kindName(kind) + ".");
    }
    return 0;
}

}  // namespace

namespace {

// What `values` holds for an attribute of `scope`, else its default.
const Value* setOrDefault(const AttributeValues& values, ViAttr attribute, AttributeScope scope) {
    if (const Value* held = heldValue(values, attribute)) {
        return held;
    }
    if (scope != AttributeScope::kChannel && scope != AttributeScope::kInstrument) {
        const AttributeRow* row = findAttribute(attribute);
        return row != nullptr && row->scope == scope ? defaultValue(*row) : nullptr;
    }
    return scopedDefault(attribute, scope == AttributeScope::kChannel);
}

}  // namespace

const Value* programmedValue(const ChannelState& channel, ViAttr attribute) {
    return setOrDefault(channel.values, attribute, AttributeScope::kChannel);
}

const Value* attributeValue(const ChannelState& channel, ViAttr attribute) {
    const RunState& run = channel.run;
    if (run.running) {
        if (attribute == QVAMPORA_ATTR_SOURCE_MODE && run.modeKept) {
            return &run.mode;
        }
        if (attribute == QVAMPORA_ATTR_OUTPUT_FUNCTION && run.functionKept) {
            return &run.function;
        }
    }
    const AttributeValues& sourced = channel.run.sourced;
    if (!sourced.empty()) {
        // A run's values stand for the program's in the output while it runs, and while the
        // channel stays in sequence mode after it (its last step, or a Commit's commit step,
        // held until the next Commit, Initiate or Abort; the source mode is no value a step
        // sets).
        const auto inSequenceMode = [&channel] {
            const Value* mode =
                setOrDefault(channel.values, QVAMPORA_ATTR_SOURCE_MODE, AttributeScope::kChannel);
            return mode != nullptr && mode->integer == QVAMPORA_VAL_SEQUENCE;
        };
        if (channel.run.running || inSequenceMode()) {
            if (const Value* held = heldValue(sourced, attribute)) {
                return held;
            }
        }
    }
    return programmedValue(channel, attribute);
}

const Value* instrumentValue(const SimSession& session, ViAttr attribute) {
    return setOrDefault(session.instrumentValues, attribute, AttributeScope::kInstrument);
}

void resetChannel(ChannelState& channel, Discarded& discarded) {
    channel.values.clear();
    discarded.take(channel.run);
    discarded.take(channel.sequenceValues);
    discarded.take(channel.sequenceDelays);
    SetSequenceNotes none;
    noteSetSequence(channel, none, discarded);
    discarded.take(channel.sequences);
    channel.protection = ProtectionState();
    channel.retrieved = RetrievedReading();
    channel.retrievedLCR.reset();
    // The output is back at its defaults now, not when a call next looks.
    lookAtOutput(channel);
}

void resetInstrument(SimSession& session) {
    session.instrumentValues.clear();
}

void resetSession(SimSession& session, Discarded& discarded) {
    for (ChannelState& channel : session.channels) {
        resetChannel(channel, discarded);
    }
    resetInstrument(session);
}

// Attributes the engine keeps itself (the session settings, the DriverSetup, the channel
// count and the names) are known to it already; every other one is added with its type,
// access and value after a reset. What the instrument answers itself is added with an empty
// value: the instrument, not the engine, is asked for it.
ViStatus registerAttributes(ViSession vi) {
    for (const AttributeRow& row : kAttributeRows) {
        ViInt32 known = 0;
        if (Ivi_GetAttributeType(vi, row.id, &known) >= 0) {
            continue;
        }
        IviAttrFlags flags = 0;
        if (row.scope == AttributeScope::kChannel) {
            flags |= IVI_VAL_MULTI_CHANNEL;
        }
        if (row.write != AttributeWrite::kAccepted) {
            flags |= IVI_VAL_NOT_WRITABLE;
        }
        if (!row.readable) {
            flags |= IVI_VAL_NOT_SUPPORTED;
        }
        const std::string name = row.name[0] != '\0' ? row.name : "attribute " + std::to_string(row.id);
        ViStatus added = 0;
        switch (row.type) {
            case AttributeType::kInt32:
                added = Ivi_AddAttributeViInt32(vi, row.id, name.c_str(), static_cast<ViInt32>(row.integer),
                                                flags, nullptr, nullptr, nullptr);
                break;
            case AttributeType::kInt64:
                added = Ivi_AddAttributeViInt64(vi, row.id, name.c_str(), row.integer, flags, nullptr,
                                                nullptr, nullptr);
                break;
            case AttributeType::kReal64:
                added = Ivi_AddAttributeViReal64(vi, row.id, name.c_str(), row.real, flags, nullptr, nullptr,
                                                 nullptr, 0);
                break;
            case AttributeType::kBoolean:
                added = Ivi_AddAttributeViBoolean(
                    vi, row.id, name.c_str(), row.integer != 0 ? VI_TRUE : VI_FALSE, flags, nullptr, nullptr);
                break;
            case AttributeType::kString:
                added = Ivi_AddAttributeViString(vi, row.id, name.c_str(), row.text, flags, nullptr, nullptr);
                break;
        }
        if (added < 0) {
            return added;
        }
    }
    return 0;
}

ViStatus getConfiguredValue(ViSession vi, const char* channelName, ViAttr attribute, Value::Kind kind, void* out,
                           Value& copy) {
    return getValue(vi, channelName, attribute, kind, out, copy, ValueRead::kProgrammed);
}

namespace entries {

ViStatus public_SetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                    ViInt32 value) {
    return setValue(vi, channelName, attributeId, int32(value));
}

ViStatus public_SetAttributeViInt64(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                    ViInt64 value) {
    Value v;
    v.kind = Value::kInt64;
    v.integer = value;
    return setValue(vi, channelName, attributeId, v);
}

ViStatus public_SetAttributeViReal64(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                     ViReal64 value) {
    return setValue(vi, channelName, attributeId, real(value));
}

ViStatus public_SetAttributeViBoolean(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                      ViBoolean value) {
    return setValue(vi, channelName, attributeId, boolean(value != VI_FALSE));
}

ViStatus public_SetAttributeViSession(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                      ViSession value) {
    Value v;
    v.kind = Value::kSession;
    v.integer = value;
    return setValue(vi, channelName, attributeId, v);
}

ViStatus public_SetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                     ViConstString value) {
    if (value == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The attribute text is null.");
    }
    Value v;
    v.kind = Value::kString;
    v.text = value;
    return setValue(vi, channelName, attributeId, v);
}

ViStatus public_GetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                    ViInt32* value) {
    Value v;
    const ViStatus status = getValue(vi, channelName, attributeId, Value::kInt32, value, v);
    if (status >= 0) {
        *value = static_cast<ViInt32>(v.integer);
    }
    return status;
}

ViStatus public_GetAttributeViInt64(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                    ViInt64* value) {
    Value v;
    const ViStatus status = getValue(vi, channelName, attributeId, Value::kInt64, value, v);
    if (status >= 0) {
        *value = v.integer;
    }
    return status;
}

ViStatus public_GetAttributeViReal64(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                     ViReal64* value) {
    Value v;
    const ViStatus status = getValue(vi, channelName, attributeId, Value::kReal64, value, v);
    if (status >= 0) {
        *value = v.real;
    }
    return status;
}

ViStatus public_GetAttributeViBoolean(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                      ViBoolean* value) {
    Value v;
    const ViStatus status = getValue(vi, channelName, attributeId, Value::kBoolean, value, v);
    if (status >= 0) {
        *value = v.integer != 0 ? VI_TRUE : VI_FALSE;
    }
    return status;
}

ViStatus public_GetAttributeViSession(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                      ViSession* value) {
    Value v;
    const ViStatus status = getValue(vi, channelName, attributeId, Value::kSession, value, v);
    if (status >= 0) {
        *value = static_cast<ViSession>(v.integer);
    }
    return status;
}

ViStatus public_GetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                     ViInt32 bufferSize, ViChar attributeValue[]) {
    if (bufferSize < 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "The buffer size cannot be negative.");
    }
    Value v;
    char placeholder = '\0';
    const ViStatus status = getValue(vi, channelName, attributeId, Value::kString, &placeholder, v);
    if (status < 0) {
        return status;
    }
    const ViStatus needed = static_cast<ViStatus>(v.text.size() + 1);
    if (bufferSize == 0) {
        return needed;
    }
    if (attributeValue == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The buffer for the attribute text is null.");
    }
    const size_t n = qvtextcut::copyWholeCharacters(attributeValue, static_cast<size_t>(bufferSize),
                                                    v.text.data(), v.text.size());
    return n < v.text.size() ? needed : 0;
}

}  // namespace entries
}  // namespace simplugin
