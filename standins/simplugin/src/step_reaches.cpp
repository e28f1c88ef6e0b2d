// What a guarded run's steps read, kept per block of steps in a tree, so that a run passes at
// once up to the first step that trips, found exactly from each step's own reading, and a write of
// one step changes only the blocks that read it. A step's reading follows from its level and, where
// the steps set them, its limit and whether it turns the output on; the current range it is judged
// against is its own where the steps set it. Nothing else a step may set (ranges the current is not
// measured in, the output resistance, sense, aperture, pulse bias values) reaches a look at the
// output. Where the steps set the output function, each step is read as an output of its own
// function (its level, limit and current range are that function's); where the current range
// follows each step under autorange, each step's range is the one its own value coerces to.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "device_state.h"
#include "instrument.h"
#include "output_values.h"
#include "step_readers.h"

namespace simplugin {

namespace {

using namespace stepreads;
using StepReach = RunState::StepReach;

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
    // Each step's current against the range the step itself sets.
    bool ownRange = false;
};

TripLimits tripLimits(const ChannelState& channel, const StepReaches& reaches, const OutputGuards& guards) {
    TripLimits t;
    if (guards.overVoltage) {
        t.overVoltage = realOf(channel, IVIDCPWR_ATTR_OVP_LIMIT);
    }
    // (Read by function, a step holds only where it sources a voltage: StepReader.)
    t.held = guards.currentTrip && (reaches.byFunction || sourcesVoltage(channel));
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
        t.ownRange = reaches.range != 0 || reaches.byFunction;
        t.range = t.ownRange ? HUGE_VAL : currentRange(channel);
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
           reach.currentLeast < -t.range || (t.ownRange && reach.beyondRange);
}

// (A value not a number compares false, so it never takes the place of what is kept.)
void keepMost(double& most, double value) {
    most = value > most ? value : most;
}
void keepLeast(double& least, double value) {
    least = value < least ? value : least;
}

// Adds the reading `s` of a step, looked at after `before` (null: nothing looked at before it), to
// `reach`. An output that is off trips nothing, and the step after it is looked at afresh
// (lookAtOutput). A quantity that did not move made no change (cutoffReasons); one not a number
// passes no limit, and so is left out.
void gather(StepReach& reach, const StepReading& s, const StepReading* before) {
    if (!s.on) {
        return;
    }
    const Reading& r = s.r;
    reach.beyondRange = reach.beyondRange || std::fabs(r.current) > s.range;
    keepMost(reach.voltageMost, r.voltage);
    keepLeast(reach.voltageLeast, r.voltage);
    keepMost(reach.currentMost, r.current);
    keepLeast(reach.currentLeast, r.current);
    reach.held = reach.held || (r.inCompliance && s.voltageSource);
    if (before == nullptr || !before->on) {
        return;
    }
    const double dv = r.voltage - before->r.voltage;
    const double di = r.current - before->r.current;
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
    into.beyondRange = into.beyondRange || other.beyondRange;
}

// What the output was last looked at with, which the run's next step is looked at after (where
// the output was looked at).
StepReading lastLookedAt(const ChannelState& channel) {
    StepReading last;
    last.r.voltage = channel.protection.lastVoltage;
    last.r.current = channel.protection.lastCurrent;
    return last;
}

// The readings of block `block`'s steps, each looked at after the step before it (the first
// step's after the last).
StepReach blockReach(const StepReaches& reaches, const StepReader& read, size_t block) {
    StepReach reach;
    const size_t first = block * kBlockSteps;
    const size_t end = std::min(first + kBlockSteps, reaches.length);
    StepReading before = read(first == 0 ? reaches.length - 1 : first - 1);
    for (size_t k = first; k < end; ++k) {
        const StepReading r = read(k);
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

// The model every step of the run reads under, from `on` (levelReadingsOn): a symmetric window is
// each step's own where the steps set the limit; the output is on where they turn it on or off.
LevelReadings reachModel(const LevelReadings& on, ViAttr limit) {
    LevelReadings model = on;
    if (limit != 0 && model.symmetric) {
        model.low = 0.0;
        model.high = 0.0;
    }
    return model;
}

// Whether the tree of what the run's steps read holds them as they are.
bool reachesHeld(const ChannelState& channel, const LevelReadings& on, const StepAttributes& read) {
    const StepReaches& reaches = channel.run.reaches;
    return reaches.made && reaches.revision == channel.stepsRevision && attributesOf(reaches) == read &&
           reaches.length == sequenceSteps(channel) &&
           (read.byFunction || reaches.model == reachModel(on, read.limit));
}

// Makes the tree of what the run's steps read, unless it holds them already; false where some step
// holds no number to read.
// Sets what `reaches` reads of each of the run's steps (`length` of them), its tree left as it was.
void readAs(StepReaches& reaches, const LevelReadings& on, const StepAttributes& read, size_t length) {
    reaches.model = reachModel(on, read.limit);
    static_cast<StepAttributes&>(reaches) = read;
    reaches.length = length;
}

bool makeReaches(ChannelState& channel, const LevelReadings& on, const StepAttributes& read) {
    if (reachesHeld(channel, on, read)) {
        return true;
    }
    StepReaches& reaches = channel.run.reaches;
    const size_t length = sequenceSteps(channel);
    reaches.made = false;
    readAs(reaches, on, read, length);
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
    const StepReader reader(channel, reaches);
    for (size_t b = 0; b < blocks; ++b) {
        reaches.nodes[leaves + b] = blockReach(reaches, reader, b);
    }
    for (size_t node = leaves - 1; node >= 1; --node) {
        reaches.nodes[node] = reaches.nodes[2 * node];
        join(reaches.nodes[node], reaches.nodes[2 * node + 1]);
    }
    reaches.made = true;
    reaches.revision = channel.stepsRevision;
    runs::countStepTreeMade();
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
        StepReading before = read(begin - 1);
        for (size_t k = begin; k < end; ++k) {
            const StepReading r = read(k);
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

// Whether the whole span of the run's levels (and limits) clears it at once, under `guards` (as
// outputGuards reads them, some on), `enabled` (whether the channel's own output is), and `on` as
// levelReadingsOn reads the channel.
bool spanTripsNowhere(const ChannelState& channel, const OutputGuards& guards, bool enabled,
                      const LevelReadings& on) {
    double lowest = 0.0;
    double highest = 0.0;
    const bool levels = levelEnds(channel, lowest, highest);
    LevelAndLimitEnds ends;
    if (!levels && !levelAndLimitEnds(channel, ends)) {
        return false;
    }
    if (!enabled) {
        return true;
    }
    // (levelReadingsOf, of an enabled output.)
    LevelReadings standing = on;
    if (outputCutOff(channel)) {
        standing = LevelReadings();
        standing.off = true;
    }
    return levels ? tripsAtNoLevelBetween(channel, guards, standing, lowest, highest)
                  : tripsAtNoCorner(channel, guards, standing, ends);
}

}  // namespace

namespace {

// Steps a caller that needs no answer beyond them has looked at one by one, rather than the tree
// of all the run's steps made, where it is not at hand: a few microseconds, or as many as a block
// of the tree gathers of the sequence's steps (a thirty-second of what making the tree costs).
constexpr uint64_t kFewSteps = 2 * kBlockSteps;

// The same as stepsBeforeTrip, of steps `from` to `from` + `within` - 1 (of the iteration under
// way) alone, looked at one by one (`first`: the first, after the look before it): `within`
// where none trips; kNoTrip where some step among them holds no number to read.
uint64_t stepsBeforeTripWithin(const ChannelState& channel, const OutputGuards& guards,
                               const LevelReadings& on, const StepAttributes& read, size_t from,
                               uint64_t within) {
    StepReaches reaches;
    readAs(reaches, on, read, sequenceSteps(channel));
    const AdvancedSequence* sequence = sourcedSequence(channel);
    const size_t end = from + static_cast<size_t>(within);
    if (sequence != nullptr) {
        for (size_t k = from; k < end; ++k) {
            if (!readable(reaches, sequence->steps[k])) {
                return kNoTrip;
            }
        }
    }
    const StepReader reader(channel, reaches);
    const TripLimits t = tripLimits(channel, reaches, guards);
    StepReading before = lastLookedAt(channel);
    bool looked = channel.protection.looked;
    for (size_t k = from; k < end; ++k) {
        const StepReading r = reader(k);
        StepReach one;
        gather(one, r, looked ? &before : nullptr);
        if (mayTrip(t, one)) {
            return k - from;
        }
        before = r;
        looked = true;
    }
    return within;
}

}  // namespace

uint64_t stepsBeforeTrip(ChannelState& channel, const OutputGuards& guards, size_t from, bool* unjudged,
                         const LevelReadings* standing, uint64_t within) {
    if (!guards.any()) {
        return kNoTrip;
    }
    // The span's ends clear most runs at once; where what each step reads is at hand, it is
    // exact, and a write of a step may have left the ends wider than any step reaches.
    // (Where the steps turn the output on or off, the step under way says nothing of the others.)
    const AdvancedSequence* sequence = sourcedSequence(channel);
    const bool stepsTurnOutput =
        sequence != nullptr && std::find(sequence->attributes.begin(), sequence->attributes.end(),
                                         IVIDCPWR_ATTR_OUTPUT_ENABLED) != sequence->attributes.end();
    const bool enabled = integerOf(channel, IVIDCPWR_ATTR_OUTPUT_ENABLED) != 0;
    if (!stepsTurnOutput && !enabled) {
        return kNoTrip;
    }
    // The output's model, read once for every judgement below (the caller's, of an output on).
    const LevelReadings on = standing != nullptr && !standing->off ? *standing : levelReadingsOn(channel);
    StepAttributes read;
    const bool byStep = judgedByStep(channel, on, read);
    if ((!byStep || !reachesHeld(channel, on, read)) && spanTripsNowhere(channel, guards, enabled, on)) {
        return kNoTrip;
    }
    const size_t length = sequenceSteps(channel);
    // A caller that asks of a few steps has them looked at rather than the tree made, at the
    // sequence's length, for them.
    if (from < length && byStep && within <= std::max<uint64_t>(kFewSteps, length / kBlockSteps) &&
        within <= length - from && !reachesHeld(channel, on, read)) {
        const uint64_t steps = stepsBeforeTripWithin(channel, guards, on, read, from, within);
        if (steps != kNoTrip) {
            return steps;
        }
    }
    if (from >= length || !byStep || !makeReaches(channel, on, read)) {
        if (unjudged != nullptr) {
            *unjudged = true;
        }
        return 0;
    }
    const StepReaches& reaches = channel.run.reaches;
    const StepReader reader(channel, reaches);
    const TripLimits t = tripLimits(channel, reaches, guards);
    // The first step is looked at after whatever the output was last looked at with.
    const StepReading last = lastLookedAt(channel);
    StepReach first;
    gather(first, reader(from), channel.protection.looked ? &last : nullptr);
    if (mayTrip(t, first)) {
        return 0;
    }
    // No step of any iteration trips after the step before it.
    if (!mayTrip(t, reaches.nodes[1])) {
        return kNoTrip;
    }
    if (from + 1 < length) {
        const size_t step = firstTrippingStep(reaches, reader, t, from + 1);
        if (step != SIZE_MAX) {
            return step - from;
        }
    }
    // Every iteration after this one reads the same, its first step after the last.
    const size_t block = firstTrippingBlock(reaches, t, 1, 0, reaches.leaves, 0);
    size_t step = SIZE_MAX;
    if (block == 0) {
        const StepReading end = reader(length - 1);
        StepReach wrap;
        gather(wrap, reader(0), &end);
        step = mayTrip(t, wrap) ? 0 : length > 1 ? firstTrippingStep(reaches, reader, t, 1) : SIZE_MAX;
    } else if (block != SIZE_MAX) {
        step = firstTrippingStep(reaches, reader, t, block * kBlockSteps);
    }
    return step == SIZE_MAX ? kNoTrip : (length - from) + step;
}

bool pushStepReadings(ChannelState& channel, uint64_t first, uint64_t count) {
    const AdvancedSequence* sequence = sourcedSequence(channel);
    StepAttributes read;
    // (Where no step turns the output on or off, the channel's own setting holds it for all.)
    if (sequence == nullptr || sequence->steps.empty() || outputCutOff(channel) ||
        !advancedStepsRead(channel, read) || !read.byFunction ||
        (read.enabled == 0 && integerOf(channel, IVIDCPWR_ATTR_OUTPUT_ENABLED) == 0)) {
        return false;
    }
    const size_t length = sequence->steps.size();
    KeptReadings& kept = channel.run.readings;
    constexpr size_t kBlock = KeptReadings::kBlock;
    // (Read by function, no model of the channel is compared.)
    if (!kept.made || kept.revision != channel.stepsRevision || !(attributesOf(kept.reads) == read) ||
        kept.values->size() != length) {
        kept.made = false;
        kept.reads = StepReaches();
        kept.reads.enabled = read.enabled;
        kept.reads.byFunction = true;
        kept.reads.function = read.function;
        kept.reads.functions[0] = read.functions[0];
        kept.reads.functions[1] = read.functions[1];
        kept.values = std::make_shared<const StepReadingValues>(length);
        kept.blocks.assign((length + kBlock - 1) / kBlock, false);
        kept.revision = channel.stepsRevision;
        kept.made = true;
    }
    // The blocks of the steps passed that no pass came to before.
    const StepReader reader(channel, kept.reads);
    // Made as values that may change, held here and by spans that read none of those made now.
    auto& values = const_cast<StepReadingValues&>(*kept.values);
    const uint64_t passed = std::min<uint64_t>(count, length);
    const size_t firstBlock = static_cast<size_t>(first % length) / kBlock;
    const size_t blocks = kept.blocks.size();
    const size_t spanned = std::min<size_t>(blocks, static_cast<size_t>((passed + kBlock - 1) / kBlock) + 1);
    for (size_t b = 0; b < spanned; ++b) {
        const size_t block = (firstBlock + b) % blocks;
        if (kept.blocks[block]) {
            continue;
        }
        const size_t end = std::min(length, (block + 1) * kBlock);
        for (size_t step = block * kBlock; step < end; ++step) {
            if (!readableByFunction(kept.reads, sequence->steps[step])) {
                kept.made = false;
                return false;
            }
            values.set(step, reader(step).r);
        }
        kept.blocks[block] = true;
    }
    channel.run.measurements.pushCycle(kept.values, first, count);
    return true;
}

namespace {

// After the write of `step`, the `place`-th of the run's sequence, from the steps revision
// `before`: the readings kept take its new one, spans taken before keeping the one they read.
void noteStepReading(ChannelState& channel, uint64_t before, const AttributeValues& step, size_t place) {
    KeptReadings& kept = channel.run.readings;
    if (!kept.made) {
        return;
    }
    if (kept.revision != before || place >= kept.values->size() || !readableByFunction(kept.reads, step)) {
        kept.made = false;
        return;
    }
    kept.revision = channel.stepsRevision;
    // A block not made yet reads the step when a pass comes to it.
    if (!kept.blocks[place / KeptReadings::kBlock]) {
        return;
    }
    if (kept.values.use_count() > 1) {
        // (A pointer: the spans keep the blocks, those on the step's path alone are copied.)
        kept.values = std::make_shared<const StepReadingValues>(*kept.values);
    }
    // Made as values that may change (pushStepReadings), held here alone.
    const_cast<StepReadingValues&>(*kept.values).set(place, StepReader(channel, kept.reads)(place).r);
    kept.revision = channel.stepsRevision;
}

}  // namespace

void noteStepReach(ChannelState& channel, uint64_t before, const AttributeValues& step) {
    StepReaches& reaches = channel.run.reaches;
    const AdvancedSequence* sequence = sourcedSequence(channel);
    const std::less<const AttributeValues*> earlier;
    if (sequence == nullptr || earlier(&step, sequence->steps.data()) ||
        !earlier(&step, sequence->steps.data() + sequence->steps.size())) {
        reaches.made = false;
        channel.run.readings.made = false;
        return;
    }
    const size_t place = static_cast<size_t>(&step - sequence->steps.data());
    noteStepReading(channel, before, step, place);
    if (!reaches.made || reaches.revision != before || reaches.length != sequence->steps.size() ||
        !readable(reaches, step)) {
        reaches.made = false;
        return;
    }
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
