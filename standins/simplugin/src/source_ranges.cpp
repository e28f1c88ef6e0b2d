// Levels and limits against the ranges they are sourced on. A source-measure unit whose range
// is fixed (autorange off) refuses to configure its output with a level or limit beyond that
// range, whichever was written first; the simulated instrument checks the same when a call
// applies the settings to the output (Commit, Initiate, a measurement or a query of the
// output), so that the order of the writes does not matter and a program that runs here also
// runs on hardware. With the autorange on, the range follows the value instead. Whatever the
// range, no level or limit goes beyond what the instrument sources, which a write of it would
// refuse: a sequence's level may be sourced by an output function it was not written for. With
// asymmetric compliance limits their high and low ends are the limits in place of the one value.
// These checks join two settings; what each setting takes alone stays with the attribute table.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "instrument.h"
#include "run_signals.h"
#include "simplugin/attribute_table.h"

namespace simplugin {
namespace {

// A level or limit of an output function and the range it is sourced or limited on, with the
// attribute that turns the range's autorange on (0: the range has none). A limit has two ends
// that stand in for it while the compliance limits are asymmetric (0: a level).
struct RangedValue {
    ViInt32 function;
    ViAttr value;
    ViAttr range;
    ViAttr autorange;
    ViAttr high;
    ViAttr low;
};

constexpr RangedValue kRangedValues[] = {
    {QVAMPORA_VAL_DC_VOLTAGE, IVIDCPWR_ATTR_VOLTAGE_LEVEL, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE,
     QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 0, 0},
    {QVAMPORA_VAL_DC_VOLTAGE, IVIDCPWR_ATTR_CURRENT_LIMIT, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE,
     QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, QVAMPORA_ATTR_CURRENT_LIMIT_HIGH,
     QVAMPORA_ATTR_CURRENT_LIMIT_LOW},
    {QVAMPORA_VAL_DC_CURRENT, QVAMPORA_ATTR_CURRENT_LEVEL, QVAMPORA_ATTR_CURRENT_LEVEL_RANGE,
     QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE, 0, 0},
    {QVAMPORA_VAL_DC_CURRENT, QVAMPORA_ATTR_VOLTAGE_LIMIT, QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE,
     QVAMPORA_ATTR_VOLTAGE_LIMIT_AUTORANGE, QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH,
     QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW},
    {QVAMPORA_VAL_PULSE_VOLTAGE, QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL_RANGE,
     0, 0, 0},
    {QVAMPORA_VAL_PULSE_VOLTAGE, QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LEVEL,
     QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL_RANGE, 0, 0, 0},
    {QVAMPORA_VAL_PULSE_VOLTAGE, QVAMPORA_ATTR_PULSE_CURRENT_LIMIT, QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE,
     0, QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_HIGH, QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_LOW},
    {QVAMPORA_VAL_PULSE_VOLTAGE, QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT,
     QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE, 0, QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT_HIGH,
     QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT_LOW},
    {QVAMPORA_VAL_PULSE_CURRENT, QVAMPORA_ATTR_PULSE_CURRENT_LEVEL, QVAMPORA_ATTR_PULSE_CURRENT_LEVEL_RANGE,
     0, 0, 0},
    {QVAMPORA_VAL_PULSE_CURRENT, QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LEVEL,
     QVAMPORA_ATTR_PULSE_CURRENT_LEVEL_RANGE, 0, 0, 0},
    {QVAMPORA_VAL_PULSE_CURRENT, QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT, QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE,
     0, QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_HIGH, QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_LOW},
    {QVAMPORA_VAL_PULSE_CURRENT, QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LIMIT,
     QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE, 0, QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LIMIT_HIGH,
     QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LIMIT_LOW},
};

// COMPLIANCE_LIMIT_SYMMETRY: the limits are one value for both polarities, or a high and a low end.
constexpr int64_t kAsymmetric = 1;

// A setting of the channel as the output would take it: from `over`, else the channel's own.
const Value& settingOf(const ChannelState& channel, const AttributeValues& over, ViAttr attribute) {
    static const Value kNone;
    if (const Value* held = heldValue(over, attribute)) {
        return *held;
    }
    const Value* value = attributeValue(channel, attribute);
    return value != nullptr ? *value : kNone;
}

bool asymmetric(const ChannelState& channel, const AttributeValues& over) {
    return settingOf(channel, over, QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY).integer == kAsymmetric;
}

// A value fits a range up to the rounding of the range's own coercion.
bool withinRange(double value, double range) {
    return std::fabs(value) <= range * (1.0 + 1e-12);
}

// The same setting as the program set it: in the active step of an advanced sequence that
// holds it, else on the channel (what a run sources instead does not count).
const Value* readSetting(const ChannelState& channel, ViAttr attribute) {
    const Value* step = sequenceStepValue(channel, attribute);
    return step != nullptr ? step : programmedValue(channel, attribute);
}

// The range a ranged value keeps within as the output would take it: none while overranging or
// the range's autorange is on. Read once for every value judged on it.
struct FixedRange {
    bool fixed = false;
    double range = 0.0;
};

constexpr size_t kRangedValueCount = sizeof kRangedValues / sizeof kRangedValues[0];

// What every judgement of the ranged values of the output as it would take it (with `over` in
// place of the channel's own values) reads beside each value, read once for all: the output
// function, whether the limits have two ends, and the range each value keeps within, as it is
// first asked for.
class RangeSettings {
  public:
    RangeSettings(const ChannelState& channel, const AttributeValues& over)
        : channel(channel),
          over(over),
          function(settingOf(channel, over, QVAMPORA_ATTR_OUTPUT_FUNCTION).integer),
          twoEnds(asymmetric(channel, over)),
          overranging_(settingOf(channel, over, QVAMPORA_ATTR_OVERRANGING_ENABLED).integer != 0) {}
    // The same settings as `like` reads, with `over` in place of its: `over` sets none of them.
    RangeSettings(const RangeSettings& like, const AttributeValues& over)
        : channel(like.channel),
          over(over),
          function(like.function),
          twoEnds(like.twoEnds),
          overranging_(like.overranging_) {
        std::copy(std::begin(like.known_), std::end(like.known_), std::begin(known_));
        std::copy(std::begin(like.fixed_), std::end(like.fixed_), std::begin(fixed_));
    }
    RangeSettings(const RangeSettings&) = delete;
    RangeSettings& operator=(const RangeSettings&) = delete;

    // The range kRangedValues[k] keeps within: none while overranging or its autorange is on.
    const FixedRange& fixed(size_t k) {
        if (!known_[k]) {
            const RangedValue& ranged = kRangedValues[k];
            if (!overranging_ &&
                (ranged.autorange == 0 || settingOf(channel, over, ranged.autorange).integer == 0)) {
                fixed_[k] = FixedRange{true, settingOf(channel, over, ranged.range).real};
            }
            known_[k] = true;
        }
        return fixed_[k];
    }

    const ChannelState& channel;
    const AttributeValues& over;
    const int64_t function;
    const bool twoEnds;

  private:
    const bool overranging_;
    bool known_[kRangedValueCount] = {};
    FixedRange fixed_[kRangedValueCount];
};

// Why the output cannot source `attribute` = `value` of a ranged value: beyond what the
// instrument sources at all, or beyond the range it is sourced on while the range is fixed.
std::string refusedValue(const ChannelState& channel, const FixedRange& fixed, const RangedValue& ranged,
                         ViAttr attribute, double value) {
    Value asked;
    asked.kind = Value::kReal64;
    asked.real = value;
    const std::string beyond = checkValue(attribute, asked);
    if (!beyond.empty()) {
        return "Channel " + channel.name + " cannot source " + attributeText(attribute) + " = " +
               quantityText(attribute, value) + ": " + beyond;
    }
    if (!fixed.fixed || withinRange(value, fixed.range)) {
        return std::string();
    }
    const double range = fixed.range;
    return "Channel " + channel.name + " cannot source " + attributeText(attribute) + " = " +
           quantityText(attribute, value) + ": it is beyond the " + quantityText(ranged.range, range) +
           " range of " + attributeText(ranged.range) +
           (ranged.autorange != 0 ? ", whose autorange " + attributeText(ranged.autorange) +
                                        " is off: raise the range, lower the value or turn the autorange on."
                                  : ": raise the range or lower the value.");
}

// The magnitude a range holds for a ranged value as the channel sources it: the level, the
// limit, or the larger end of the limit while the limits are asymmetric.
double sourcedMagnitude(const ChannelState& channel, const RangedValue& ranged,
                        const Value* (*read)(const ChannelState&, ViAttr)) {
    if (ranged.high != 0 && asymmetric(channel, AttributeValues())) {
        return followedMagnitude(true, nullptr, read(channel, ranged.high), read(channel, ranged.low));
    }
    return followedMagnitude(false, read(channel, ranged.value), nullptr, nullptr);
}

Value rangeFor(const RangedValue& ranged, double magnitude) {
    Value range;
    range.kind = Value::kReal64;
    range.real = magnitude;
    return coerceValue(ranged.range, range);
}

bool autorangeOn(const ChannelState& channel, const RangedValue& ranged) {
    if (ranged.autorange == 0) {
        return false;
    }
    // No advanced sequence holds an autorange: the channel's own answers.
    const Value* autorange = attributeValue(channel, ranged.autorange);
    return autorange != nullptr && autorange->integer != 0;
}

// The settings a judgement of a ranged value reads beside it (the output function, the limits'
// symmetry, overranging, and each value's range, autorange and limit ends), sorted: a step that
// sets one of them changes more than a value's own judgement.
struct ContextAttributes {
    ViAttr sorted[3 + 4 * kRangedValueCount] = {};
    size_t count = 0;
};

constexpr ContextAttributes contextAttributes() {
    ContextAttributes c;
    const auto add = [&c](ViAttr attribute) {
        if (attribute == 0) {
            return;
        }
        size_t at = 0;
        while (at < c.count && c.sorted[at] < attribute) {
            ++at;
        }
        if (at < c.count && c.sorted[at] == attribute) {
            return;
        }
        for (size_t k = c.count; k > at; --k) {
            c.sorted[k] = c.sorted[k - 1];
        }
        c.sorted[at] = attribute;
        ++c.count;
    };
    add(QVAMPORA_ATTR_OUTPUT_FUNCTION);
    add(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY);
    add(QVAMPORA_ATTR_OVERRANGING_ENABLED);
    for (const RangedValue& ranged : kRangedValues) {
        add(ranged.range);
        add(ranged.autorange);
        add(ranged.high);
        add(ranged.low);
    }
    return c;
}

constexpr ContextAttributes kContextAttributes = contextAttributes();

bool judgementContext(ViAttr attribute) {
    return std::binary_search(kContextAttributes.sorted, kContextAttributes.sorted + kContextAttributes.count,
                              attribute);
}

// Whether every point of the running advanced sequence holds once the lowest and highest value
// of each attribute its steps set holds (RunState::Spread): each step sets the same numbers and
// nothing else a judgement reads but levels and limits, each judged alone against a range and
// its own bounds, which a value between two that pass passes too. What no step sets, each point
// takes from the output as it stands, already judged. (The commit step, applied before the
// first step, sets nothing beside them, or the points would not be the output's.)
bool pointsHoldAtTheirEnds(const ChannelState& channel, RangeSettings& settings) {
    const RunState::SequenceSummary* summary = runSummary(channel);
    if (!runs::shortcutsTaken() || summary == nullptr || !summary->stepsAlike || summary->spreads.empty() ||
        summary->commitBeside) {
        return false;
    }
    const auto spreadOf = [summary](ViAttr attribute) -> const RunState::Spread* {
        for (const RunState::Spread& spread : summary->spreads) {
            if (spread.attribute == attribute) {
                return &spread;
            }
        }
        return nullptr;
    };
    for (const RunState::Spread& spread : summary->spreads) {
        if (judgementContext(spread.attribute)) {
            return false;
        }
    }
    for (size_t k = 0; k < kRangedValueCount; ++k) {
        const RangedValue& ranged = kRangedValues[k];
        if (ranged.function != settings.function || (ranged.high != 0 && settings.twoEnds)) {
            continue;
        }
        const RunState::Spread* spread = spreadOf(ranged.value);
        if (spread == nullptr) {
            continue;
        }
        const AttributeRow* row = findAttribute(ranged.value);
        if (row != nullptr && row->limit != nullptr && row->limit->reals != nullptr) {
            return false;
        }
        const FixedRange& fixed = settings.fixed(k);
        if (!refusedValue(channel, fixed, ranged, ranged.value, spread->lowest).empty() ||
            !refusedValue(channel, fixed, ranged, ranged.value, spread->highest).empty()) {
            return false;
        }
    }
    return true;
}

// `judged`: the ranged values judged, one bit each (kRangedValues' order); the others pass.
using RangedValueSet = uint32_t;
static_assert(kRangedValueCount <= 32, "a set of ranged values holds one bit for each");
constexpr RangedValueSet kEveryRangedValue = ~RangedValueSet(0);

// The ranged values each attribute concerns, found by one search instead of a pass over them all
// at every step a run makes and every write it takes: `beside`, those whose range follows a write
// of it (the value, its range and autorange, a limit's ends and their symmetry); `judged`, those
// a change of it judges again (the value, a limit's ends).
struct RangedOf {
    ViAttr attribute = 0;
    RangedValueSet beside = 0;
    RangedValueSet judged = 0;
};

struct RangedIndex {
    RangedOf sorted[1 + 5 * kRangedValueCount] = {};
    size_t count = 0;
};

constexpr RangedIndex rangedIndex() {
    RangedIndex index;
    const auto add = [&index](ViAttr attribute, size_t k, bool judged) {
        if (attribute == 0) {
            return;
        }
        size_t at = 0;
        while (at < index.count && index.sorted[at].attribute < attribute) {
            ++at;
        }
        if (at == index.count || index.sorted[at].attribute != attribute) {
            for (size_t m = index.count; m > at; --m) {
                index.sorted[m] = index.sorted[m - 1];
            }
            index.sorted[at] = RangedOf{attribute, 0, 0};
            ++index.count;
        }
        index.sorted[at].beside |= RangedValueSet(1) << k;
        if (judged) {
            index.sorted[at].judged |= RangedValueSet(1) << k;
        }
    };
    for (size_t k = 0; k < kRangedValueCount; ++k) {
        const RangedValue& ranged = kRangedValues[k];
        add(ranged.value, k, true);
        add(ranged.range, k, false);
        add(ranged.autorange, k, false);
        if (ranged.high != 0) {
            add(ranged.high, k, true);
            add(ranged.low, k, true);
            add(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, k, false);
        }
    }
    return index;
}

constexpr RangedIndex kRangedIndex = rangedIndex();

// Asked for every attribute each step made one by one sets: the search halves without a branch
// per halving, as heldValue's does.
const RangedOf& rangedOf(ViAttr attribute) {
    static constexpr RangedOf kNone{};
    static_assert(kRangedIndex.count > 0, "the index holds the ranged values' attributes");
    const RangedOf* base = kRangedIndex.sorted;
    size_t length = kRangedIndex.count;
    while (length > 1) {
        const size_t half = length / 2;
        base = base[half].attribute <= attribute ? base + half : base;
        length -= half;
    }
    return base->attribute == attribute ? *base : kNone;
}

// The ranged values of `set` in kRangedValues' order, each with its position.
template <typename Visit>
void forEachRanged(RangedValueSet set, Visit&& visit) {
    while (set != 0) {
        const size_t k = static_cast<size_t>(__builtin_ctz(set));
        set &= set - 1;
        visit(kRangedValues[k], k);
    }
}

std::string refusedSourcing(const ChannelState& channel, RangeSettings& settings,
                            RangedValueSet judged = kEveryRangedValue) {
    const AttributeValues& over = settings.over;
    for (size_t k = 0; k < kRangedValueCount; ++k) {
        const RangedValue& ranged = kRangedValues[k];
        if (ranged.function != settings.function || (judged & (RangedValueSet(1) << k)) == 0) {
            continue;
        }
        const FixedRange& fixed = settings.fixed(k);
        if (ranged.high == 0 || !settings.twoEnds) {
            const std::string refused = refusedValue(channel, fixed, ranged, ranged.value,
                                                     settingOf(channel, over, ranged.value).real);
            if (!refused.empty()) {
                return refused;
            }
            continue;
        }
        const double high = settingOf(channel, over, ranged.high).real;
        const double low = settingOf(channel, over, ranged.low).real;
        for (const auto& end : {std::make_pair(ranged.high, high), std::make_pair(ranged.low, low)}) {
            const std::string refused = refusedValue(channel, fixed, ranged, end.first, end.second);
            if (!refused.empty()) {
                return refused;
            }
        }
        if (high < low) {
            return "Channel " + channel.name + " cannot source with " + attributeText(ranged.high) + " = " +
                   quantityText(ranged.high, high) + " below " + attributeText(ranged.low) + " = " +
                   quantityText(ranged.low, low) + ": the high end of a limit is at least its low end.";
        }
    }
    return std::string();
}

}  // namespace

std::string refusedSourcing(const ChannelState& channel, const AttributeValues& over) {
    RangeSettings settings(channel, over);
    return refusedSourcing(channel, settings);
}

namespace {

// The judgement (`judge`) of the first point of the channel's SetSequence levels whose own
// judgement of `level` refuses it; empty where none does.
std::string firstPointRefused(const ChannelState& channel, RangeSettings& points, ViAttr level,
                              const std::function<std::string(const AttributeValues&)>& judge) {
    for (size_t k = 0; k < kRangedValueCount; ++k) {
        const RangedValue& ranged = kRangedValues[k];
        if (ranged.function != points.function || ranged.value != level) {
            continue;
        }
        const FixedRange& fixed = points.fixed(k);
        // (As refusedValue refuses, without its text: only the first point's is made.)
        const size_t first =
            firstLevelRefused(channel.sequenceValues, *channel.sequenceExtremes, [&](double value) {
                if (fixed.fixed && !withinRange(value, fixed.range)) {
                    return true;
                }
                Value asked;
                asked.kind = Value::kReal64;
                asked.real = value;
                return !checkValue(level, asked).empty();
            });
        if (first == SIZE_MAX) {
            return std::string();
        }
        AttributeValues point;
        Value& value = point[level];
        value.kind = Value::kReal64;
        value.real = channel.sequenceValues[first];
        return judge(point);
    }
    return std::string();
}

}  // namespace

std::string refusedRun(const ChannelState& channel) {
    // The output holds what it stands at until a step changes it: a run under way its own values,
    // a Commit or Initiate the channel with the commit step they apply, until the first trigger.
    const AdvancedSequence* sequence = sourcedSequence(channel);
    const AttributeValues none;
    RangeSettings settings(channel, !channel.run.running && sequence != nullptr && sequence->commitStep
                                        ? sequence->commitValues
                                        : none);
    const std::string present = refusedSourcing(channel, settings);
    if (!present.empty()) {
        return present;
    }
    // The points below differ from the output as it stands in what the steps set: judged beside
    // the channel's own values, read once for all where the output stands on them already.
    std::optional<RangeSettings> own;
    if (!settings.over.empty()) {
        own.emplace(channel, none);
    }
    RangeSettings& points = own ? *own : settings;
    const auto judge = [&channel](const AttributeValues& point) { return refusedSourcing(channel, point); };
    // A SetSequence point sets only the level (and so does each of an advanced sequence that
    // holds nothing else), and the levels the output takes lie between two ends (within what the
    // instrument sources and, on a fixed range, within it): the lowest and highest level stand
    // for them all. Only a refusal looks for the first point refused.
    // Such a point differs from the output as it stands only in that level, so only the level's
    // own judgement can tell them apart: the rest was judged above.
    double lowest = 0.0;
    double highest = 0.0;
    if (levelEnds(channel, lowest, highest)) {
        const ViAttr level = sequenceLevelAttribute(channel);
        bool holds = true;
        for (size_t k = 0; k < kRangedValueCount; ++k) {
            const RangedValue& ranged = kRangedValues[k];
            if (ranged.function == points.function && ranged.value == level) {
                const FixedRange& fixed = points.fixed(k);
                holds = refusedValue(channel, fixed, ranged, level, lowest).empty() &&
                        refusedValue(channel, fixed, ranged, level, highest).empty();
            }
        }
        if (holds) {
            return std::string();
        }
        // The first SetSequence point refused is the first level its judgement refuses.
        if (runs::shortcutsTaken() && sourcedSequence(channel) == nullptr && channel.sequenceExtremes) {
            const std::string first = firstPointRefused(channel, points, level, judge);
            if (!first.empty()) {
                return first;
            }
        }
    } else if (pointsHoldAtTheirEnds(channel, points)) {
        return std::string();
    }
    return visitSourcedPoints(channel, judge);
}

namespace {

// Whether `attribute` is a range whose every value has its autorange on (as the output stands,
// and at each point of a run whose steps set no autorange).
bool followingRange(const ChannelState& channel, ViAttr attribute) {
    bool range = false;
    for (const RangedValue& ranged : kRangedValues) {
        if (ranged.range == attribute) {
            if (!autorangeOn(channel, ranged)) {
                return false;
            }
            range = true;
        }
    }
    return range;
}

// The ranged values kept within `attribute`, where it is the range or the autorange of some (0
// for any other setting).
RangedValueSet rangedWithin(ViAttr attribute) {
    RangedValueSet within = 0;
    for (size_t k = 0; k < kRangedValueCount; ++k) {
        const RangedValue& ranged = kRangedValues[k];
        if (ranged.range == attribute || (ranged.autorange != 0 && ranged.autorange == attribute)) {
            within |= RangedValueSet(1) << k;
        }
    }
    return within;
}

// Whether every point of the run holds the ranged values of `within` (as `settings` reads their
// ranges) where the points set them: judged at the lowest and highest value the points take, as
// refusedRun and pointsHoldAtTheirEnds judge them. A value the points do not set is the output's
// as it stands, judged with it. False where the ends do not clear them, or are not at hand.
bool pointsHoldWithin(const ChannelState& channel, RangeSettings& settings, RangedValueSet within) {
    // A single point is the output as it stands.
    if (!runs::sequenceMode(channel)) {
        return true;
    }
    const RunState::SequenceSummary* summary = nullptr;
    const AdvancedSequence* sequence = sourcedSequence(channel);
    if (sequence != nullptr) {
        summary = runSummary(channel);
        if (summary == nullptr || !summary->stepsAlike || sequence->steps.empty()) {
            return false;
        }
    }
    const ViAttr level = sequence == nullptr ? sequenceLevelAttribute(channel) : 0;
    bool holds = true;
    forEachRanged(within, [&](const RangedValue& ranged, size_t k) {
        if (!holds || ranged.function != settings.function || (ranged.high != 0 && settings.twoEnds)) {
            return;
        }
        double lowest = 0.0;
        double highest = 0.0;
        if (sequence == nullptr) {
            if (ranged.value != level) {
                return;
            }
            holds = levelEnds(channel, lowest, highest);
        } else {
            if (sequence->steps.back().count(ranged.value) == 0) {
                return;
            }
            const auto spread =
                std::find_if(summary->spreads.begin(), summary->spreads.end(),
                             [&ranged](const RunState::Spread& s) { return s.attribute == ranged.value; });
            const AttributeRow* row = findAttribute(ranged.value);
            holds = spread != summary->spreads.end() &&
                    (row == nullptr || row->limit == nullptr || row->limit->reals == nullptr);
            if (holds) {
                lowest = spread->lowest;
                highest = spread->highest;
            }
        }
        const FixedRange& fixed = settings.fixed(k);
        holds = holds && refusedValue(channel, fixed, ranged, ranged.value, lowest).empty() &&
                refusedValue(channel, fixed, ranged, ranged.value, highest).empty();
    });
    return holds;
}

}  // namespace

bool refusedAfterChange(const ChannelState& channel, const ChangedSettings& changed, const AttributeValues* step,
                        std::string& refused) {
    if (!runs::shortcutsTaken() || !channel.run.running) {
        return false;
    }
    // A setting judgements read beside their own values changes them all, but for a range that
    // follows its values (with its autorange on, no judgement reads it), and for a range or an
    // autorange of the channel's own, which only the values kept within that range read.
    RangedValueSet moved = 0;
    // Whether the steps set what judgements read beside their values, and whether a point may
    // then read a value the output as it stands changed in.
    bool stepsSetContext = false;
    bool pointsReadOutput = false;
    for (const ChangedSettings::List* list : {&changed.output, &changed.step}) {
        for (ViAttr attribute : *list) {
            if (!judgementContext(attribute) || followingRange(channel, attribute)) {
                continue;
            }
            const RangedValueSet within = list == &changed.output ? rangedWithin(attribute) : 0;
            if (within == 0) {
                return false;
            }
            moved |= within;
        }
    }
    if (const AdvancedSequence* sequence = sourcedSequence(channel)) {
        // Each point is its step and the commit step sets nothing beside: where no step sets
        // what judgements read beside their own values, a point's judgement of a value its step
        // does not set is the output's as it stands.
        const RunState::SequenceSummary* summary = runSummary(channel);
        if (summary == nullptr || !summary->stepsAlike || summary->commitBeside || sequence->steps.empty()) {
            return false;
        }
        const AttributeValues& last = sequence->steps.back();
        stepsSetContext = std::any_of(last.begin(), last.end(),
                                      [](const auto& item) { return judgementContext(item.first); });
        const bool ofRun = step != nullptr && step >= sequence->steps.data() &&
                           step < sequence->steps.data() + sequence->steps.size();
        if (step != nullptr && !ofRun) {
            return false;
        }
        // Where the steps set what judgements read beside their values (the output function), a
        // point judges under its own step's; a value of the output as it stands that every step
        // sets (the steps are alike) is no point's, so only the output's own judgement reads it.
        // A range moved, or a value some point takes from the output, leaves the whole judgement.
        pointsReadOutput = stepsSetContext && !changed.output.empty() &&
                           (moved != 0 || std::any_of(changed.output.begin(), changed.output.end(),
                                                      [&last](ViAttr a) { return last.count(a) == 0; }));
    } else {
        // A step of a sequence the run does not source is no point of it.
        step = nullptr;
    }
    // The values judged again: those the output as it stands changed in, and those the step
    // written changed in (the output takes the step when the run reaches it).
    const auto judgedOf = [](const ChangedSettings::List& list) {
        RangedValueSet judged = 0;
        for (ViAttr a : list) {
            judged |= rangedOf(a).judged;
        }
        return judged;
    };
    const RangedValueSet inOutput = judgedOf(changed.output) | moved;
    const RangedValueSet inStep = step != nullptr ? judgedOf(changed.step) : 0;
    if (inOutput == 0 && inStep == 0) {
        refused.clear();
        return true;
    }
    if (pointsReadOutput) {
        return false;
    }
    const AttributeValues none;
    RangeSettings present(channel, none);
    // A range moved under the points of the run too: only where their ends hold does the
    // output's judgement below stand for them all; a refusal is found by the whole judgement.
    if (moved != 0 && !pointsHoldWithin(channel, present, moved)) {
        return false;
    }
    refused.clear();
    if (inOutput != 0) {
        refused = refusedSourcing(channel, present, inOutput);
    }
    if (refused.empty() && inStep != 0) {
        // The step is judged under what it sets beside its values, where it sets any.
        if (stepsSetContext) {
            RangeSettings point(channel, *step);
            refused = refusedSourcing(channel, point, inStep);
        } else {
            RangeSettings point(present, *step);
            refused = refusedSourcing(channel, point, inStep);
        }
    }
    return true;
}

// (output_values.h, whose reads of values this unit takes from run_signals.h.)
ViAttr currentRangeAttribute(const ChannelState& channel);

bool readByNoLook(const ChannelState& channel, ViAttr attribute) {
    // (The range an autorange moves is a change of its own.)
    return rangedWithin(attribute) != 0 && attribute != currentRangeAttribute(channel);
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
        const bool ofLimit = ranged.high != 0 && (attribute == ranged.high || attribute == ranged.low ||
                                                  attribute == QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY);
        if ((attribute != ranged.value && attribute != ranged.range && attribute != ranged.autorange &&
             !ofLimit) ||
            !autorangeOn(channel, ranged)) {
            continue;
        }
        // A range follows the values beside it: one the active step holds follows the step, the
        // channel's own follows the channel's own values, which a step's level, sourced only
        // while a run stands at the step, never moves. The channel's own follows while a step is
        // active too: it is what reads answer once no step is.
        if (Value* step = sequenceSlot(channel, ranged.range, false)) {
            *step = rangeFor(ranged, sourcedMagnitude(channel, ranged, readSetting));
        }
        channel.values[ranged.range] = rangeFor(ranged, sourcedMagnitude(channel, ranged, programmedValue));
    }
}

void followActiveStepRanges(ChannelState& channel) {
    const EditedStep edited = editedStep(channel);
    if (edited.values == nullptr) {
        return;
    }
    for (const RangedValue& ranged : kRangedValues) {
        // Only a range the step holds: what it leaves out it takes from the channel, which follows.
        const auto held = edited.values->find(ranged.range);
        if (held == edited.values->end() || !autorangeOn(channel, ranged)) {
            continue;
        }
        const Value range = rangeFor(ranged, sourcedMagnitude(channel, ranged, readSetting));
        if (held->second.kind != range.kind || held->second.real != range.real) {
            held->second = range;
            ++channel.stepsRevision;
            stepChangedInPlace(channel, edited.values);
        }
    }
}

RangesFollowing rangesFollowing(ViAttr attribute) {
    RangesFollowing ranges;
    forEachRanged(rangedOf(attribute).beside, [&ranges](const RangedValue& ranged, size_t) {
        if (std::find(ranges.begin(), ranges.end(), ranged.range) == ranges.end()) {
            ranges.push_back(ranged.range);
        }
    });
    return ranges;
}

FollowedRanges followedRanges(const ChannelState& channel, ViAttr attribute) {
    FollowedRanges ranges;
    const RangedValueSet beside = attribute == 0 ? kEveryRangedValue : rangedOf(attribute).beside;
    const bool ends = asymmetric(channel, AttributeValues());
    forEachRanged(beside & ((RangedValueSet(1) << kRangedValueCount) - 1),
                  [&](const RangedValue& ranged, size_t) {
                      if (autorangeOn(channel, ranged)) {
                          ranges.push_back(FollowedRange{ranged.range, ranged.value, ranged.high, ranged.low,
                                                         ranged.high != 0 && ends});
                      }
                  });
    return ranges;
}

void followSourcedRanges(ChannelState& channel, ViAttr attribute) {
    // A range follows the level or limit beside it, or the ends of that limit (every range for 0).
    const RangedValueSet beside = attribute == 0 ? kEveryRangedValue : rangedOf(attribute).beside;
    forEachRanged(beside & ((RangedValueSet(1) << kRangedValueCount) - 1),
                  [&channel](const RangedValue& ranged, size_t) {
                      if (autorangeOn(channel, ranged)) {
                          channel.run.sourced[ranged.range] =
                              rangeFor(ranged, sourcedMagnitude(channel, ranged, attributeValue));
                      }
                  });
}

}  // namespace simplugin
