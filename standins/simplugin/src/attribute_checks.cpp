// The texts of attribute values and the checks a value passes before the simulated instrument
// takes it: the limits and lists of the attribute table, the types and the ranges a stored
// configuration may give.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "c_locale_numbers.h"
#include "instrument.h"
#include "simplugin/attribute_table.h"

namespace simplugin {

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
    const AttributeRow* row = findAttribute(attribute);
    return row != nullptr && row->name[0] != '\0'
               ? std::string(row->name) + " (" + std::to_string(attribute) + ")"
               : "attribute " + std::to_string(attribute);
}

std::string admitStored(ViAttr attribute, const Value& value, bool channel) {
    const AttributeRow* row = findAttribute(attribute);
    if (row == nullptr || !row->stored || row->write != AttributeWrite::kAccepted ||
        (row->scope == AttributeScope::kChannel) != channel) {
        return attributeText(attribute) + " is no " + (channel ? "channel" : "instrument") +
               " attribute the application sets.";
    }
    if (kindOf(row->type) != value.kind) {
        return attributeText(attribute) + " is a " + kindName(kindOf(row->type)) + " attribute, not a " +
               kindName(value.kind) + " one.";
    }
    // A stored value keeps its number wider than its type: one a write of the type cannot give
    // would read back cut.
    const bool fits = value.kind == Value::kInt32 ? value.integer >= INT32_MIN && value.integer <= INT32_MAX
                      : value.kind == Value::kBoolean ? value.integer == 0 || value.integer == 1
                                                      : true;
    if (!fits) {
        return attributeText(attribute) + ": " + std::to_string(value.integer) + " does not fit a " +
               kindName(value.kind) + ".";
    }
    // A text set through the C interface ends at its first NUL character: one holding it would
    // read back cut.
    if (value.kind == Value::kString && value.text.find('\0') != std::string::npos) {
        return attributeText(attribute) + ": the text holds a NUL character at byte " +
               std::to_string(value.text.find('\0')) + ", which no text the application sets holds.";
    }
    const std::string refused = checkValue(attribute, value);
    if (!refused.empty()) {
        return refused;
    }
    // A range is one the simulated hardware has: a write of another is coerced up to the next.
    const Value coerced = coerceValue(attribute, value);
    if (coerced.real != value.real) {
        return attributeText(attribute) + ": " + quantityText(attribute, value.real) +
               " is no range of the simulated instrument, which would hold it as " +
               quantityText(attribute, coerced.real) + ".";
    }
    return std::string();
}

namespace {

std::string withUnit(const std::string& number, const char* unit) {
    return unit[0] != '\0' ? number + " " + unit : number;
}

std::string withUnit(double v, const char* unit) {
    return withUnit(exactReal(v), unit);
}

const char* unitOf(ViAttr attribute) {
    const AttributeRow* row = findAttribute(attribute);
    return row != nullptr && row->limit != nullptr ? row->limit->unit : "";
}

// The range of a setting as a text: "-60 V to 60 V", "greater than 0 s", ...
std::string rangeText(const AttributeLimit& limit) {
    const bool low = std::isfinite(limit.low);
    const bool high = std::isfinite(limit.high);
    const std::string from = withUnit(limit.low, limit.unit);
    const std::string to = withUnit(limit.high, limit.unit);
    const std::string lower = (limit.lowIncluded ? "at least " : "greater than ") + from;
    const std::string upper = (limit.highIncluded ? "at most " : "less than ") + to;
    if (low && high && limit.lowIncluded && limit.highIncluded) {
        return from + " to " + to;
    }
    if (low && high) {
        return lower + " and " + upper;
    }
    if (low) {
        return limit.lowIncluded ? from + " or more" : lower;
    }
    return high ? upper : std::string("any finite number");
}

// The values of a list as a text, each with the list's unit: "50 Hz, 60 Hz".
template <typename Number, typename Text>
std::string listText(const Number* values, uint32_t count, Text text) {
    std::string list;
    for (uint32_t k = 0; k < count; ++k) {
        list += (k == 0 ? "" : ", ") + text(values[k]);
    }
    return list;
}

std::string checkLimit(ViAttr attribute, const AttributeLimit& limit, const Value& value) {
    if (value.kind == Value::kInt32 && limit.values != nullptr) {
        if (std::find(limit.values, limit.values + limit.valueCount, value.integer) !=
            limit.values + limit.valueCount) {
            return std::string();
        }
        return std::to_string(value.integer) + " is none of the values the simulated instrument takes for " +
               attributeText(attribute) + ": " +
               listText(limit.values, limit.valueCount, [](int32_t v) { return std::to_string(v); }) + ".";
    }
    if (value.kind == Value::kReal64 && limit.reals != nullptr) {
        if (std::find(limit.reals, limit.reals + limit.valueCount, value.real) !=
            limit.reals + limit.valueCount) {
            return std::string();
        }
        return withUnit(value.real, limit.unit) +
               " is none of the values the simulated instrument takes for " + attributeText(attribute) +
               ": " +
               listText(limit.reals, limit.valueCount, [&](double v) { return withUnit(v, limit.unit); }) +
               ".";
    }
    const bool integer = value.kind == Value::kInt32 || value.kind == Value::kInt64;
    if (!integer && value.kind != Value::kReal64) {
        return std::string();
    }
    // The bounds of an integer setting are whole numbers well within a double's exact integers.
    const double v = integer ? static_cast<double>(value.integer) : value.real;
    const bool aboveLow = v > limit.low || (limit.lowIncluded && v == limit.low);
    const bool belowHigh = v < limit.high || (limit.highIncluded && v == limit.high);
    if (aboveLow && belowHigh) {
        return std::string();
    }
    const std::string asked =
        (integer ? std::to_string(value.integer) : withUnit(v, limit.unit)) + " is out of range: ";
    const std::string unit = limit.unit;
    // Levels and limits within all the instrument sources say so.
    if ((unit == "V" || unit == "A") && limit.lowIncluded && limit.highIncluded && limit.low == -limit.high) {
        return asked + "the simulated instrument sources " + rangeText(limit) + ".";
    }
    return asked + "the simulated instrument takes " + attributeText(attribute) + " " + rangeText(limit) +
           ".";
}

}  // namespace

std::string quantityText(ViAttr attribute, double value) {
    return withUnit(value, unitOf(attribute));
}

std::string shownQuantityText(ViAttr attribute, double value) {
    return withUnit(shownReal(value), unitOf(attribute));
}

std::string checkValue(ViAttr attribute, const Value& value) {
    if (value.kind == Value::kReal64 && !std::isfinite(value.real)) {
        return attributeText(attribute) + " must be a finite number.";
    }
    const AttributeRow* row = findAttribute(attribute);
    return row != nullptr && row->limit != nullptr ? checkLimit(attribute, *row->limit, value)
                                                   : std::string();
}

}  // namespace simplugin
