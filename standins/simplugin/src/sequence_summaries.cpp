// What a run keeps of the sequence it steps through, as the sequence is written or the run
// starts: the SetSequence sequence's extremes and the offsets of its delays, an advanced
// sequence's summary (whether its steps set the same attributes, its lowest and highest level).
// With them a call beside a long run, and a write judged against it, cost the same whatever the
// sequence's length.
#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <vector>

#include "instrument.h"
#include "run_signals.h"

namespace simplugin {

void noteSetSequence(ChannelState& channel) {
    const std::vector<double>& levels = channel.sequenceValues;
    const auto ends = std::minmax_element(levels.begin(), levels.end());
    channel.sequenceLowest = levels.empty() ? 0.0 : *ends.first;
    channel.sequenceHighest = levels.empty() ? 0.0 : *ends.second;
    channel.sequenceLevels = levels.empty() ? nullptr : std::make_shared<const std::vector<double>>(levels);
    int64_t sum = 0;
    channel.sequenceOffsets.clear();
    channel.sequenceOffsets.reserve(channel.sequenceDelays.size());
    for (double delay : channel.sequenceDelays) {
        channel.sequenceOffsets.push_back(sum);
        sum = std::min(sum + runs::delayDuration(delay).count(), runs::kLongestOffsetNanoseconds);
    }
    channel.sequenceDelaySum = sum;
    // A run in time takes the new delays from its next step: the step under way ends as it was
    // to, and each one after it begins once the one before it ended under the new delays. Steps
    // are placed from the iteration's beginning, which so moves to where the new delays would
    // have put it.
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

namespace {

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

}  // namespace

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
    for (const auto& item : last) {
        summary.spreads.push_back({item.first, item.second.real, item.second.real});
    }
    for (const AttributeValues& step : steps) {
        if (!widenSpreads(summary, step)) {
            return;
        }
    }
    summary.commitBeside =
        sequence->commitStep && std::any_of(sequence->commitValues.begin(), sequence->commitValues.end(),
                                            [&last](const auto& item) { return last.count(item.first) == 0; });
    // Steps that set the level and the limit: their measurements passed at once read both from
    // every step (run.cpp), made here where the steps are visited anyway, not by a later call.
    ViAttr levelAttribute = 0;
    ViAttr limitAttribute = 0;
    levelAndLimitAttributes(channel, levelAttribute, limitAttribute);
    const auto levelAt = last.find(levelAttribute);
    const auto limitAt = last.find(limitAttribute);
    if (summary.spreads.size() != 2 || levelAt == last.end() || limitAt == last.end()) {
        return;
    }
    // The steps are alike: each holds the two at the same places.
    const size_t levelPlace = static_cast<size_t>(levelAt - last.begin());
    const size_t limitPlace = static_cast<size_t>(limitAt - last.begin());
    auto levels = std::make_shared<std::vector<double>>();
    auto limits = std::make_shared<std::vector<double>>();
    levels->reserve(steps.size());
    limits->reserve(steps.size());
    for (const AttributeValues& step : steps) {
        levels->push_back(step.nth(levelPlace)->second.real);
        limits->push_back(step.nth(limitPlace)->second.real);
    }
    channel.run.levels = std::move(levels);
    channel.run.limits = std::move(limits);
    channel.run.levelsRevision = channel.stepsRevision;
}

bool noteStepWritten(ChannelState& channel, const AttributeValues& before, const AttributeValues* step) {
    RunState::SequenceSummary& summary = channel.run.summary;
    const AdvancedSequence* sequence = sourcedSequence(channel);
    const bool sameAttributes = step != nullptr && before.size() == step->size() &&
                                std::equal(before.begin(), before.end(), step->begin(),
                                           [](const auto& a, const auto& b) { return a.first == b.first; });
    // Anything else than a step of the running sequence that kept its attributes is looked at
    // whole again: the commit step, a step the writes moved away from.
    if (sequence == nullptr || !sameAttributes || step == &sequence->commitValues ||
        editedStep(channel).values != step) {
        summary.known = false;
        noteRunSequence(channel);
        return false;
    }
    widenSpreads(summary, *step);
    if (summary.levelsOnly) {
        const auto level = step->find(sequenceLevelAttribute(channel));
        if (level == step->end() || level->second.kind != Value::kReal64) {
            summary.known = false;
            noteRunSequence(channel);
            return false;
        }
        summary.lowest = std::min(summary.lowest, level->second.real);
        summary.highest = std::max(summary.highest, level->second.real);
    }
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

}  // namespace simplugin
