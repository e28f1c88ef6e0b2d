// Typed attributes of the simulated instrument: every channel keeps the values it was set
// to, keyed by attribute identifier, and reads them back with their type.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dispatch.h"
#include "instrument.h"
#include "ivi/iviengine.h"
#include "simplugin/entries.h"
#include "simplugin/simplugin_control.h"

namespace simplugin {
namespace {

constexpr ViAttr kChannelCount = 1050203;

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

Value text(const char* v) {
    Value out;
    out.kind = Value::kString;
    out.text = v;
    return out;
}

struct Default {
    ViAttr attribute;
    Value value;
};

// Never destroyed: a call may still read it while the process ends.
const std::vector<Default>& defaults() {
    static const std::vector<Default>& table = *new std::vector<Default>{
        {QVAMPORA_ATTR_OUTPUT_FUNCTION, int32(QVAMPORA_VAL_DC_VOLTAGE)},
        {IVIDCPWR_ATTR_OUTPUT_ENABLED, boolean(true)},
        {IVIDCPWR_ATTR_VOLTAGE_LEVEL, real(0.0)},
        {IVIDCPWR_ATTR_CURRENT_LIMIT, real(0.01)},
        {IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR, int32(QVAMPORA_VAL_CURRENT_REGULATE)},
        {QVAMPORA_ATTR_CURRENT_LEVEL, real(0.0)},
        {QVAMPORA_ATTR_VOLTAGE_LIMIT, real(1.0)},
        {QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, real(kMaxVoltage)},
        {QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, real(kMaxCurrent)},
        {QVAMPORA_ATTR_CURRENT_LEVEL_RANGE, real(kMaxCurrent)},
        {QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE, real(kMaxVoltage)},
        {QVAMPORA_ATTR_OUTPUT_RESISTANCE, real(0.0)},
        {QVAMPORA_ATTR_SENSE, int32(QVAMPORA_VAL_LOCAL)},
        {QVAMPORA_ATTR_APERTURE_TIME, real(0.01)},
        {QVAMPORA_ATTR_APERTURE_TIME_UNITS, int32(QVAMPORA_VAL_SECONDS)},
        {QVAMPORA_ATTR_POWER_LINE_FREQUENCY, real(60.0)},
        {QVAMPORA_ATTR_SOURCE_MODE, int32(QVAMPORA_VAL_SINGLE_POINT)},
        // No advanced sequence is active until one is made active.
        {QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE, text("")},
        {QVAMPORA_ATTR_MEASURE_WHEN, int32(QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE)},
        {QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, int32(1)},
        {QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, boolean(true)},
        {QVAMPORA_ATTR_START_TRIGGER_TYPE, int32(QVAMPORA_VAL_NONE)},
        {QVAMPORA_ATTR_SOURCE_TRIGGER_TYPE, int32(QVAMPORA_VAL_NONE)},
        {QVAMPORA_ATTR_MEASURE_TRIGGER_TYPE, int32(QVAMPORA_VAL_NONE)},
        {QVAMPORA_ATTR_SEQUENCE_ADVANCE_TRIGGER_TYPE, int32(QVAMPORA_VAL_NONE)},
        {QVAMPORA_ATTR_PULSE_TRIGGER_TYPE, int32(QVAMPORA_VAL_NONE)},
        {QVAMPORA_ATTR_SHUTDOWN_TRIGGER_TYPE, int32(QVAMPORA_VAL_NONE)},
        {QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, real(0.0)},
        {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT, real(0.01)},
        {QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LEVEL, real(0.0)},
        {QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT, real(0.01)},
        {QVAMPORA_ATTR_PULSE_CURRENT_LEVEL, real(0.0)},
        {QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT, real(1.0)},
        {QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LEVEL, real(0.0)},
        {QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LIMIT, real(1.0)},
        {QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL_RANGE, real(kMaxVoltage)},
        {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE, real(kMaxCurrent)},
        {QVAMPORA_ATTR_PULSE_CURRENT_LEVEL_RANGE, real(kMaxCurrent)},
        {QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE, real(kMaxVoltage)},
    };
    return table;
}

const char* kindName(Value::Kind kind) {
    switch (kind) {
        case Value::kInt32:
            return "ViInt32";
        case Value::kInt64:
            return "ViInt64";
        case Value::kReal64:
            return "ViReal64";
        case Value::kBoolean:
            return "ViBoolean";
        case Value::kString:
            return "ViString";
        case Value::kSession:
            return "ViSession";
    }
    return "?";
}

std::string attributeText(ViAttr attribute) {
    return "attribute " + std::to_string(attribute);
}

bool isMagnitude(ViAttr a) {
    return a == IVIDCPWR_ATTR_CURRENT_LIMIT || a == IVIDCPWR_ATTR_OVP_LIMIT ||
           a == QVAMPORA_ATTR_VOLTAGE_LIMIT || a == QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE ||
           a == QVAMPORA_ATTR_CURRENT_LIMIT_RANGE || a == QVAMPORA_ATTR_CURRENT_LEVEL_RANGE ||
           a == QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE || a == QVAMPORA_ATTR_PULSE_CURRENT_LIMIT ||
           a == QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT || a == QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT ||
           a == QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LIMIT || a == QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL_RANGE ||
           a == QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE || a == QVAMPORA_ATTR_PULSE_CURRENT_LEVEL_RANGE ||
           a == QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE;
}

bool isVoltage(ViAttr a) {
    return a == IVIDCPWR_ATTR_VOLTAGE_LEVEL || a == IVIDCPWR_ATTR_OVP_LIMIT ||
           a == QVAMPORA_ATTR_VOLTAGE_LIMIT || a == QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE ||
           a == QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE || a == QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL ||
           a == QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LEVEL || a == QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT ||
           a == QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LIMIT || a == QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL_RANGE ||
           a == QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE;
}

bool isCurrent(ViAttr a) {
    return a == IVIDCPWR_ATTR_CURRENT_LIMIT || a == QVAMPORA_ATTR_CURRENT_LEVEL ||
           a == QVAMPORA_ATTR_CURRENT_LIMIT_RANGE || a == QVAMPORA_ATTR_CURRENT_LEVEL_RANGE ||
           a == QVAMPORA_ATTR_PULSE_CURRENT_LIMIT || a == QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT ||
           a == QVAMPORA_ATTR_PULSE_CURRENT_LEVEL || a == QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LEVEL ||
           a == QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE || a == QVAMPORA_ATTR_PULSE_CURRENT_LEVEL_RANGE;
}

// The session settings belong to the engine session, which the behaviour they switch reads.
// Simulation cannot be left: no instrument is attached.
ViStatus setSessionSetting(SessionCall& call, ViAttr attribute, const Value& value) {
    if (value.kind != Value::kBoolean) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                         attributeText(attribute) + " is a ViBoolean, not a " + kindName(value.kind) + ".");
    }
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
    if (attribute == kChannelCount || isIdentityAttribute(attribute) ||
        (isInherentAttribute(attribute) && !isSessionSetting(attribute))) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, attributeText(attribute) + " is read-only.");
    }
    if (isSessionSetting(attribute)) {
        return setSessionSetting(call, attribute, value);
    }
    const std::string refused = checkValue(attribute, value);
    if (!refused.empty()) {
        return call.fail(QVAMPORA_ERROR_INVALID_VALUE, refused);
    }
    for (ChannelState* channel : call.channels()) {
        const Value* current = attributeValue(*channel, attribute);
        if (current != nullptr && current->kind != value.kind) {
            return call.fail(QVAMPORA_ERROR_INVALID_VALUE, attributeText(attribute) + " is a " +
                                                               kindName(current->kind) + ", not a " +
                                                               kindName(value.kind) + ".");
        }
    }
    for (ChannelState* channel : call.channels()) {
        storeValue(call, *channel, attribute, value);
    }
    return 0;
}

// The value of one channel (the first the string names) for a typed read.
ViStatus getValue(ViSession vi, const char* channelName, ViAttr attribute, Value::Kind kind, void* out,
                  Value& copy) {
    if (out == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the attribute value is null.");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    if (attribute == kChannelCount) {
        copy = int32(static_cast<int64_t>(call.session().channels.size()));
    } else if (identityText(call.session(), attribute, copy.text)) {
        copy.kind = Value::kString;
    } else if (isInherentAttribute(attribute)) {
        if (!inherentValue(vi, call.session(), attribute, copy)) {
            return call.fail(QVAMPORA_ERROR_GENERAL,
                             attributeText(attribute) + " could not be read from the engine session.");
        }
    } else {
        // While a step of the active advanced sequence is active, its values are what is read.
        const Value* step = sequenceStepValue(*call.channels().front(), attribute);
        const Value* value = step != nullptr ? step : attributeValue(*call.channels().front(), attribute);
        if (value == nullptr) {
            return call.fail(QVAMPORA_ERROR_ATTRIBUTE_NOT_SUPPORTED,
                             attributeText(attribute) +
                                 " has no value: the simulated instrument knows it only "
                                 "once it was set.");
        }
        copy = *value;
    }
    if (copy.kind != kind) {
        return call.fail(
            QVAMPORA_ERROR_INVALID_VALUE,
            attributeText(attribute) + " is a " + kindName(copy.kind) + ", not a " + kindName(kind) + ".");
    }
    return 0;
}

}  // namespace

const Value* attributeValue(const ChannelState& channel, ViAttr attribute) {
    const auto found = channel.values.find(attribute);
    if (found != channel.values.end()) {
        return &found->second;
    }
    for (const Default& d : defaults()) {
        if (d.attribute == attribute) {
            return &d.value;
        }
    }
    return nullptr;
}

std::string checkValue(ViAttr attribute, const Value& value) {
    if (value.kind != Value::kReal64) {
        if (attribute == QVAMPORA_ATTR_OUTPUT_FUNCTION && value.kind == Value::kInt32 &&
            value.integer != QVAMPORA_VAL_DC_VOLTAGE && value.integer != QVAMPORA_VAL_DC_CURRENT &&
            value.integer != QVAMPORA_VAL_PULSE_VOLTAGE && value.integer != QVAMPORA_VAL_PULSE_CURRENT) {
            return "Output function " + std::to_string(value.integer) +
                   " is none of DC voltage, DC current, pulse voltage, pulse current.";
        }
        return std::string();
    }
    const double v = value.real;
    if (!std::isfinite(v)) {
        return attributeText(attribute) + " must be a finite number.";
    }
    const bool voltage = isVoltage(attribute);
    const bool current = isCurrent(attribute);
    char text[160];
    if (voltage && std::fabs(v) > kMaxVoltage) {
        std::snprintf(text, sizeof text,
                      "%g V is out of range: the simulated instrument sources -%g V to %g V.", v, kMaxVoltage,
                      kMaxVoltage);
        return text;
    }
    if (current && std::fabs(v) > kMaxCurrent) {
        std::snprintf(text, sizeof text,
                      "%g A is out of range: the simulated instrument sources -%g A to %g A.", v, kMaxCurrent,
                      kMaxCurrent);
        return text;
    }
    if (isMagnitude(attribute) && v <= 0.0) {
        std::snprintf(text, sizeof text, "%g is out of range: a limit or range must be greater than 0.", v);
        return text;
    }
    if (attribute == QVAMPORA_ATTR_OUTPUT_RESISTANCE && v < 0.0) {
        return "The output resistance cannot be negative.";
    }
    return std::string();
}

void resetChannel(ChannelState& channel) {
    channel.values.clear();
    channel.run = RunState();
    channel.sequenceValues.clear();
    channel.sequenceDelays.clear();
    channel.sequences.clear();
    channel.protection = ProtectionState();
    channel.retrieved = RetrievedReading();
    channel.retrievedLCR = RetrievedLCR();
}

ViStatus registerAttributes(ViSession vi) {
    for (const Default& d : defaults()) {
        const std::string name = attributeText(d.attribute);
        ViStatus added = 0;
        switch (d.value.kind) {
            case Value::kReal64:
                added = Ivi_AddAttributeViReal64(vi, d.attribute, name.c_str(), d.value.real, 0, nullptr,
                                                 nullptr, nullptr, 0);
                break;
            case Value::kString:
                added = Ivi_AddAttributeViString(vi, d.attribute, name.c_str(), d.value.text.c_str(), 0,
                                                 nullptr, nullptr);
                break;
            case Value::kBoolean:
                added =
                    Ivi_AddAttributeViBoolean(vi, d.attribute, name.c_str(),
                                              d.value.integer != 0 ? VI_TRUE : VI_FALSE, 0, nullptr, nullptr);
                break;
            default:
                added = Ivi_AddAttributeViInt32(vi, d.attribute, name.c_str(),
                                                static_cast<ViInt32>(d.value.integer), 0, nullptr, nullptr,
                                                nullptr);
                break;
        }
        if (added < 0) {
            return added;
        }
    }
    return 0;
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
    const size_t n = std::min(v.text.size(), static_cast<size_t>(bufferSize - 1));
    std::memcpy(attributeValue, v.text.data(), n);
    attributeValue[n] = '\0';
    return n < v.text.size() ? needed : 0;
}

}  // namespace entries
}  // namespace simplugin
