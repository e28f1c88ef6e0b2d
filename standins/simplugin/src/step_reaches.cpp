// What a guarded run's steps read, kept per block of steps in a tree, so that a run passes at
// once up to the first step that trips, found exactly from each step's own reading, and a write of
// one step changes only the blocks that read it.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "device_state.h"
#include "instrument.h"
#include "output_values.h"

namespace simplugin {

namespace {

using StepReach = RunState::StepReach;
using StepReaches = RunState::StepReaches;

// Steps gathered in one leaf of the tree: a leaf found is looked through step by step.
constexpr size_t kBlockSteps = 32;
constexpr uint64_t kNoTrip = UINT64_MAX;

// What a look at the output trips at, as lookAtOutput judges a reading: each limit a quantity
// (or its change) must pass, infinite where nothing watches it. A limit not a number is passed
// by nothing, as in the comparisons of a look.
struct TripLimits {
    double overVoltage = HUGE_VAL;
    bool held = false;
    double voltageAbove = HUGE_VAL;
    double voltageBelow = -HUGE_VAL;
    double currentAbove = HUGE_VAL;
    double currentBelow = -HUGE_VAL;
    double voltageChangeAbove = HUGE_VAL;
    double voltageChangeBelow = -HUGE_VAL;
    double currentChangeAbove = HUGE_VAL;
    double currentChangeBelow = -HUGE_VAL;
    double range = HUGE_VAL;
};

TripLimits tripLimits(const ChannelState& channel, const OutputGuards& guards) {
    TripLimits t;
    if (guards.overVoltage) {
        t.overVoltage = realOf(channel, IVIDCPWR_ATTR_OVP_LIMIT);
    }
    t.held = guards.currentTrip && sourcesVoltage(channel);
    if (!guards.cutoff) {
        return t;
    }
    const auto take = [&channel](ViAttr attribute, double& limit) { isSet(channel, attribute, limit); };
    take(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, t.voltageAbove);
    take(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW, t.voltageBelow);
    take(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH, t.currentAbove);
    take(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW, t.currentBelow);
    take(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, t.voltageChangeAbove);
    take(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, t.voltageChangeBelow);
    take(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, t.currentChangeAbove);
    take(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, t.currentChangeBelow);
    if (integerOf(channel, QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED) != 0) {
        t.range = currentRange(channel);
    }
    return t;
}

// Whether a step among those `reach` gathers trips. Each test holds for the most or the least
// exactly where it holds for some step (|x| > l is x > l or x < -l), so a block's answer is its
// steps' answer, not a bound of it.
bool mayTrip(const TripLimits& t, const StepReach& reach) {
    return reach.voltageMost > t.overVoltage || reach.voltageLeast < -t.overVoltage ||
           (t.held && reach.held) || reach.voltageMost > t.voltageAbove ||
           reach.voltageLeast < t.voltageBelow || reach.currentMost > t.currentAbove ||
           reach.currentLeast < t.currentBelow || reach.voltageChangeMost > t.voltageChangeAbove ||
           reach.voltageChangeLeast < t.voltageChangeBelow ||
           reach.currentChangeMost > t.currentChangeAbove ||
           reach.currentChangeLeast < t.currentChangeBelow || reach.currentMost > t.range ||
           reach.currentLeast < -t.range;
}

// Adds the reading `r` of a step, looked at after `before` (null: nothing looked at before it), to
// `reach`. A quantity that did not move made no change (cutoffReasons); one not a number passes
// no limit, and so is left out.
// (A value not a number compares false, so it never takes the place of what is kept.)
void keepMost(double& most, double value) {
    most = value > most ? value : most;
}
void keepLeast(double& least, double value) {
    least = value < least ? value : least;
}

void gather(StepReach& reach, const Reading& r, const Reading* before) {
    keepMost(reach.voltageMost, r.voltage);
    keepLeast(reach.voltageLeast, r.voltage);
    keepMost(reach.currentMost, r.current);
    keepLeast(reach.currentLeast, r.current);
    reach.held = reach.held || r.inCompliance;
    if (before == nullptr) {
        return;
    }
    const double dv = r.voltage - before->voltage;
    const double di = r.current - before->current;
    if (dv != 0.0) {
        keepMost(reach.voltageChangeMost, dv);
        keepLeast(reach.voltageChangeLeast, dv);
    }
    if (di != 0.0) {
        keepMost(reach.currentChangeMost, di);
        keepLeast(reach.currentChangeLeast, di);
    }
}

void join(StepReach& into, const StepReach& other) {
    keepMost(into.voltageMost, other.voltageMost);
    keepLeast(into.voltageLeast, other.voltageLeast);
    keepMost(into.currentMost, other.currentMost);
    keepLeast(into.currentLeast, other.currentLeast);
    keepMost(into.voltageChangeMost, other.voltageChangeMost);
    keepLeast(into.voltageChangeLeast, other.voltageChangeLeast);
    keepMost(into.currentChangeMost, other.currentChangeMost);
    keepLeast(into.currentChangeLeast, other.currentChangeLeast);
    into.held = into.held || other.held;
}

// What each step of the run reads: its level (and limit) under the model, as a look at the output
// with the step applied reads it (readingAtLevel, readingAtPoint).
class StepReader {
  public:
    StepReader(const ChannelState& channel, const StepReaches& reaches)
        : reaches_(reaches),
          levels_(sourcedSequence(channel) == nullptr ? &channel.sequenceValues : nullptr),
          steps_(sourcedSequence(channel) != nullptr ? &sourcedSequence(channel)->steps : nullptr) {}
    Reading operator()(size_t step) const {
        if (levels_ != nullptr) {
            return readingAtLevel(reaches_.model, (*levels_)[step]);
        }
        const AttributeValues& values = (*steps_)[step];
        const double level = heldValue(values, reaches_.level)->real;
        return reaches_.limit != 0
                   ? readingAtPoint(reaches_.model, level, heldValue(values, reaches_.limit)->real)
                   : readingAtLevel(reaches_.model, level);
    }

  private:
    const StepReaches& reaches_;
    const std::vector<double>* levels_;
    const std::vector<AttributeValues>* steps_;
};

// Whether step `step` holds a number for each attribute read from it.
bool readable(const StepReaches& reaches, const AttributeValues& step) {
    const Value* level = heldValue(step, reaches.level);
    const Value* limit = reaches.limit != 0 ? heldValue(step, reaches.limit) : nullptr;
    return level != nullptr && level->kind == Value::kReal64 &&
           (reaches.limit == 0 || (limit != nullptr && limit->kind == Value::kReal64));
}

// The readings of block `block`'s steps, each looked at after the step before it (the first
// step's after the last).
StepReach blockReach(const StepReaches& reaches, const StepReader& read, size_t block) {
    StepReach reach;
    const size_t first = block * kBlockSteps;
    const size_t end = std::min(first + kBlockSteps, reaches.length);
    Reading before = read(first == 0 ? reaches.length - 1 : first - 1);
    for (size_t k = first; k < end; ++k) {
        const Reading r = read(k);
        gather(reach, r, &before);
        before = r;
    }
    return reach;
}

void raiseFrom(StepReaches& reaches, size_t node) {
    for (node /= 2; node >= 1; node /= 2) {
        reaches.nodes[node] = reaches.nodes[2 * node];
        join(reaches.nodes[node], reaches.nodes[2 * node + 1]);
    }
}

// The model every step of the run reads under, from `standing` (levelReadingsOf the channel): a
// symmetric window is each step's own where the steps set the limit.
LevelReadings reachModel(const LevelReadings& standing, ViAttr limit) {
    LevelReadings model = standing;
    if (limit != 0 && model.symmetric) {
        model.low = 0.0;
        model.high = 0.0;
    }
    return model;
}

// Whether the tree of what the run's steps read holds them as they are; `standing` as for
// reachModel.
bool reachesHeld(const ChannelState& channel, const LevelReadings& standing, ViAttr level, ViAttr limit) {
    const StepReaches& reaches = channel.run.reaches;
    return reaches.made && reaches.revision == channel.stepsRevision && reaches.level == level &&
           reaches.limit == limit && reaches.length == sequenceSteps(channel) &&
           reaches.model == reachModel(standing, limit);
}

// Makes the tree of what the run's steps read, unless it holds them already; false where some step
// holds no number to read.
bool makeReaches(ChannelState& channel, const LevelReadings& standing, ViAttr level, ViAttr limit) {
    if (reachesHeld(channel, standing, level, limit)) {
        return true;
    }
    StepReaches& reaches = channel.run.reaches;
    const LevelReadings model = reachModel(standing, limit);
    const size_t length = sequenceSteps(channel);
    reaches.made = false;
    reaches.model = model;
    reaches.level = level;
    reaches.limit = limit;
    reaches.length = length;
    if (const AdvancedSequence* sequence = sourcedSequence(channel)) {
        for (const AttributeValues& step : sequence->steps) {
            if (!readable(reaches, step)) {
                return false;
            }
        }
    }
    const size_t blocks = (length + kBlockSteps - 1) / kBlockSteps;
    size_t leaves = 1;
    while (leaves < blocks) {
        leaves *= 2;
    }
    reaches.leaves = leaves;
    reaches.nodes.assign(2 * leaves, StepReach());
    const StepReader read(channel, reaches);
    for (size_t b = 0; b < blocks; ++b) {
        reaches.nodes[leaves + b] = blockReach(reaches, read, b);
    }
    for (size_t node = leaves - 1; node >= 1; --node) {
        reaches.nodes[node] = reaches.nodes[2 * node];
        join(reaches.nodes[node], reaches.nodes[2 * node + 1]);
    }
    reaches.made = true;
    reaches.revision = channel.stepsRevision;
    return true;
}

// The first block from `lo` on whose steps trip, SIZE_MAX for none.
size_t firstTrippingBlock(const StepReaches& reaches, const TripLimits& t, size_t node, size_t begin,
                          size_t end, size_t lo) {
    if (end <= lo || !mayTrip(t, reaches.nodes[node])) {
        return SIZE_MAX;
    }
    if (node >= reaches.leaves) {
        return node - reaches.leaves;
    }
    const size_t middle = begin + (end - begin) / 2;
    const size_t left = firstTrippingBlock(reaches, t, 2 * node, begin, middle, lo);
    return left != SIZE_MAX ? left : firstTrippingBlock(reaches, t, 2 * node + 1, middle, end, lo);
}

// The first step from `from` to the iteration's end that trips, each looked at after the step
// before it; SIZE_MAX for none. Requires: from >= 1.
size_t firstTrippingStep(const StepReaches& reaches, const StepReader& read, const TripLimits& t,
                         size_t from) {
    const auto scan = [&](size_t begin, size_t end) {
        Reading before = read(begin - 1);
        for (size_t k = begin; k < end; ++k) {
            const Reading r = read(k);
            StepReach one;
            gather(one, r, &before);
            if (mayTrip(t, one)) {
                return k;
            }
            before = r;
        }
        return SIZE_MAX;
    };
    const size_t blockEnd = std::min((from / kBlockSteps + 1) * kBlockSteps, reaches.length);
    const size_t inBlock = scan(from, blockEnd);
    if (inBlock != SIZE_MAX || blockEnd >= reaches.length) {
        return inBlock;
    }
    const size_t block = firstTrippingBlock(reaches, t, 1, 0, reaches.leaves, blockEnd / kBlockSteps);
    if (block == SIZE_MAX) {
        return SIZE_MAX;
    }
    return scan(block * kBlockSteps, std::min((block + 1) * kBlockSteps, reaches.length));
}

// Whether the run's steps are judged from what each of them reads, and which attributes they are
// read from; false where the readings do not follow from a step's level (and limit) alone.
// `standing` is levelReadingsOf the channel, whose output is enabled: off only where it is cut off,
// and its window and load are what readingsFollowLevel asks about.
bool judgedByStep(const ChannelState& channel, const LevelReadings& standing, ViAttr& level, ViAttr& limit) {
    if (standing.off || !(standing.load > 0.0 && standing.low <= standing.high)) {
        return false;
    }
    double lowest = 0.0;
    double highest = 0.0;
    if (levelEnds(channel, lowest, highest)) {
        if (watchesOverrange(channel) && !sourcesVoltage(channel) && !currentRangeStays(channel)) {
            return false;
        }
        level = sourcedSequence(channel) != nullptr ? sequenceLevelAttribute(channel) : 0;
        limit = 0;
        return true;
    }
    LevelAndLimitEnds ends;
    if (!levelAndLimitEnds(channel, ends) || (watchesOverrange(channel) && !currentRangeStays(channel))) {
        return false;
    }
    levelAndLimitAttributes(channel, level, limit);
    return true;
}

// Whether the whole span of the run's levels (and limits) clears it at once; `standing` as for
// judgedByStep.
bool spanTripsNowhere(const ChannelState& channel, const LevelReadings& standing) {
    double lowest = 0.0;
    double highest = 0.0;
    if (levelEnds(channel, lowest, highest)) {
        return tripsAtNoLevelBetween(channel, standing, lowest, highest);
    }
    LevelAndLimitEnds ends;
    return levelAndLimitEnds(channel, ends) && tripsAtNoCorner(channel, standing, ends);
}

}  // namespace

uint64_t stepsBeforeTrip(ChannelState& channel, const OutputGuards& guards, size_t from, bool* unjudged) {
    if (!guards.any() || integerOf(channel, IVIDCPWR_ATTR_OUTPUT_ENABLED) == 0) {
        return kNoTrip;
    }
    // The span's ends clear most runs at once; where what each step reads is at hand, it is
    // exact, and a write of a step may have left the ends wider than any step reaches.
    // (The output's model, read once for the judgement and the tree's.)
    const LevelReadings standing = levelReadingsOf(channel);
    ViAttr level = 0;
    ViAttr limit = 0;
    const bool byStep = judgedByStep(channel, standing, level, limit);
    const bool held = byStep && reachesHeld(channel, standing, level, limit);
    if (!held && spanTripsNowhere(channel, standing)) {
        return kNoTrip;
    }
    const size_t length = sequenceSteps(channel);
    if (from >= length || !byStep || !(held || makeReaches(channel, standing, level, limit))) {
        if (unjudged != nullptr) {
            *unjudged = true;
        }
        return 0;
    }
    const StepReaches& reaches = channel.run.reaches;
    const StepReader read(channel, reaches);
    const TripLimits t = tripLimits(channel, guards);
    // The first step is looked at after whatever the output was last looked at with.
    const ProtectionState& p = channel.protection;
    Reading last;
    last.voltage = p.lastVoltage;
    last.current = p.lastCurrent;
    StepReach first;
    gather(first, read(from), p.looked ? &last : nullptr);
    if (mayTrip(t, first)) {
        return 0;
    }
    // No step of any iteration trips after the step before it.
    if (!mayTrip(t, reaches.nodes[1])) {
        return kNoTrip;
    }
    if (from + 1 < length) {
        const size_t step = firstTrippingStep(reaches, read, t, from + 1);
        if (step != SIZE_MAX) {
            return step - from;
        }
    }
    // Every iteration after this one reads the same, its first step after the last.
    const size_t block = firstTrippingBlock(reaches, t, 1, 0, reaches.leaves, 0);
    size_t step = SIZE_MAX;
    if (block == 0) {
        const Reading end = read(length - 1);
        StepReach wrap;
        gather(wrap, read(0), &end);
        step = mayTrip(t, wrap) ? 0 : length > 1 ? firstTrippingStep(reaches, read, t, 1) : SIZE_MAX;
    } else if (block != SIZE_MAX) {
        step = firstTrippingStep(reaches, read, t, block * kBlockSteps);
    }
    return step == SIZE_MAX ? kNoTrip : (length - from) + step;
}

void noteStepReach(ChannelState& channel, uint64_t before, const AttributeValues& step) {
    StepReaches& reaches = channel.run.reaches;
    const AdvancedSequence* sequence = sourcedSequence(channel);
    const std::less<const AttributeValues*> earlier;
    if (!reaches.made || reaches.revision != before || sequence == nullptr ||
        reaches.length != sequence->steps.size() || earlier(&step, sequence->steps.data()) ||
        !earlier(&step, sequence->steps.data() + sequence->steps.size()) || !readable(reaches, step)) {
        reaches.made = false;
        return;
    }
    const size_t place = static_cast<size_t>(&step - sequence->steps.data());
    // The step's own block, and the block of the step after it, which reads its change from it.
    const StepReader read(channel, reaches);
    const size_t blocks = (reaches.length + kBlockSteps - 1) / kBlockSteps;
    const size_t own = place / kBlockSteps;
    const size_t next = ((place + 1) % reaches.length) / kBlockSteps;
    reaches.nodes[reaches.leaves + own] = blockReach(reaches, read, own);
    raiseFrom(reaches, reaches.leaves + own);
    if (next != own && next < blocks) {
        reaches.nodes[reaches.leaves + next] = blockReach(reaches, read, next);
        raiseFrom(reaches, reaches.leaves + next);
    }
    reaches.revision = channel.stepsRevision;
}

}  // namespace simplugin
