// The measurements of steps a run in time passes at once (run_catch_up.cpp): where only the level, or the
// level and the limit, changes from step to step, spans of the steps' values that make the
// readings when read (Measurements), so that passing steps costs the same whatever the buffer.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "instrument.h"
#include "run_signals.h"

namespace simplugin {
namespace runs {
namespace {

// The level step `step` of the sequence the channel runs sets (levelEnds holds: one per step).
double stepLevel(const ChannelState& channel, size_t step) {
    if (const AdvancedSequence* sequence = sourcedSequence(channel)) {
        const AttributeValues& values = sequence->steps[step];
        const auto found = values.find(sequenceLevelAttribute(channel));
        return found != values.end() ? found->second.real : 0.0;
    }
    return channel.sequenceValues[step];
}

// Whether the advanced sequence the channel runs has steps alike that set its output function's
// level and limit, numbers, and nothing else: each step's measurement then follows from the two
// and the channel as it stands (readingAtPoint).
bool stepsSetLevelAndLimit(const ChannelState& channel, ViAttr& level, ViAttr& limit) {
    const RunState::SequenceSummary* summary = runSummary(channel);
    if (summary == nullptr || !summary->stepsAlike || summary->spreads.size() != 2) {
        return false;
    }
    levelAndLimitAttributes(channel, level, limit);
    for (const RunState::Spread& spread : summary->spreads) {
        if (spread.attribute != level && spread.attribute != limit) {
            return false;
        }
    }
    return true;
}

// The levels of the sequence the channel runs, one per step, for spans of `count` measurements,
// with each step's `limit` beside them where it is not 0; null where making them is not worth
// it. An advanced sequence's cost the sequence's length to make, which a write of one step makes
// again: they are made for more than an eighth of the sequence's length of measurements, or once
// the sequence stayed as it was from one pass to the next.
const RunState* runLevels(ChannelState& channel, uint64_t count, ViAttr level, ViAttr limit) {
    RunState& run = channel.run;
    const size_t length = sequenceSteps(channel);
    // SetSequence's levels are made as the sequence is written.
    if (limit == 0 && sourcedSequence(channel) == nullptr && channel.sequenceLevels &&
        channel.sequenceLevels->size() == length) {
        run.levels = channel.sequenceLevels;
        run.limits = nullptr;
        // (Marked as new levels, though no step write changes these: they are the channel's.)
        run.markLevelsNew();
        run.levelsRevision = channel.stepsRevision;
        run.levelsAttribute = 0;
        run.limitsAttribute = 0;
        return &run;
    }
    if (run.levels && run.levelsRevision == channel.stepsRevision && (limit != 0) == (run.limits != nullptr)) {
        return &run;
    }
    if (count * 8 < length && run.levelsAsked != channel.stepsRevision) {
        run.levelsAsked = channel.stepsRevision;
        return nullptr;
    }
    std::vector<double> levels;
    levels.reserve(length);
    std::vector<double> limits;
    if (limit == 0) {
        for (size_t k = 0; k < length; ++k) {
            levels.push_back(stepLevel(channel, k));
        }
    } else {
        limits.reserve(length);
        for (const AttributeValues& step : sourcedSequence(channel)->steps) {
            levels.push_back(step.find(level)->second.real);
            limits.push_back(step.find(limit)->second.real);
        }
    }
    run.levels = std::make_shared<StepValues>(levels);
    run.limits = limit != 0 ? std::make_shared<StepValues>(limits) : nullptr;
    run.markLevelsNew();
    run.levelsRevision = channel.stepsRevision;
    // (SetSequence's levels are no step's: a write of a step never changes them.)
    run.levelsAttribute = sourcedSequence(channel) == nullptr ? 0 : limit != 0 ? level : sequenceLevelAttribute(channel);
    run.limitsAttribute = limit;
    return &run;
}

// The measurements of steps that set more than level and limit: each made where they are fewer
// than an iteration, else one iteration's, which repeat (the steps are alike, so each leaves the
// channel as it alone would and measures the same in every iteration).
void passEachStep(ChannelState& channel, uint64_t first, uint64_t count) {
    RunState& run = channel.run;
    const size_t length = sequenceSteps(channel);
    // Steps read by their output function are measured from their own values (pushStepReadings),
    // and the output left as the last of them leaves it, as each applied in turn would.
    if (pushStepReadings(channel, first, count)) {
        applySequenceStep(channel, static_cast<size_t>((first + count - 1) % length));
        return;
    }
    if (count <= length) {
        for (uint64_t k = first; k < first + count; ++k) {
            applySequenceStep(channel, static_cast<size_t>(k % length));
            run.measurements.push(measureChannel(channel));
        }
    } else {
        // Each step leaves the channel as it alone would (the steps are alike), so each measures
        // the same in every iteration: one iteration's measurements, in step order, repeat.
        auto cycle = std::make_shared<std::vector<Reading>>(length);
        for (uint64_t k = first; k < first + length; ++k) {
            const size_t step = static_cast<size_t>(k % length);
            applySequenceStep(channel, step);
            (*cycle)[step] = measureChannel(channel);
        }
        // The output as the last step passed left it.
        applySequenceStep(channel, static_cast<size_t>((first + count - 1) % length));
        run.measurements.pushCycle(cycle, first % length, count);
    }
}

// The measurements of `count` steps of the advanced sequence the channel runs, from the one
// `first` steps into an iteration, each at the `level` its step sets and, where `limit` is not 0,
// the limit it sets; the rest as the output stands now.
void measureAtStepLevels(ChannelState& channel, uint64_t first, uint64_t count, ViAttr level, ViAttr limit,
                         const LevelReadings* standing) {
    RunState& run = channel.run;
    LevelReadings model = standing != nullptr ? *standing : levelReadingsOf(channel);
    if (limit != 0 && model.symmetric) {
        // The window is each step's own: the one the output stands at now says nothing.
        model.low = 0.0;
        model.high = 0.0;
    }
    if (const RunState* kept = runLevels(channel, count, level, limit)) {
        run.measurements.pushLevels(kept->levels, kept->limits, model, first, count);
        return;
    }
    const size_t length = sequenceSteps(channel);
    const std::vector<AttributeValues>& steps = sourcedSequence(channel)->steps;
    for (uint64_t k = first; k < first + count; ++k) {
        const AttributeValues& step = steps[static_cast<size_t>(k % length)];
        const double at = step.find(level)->second.real;
        run.measurements.push(limit != 0 ? readingAtPoint(model, at, step.find(limit)->second.real)
                                         : readingAtLevel(model, at));
    }
}

}  // namespace

// The measurements of `count` steps of a summarized run passed at once, from the one `first`
// steps into an iteration (counted on over the iterations that follow): where only the level
// (and the limit) changes from step to step, whatever else the steps set alike, a span that makes
// them when read, or each made from its level; otherwise each step of one iteration made, the rest
// repeating them.
void measurePassedSteps(ChannelState& channel, uint64_t first, uint64_t count, size_t bufferSize,
                        const LevelReadings* standing) {
    RunState& run = channel.run;
    const size_t length = sequenceSteps(channel);
    double lowest = 0.0;
    double highest = 0.0;
    ViAttr level = 0;
    ViAttr limit = 0;
    if (levelEnds(channel, lowest, highest)) {
        const LevelReadings model = standing != nullptr ? *standing : levelReadingsOf(channel);
        if (const RunState* kept = runLevels(channel, count, 0, 0)) {
            run.measurements.pushLevels(kept->levels, nullptr, model, first, count);
        } else {
            for (uint64_t k = first; k < first + count; ++k) {
                run.measurements.push(
                    readingAtLevel(model, stepLevel(channel, static_cast<size_t>(k % length))));
            }
        }
    } else if (stepsSetLevelAndLimit(channel, level, limit)) {
        measureAtStepLevels(channel, first, count, level, limit, standing);
    } else if (const RunState::SequenceSummary* summary = runSummary(channel);
               summary != nullptr && summary->varyingLevel != 0) {
        // The steps differ only in their level and limit: the output as the last step passed
        // leaves it (where the rest of what they set holds again, whatever the program wrote since)
        // measures each step at its own level and limit.
        applySequenceStep(channel, static_cast<size_t>((first + count - 1) % length));
        levelAndLimitAttributes(channel, level, limit);
        if (level == summary->varyingLevel) {
            measureAtStepLevels(channel, first, count, level, summary->varyingLimit, nullptr);
        } else {
            passEachStep(channel, first, count);
        }
    } else {
        passEachStep(channel, first, count);
    }
    Measurements& measurements = run.measurements;
    if (measurements.size() > bufferSize) {
        measurements.dropOldest(measurements.size() - bufferSize);
    }
}

}  // namespace runs
}  // namespace simplugin
