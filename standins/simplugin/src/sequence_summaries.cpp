// What a run keeps of the sequence it steps through, as the sequence is written or the run
// starts: the SetSequence sequence's extremes and the offsets of its delays, an advanced
// sequence's summary (whether its steps set the same attributes, its lowest and highest level).
// With them a call beside a long run, and a write judged against it, cost the same whatever the
// sequence's length.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "instrument.h"
#include "run_signals.h"

namespace simplugin {

namespace {

// The ends of blocks `first` to `end` - 1 of `below` together (first < end).
std::pair<double, double> blocksEnds(const std::vector<std::pair<double, double>>& below, size_t first,
                                     size_t end) {
    std::pair<double, double> ends = below[first];
    for (size_t k = first + 1; k < end; ++k) {
        ends.first = std::min(ends.first, below[k].first);
        ends.second = std::max(ends.second, below[k].second);
    }
    return ends;
}

// The tiers above `extremes`' first, each block of a tier the ends of kFan blocks below, up to one.
void stackTiers(LevelExtremes& extremes) {
    constexpr size_t kFan = LevelExtremes::kFan;
    while (extremes.tiers.back().size() > 1) {
        const std::vector<std::pair<double, double>>& below = extremes.tiers.back();
        std::vector<std::pair<double, double>> above;
        above.reserve((below.size() + kFan - 1) / kFan);
        for (size_t k = 0; k < below.size(); k += kFan) {
            above.push_back(blocksEnds(below, k, std::min(k + kFan, below.size())));
        }
        extremes.tiers.push_back(std::move(above));
    }
}

std::shared_ptr<const LevelExtremes> levelExtremes(const std::vector<double>& levels) {
    if (levels.empty()) {
        return nullptr;
    }
    constexpr size_t kFan = LevelExtremes::kFan;
    auto extremes = std::make_shared<LevelExtremes>();
    std::vector<std::pair<double, double>> tier;
    tier.reserve((levels.size() + kFan - 1) / kFan);
    for (size_t k = 0; k < levels.size(); k += kFan) {
        const auto ends = std::minmax_element(
            levels.begin() + static_cast<std::ptrdiff_t>(k),
            levels.begin() + static_cast<std::ptrdiff_t>(std::min(k + kFan, levels.size())));
        tier.emplace_back(*ends.first, *ends.second);
    }
    extremes->tiers.push_back(std::move(tier));
    stackTiers(*extremes);
    return extremes;
}

}  // namespace

size_t firstLevelRefused(const std::vector<double>& levels, const LevelExtremes& extremes,
                         const std::function<bool(double)>& refused) {
    constexpr size_t kFan = LevelExtremes::kFan;
    const auto blockRefused = [&refused](const std::pair<double, double>& ends) {
        return refused(ends.first) || refused(ends.second);
    };
    if (extremes.tiers.empty() || extremes.tiers.back().size() != 1 ||
        !blockRefused(extremes.tiers.back()[0])) {
        return SIZE_MAX;
    }
    // Down from the one block of the last tier, into the first block below that holds a level refused.
    size_t block = 0;
    for (size_t tier = extremes.tiers.size() - 1; tier > 0; --tier) {
        const std::vector<std::pair<double, double>>& below = extremes.tiers[tier - 1];
        const size_t end = std::min((block + 1) * kFan, below.size());
        size_t found = SIZE_MAX;
        for (size_t k = block * kFan; k < end && found == SIZE_MAX; ++k) {
            if (blockRefused(below[k])) {
                found = k;
            }
        }
        if (found == SIZE_MAX) {
            return SIZE_MAX;
        }
        block = found;
    }
    for (size_t k = block * kFan; k < std::min((block + 1) * kFan, levels.size()); ++k) {
        if (refused(levels[k])) {
            return k;
        }
    }
    return SIZE_MAX;
}

SetSequenceNotes setSequenceNotes(const std::vector<double>& levels, const std::vector<double>& delays) {
    SetSequenceNotes notes;
    const auto ends = std::minmax_element(levels.begin(), levels.end());
    notes.lowest = levels.empty() ? 0.0 : *ends.first;
    notes.highest = levels.empty() ? 0.0 : *ends.second;
    notes.levels = levels.empty() ? nullptr : std::make_shared<const StepValues>(levels);
    notes.extremes = levelExtremes(levels);
    int64_t sum = 0;
    notes.offsets.reserve(delays.size());
    for (double delay : delays) {
        notes.offsets.push_back(sum);
        sum = std::min(sum + runs::delayDuration(delay).count(), runs::kLongestOffsetNanoseconds);
    }
    notes.delaySum = sum;
    return notes;
}

namespace {

// A run in time takes the new delays from its next step: the step under way ends as it was
// to, and each one after it begins once the one before it ended under the new delays. Steps
// are placed from the iteration's beginning, which so moves to where the new delays would
// have put it.
void keepNotes(ChannelState& channel, SetSequenceNotes& notes) {
    channel.sequenceLowest = notes.lowest;
    channel.sequenceHighest = notes.highest;
    channel.sequenceLevels = std::move(notes.levels);
    channel.sequenceExtremes = std::move(notes.extremes);
    channel.sequenceOffsets = std::move(notes.offsets);
    channel.sequenceDelaySum = notes.delaySum;
    RunState& run = channel.run;
    const size_t length = sequenceSteps(channel);
    const size_t next = run.stepBegun ? run.step + 1 : run.step;
    if (run.running && run.timed && runs::sequenceMode(channel) && sourcedSequence(channel) == nullptr && next > 0 &&
        next <= length) {
        const runs::Clock::duration offset =
            next < length ? runs::stepOffset(channel, next) : runs::iterationLength(channel);
        run.iterationBegan = (run.stepBegun ? run.stepEnds : run.nextBegin) - offset;
    }
}

}  // namespace

void noteSetSequence(ChannelState& channel) {
    SetSequenceNotes notes = setSequenceNotes(channel.sequenceValues, channel.sequenceDelays);
    keepNotes(channel, notes);
}

void noteSetSequence(ChannelState& channel, SetSequenceNotes& notes, Discarded& discarded) {
    discarded.take(channel.sequenceLevels);
    discarded.take(channel.sequenceExtremes);
    discarded.take(channel.sequenceOffsets);
    keepNotes(channel, notes);
}

namespace {

bool sameValue(const Value& a, const Value& b) {
    return a.kind == b.kind && a.integer == b.integer && a.real == b.real && a.text == b.text;
}

// Whether `step`, which holds the attributes of `reference` at the same places, differs from it
// only in `level` and `limit` (which may be 0: no attribute), both numbers.
bool differsInLevelAndLimit(const AttributeValues& step, const AttributeValues& reference, ViAttr level,
                            ViAttr limit) {
    for (size_t k = 0; k < step.size(); ++k) {
        const auto& item = *step.nth(k);
        const bool varies = item.first == level || item.first == limit;
        if (varies ? item.second.kind != Value::kReal64 : !sameValue(item.second, reference.nth(k)->second)) {
            return false;
        }
    }
    return true;
}

// Whether steps alike (each holds the attributes of `last` at the same places) differ only in
// `level` and `limit`. A step that sets the output function leaves the two to no attribute known
// beforehand.
bool onlyLevelAndLimitVary(const std::vector<AttributeValues>& steps, const AttributeValues& last,
                           ViAttr level, ViAttr limit) {
    if (last.find(level) == last.end() || last.count(QVAMPORA_ATTR_OUTPUT_FUNCTION) != 0) {
        return false;
    }
    return std::all_of(steps.begin(), steps.end(), [&](const AttributeValues& step) {
        return differsInLevelAndLimit(step, last, level, limit);
    });
}

// Keeps the level of each of the steps alike, at `levelPlace` in each, for the run
// (RunState::levels), with the limit at `limitPlace` beside it unless that is SIZE_MAX.
void keepStepLevels(ChannelState& channel, const std::vector<AttributeValues>& steps, size_t levelPlace,
                    size_t limitPlace, ViAttr levelAttribute, ViAttr limitAttribute) {
    std::vector<double> levels;
    std::vector<double> limits;
    levels.reserve(steps.size());
    if (limitPlace != SIZE_MAX) {
        limits.reserve(steps.size());
    }
    for (const AttributeValues& step : steps) {
        levels.push_back(step.nth(levelPlace)->second.real);
        if (limitPlace != SIZE_MAX) {
            limits.push_back(step.nth(limitPlace)->second.real);
        }
    }
    channel.run.levels = std::make_shared<StepValues>(levels);
    channel.run.limits = limitPlace != SIZE_MAX ? std::make_shared<StepValues>(limits) : nullptr;
    channel.run.markLevelsNew();
    channel.run.levelsRevision = channel.stepsRevision;
    channel.run.levelsAttribute = levelAttribute;
    channel.run.limitsAttribute = channel.run.limits ? limitAttribute : 0;
}

// After the write of `step` alone since the run's levels were made: the step's level and limit
// put in place of those it held, so that the next pass needs not make them again for every step.
// The readings the buffer makes from them keep the step as it was. Where writes come often, the
// few taken since the last one are made at once, and they read the levels no more; else only the
// readings of the step are made, in the spans that read it, while they and the spans are few
// against the steps; else the run takes a copy of the levels (StepValues: the blocks on the
// step's path alone are copied), which no span reads. False where the step holds no such numbers.
bool keepLevelsWritten(ChannelState& channel, const AdvancedSequence& sequence, const AttributeValues& step) {
    RunState& run = channel.run;
    const std::less<const AttributeValues*> before;
    if (before(&step, sequence.steps.data()) || !before(&step, sequence.steps.data() + sequence.steps.size())) {
        return false;
    }
    const size_t place = static_cast<size_t>(&step - sequence.steps.data());
    if (!run.levels || run.levelsAttribute == 0 || place >= run.levels->size() || place >= sequence.steps.size() ||
        (run.limits && run.limits->size() != run.levels->size())) {
        return false;
    }
    const auto level = step.find(run.levelsAttribute);
    const auto limit = run.limits ? step.find(run.limitsAttribute) : step.end();
    if (level == step.end() || level->second.kind != Value::kReal64 ||
        (run.limits && (limit == step.end() || limit->second.kind != Value::kReal64))) {
        return false;
    }
    Measurements& measurements = run.measurements;
    // A write makes at most this many readings or looks at as many spans, a few microseconds.
    constexpr size_t kFewReadings = 256;
    const size_t most = std::min<size_t>(run.levels->size() / 16, kFewReadings);
    // Spans pushed between the levels' making (or copy) and the last write that still read them
    // hold the step the last write wrote (and every step written before it).
    const bool readBeforeLastWrite =
        measurements.levelSpansSince(run.levelsReadFrom) != measurements.levelSpansSince(run.levelsWrittenAt);
    bool inPlace = false;
    if (measurements.countOf(run.levels.get(), run.levelsWrittenAt) <= kFewReadings &&
        (!readBeforeLastWrite || run.levelsStepWritten == place)) {
        measurements.holdReadingsOf(run.levels.get(), run.levelsWrittenAt);
        inPlace = readBeforeLastWrite;
    } else {
        inPlace = measurements.levelSpansSince(run.levelsReadFrom) <= most &&
                  measurements.holdReadingsAt(run.levels, run.limits, run.levelsReadFrom, place, most);
    }
    auto own = [inPlace](std::shared_ptr<const StepValues>& kept) -> StepValues& {
        if (!inPlace && kept.use_count() > 1) {
            // (A pointer: the spans keep the blocks, those on the step's path alone are copied.)
            kept = std::make_shared<StepValues>(*kept);
        }
        // Made as values that may change (keepStepLevels, runLevels), held here and by spans
        // that no longer read the step.
        return const_cast<StepValues&>(*kept);
    };
    if (run.limits) {
        own(run.limits).set(place, limit->second.real);
    }
    own(run.levels).set(place, level->second.real);
    if (!inPlace) {
        run.levelsReadFrom = measurements.spansPushed();
    }
    // (So that no span from before it reads readings taken after it.)
    measurements.seal();
    run.levelsWrittenAt = measurements.spansPushed();
    run.levelsStepWritten = place;
    return true;
}

// Widens the spreads of the summary to the values of `step` (which sets the attributes they
// are of); where the step holds anything but a number, there are none.
bool widenSpreads(RunState::SequenceSummary& summary, const AttributeValues& step) {
    for (RunState::Spread& spread : summary.spreads) {
        const auto found = step.find(spread.attribute);
        if (found == step.end() || found->second.kind != Value::kReal64) {
            summary.spreads.clear();
            return false;
        }
        spread.lowest = std::min(spread.lowest, found->second.real);
        spread.highest = std::max(spread.highest, found->second.real);
    }
    return true;
}

// The lowest and highest of `attribute` over `steps[first]` to `steps[end - 1]`, each of which
// holds it as a number.
std::pair<double, double> stepEnds(const std::vector<AttributeValues>& steps, ViAttr attribute, size_t first,
                                   size_t end) {
    std::pair<double, double> ends{HUGE_VAL, -HUGE_VAL};
    for (size_t k = first; k < end; ++k) {
        const double value = steps[k].find(attribute)->second.real;
        ends.first = std::min(ends.first, value);
        ends.second = std::max(ends.second, value);
    }
    return ends;
}

// The block ends of `attribute` over the steps (LevelExtremes), each of which holds it as a number.
std::shared_ptr<const LevelExtremes> stepExtremes(const std::vector<AttributeValues>& steps,
                                                  ViAttr attribute) {
    constexpr size_t kFan = LevelExtremes::kFan;
    auto extremes = std::make_shared<LevelExtremes>();
    std::vector<std::pair<double, double>> tier;
    tier.reserve((steps.size() + kFan - 1) / kFan);
    for (size_t k = 0; k < steps.size(); k += kFan) {
        tier.push_back(stepEnds(steps, attribute, k, std::min(k + kFan, steps.size())));
    }
    extremes->tiers.push_back(std::move(tier));
    stackTiers(*extremes);
    return extremes;
}

// After the write of `steps[place]`, which holds a number for every spread: each spread's ends
// are those of the steps as they now are, the blocks on the step's path made again. A write that
// takes a step back from an end others do not hold so narrows the spread, which widening alone
// would leave as wide as the value written before (and a run judged by its ends past a guard it
// no longer reaches).
void keepSpreadsExact(RunState::SequenceSummary& summary, const std::vector<AttributeValues>& steps,
                      size_t place) {
    constexpr size_t kFan = LevelExtremes::kFan;
    for (RunState::Spread& spread : summary.spreads) {
        if (!spread.extremes || spread.extremes->tiers.empty() ||
            spread.extremes->tiers[0].size() != (steps.size() + kFan - 1) / kFan) {
            continue;
        }
        if (spread.extremes.use_count() > 1) {
            spread.extremes = std::make_shared<const LevelExtremes>(*spread.extremes);
        }
        // Held here alone (made above or by stepExtremes).
        auto& tiers = const_cast<LevelExtremes&>(*spread.extremes).tiers;
        size_t block = place / kFan;
        tiers[0][block] =
            stepEnds(steps, spread.attribute, block * kFan, std::min((block + 1) * kFan, steps.size()));
        for (size_t tier = 1; tier < tiers.size(); ++tier) {
            block /= kFan;
            const std::vector<std::pair<double, double>>& below = tiers[tier - 1];
            tiers[tier][block] = blocksEnds(below, block * kFan, std::min((block + 1) * kFan, below.size()));
        }
        spread.lowest = tiers.back()[0].first;
        spread.highest = tiers.back()[0].second;
    }
}

// What `step` sets of the output function.
PulsedSteps::Sets functionSet(const AttributeValues& step) {
    const auto found = step.find(QVAMPORA_ATTR_OUTPUT_FUNCTION);
    if (found == step.end()) {
        return PulsedSteps::Sets::kNone;
    }
    const int64_t function = found->second.integer;
    return function == QVAMPORA_VAL_PULSE_VOLTAGE || function == QVAMPORA_VAL_PULSE_CURRENT
               ? PulsedSteps::Sets::kPulsed
               : PulsedSteps::Sets::kDirect;
}

}  // namespace

bool notePulsedStep(ChannelState& channel, const AttributeValues& step) {
    const AdvancedSequence* sequence = sourcedSequence(channel);
    const std::less<const AttributeValues*> before;
    if (sequence == nullptr || sequence->steps.empty() || before(&step, sequence->steps.data()) ||
        before(&sequence->steps.back(), &step)) {
        return false;
    }
    const PulsedSteps::Sets sets = functionSet(step);
    return sets == PulsedSteps::Sets::kNone ||
           channel.run.summary.pulses.set(static_cast<size_t>(&step - sequence->steps.data()),
                                          sets == PulsedSteps::Sets::kPulsed);
}

void noteRunSequence(ChannelState& channel) {
    RunState::SequenceSummary& summary = channel.run.summary;
    const AdvancedSequence* sequence = channel.run.running ? sourcedSequence(channel) : nullptr;
    if (sequence == nullptr || (summary.known && summary.revision == channel.stepsRevision)) {
        return;
    }
    summary = RunState::SequenceSummary();
    summary.known = true;
    summary.revision = channel.stepsRevision;
    const std::vector<AttributeValues>& steps = sequence->steps;
    if (steps.empty()) {
        return;
    }
    summary.pulses.make(steps.size(), [&steps](size_t k) { return functionSet(steps[k]); });
    const AttributeValues& last = steps.back();
    const ViAttr level = sequenceLevelAttribute(channel);
    summary.stepsAlike = true;
    summary.levelsOnly = std::all_of(sequence->commitValues.begin(), sequence->commitValues.end(),
                                     [level](const auto& item) { return item.first == level; });
    summary.lowest = std::numeric_limits<double>::infinity();
    summary.highest = -std::numeric_limits<double>::infinity();
    for (const AttributeValues& step : steps) {
        summary.stepsAlike = summary.stepsAlike && step.size() == last.size();
        for (const auto& item : step) {
            summary.stepsAlike = summary.stepsAlike && last.count(item.first) != 0;
        }
        const auto found = step.find(level);
        if (step.size() != 1 || found == step.end() || found->second.kind != Value::kReal64) {
            summary.levelsOnly = false;
            continue;
        }
        summary.lowest = std::min(summary.lowest, found->second.real);
        summary.highest = std::max(summary.highest, found->second.real);
    }
    if (!summary.stepsAlike) {
        return;
    }
    ViAttr levelAttribute = 0;
    ViAttr limitAttribute = 0;
    levelAndLimitAttributes(channel, levelAttribute, limitAttribute);
    if (onlyLevelAndLimitVary(steps, last, levelAttribute, limitAttribute)) {
        summary.varyingLevel = levelAttribute;
        summary.varyingLimit = last.count(limitAttribute) != 0 ? limitAttribute : 0;
        // Their measurements passed at once read both from every step (passed_steps.cpp): made
        // here, where the steps are visited anyway, not by a later call.
        // Where they set the level alone too, the first call after the run's start would make
        // them otherwise, at the sequence's length.
        keepStepLevels(channel, steps, static_cast<size_t>(last.find(levelAttribute) - last.begin()),
                       summary.varyingLimit != 0 ? static_cast<size_t>(last.find(limitAttribute) - last.begin())
                                                 : SIZE_MAX,
                       levelAttribute, summary.varyingLimit);
    }
    for (const auto& item : last) {
        summary.spreads.push_back({item.first, item.second.real, item.second.real, nullptr});
    }
    for (const AttributeValues& step : steps) {
        if (!widenSpreads(summary, step)) {
            return;
        }
    }
    for (RunState::Spread& spread : summary.spreads) {
        spread.extremes = stepExtremes(steps, spread.attribute);
    }
    summary.commitBeside = sequence->commitStep &&
                           std::any_of(sequence->commitValues.begin(), sequence->commitValues.end(),
                                       [&last](const auto& item) { return last.count(item.first) == 0; });
}

bool noteStepWritten(ChannelState& channel, bool keptAttributes, const AttributeValues* step, bool stillEdited) {
    RunState::SequenceSummary& summary = channel.run.summary;
    const AdvancedSequence* sequence = sourcedSequence(channel);
    const bool sameAttributes = step != nullptr && keptAttributes;
    // Anything else than a step of the running sequence that kept its attributes is looked at
    // whole again: the commit step, a step the writes moved away from.
    if (sequence == nullptr || !sameAttributes || step == &sequence->commitValues || !stillEdited ||
        !notePulsedStep(channel, *step)) {
        summary.known = false;
        noteRunSequence(channel);
        return false;
    }
    if (widenSpreads(summary, *step)) {
        keepSpreadsExact(summary, sequence->steps, static_cast<size_t>(step - sequence->steps.data()));
    }
    if (summary.varyingLevel != 0) {
        // Another step holds what every step held beside the level and the limit.
        const AttributeValues& other =
            &sequence->steps.front() != step ? sequence->steps.front() : sequence->steps.back();
        if (!differsInLevelAndLimit(*step, other, summary.varyingLevel, summary.varyingLimit)) {
            summary.varyingLevel = 0;
            summary.varyingLimit = 0;
        }
    }
    if (summary.levelsOnly) {
        const auto level = step->find(sequenceLevelAttribute(channel));
        if (level == step->end() || level->second.kind != Value::kReal64) {
            summary.known = false;
            noteRunSequence(channel);
            return false;
        }
        // (Each step sets the level alone: its spread is the levels' own, exact.)
        const auto exact = std::find_if(summary.spreads.begin(), summary.spreads.end(),
                                        [&level](const RunState::Spread& spread) {
                                            return spread.attribute == level->first && spread.extremes;
                                        });
        if (exact != summary.spreads.end()) {
            summary.lowest = exact->lowest;
            summary.highest = exact->highest;
        } else {
            summary.lowest = std::min(summary.lowest, level->second.real);
            summary.highest = std::max(summary.highest, level->second.real);
        }
    }
    RunState& run = channel.run;
    if (run.levels && run.levelsRevision == summary.revision && summary.revision != channel.stepsRevision &&
        keepLevelsWritten(channel, *sequence, *step)) {
        run.levelsRevision = channel.stepsRevision;
    }
    noteStepReach(channel, summary.revision, *step);
    summary.revision = channel.stepsRevision;
    return true;
}

const RunState::SequenceSummary* runSummary(const ChannelState& channel) {
    const RunState::SequenceSummary& summary = channel.run.summary;
    return channel.run.running && summary.known && summary.revision == channel.stepsRevision ? &summary
                                                                                             : nullptr;
}

bool levelEnds(const ChannelState& channel, double& lowest, double& highest) {
    const Value* mode = attributeValue(channel, QVAMPORA_ATTR_SOURCE_MODE);
    if (mode == nullptr || mode->integer != QVAMPORA_VAL_SEQUENCE) {
        return false;
    }
    if (sourcedSequence(channel) == nullptr) {
        if (channel.sequenceValues.empty()) {
            return false;
        }
        lowest = channel.sequenceLowest;
        highest = channel.sequenceHighest;
        return true;
    }
    const RunState::SequenceSummary* summary = runSummary(channel);
    if (summary == nullptr || !summary->levelsOnly) {
        return false;
    }
    lowest = summary->lowest;
    highest = summary->highest;
    return true;
}

bool levelAndLimitEnds(const ChannelState& channel, LevelAndLimitEnds& ends) {
    const Value* mode = attributeValue(channel, QVAMPORA_ATTR_SOURCE_MODE);
    if (mode == nullptr || mode->integer != QVAMPORA_VAL_SEQUENCE || sourcedSequence(channel) == nullptr) {
        return false;
    }
    const RunState::SequenceSummary* summary = runSummary(channel);
    if (summary == nullptr || !summary->stepsAlike || summary->spreads.size() != 2) {
        return false;
    }
    ViAttr level = 0;
    ViAttr limit = 0;
    levelAndLimitAttributes(channel, level, limit);
    bool hasLevel = false;
    bool hasLimit = false;
    for (const RunState::Spread& spread : summary->spreads) {
        if (spread.attribute == level) {
            ends.lowestLevel = spread.lowest;
            ends.highestLevel = spread.highest;
            hasLevel = true;
        } else if (spread.attribute == limit) {
            ends.lowestLimit = spread.lowest;
            ends.highestLimit = spread.highest;
            hasLimit = true;
        }
    }
    return hasLevel && hasLimit;
}

}  // namespace simplugin
