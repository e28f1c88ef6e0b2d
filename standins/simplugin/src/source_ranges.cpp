// Levels and limits against the ranges they are sourced on. A source-measure unit whose range
// is fixed (autorange off) refuses to configure its output with a level or limit beyond that
// range, whichever was written first; the simulated instrument checks the same when a call
// applies the settings to the output (Commit, Initiate, a measurement or a query of the
// output), so that the order of the writes does not matter and a program that runs here also
// runs on hardware. With the autorange on, the range follows the value instead. These checks
// join two settings; what each setting takes alone stays with the attribute table.
#include <cmath>
#include <string>

#include "instrument.h"

namespace simplugin {
namespace {

// A level or limit of an output function and the range it is sourced or limited on, with the
// attribute that turns the range's autorange on (0: the range has none).
struct RangedValue {
    ViInt32 function;
    ViAttr value;
    ViAttr range;
    ViAttr autorange;
};

constexpr RangedValue kRangedValues[] = {
    {QVAMPORA_VAL_DC_VOLTAGE, IVIDCPWR_ATTR_VOLTAGE_LEVEL, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE,
     QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE},
    {QVAMPORA_VAL_DC_VOLTAGE, IVIDCPWR_ATTR_CURRENT_LIMIT, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE,
     QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE},
    {QVAMPORA_VAL_DC_CURRENT, QVAMPORA_ATTR_CURRENT_LEVEL, QVAMPORA_ATTR_CURRENT_LEVEL_RANGE,
     QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE},
    {QVAMPORA_VAL_DC_CURRENT, QVAMPORA_ATTR_VOLTAGE_LIMIT, QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE,
     QVAMPORA_ATTR_VOLTAGE_LIMIT_AUTORANGE},
    {QVAMPORA_VAL_PULSE_VOLTAGE, QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL_RANGE,
     0},
    {QVAMPORA_VAL_PULSE_VOLTAGE, QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LEVEL,
     QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL_RANGE, 0},
    {QVAMPORA_VAL_PULSE_VOLTAGE, QVAMPORA_ATTR_PULSE_CURRENT_LIMIT, QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE,
     0},
    {QVAMPORA_VAL_PULSE_VOLTAGE, QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT,
     QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE, 0},
    {QVAMPORA_VAL_PULSE_CURRENT, QVAMPORA_ATTR_PULSE_CURRENT_LEVEL, QVAMPORA_ATTR_PULSE_CURRENT_LEVEL_RANGE,
     0},
    {QVAMPORA_VAL_PULSE_CURRENT, QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LEVEL,
     QVAMPORA_ATTR_PULSE_CURRENT_LEVEL_RANGE, 0},
    {QVAMPORA_VAL_PULSE_CURRENT, QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT, QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE,
     0},
    {QVAMPORA_VAL_PULSE_CURRENT, QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LIMIT,
     QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE, 0},
};

// The two ends of a limit an output function holds.
struct LimitEnds {
    ViInt32 function;
    ViAttr high;
    ViAttr low;
};

constexpr LimitEnds kLimitEnds[] = {
    {QVAMPORA_VAL_DC_VOLTAGE, QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, QVAMPORA_ATTR_CURRENT_LIMIT_LOW},
    {QVAMPORA_VAL_DC_CURRENT, QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH, QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW},
    {QVAMPORA_VAL_PULSE_VOLTAGE, QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_HIGH,
     QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_LOW},
    {QVAMPORA_VAL_PULSE_VOLTAGE, QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT_HIGH,
     QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT_LOW},
    {QVAMPORA_VAL_PULSE_CURRENT, QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_HIGH,
     QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_LOW},
    {QVAMPORA_VAL_PULSE_CURRENT, QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LIMIT_HIGH,
     QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LIMIT_LOW},
};

// A setting of the channel as the output would take it: from `over`, else the channel's own.
const Value& settingOf(const ChannelState& channel, const AttributeValues& over, ViAttr attribute) {
    static const Value kNone;
    const auto found = over.find(attribute);
    if (found != over.end()) {
        return found->second;
    }
    const Value* value = attributeValue(channel, attribute);
    return value != nullptr ? *value : kNone;
}

// A value fits a range up to the rounding of the range's own coercion.
bool withinRange(double value, double range) {
    return std::fabs(value) <= range * (1.0 + 1e-12);
}

// The same setting as a read of it answers: in the active step of an advanced sequence that
// holds it, else on the channel.
const Value* readSetting(const ChannelState& channel, ViAttr attribute) {
    const Value* step = sequenceStepValue(channel, attribute);
    return step != nullptr ? step : attributeValue(channel, attribute);
}

}  // namespace

std::string refusedSourcing(const ChannelState& channel, const AttributeValues& over) {
    const int64_t function = settingOf(channel, over, QVAMPORA_ATTR_OUTPUT_FUNCTION).integer;
    const bool overranging = settingOf(channel, over, QVAMPORA_ATTR_OVERRANGING_ENABLED).integer != 0;
    for (const RangedValue& ranged : kRangedValues) {
        if (ranged.function != function || overranging ||
            (ranged.autorange != 0 && settingOf(channel, over, ranged.autorange).integer != 0)) {
            continue;
        }
        const double value = settingOf(channel, over, ranged.value).real;
        const double range = settingOf(channel, over, ranged.range).real;
        if (!withinRange(value, range)) {
            return "Channel " + channel.name + " cannot source " + attributeText(ranged.value) + " = " +
                   quantityText(ranged.value, value) + ": it is beyond the " +
                   quantityText(ranged.range, range) + " range of " + attributeText(ranged.range) +
                   (ranged.autorange != 0
                        ? ", whose autorange " + attributeText(ranged.autorange) +
                              " is off: raise the range, lower the value or turn the autorange on."
                        : ": raise the range or lower the value.");
        }
    }
    for (const LimitEnds& ends : kLimitEnds) {
        if (ends.function != function) {
            continue;
        }
        const double high = settingOf(channel, over, ends.high).real;
        const double low = settingOf(channel, over, ends.low).real;
        if (high < low) {
            return "Channel " + channel.name + " cannot source with " + attributeText(ends.high) + " = " +
                   quantityText(ends.high, high) + " below " + attributeText(ends.low) + " = " +
                   quantityText(ends.low, low) + ": the high end of a limit is at least its low end.";
        }
    }
    return std::string();
}

std::string refusedRun(const ChannelState& channel) {
    for (const AttributeValues& point : sourcedPoints(channel)) {
        const std::string refused = refusedSourcing(channel, point);
        if (!refused.empty()) {
            return refused;
        }
    }
    return std::string();
}

bool sourcingHolds(SessionCall& call) {
    for (const ChannelState* channel : call.channels()) {
        const std::string refused = refusedSourcing(*channel);
        if (!refused.empty()) {
            call.fail(QVAMPORA_ERROR_INVALID_VALUE, refused);
            return false;
        }
    }
    return true;
}

void followRanges(ChannelState& channel, ViAttr attribute) {
    for (const RangedValue& ranged : kRangedValues) {
        if (ranged.autorange == 0 ||
            (attribute != ranged.value && attribute != ranged.range && attribute != ranged.autorange)) {
            continue;
        }
        // No advanced sequence holds an autorange: the channel's own answers, and most writes
        // end here without looking into a sequence.
        const Value* autorange = attributeValue(channel, ranged.autorange);
        if (autorange == nullptr || autorange->integer == 0) {
            continue;
        }
        const Value* value = readSetting(channel, ranged.value);
        if (value == nullptr) {
            continue;
        }
        Value range;
        range.kind = Value::kReal64;
        range.real = std::fabs(value->real);
        range = coerceValue(ranged.range, range);
        Value* step = sequenceSlot(channel, ranged.range, false);
        (step != nullptr ? *step : channel.values[ranged.range]) = range;
    }
}

}  // namespace simplugin
