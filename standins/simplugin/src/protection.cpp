// What guards the simulated outputs. The simulated instrument has no time of its own, so it
// looks at a channel's output whenever a call concerns it (a source step, a measurement, a
// query of its state): an output that passes a limit then is switched off until the
// application clears the cause. Over-voltage protection and the current limit's trip behaviour
// trip until ResetOutputProtection; the output cutoff latches its reasons until
// ClearLatchedOutputCutoffState; alarms record what happened until ClearAlarm.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "c_locale_numbers.h"
#include "device_state.h"
#include "dispatch.h"
#include "instrument.h"
#include "output_values.h"
#include "simplugin/entries.h"
#include "simplugin/simplugin_control.h"

namespace simplugin {

// (Asked for every limit at every look a run makes: heldValue searches without a branch per halving.)
bool isSet(const ChannelState& channel, ViAttr attribute, double& value) {
    const Value* found = heldValue(channel.values, attribute);
    if (found == nullptr || found->kind != Value::kReal64) {
        return false;
    }
    value = found->real;
    return true;
}

int64_t integerOf(const ChannelState& channel, ViAttr attribute) {
    const Value* value = attributeValue(channel, attribute);
    return value != nullptr ? value->integer : 0;
}

double realOf(const ChannelState& channel, ViAttr attribute) {
    const Value* value = attributeValue(channel, attribute);
    return value != nullptr ? value->real : 0.0;
}

namespace {

bool functionSourcesVoltage(int64_t function) {
    return function == QVAMPORA_VAL_DC_VOLTAGE || function == QVAMPORA_VAL_PULSE_VOLTAGE;
}

}  // namespace

bool sourcesVoltage(const ChannelState& channel) {
    return functionSourcesVoltage(integerOf(channel, QVAMPORA_ATTR_OUTPUT_FUNCTION));
}

// The current range the channel measures in: the limit range of a voltage source, the level
// range of a current source, the pulse ranges of a pulsed output.
ViAttr currentRangeAttribute(const ChannelState& channel) {
    return currentRangeAttributesOf(integerOf(channel, QVAMPORA_ATTR_OUTPUT_FUNCTION)).range;
}

double currentRange(const ChannelState& channel) {
    return realOf(channel, currentRangeAttribute(channel));
}

CutoffLimits cutoffLimitsOf(const ChannelState& channel) {
    CutoffLimits limits;
    for (size_t k = 0; k < CutoffLimits::kCount; ++k) {
        limits.set[k] = isSet(channel, kCutoffLimitAttributes[k].attribute, limits.limit[k]);
    }
    limits.overrange = integerOf(channel, QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED) != 0;
    return limits;
}

namespace {

// The cutoff reasons the reading `r` gives, against the limits the application set, and its
// change since `before` when the output was looked at before (null when not).
uint32_t cutoffReasons(const ChannelState& channel, const Reading& r, const Reading* before) {
    const CutoffLimits limits = cutoffLimitsOf(channel);
    return cutoffReasonsAt(limits, r, before, limits.overrange ? currentRange(channel) : 0.0);
}

// Each cutoff reason as a description names it, with the limit it passed (for the range, the
// range the current was measured in when it latched).
struct CutoffLimit {
    uint32_t reason;
    const char* what;
    ViAttr attribute;
};

constexpr CutoffLimit kCutoffLimits[] = {
    {SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_HIGH, "voltage above",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH},
    {SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LOW, "voltage below",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW},
    {SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_MEASURE_HIGH, "current above",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH},
    {SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_MEASURE_LOW, "current below",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW},
    {SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_HIGH, "voltage rise above",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH},
    {SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LOW, "voltage change below",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW},
    {SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_HIGH, "current rise above",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH},
    {SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_LOW, "current change below",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW},
    {SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_OVERRANGE, "current beyond its range", 0},
};
static_assert(sizeof(kCutoffLimits) / sizeof(kCutoffLimits[0]) ==
                  sizeof(ProtectionState::cutoffLimits) / sizeof(double),
              "a latched reason keeps its limit by its place");

// The limits of the reasons just latched, as they were passed.
void keepCutoffLimits(const ChannelState& channel, ProtectionState& p) {
    size_t k = 0;
    for (const CutoffLimit& limit : kCutoffLimits) {
        double value = 0.0;
        if ((p.cutoffLatched & limit.reason) != 0 && limit.attribute != 0 && isSet(channel, limit.attribute, value)) {
            p.cutoffLimits[k] = value;
        } else if ((p.cutoffLatched & limit.reason) != 0 && limit.reason == SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_OVERRANGE) {
            p.cutoffLimits[k] = currentRange(channel);
        }
        ++k;
    }
}

// The limit a voltage source's current trip passed: the symmetric limit, or the end of an
// asymmetric window the current reached.
void tripCurrentLimit(const ChannelState& channel, const Reading& r, ProtectionState& p) {
    const bool pulse = integerOf(channel, QVAMPORA_ATTR_OUTPUT_FUNCTION) == QVAMPORA_VAL_PULSE_VOLTAGE;
    if (integerOf(channel, QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY) != 1) {
        p.overCurrentAttribute = pulse ? QVAMPORA_ATTR_PULSE_CURRENT_LIMIT : IVIDCPWR_ATTR_CURRENT_LIMIT;
        p.overCurrentLimit = std::fabs(r.current);
        return;
    }
    const ViAttr highEnd = pulse ? QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_HIGH : QVAMPORA_ATTR_CURRENT_LIMIT_HIGH;
    const ViAttr lowEnd = pulse ? QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_LOW : QVAMPORA_ATTR_CURRENT_LIMIT_LOW;
    // The end the level pushed the current past names the limit: neither the current held (the
    // ends may meet) nor its sign (an end may be 0 A, of either sign).
    p.overCurrentAttribute = r.pushedHigh ? highEnd : lowEnd;
    p.overCurrentLimit = r.current;
}

ViStatus checkReason(ViSession vi, ViInt32 reason) {
    if (reason == 0 ||
        (static_cast<uint32_t>(reason) & ~static_cast<uint32_t>(SIMPLUGIN_OUTPUT_CUTOFF_ALL)) != 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                    "Output cutoff reason " + std::to_string(reason) +
                        " is no combination of the simulated instrument's reasons (1 to 0x1FF).");
    }
    return 0;
}

bool knownAlarm(const std::string& name) {
    return name == SIMPLUGIN_ALARM_OVER_TEMPERATURE || name == SIMPLUGIN_ALARM_OUTPUT_CUTOFF ||
           name == SIMPLUGIN_ALARM_OVER_VOLTAGE || name == SIMPLUGIN_ALARM_OVER_CURRENT;
}

// An alarm call on the channels named: the alarm must be one the instrument knows.
template <typename Act>
ViStatus alarmCall(ViSession vi, const char* channelName, const char* alarmName, Act&& act) {
    if (alarmName == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The alarm name is null.");
    }
    if (!knownAlarm(alarmName)) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                    std::string("The simulated instrument has no alarm '") + alarmName + "'. Alarms: " +
                        SIMPLUGIN_ALARM_OVER_TEMPERATURE + ", " + SIMPLUGIN_ALARM_OUTPUT_CUTOFF + ", " +
                        SIMPLUGIN_ALARM_OVER_VOLTAGE + ", " + SIMPLUGIN_ALARM_OVER_CURRENT + ".");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    for (ChannelState* channel : call.channels()) {
        lookAtOutput(*channel);
        act(call.session(), *channel, std::string(alarmName));
    }
    return 0;
}

}  // namespace

bool outputCutOff(const ChannelState& channel) {
    const ProtectionState& p = channel.protection;
    return p.cutoffLatched != 0 || p.overVoltage || p.overCurrent;
}

OutputGuards outputGuards(const ChannelState& channel) {
    OutputGuards guards;
    guards.overVoltage = integerOf(channel, IVIDCPWR_ATTR_OVP_ENABLED) != 0;
    guards.currentTrip = integerOf(channel, IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR) == QVAMPORA_VAL_CURRENT_TRIP;
    guards.cutoff = integerOf(channel, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED) != 0;
    return guards;
}

void lookAtOutput(ChannelState& channel) {
    lookAtOutput(channel, outputGuards(channel));
}

void lookAtOutput(ChannelState& channel, const OutputGuards& guards) {
    Reading seen;
    lookAtOutput(channel, guards, seen);
}

bool lookAtOutput(ChannelState& channel, const OutputGuards& guards, Reading& seen) {
    ProtectionState& p = channel.protection;
    if (outputCutOff(channel)) {
        // Nothing runs on an output that is off, also after a new Initiate.
        channel.run.running = false;
        channel.run.sourced.clear();
        return false;
    }
    if (integerOf(channel, IVIDCPWR_ATTR_OUTPUT_ENABLED) == 0) {
        // A disabled output is not watched; its next change starts from nothing.
        p.looked = false;
        return false;
    }
    const Reading r = measureOutputOn(channel);
    if (guards.overVoltage && overVoltageTrips(r, realOf(channel, IVIDCPWR_ATTR_OVP_LIMIT))) {
        p.overVoltage = true;
        p.overVoltageLimit = realOf(channel, IVIDCPWR_ATTR_OVP_LIMIT);
        p.alarmsRaised.insert(SIMPLUGIN_ALARM_OVER_VOLTAGE);
    }
    if (guards.currentTrip && currentTrips(r, sourcesVoltage(channel))) {
        p.overCurrent = true;
        tripCurrentLimit(channel, r, p);
        p.alarmsRaised.insert(SIMPLUGIN_ALARM_OVER_CURRENT);
    }
    if (guards.cutoff) {
        Reading last;
        last.voltage = p.lastVoltage;
        last.current = p.lastCurrent;
        p.cutoffLatched = cutoffReasons(channel, r, p.looked ? &last : nullptr);
        if (p.cutoffLatched != 0) {
            p.alarmsRaised.insert(SIMPLUGIN_ALARM_OUTPUT_CUTOFF);
            keepCutoffLimits(channel, p);
        }
    }
    if (outputCutOff(channel)) {
        channel.run.running = false;
        channel.run.sourced.clear();
        p.looked = false;
        return false;
    }
    p.looked = true;
    p.lastVoltage = r.voltage;
    p.lastCurrent = r.current;
    seen = r;
    return true;
}

LookContext lookContextOf(const ChannelState& channel, const OutputGuards& guards) {
    return lookContextOf(channel, guards, integerOf(channel, QVAMPORA_ATTR_OUTPUT_FUNCTION));
}

LookContext lookContextOf(const ChannelState& channel, const OutputGuards& guards, int64_t function) {
    LookContext look;
    look.guards = guards;
    look.voltageSource = functionSourcesVoltage(function);
    look.overVoltageLimit = attributeValue(channel, IVIDCPWR_ATTR_OVP_LIMIT);
    if (guards.cutoff) {
        look.cutoff = cutoffLimitsOf(channel);
        look.currentRange = attributeValue(channel, currentRangeAttributesOf(function).range);
    }
    return look;
}

void keepLookedAt(ChannelState& channel) {
    ProtectionState& p = channel.protection;
    if (outputCutOff(channel)) {
        return;
    }
    if (integerOf(channel, IVIDCPWR_ATTR_OUTPUT_ENABLED) == 0) {
        p.looked = false;
        return;
    }
    const Reading r = measureOutputOn(channel);
    p.looked = true;
    p.lastVoltage = r.voltage;
    p.lastCurrent = r.current;
}

namespace {

struct ChangeLimit {
    ViAttr attribute;
    unsigned watched;
    bool rise;
};

constexpr ChangeLimit kChangeLimits[] = {
    {QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, kVoltageRiseWatched, true},
    {QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, kVoltageFallWatched, false},
    {QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, kCurrentRiseWatched, true},
    {QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, kCurrentFallWatched, false},
};

// Whether one of the change limits `limits` (bits of changesWatched) cuts the output off on a
// move of `change`; a quantity that did not move made no change (cutoffReasons).
bool changeCutsOff(const ChannelState& channel, unsigned limits, double change) {
    if (change == 0.0) {
        return false;
    }
    for (const ChangeLimit& c : kChangeLimits) {
        double limit = 0.0;
        if ((limits & c.watched) != 0 && isSet(channel, c.attribute, limit) &&
            (c.rise ? change > limit : change < limit)) {
            return true;
        }
    }
    return false;
}

}  // namespace

unsigned changesWatched(const ChannelState& channel) {
    if (integerOf(channel, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED) == 0) {
        return 0;
    }
    double limit = 0.0;
    unsigned watched = 0;
    for (const ChangeLimit& c : kChangeLimits) {
        if (isSet(channel, c.attribute, limit)) {
            watched |= c.watched;
        }
    }
    return watched;
}

bool movesChangeWatch(ViAttr attribute) {
    switch (attribute) {
        case QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED:
        case QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH:
        case QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW:
        case QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH:
        case QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW:
        case IVIDCPWR_ATTR_OUTPUT_ENABLED:
            return true;
        default:
            return false;
    }
}

// A look at an output that does not run keeps its reading for the change limits whether or not
// they watch, and plain writes move the output without a look. So a reading kept before a change
// limit watched (a Measure, an Abort or a reset at 0 V, then a level of 5 V written) would have a
// limit enabled afterwards judge a move made while nothing watched, which a program that had not
// looked first never meets: the watch starts where the output stands when it begins. A running
// output is looked at with every write and step, so what it last held is already what it sources.
//
// The rise and the fall limit of a quantity judge from one reading. When one begins while the
// other already watches, the move made since that reading is one the other saw: if it cuts the
// output off for the other, the reading stays, so the next look still finds that change (it is
// the trip the program made while watched); otherwise the other lets it pass, and both judge on
// from the output as it stands, as if it had been looked at then.
void keepChangeReference(ChannelState& channel, unsigned watchedBefore) {
    ProtectionState& p = channel.protection;
    if (channel.run.running || outputCutOff(channel)) {
        return;
    }
    if (integerOf(channel, IVIDCPWR_ATTR_OUTPUT_ENABLED) == 0) {
        p.looked = false;
        return;
    }
    const unsigned watched = changesWatched(channel);
    const unsigned begun = watched & ~watchedBefore;
    if (begun == 0) {
        return;
    }
    const Reading r = measureOutputOn(channel);
    struct Quantity {
        unsigned watched;
        double now;
        double& last;
    };
    const Quantity quantities[] = {{kVoltageChangesWatched, r.voltage, p.lastVoltage},
                                   {kCurrentChangesWatched, r.current, p.lastCurrent}};
    for (const Quantity& q : quantities) {
        // Without a reading kept, the quantity already watched would have been judged afresh at
        // the next look; from here on it moves under the watch, as the one that begins does.
        if (p.looked && (begun & q.watched) == 0) {
            continue;
        }
        if (p.looked && changeCutsOff(channel, watched & watchedBefore & q.watched, q.now - q.last)) {
            continue;
        }
        q.last = q.now;
    }
    p.looked = true;
}

std::string outputName(const SimSession& session, const ChannelState& channel, bool sentenceStart) {
    // A child of an independent-channels session serves one channel that the program named
    // "<instrument>/<channel>"; the instrument's own numbering would name another channel there.
    if (!session.parentSession.empty()) {
        return session.resourceName + "/" + channel.name;
    }
    return (sentenceStart ? "Channel " : "channel ") + channel.name;
}

// The remedy comes before the causes: an independent-channels session keeps only the first 255
// characters of a channel's text, and without the remedy a program cannot go on. That session
// has no ResetOutputProtection; its reset of the channel clears the cutoff as well.
std::string tripDescription(const SimSession& session, const ChannelState& channel) {
    const ProtectionState& p = channel.protection;
    const bool tripped = p.overVoltage || p.overCurrent;
    if (!tripped && p.cutoffLatched == 0) {
        return std::string();
    }
    std::string remedy;
    if (tripped && !session.parentSession.empty()) {
        remedy = "ResetWithChannels, which resets its other settings too";
    } else {
        if (tripped) {
            remedy = "ResetOutputProtection";
        }
        if (p.cutoffLatched != 0) {
            remedy += std::string(remedy.empty() ? "" : " and ") + "ClearLatchedOutputCutoffState with reason " +
                      cFormat("0x%X", static_cast<unsigned>(p.cutoffLatched));
        }
    }
    std::string causes;
    const auto cause = [&causes](const std::string& part) { causes += (causes.empty() ? "" : "; ") + part; };
    if (p.overVoltage) {
        cause("over-voltage protection tripped at " +
              shownQuantityText(IVIDCPWR_ATTR_OVP_LIMIT, p.overVoltageLimit));
    }
    if (p.overCurrent) {
        const char* which = p.overCurrentAttribute == QVAMPORA_ATTR_CURRENT_LIMIT_HIGH ||
                                    p.overCurrentAttribute == QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_HIGH
                                ? "current limit high"
                            : p.overCurrentAttribute == QVAMPORA_ATTR_CURRENT_LIMIT_LOW ||
                                    p.overCurrentAttribute == QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_LOW
                                ? "current limit low"
                                : "current limit";
        cause(std::string(which) + " tripped at " +
              shownQuantityText(IVIDCPWR_ATTR_CURRENT_LIMIT, p.overCurrentLimit));
    }
    if (p.cutoffLatched != 0) {
        std::string reasons;
        size_t k = 0;
        for (const CutoffLimit& limit : kCutoffLimits) {
            const size_t place = k++;
            if ((p.cutoffLatched & limit.reason) == 0) {
                continue;
            }
            reasons += (reasons.empty() ? "" : ", ") + std::string(limit.what);
            if (limit.attribute != 0) {
                reasons += " " + shownQuantityText(limit.attribute, p.cutoffLimits[place]);
            } else {
                reasons += " of " + shownQuantityText(IVIDCPWR_ATTR_CURRENT_LIMIT, p.cutoffLimits[place]);
            }
        }
        cause("output cutoff latched on " + reasons);
    }
    return outputName(session, channel, true) + " is off until " + remedy + ": " + causes + ".";
}

namespace {

// A step between two ends reads between theirs only up to rounding: a step whose level times the
// load rounds to the limit exactly is not held and reads its level, while an end beyond it is
// held and reads the limit over the load, which may round a few ulps short of that level. The
// ends are widened by this much of their magnitude, so that a guard within it of an end sends
// the run step by step rather than let such a step pass unjudged.
constexpr double kRoundingMargin = 8.0 * std::numeric_limits<double>::epsilon();

double widened(double value, double towards, double floor) {
    return value + std::copysign(std::fabs(value) * kRoundingMargin + floor, towards);
}

// How far beyond the ends a step may read however its level underflows. Where an end of the
// window (the smallest symmetric limit, or either asymmetric end) is 0 or below the smallest
// normal magnitude, a level whose quotient or product with the load underflows to 0 is not held
// and reads itself, while a larger level is held at that end: such a step reads up to the
// smallest normal magnitude times the load, or over it, beyond the ends. Elsewhere an underflowed
// level is not held in exact arithmetic either, and reads as its neighbours would.
double underflowMargin(const LevelReadings& model, double smallestLimit) {
    const double smallest =
        model.symmetric ? smallestLimit : std::min(std::fabs(model.low), std::fabs(model.high));
    if (!(smallest < std::numeric_limits<double>::min())) {
        return 0.0;
    }
    return 2.0 * std::numeric_limits<double>::min() * std::max(model.load, 1.0 / model.load);
}

// Whether no reading of a run trips a guard, where each lies between the least and the most of
// `ends` in voltage and in current (up to rounding, and up to `floor` where levels underflow),
// and any of them in compliance only where one of `ends` is.
bool tripsAtNoReadingBetween(const ChannelState& channel, const OutputGuards& guards, const Reading* ends,
                             size_t count, double floor) {
    if (guards.overVoltage) {
        const double limit = realOf(channel, IVIDCPWR_ATTR_OVP_LIMIT);
        if (std::any_of(ends, ends + count,
                        [limit, floor](const Reading& r) { return widened(std::fabs(r.voltage), 1.0, floor) > limit; })) {
            return false;
        }
    }
    if (guards.currentTrip && sourcesVoltage(channel) &&
        std::any_of(ends, ends + count, [](const Reading& r) { return r.inCompliance; })) {
        return false;
    }
    if (!guards.cutoff) {
        return true;
    }
    // Every reading, and the one the output was last looked at with, lies between `least` and
    // `most`; so does every change from one look to the next.
    Reading most = ends[0];
    Reading least = ends[0];
    const auto take = [&](double voltage, double current) {
        most.voltage = std::max(most.voltage, voltage);
        most.current = std::max(most.current, current);
        least.voltage = std::min(least.voltage, voltage);
        least.current = std::min(least.current, current);
    };
    for (size_t k = 0; k < count; ++k) {
        take(ends[k].voltage, ends[k].current);
    }
    if (channel.protection.looked) {
        take(channel.protection.lastVoltage, channel.protection.lastCurrent);
    }
    most.voltage = widened(most.voltage, 1.0, floor);
    most.current = widened(most.current, 1.0, floor);
    least.voltage = widened(least.voltage, -1.0, floor);
    least.current = widened(least.current, -1.0, floor);
    return (cutoffReasons(channel, most, &least) | cutoffReasons(channel, least, &most)) == 0;
}

}  // namespace

bool watchesOverrange(const ChannelState& channel) {
    return integerOf(channel, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED) != 0 &&
           integerOf(channel, QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED) != 0;
}

// Whether the range the current is measured in (currentRange) is the same at every step of a run
// whose steps set only the level, or the level and the limit: no autorange moves it, and neither
// the steps nor the commit step set it. Then |current| against it is largest at the least or the
// most current, which the judgement of the readings between them weighs. A pulsed range has no
// autorange. Under autorange each step has a range of its own, which may even lie a rounding
// below its own level or limit (a range is taken up to 1e-12 beyond it), so such runs go step
// by step.
CurrentRangeAttributes currentRangeAttributes(const ChannelState& channel) {
    return currentRangeAttributesOf(integerOf(channel, QVAMPORA_ATTR_OUTPUT_FUNCTION));
}

CurrentRangeAttributes currentRangeAttributesOf(int64_t function) {
    switch (function) {
        case QVAMPORA_VAL_DC_CURRENT:
            return {QVAMPORA_ATTR_CURRENT_LEVEL_RANGE, QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE,
                    QVAMPORA_ATTR_CURRENT_LEVEL};
        case QVAMPORA_VAL_PULSE_VOLTAGE:
            return {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE, 0, 0};
        case QVAMPORA_VAL_PULSE_CURRENT:
            return {QVAMPORA_ATTR_PULSE_CURRENT_LEVEL_RANGE, 0, 0};
        default:
            return {QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE,
                    IVIDCPWR_ATTR_CURRENT_LIMIT};
    }
}

bool currentRangeStays(const ChannelState& channel) {
    const CurrentRangeAttributes attributes = currentRangeAttributes(channel);
    if (attributes.autorange != 0 && integerOf(channel, attributes.autorange) != 0) {
        return false;
    }
    const ViAttr range = attributes.range;
    const AdvancedSequence* sequence = sourcedSequence(channel);
    return sequence == nullptr ||
           (std::find(sequence->attributes.begin(), sequence->attributes.end(), range) == sequence->attributes.end() &&
            sequence->commitValues.count(range) == 0);
}

namespace {

// Whether the readings of an enabled output follow its level (readingsFollowLevel), from
// `standing`: off where the output is cut off, and with the window and load that ask.
bool followsLevel(const LevelReadings& standing) {
    return !standing.off && standing.load > 0.0 && standing.low <= standing.high;
}

}  // namespace

bool tripsAtNoLevelBetween(const ChannelState& channel, double lowest, double highest) {
    const OutputGuards guards = outputGuards(channel);
    if (!guards.any() || integerOf(channel, IVIDCPWR_ATTR_OUTPUT_ENABLED) == 0) {
        return true;
    }
    return tripsAtNoLevelBetween(channel, guards, levelReadingsOf(channel), lowest, highest);
}

bool tripsAtNoLevelBetween(const ChannelState& channel, const OutputGuards& guards,
                           const LevelReadings& standing, double lowest, double highest) {
    if (!guards.any()) {
        return true;
    }
    if (!followsLevel(standing)) {
        return false;
    }
    // The range a voltage source measures its current in follows its limit, which such steps
    // leave be; a current source's follows its level under autorange.
    if (guards.cutoff && integerOf(channel, QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED) != 0 &&
        !sourcesVoltage(channel) && !currentRangeStays(channel)) {
        return false;
    }
    const Reading ends[] = {readingAtLevel(standing, lowest), readingAtLevel(standing, highest)};
    return tripsAtNoReadingBetween(channel, guards, ends, 2, underflowMargin(standing, standing.high));
}

bool tripsAtNoCorner(const ChannelState& channel, const LevelAndLimitEnds& ends) {
    const OutputGuards guards = outputGuards(channel);
    if (!guards.any() || integerOf(channel, IVIDCPWR_ATTR_OUTPUT_ENABLED) == 0) {
        return true;
    }
    return tripsAtNoCorner(channel, guards, levelReadingsOf(channel), ends);
}

bool tripsAtNoCorner(const ChannelState& channel, const OutputGuards& guards, const LevelReadings& standing,
                     const LevelAndLimitEnds& ends) {
    if (!guards.any()) {
        return true;
    }
    // A negative limit leaves the output no window to follow its level within; and under
    // autorange the range the current is measured in follows the level or the limit from step to
    // step.
    if (!followsLevel(standing) || !(ends.lowestLimit >= 0.0) ||
        (guards.cutoff && integerOf(channel, QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED) != 0 &&
         !currentRangeStays(channel))) {
        return false;
    }
    // A step sources its level, voltage or current alike, into the load, and the other quantity
    // follows, held within a window: minus to plus the step's limit, or while the limits are
    // asymmetric the channel's own ends, whatever limit the step sets. In a given window both
    // readings grow with the level; at a given level they move one way only as a symmetric limit
    // grows (towards what the load would take unheld), and not at all under asymmetric ends. So
    // every step's reading lies between those at the four corners. A step is held (in compliance)
    // where its level takes the other quantity past an end: past a symmetric limit only where the
    // level's end farthest from 0 passes the lowest limit too; above an asymmetric window's high
    // end only if the highest level is, below its low end only if the lowest level is (with a low
    // end above 0, a level of 0 is held). So a corner is in compliance wherever a step is, and a
    // step trips only where a corner does.
    const Reading corners[] = {readingAtPoint(standing, ends.lowestLevel, ends.lowestLimit),
                               readingAtPoint(standing, ends.lowestLevel, ends.highestLimit),
                               readingAtPoint(standing, ends.highestLevel, ends.lowestLimit),
                               readingAtPoint(standing, ends.highestLevel, ends.highestLimit)};
    return tripsAtNoReadingBetween(channel, guards, corners, 4, underflowMargin(standing, ends.lowestLimit));
}

namespace entries {

ViStatus public_QueryLatchedOutputCutoffState(ViSession vi, ViConstString channelName,
                                              ViInt32 outputCutoffReason, ViBoolean* outputCutoffState) {
    if (outputCutoffState == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the answer is null.");
    }
    if (checkReason(vi, outputCutoffReason) < 0) {
        return QVAMPORA_ERROR_INVALID_VALUE;
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    bool latched = false;
    for (ChannelState* channel : call.channels()) {
        lookAtOutput(*channel);
        latched =
            latched || (channel->protection.cutoffLatched & static_cast<uint32_t>(outputCutoffReason)) != 0;
    }
    *outputCutoffState = latched ? VI_TRUE : VI_FALSE;
    return 0;
}

// Once no reason is left, the output sources again as configured and is watched afresh.
ViStatus public_ClearLatchedOutputCutoffState(ViSession vi, ViConstString channelName,
                                              ViInt32 outputCutoffReason) {
    if (checkReason(vi, outputCutoffReason) < 0) {
        return QVAMPORA_ERROR_INVALID_VALUE;
    }
    SessionCall call(vi, channelName);
    for (ChannelState* channel : call.channels()) {
        channel->protection.cutoffLatched &= ~static_cast<uint32_t>(outputCutoffReason);
        lookAtOutput(*channel);
    }
    return call.status();
}

// As the DC power supply class has it: with protection off the limit is left as it was.
ViStatus public_ConfigureOVP(ViSession vi, ViConstString channelName, ViBoolean enabled, ViReal64 limit) {
    Value on;
    on.kind = Value::kBoolean;
    on.integer = enabled != VI_FALSE ? 1 : 0;
    Value level;
    level.kind = Value::kReal64;
    level.real = limit;
    if (enabled != VI_FALSE) {
        const std::string refused = checkValue(IVIDCPWR_ATTR_OVP_LIMIT, level);
        if (!refused.empty()) {
            return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, refused);
        }
    }
    SessionCall call(vi, channelName);
    for (ChannelState* channel : call.channels()) {
        storeValue(call, *channel, IVIDCPWR_ATTR_OVP_ENABLED, on);
        if (enabled != VI_FALSE) {
            storeValue(call, *channel, IVIDCPWR_ATTR_OVP_LIMIT, level);
        }
    }
    if (call.ok()) {
        call.runsHold();
    }
    return call.status();
}

ViStatus obsolete_ResetOutputProtection(ViSession vi, ViConstString channelName) {
    SessionCall call(vi, channelName);
    for (ChannelState* channel : call.channels()) {
        channel->protection.overVoltage = false;
        channel->protection.overCurrent = false;
        // The output is on again at once, and watched from now.
        lookAtOutput(*channel);
    }
    return call.status();
}

ViStatus private_GetAlarmRaised(ViSession vi, ViConstString channelName, ViConstString alarmName,
                                ViBoolean* alarmRaised) {
    if (alarmRaised == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The address for the answer is null.");
    }
    bool raised = false;
    const ViStatus status = alarmCall(
        vi, channelName, alarmName, [&](SimSession& session, ChannelState& channel, const std::string& name) {
            ProtectionState& p = channel.protection;
            const bool condition = name == SIMPLUGIN_ALARM_OVER_TEMPERATURE
                                       ? instrumentTemperature(session) > SIMPLUGIN_ALARM_TEMPERATURE_LIMIT
                                   : name == SIMPLUGIN_ALARM_OUTPUT_CUTOFF ? p.cutoffLatched != 0
                                   : name == SIMPLUGIN_ALARM_OVER_VOLTAGE  ? p.overVoltage
                                                                           : p.overCurrent;
            if (condition) {
                p.alarmsRaised.insert(name);
            }
            raised = raised || (p.alarmsRaised.count(name) != 0 && p.alarmsMasked.count(name) == 0);
        });
    if (status >= 0) {
        *alarmRaised = raised ? VI_TRUE : VI_FALSE;
    }
    return status;
}

ViStatus private_MaskAlarm(ViSession vi, ViConstString channelName, ViConstString alarmName) {
    return alarmCall(vi, channelName, alarmName,
                     [](SimSession&, ChannelState& channel, const std::string& name) {
                         channel.protection.alarmsMasked.insert(name);
                     });
}

ViStatus private_UnmaskAlarm(ViSession vi, ViConstString channelName, ViConstString alarmName) {
    return alarmCall(vi, channelName, alarmName,
                     [](SimSession&, ChannelState& channel, const std::string& name) {
                         channel.protection.alarmsMasked.erase(name);
                     });
}

ViStatus private_ClearAlarm(ViSession vi, ViConstString channelName, ViConstString alarmName) {
    return alarmCall(vi, channelName, alarmName,
                     [](SimSession&, ChannelState& channel, const std::string& name) {
                         channel.protection.alarmsRaised.erase(name);
                     });
}

}  // namespace entries
}  // namespace simplugin
