// The catching up of a run that proceeds in time: every call on the session first brings such
// runs up to the moment it is made (bringRunsUpToDate), making the steps that are due since the
// last call. Each step begins (its level applied) when the one before it ended and ends, raising
// its events, once its source delay has passed. Where the steps of an iteration, or whole
// iterations, leave the channel as it can be told without making them, they are passed at once,
// with the events and measurements their steps would give; otherwise they are made one by one
// (steps_one_by_one.h).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "c_locale_numbers.h"
#include "device_state.h"
#include "instrument.h"
#include "run_catch_up.h"
#include "run_signals.h"
#include "simplugin/simplugin_control.h"
#include "steps_one_by_one.h"

namespace simplugin {

using namespace runs;

size_t runs::measureBufferSize(const ChannelState& channel) {
    return static_cast<size_t>(std::max<int64_t>(integerOf(channel, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE), 1));
}

void runs::keepWithinBuffer(ChannelState& channel, size_t most) {
    Measurements& measurements = channel.run.measurements;
    if (measurements.size() > most) {
        measurements.dropOldest(measurements.size() - most);
    }
}

namespace {

// What the steps of a run read between two calls and no step sets: read once for all of them.
struct RunSettings {
    bool sequence = false;  // sequenceMode
    bool measures = false;  // measuresAfterSource
    size_t bufferSize = 1;  // measureBufferSize
    OutputGuards guards;
    // Set once the guards' judgement found that the steps cannot be judged one by one from their
    // levels: the rest of the call makes them step by step without asking again at every step.
    mutable bool unjudged = false;
};

RunSettings runSettings(const ChannelState& channel) {
    RunSettings settings;
    settings.sequence = sequenceMode(channel);
    settings.measures = measuresAfterSource(channel);
    settings.bufferSize = measureBufferSize(channel);
    settings.guards = outputGuards(channel);
    return settings;
}

// The beginning of a source step: the next level of a sequence is applied and the output
// looked at (which stops the run when the output is cut off). Answers whether the look left the
// output on and watched, with its reading in `seen` (lookAtOutput).
bool beginStep(ChannelState& channel, const RunSettings& settings, Reading& seen) {
    if (settings.sequence) {
        applySequenceStep(channel, channel.run.step);
    }
    return lookAtOutput(channel, settings.guards, seen);
}

bool beginStep(ChannelState& channel, const RunSettings& settings) {
    Reading seen;
    return beginStep(channel, settings, seen);
}

// The events of sourcing (and of measuring, when the channel `measures` after sourcing,
// measuresAfterSource, which the caller read for its own use too) of `steps` source steps, `pulses`
// of them pulsed.
void raiseStepEvents(ChannelState& channel, uint64_t steps, uint64_t pulses, bool measures) {
    raise(channel, SIMPLUGIN_EVENT_SOURCE_COMPLETE, steps);
    if (pulses != 0) {
        raise(channel, SIMPLUGIN_EVENT_PULSE_COMPLETE, pulses);
        raise(channel, SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER, pulses);
    }
    if (measures) {
        raise(channel, SIMPLUGIN_EVENT_MEASURE_COMPLETE, steps);
    }
}

// Which of the steps of a run's sequence, as the channel stands, source a pulsed function: those
// of an advanced sequence each its own (RunState::SequenceSummary::pulses), else all or none.
const PulsedSteps* pulsedSteps(const ChannelState& channel) {
    if (sourcedSequence(channel) == nullptr) {
        return nullptr;
    }
    const RunState::SequenceSummary* summary = runSummary(channel);
    return summary != nullptr ? &summary->pulses : nullptr;
}

// The pulsed steps among steps `from` to `to` - 1 of the iteration under way, step `from` not
// begun.
uint64_t pulsesWithin(const ChannelState& channel, size_t from, size_t to) {
    const PulsedSteps* steps = pulsedSteps(channel);
    return steps != nullptr ? steps->within(from, to, pulsed(channel)) : pulsed(channel) ? to - from : 0;
}

// The pulsed steps of `count` whole iterations of `length` steps from the next one on.
uint64_t pulsesOfIterations(const ChannelState& channel, uint64_t count, size_t length) {
    const PulsedSteps* steps = pulsedSteps(channel);
    return steps != nullptr  ? steps->ofIterations(count, pulsed(channel))
           : pulsed(channel) ? count * length
                             : 0;
}

// The end of an iteration of the channel's sequence: the next begins at its first step, unless
// the loop count was reached.
void endIteration(ChannelState& channel) {
    RunState& run = channel.run;
    run.step = 0;
    ++run.loopsDone;
    raise(channel, SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE);
    if (finiteLoops(channel) && run.loopsDone >= integerOf(channel, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT)) {
        raise(channel, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE);
        // The output holds the last step (RunState::sourced) until the program applies its own
        // settings again.
        run.running = false;
    }
}

// The end of a source step: its events happen (with its measurement), and a sequence moves on
// to its next step, its next iteration or its end. `standing`, where not null, is levelReadingsOf
// the channel as it stands; `seen`, where not null, what the look at the output read as the step
// began, which nothing changed since.
void endStep(ChannelState& channel, const RunSettings& settings, const LevelReadings* standing = nullptr,
             const Reading* seen = nullptr) {
    RunState& run = channel.run;
    raiseStepEvents(channel, 1, pulsed(channel) ? 1 : 0, settings.measures);
    if (settings.measures) {
        const Reading r = standing != nullptr ? measureChannelFrom(channel, *standing)
                          : seen != nullptr   ? *seen
                                              : measureChannel(channel);
        run.measurements.push(r);
        keepWithinBuffer(channel, settings.bufferSize);
        if (run.repeat == RunState::Repeat::kWatched) {
            run.iterationReadings->push_back(r);
        }
    }
    if (settings.sequence && ++run.step >= sequenceSteps(channel)) {
        endIteration(channel);
    }
}

}  // namespace

void runs::sourceStep(ChannelState& channel) {
    RunState& run = channel.run;
    const RunSettings settings = runSettings(channel);
    if (settings.sequence && run.step != 0 && run.step >= sequenceSteps(channel)) {
        endIteration(channel);
        if (!run.running) {
            return;
        }
    }
    beginStep(channel, settings);
    if (run.running) {
        endStep(channel, settings);
    }
}

namespace {

Clock::duration sourceDelay(const ChannelState& channel, size_t step) {
    return delayDuration(stepSourceDelay(channel, step));
}

bool sameValue(const Value& a, const Value& b) {
    return a.kind == b.kind && a.integer == b.integer && a.real == b.real && a.text == b.text;
}

bool sameValues(const AttributeValues& a, const AttributeValues& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.first == y.first && sameValue(x.second, y.second);
           });
}

bool sameStart(const IterationStart& a, const IterationStart& b) {
    const ProtectionState& p = a.protection;
    const ProtectionState& q = b.protection;
    return sameValues(a.values, b.values) && sameValues(a.sourced, b.sourced) &&
           p.cutoffLatched == q.cutoffLatched && p.overVoltage == q.overVoltage &&
           p.overCurrent == q.overCurrent && p.looked == q.looked && p.lastVoltage == q.lastVoltage &&
           p.lastCurrent == q.lastCurrent && p.alarmsRaised == q.alarmsRaised &&
           p.alarmsMasked == q.alarmsMasked;
}

// At the start of an iteration of a run in time: whether it, and every one after it until the
// next call on the session, repeats the iteration before it. An iteration's steps follow from
// the channel's values and what guards its output when it begins, and from what it steps
// through (which changes only in a call, counted by stepsRevision). So the iterations repeat
// when the one before this was made step by step after the last call and ended with the channel
// as it began, or when this one begins as the repeating ones began and nothing they step through
// changed since. Otherwise this iteration is watched: made step by step, from the channel as it
// is now.
bool repeatsLastIteration(ChannelState& channel) {
    RunState& run = channel.run;
    if (run.repeat == RunState::Repeat::kSteady) {
        return true;
    }
    IterationStart now{channel.values, run.sourced, channel.protection};
    const IterationStart& last = run.start.read();
    const bool repeats =
        shortcutsTaken() &&
        (run.repeat == RunState::Repeat::kWatched
             ? sameStart(last, now)
             : run.startRepeats && run.startRevision == channel.stepsRevision && sameStart(last, now));
    if (repeats) {
        run.repeat = RunState::Repeat::kSteady;
        run.startRepeats = true;
        run.startRevision = channel.stepsRevision;
        return true;
    }
    run.start.write() = std::move(now);
    run.startRepeats = false;
    // The readings of the last watched iteration, where nothing repeats them, leave their memory,
    // touched already, to this one's.
    if (run.iterationReadings && run.iterationReadings.use_count() == 1) {
        run.iterationReadings->clear();
    } else {
        run.iterationReadings = std::make_shared<std::vector<Reading>>();
    }
    // Each step of the watched iteration adds its measurement: room for them at once (up to a
    // bound), rather than copies of a growing list while the steps are made one by one.
    if (measuresAfterSource(channel)) {
        run.iterationReadings->reserve(std::min<size_t>(sequenceSteps(channel), kReadingsReserved));
    }
    run.repeat = RunState::Repeat::kWatched;
    return false;
}

// Whether an iteration of the channel's run, whatever it begins with, ends as its last step leaves
// the channel: a SetSequence step sets only the level (and the ranges that follow it), whatever
// the steps before it set, and so does a step of an advanced sequence whose steps all set the
// same attributes (RunState::summary). Its measurements are those of its steps.
bool summarized(const ChannelState& channel, const RunSettings& settings) {
    if (!shortcutsTaken() || !settings.sequence || sequenceSteps(channel) == 0 || outputCutOff(channel)) {
        return false;
    }
    if (sourcedSequence(channel) != nullptr) {
        const RunState::SequenceSummary* summary = runSummary(channel);
        if (summary == nullptr || !summary->stepsAlike) {
            return false;
        }
    }
    return true;
}

// How many of a summarized run's steps, from step `from` of an iteration on, pass at once: those
// before the first whose look trips or cuts off the output (which is made as every step is), all
// (UINT64_MAX) where none does, none where the run is not summarized. `standing`, where not null,
// is levelReadingsOf the channel as it stands. `within` as stepsBeforeTrip takes it.
uint64_t passableSteps(ChannelState& channel, const RunSettings& settings, size_t from,
                       const LevelReadings* standing = nullptr, uint64_t within = UINT64_MAX) {
    if (settings.unjudged || !summarized(channel, settings)) {
        return 0;
    }
    return settings.guards.any()
               ? stepsBeforeTrip(channel, settings.guards, from, &settings.unjudged, standing, within)
               : UINT64_MAX;
}

// Passes `steps` steps of whole summarized iterations: only the measurements the buffer keeps are
// taken, and the channel is left as the last step leaves it. The iterations that follow are
// judged afresh (repeatsLastIteration), as after a call.
void passSummarized(ChannelState& channel, uint64_t steps, const RunSettings& settings) {
    RunState& run = channel.run;
    const size_t length = sequenceSteps(channel);
    if (settings.measures) {
        const uint64_t kept = std::min<uint64_t>(steps, settings.bufferSize);
        measurePassedSteps(channel, steps - kept, kept, settings.bufferSize);
    }
    // The last step is looked at after the one before it, as step by step. Only the cutoff's
    // change limits read the look before (passStepsTo): under the other guards the look at the
    // last step alone leaves what both would, and it sets every attribute the step before it set.
    if (settings.guards.cutoff && steps > 1) {
        applySequenceStep(channel, (2 * length - 2) % length);
        keepLookedAt(channel);
    }
    applySequenceStep(channel, length - 1);
    lookAtOutput(channel, settings.guards);
    run.repeat = RunState::Repeat::kUnknown;
    run.startRepeats = false;
}

// The last step of the iteration under way that begins by `now`, from step `first` on (`first`
// when none after it does). Where a step begins follows from the offsets of the delays
// (stepOffset), found in logarithmic time.
size_t dueStep(const ChannelState& channel, Clock::time_point now, size_t first) {
    const RunState& run = channel.run;
    size_t due = lastStepBegunBy(channel, now - run.iterationBegan);
    while (due > first && run.iterationBegan + stepOffset(channel, due) > now) {
        --due;
    }
    return std::max(due, first);
}

// In a summarized iteration: passes steps `first` to `due` - 1, which ended by now, as
// passSummarized passes iterations, so that step `due` begins next. `standing` as for endStep.
void passStepsTo(ChannelState& channel, size_t first, size_t due, const RunSettings& settings,
                 const LevelReadings* standing = nullptr) {
    RunState& run = channel.run;
    const uint64_t skipped = due - first;
    raiseStepEvents(channel, skipped, pulsesWithin(channel, first, due), settings.measures);
    if (settings.measures) {
        const uint64_t kept = std::min<uint64_t>(skipped, settings.bufferSize);
        measurePassedSteps(channel, due - kept, kept, settings.bufferSize, standing);
    }
    // The step before the one due is what the output last held, looked at after the step before
    // it. Unwatched, the look at it leaves nothing the look at the due step, which follows at
    // once, does not replace; and that step sets every attribute it set (the steps are alike).
    // Only the cutoff's change limits read the look before: under the other guards, which the
    // steps passed do not trip, the look at the due step alone leaves what both would.
    if (settings.guards.cutoff) {
        if (skipped > 1) {
            applySequenceStep(channel, due - 2);
            keepLookedAt(channel);
        }
        applySequenceStep(channel, due - 1);
        lookAtOutput(channel, settings.guards);
    }
    run.step = due;
    run.nextBegin = run.iterationBegan + stepOffset(channel, due);
    run.repeat = RunState::Repeat::kUnknown;
    run.startRepeats = false;
}

// In a summarized iteration whose step run.step is due (not begun, run.nextBegin reached): passes
// the steps that ended by `now` after it, so that the step the output is at begins next.
void skipToDueStep(ChannelState& channel, Clock::time_point now, const RunSettings& settings) {
    RunState& run = channel.run;
    const size_t first = run.step;
    if (settings.unjudged || first + 1 >= sequenceSteps(channel)) {
        return;
    }
    size_t due = dueStep(channel, now, first);
    if (due > first) {
        due = first + static_cast<size_t>(std::min<uint64_t>(
                          due - first, passableSteps(channel, settings, first, nullptr, due - first)));
    }
    if (due > first) {
        passStepsTo(channel, first, due, settings);
    }
}

// Step run.step, begun, ended by `now`: where the step after it ended too, in a summarized
// iteration, it ends and the steps after it up to the one due pass at once with the same
// judgement, as the step by step run would end it and then pass them. False, with nothing done,
// otherwise. The ended step is measured as the output holds it, not from the sequence: a
// SetSequence or a write of that step while it was under way applies from the next step only.
bool passEndedStep(ChannelState& channel, Clock::time_point now, const RunSettings& settings) {
    RunState& run = channel.run;
    const size_t ended = run.step;
    if (settings.unjudged || ended + 2 >= sequenceSteps(channel) || !summarized(channel, settings)) {
        return false;
    }
    size_t due = dueStep(channel, now, ended + 1);
    if (due <= ended + 1) {
        return false;
    }
    // The step that ended and the steps passed after it are measured from the output as it
    // stands, read once for them and for their judgement.
    LevelReadings standing;
    if (settings.measures) {
        standing = levelReadingsOf(channel);
    }
    due = ended + 1 +
          static_cast<size_t>(std::min<uint64_t>(
              due - ended - 1, passableSteps(channel, settings, ended + 1,
                                             settings.measures ? &standing : nullptr, due - ended - 1)));
    if (due <= ended + 1) {
        return false;
    }
    endStep(channel, settings, &standing);
    passStepsTo(channel, ended + 1, due, settings, &standing);
    return true;
}

// Passes over the whole iterations of a sequence that have ended by `now`, from one that begins
// at run.nextBegin, without making their steps one by one: they raise the events and take the
// measurements their steps would, and leave the channel as each of them does. Only iterations
// that repeat the one before them (repeatsLastIteration) or that end as their last step leaves
// the channel (summarized) are passed so; the last of a finite
// sequence is always made step by step, so that its end is reached as every step reaches it.
void passWholeIterations(ChannelState& channel, Clock::time_point now, const RunSettings& settings) {
    RunState& run = channel.run;
    if (now < run.nextBegin) {
        return;
    }
    // Iterations pass at once up to the one a step of which trips, which is made as every step is.
    const uint64_t clear = passableSteps(channel, settings, 0);
    const uint64_t clearIterations = clear / std::max<size_t>(sequenceSteps(channel), 1);
    const bool summary = clearIterations > 0;
    if (!summary && !repeatsLastIteration(channel)) {
        return;
    }
    const Clock::duration length = iterationLength(channel);
    const Clock::duration spacing = std::max(length, kIterationSpacing);
    if (now - run.nextBegin < length) {
        return;
    }
    int64_t passed = (now - run.nextBegin - length) / spacing + 1;
    if (finiteLoops(channel)) {
        passed = std::min(passed, integerOf(channel, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT) - run.loopsDone - 1);
    }
    if (summary && clear != UINT64_MAX) {
        passed =
            std::min<int64_t>(passed, static_cast<int64_t>(std::min<uint64_t>(clearIterations, INT64_MAX)));
    }
    if (passed < 1) {
        return;
    }
    const uint64_t steps = static_cast<uint64_t>(passed) * sequenceSteps(channel);
    raiseStepEvents(channel, steps,
                    pulsesOfIterations(channel, static_cast<uint64_t>(passed), sequenceSteps(channel)),
                    settings.measures);
    raise(channel, SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE, static_cast<uint64_t>(passed));
    // The buffer keeps the newest measurements: only those of the last iterations passed stay.
    if (summary) {
        passSummarized(channel, steps, settings);
    } else if (run.iterationReadings && !run.iterationReadings->empty()) {
        const uint64_t taken = static_cast<uint64_t>(passed) * run.iterationReadings->size();
        const uint64_t kept = std::min<uint64_t>(taken, settings.bufferSize);
        run.measurements.pushCycle(run.iterationReadings, taken - kept, kept);
        keepWithinBuffer(channel, settings.bufferSize);
    }
    run.loopsDone += passed;
    run.nextBegin += passed * spacing;
}

}  // namespace

void runs::catchUp(ChannelState& channel, Clock::time_point now) {
    RunState& run = channel.run;
    if (!run.running) {
        run.timed = false;
        return;
    }
    if (!run.timed) {
        return;
    }
    noteRunSequence(channel);
    const RunSettings settings = runSettings(channel);
    StepsOneByOne oneByOne(settings.guards, settings.measures, settings.bufferSize);
    // The steps ended here one by one, counted once the call leaves (simplugin_StepsMadeOneByOne).
    struct Count {
        const StepsOneByOne& fast;
        uint64_t plain = 0;
        ~Count() { countStepsMadeOneByOne(plain + fast.made()); }
    } count{oneByOne};
    bool passed = false;
    // What the look at the step begun in this call read, while the output it read stays on and
    // watched: the step's measurement, where nothing comes between its beginning and its end.
    Reading seen;
    bool seenHolds = false;
    for (;;) {
        if (!run.running) {
            run.timed = false;
            return;
        }
        if (!run.timed) {
            return;
        }
        if (!run.stepBegun) {
            if (run.nextBegin > now) {
                return;
            }
            if (run.step == 0) {
                passWholeIterations(channel, now, settings);
                if (run.nextBegin > now) {
                    return;
                }
                run.iterationBegan = run.nextBegin;
            }
            // (Steps just passed up to the one due leave none to skip.)
            if (!passed) {
                skipToDueStep(channel, now, settings);
            }
            passed = false;
            // Where no step passes at once, those that set the output function, levels and limits,
            // whether the output is on, or settings no look reads, are made from what the call
            // reads once.
            if (settings.sequence && (settings.unjudged || !summarized(channel, settings)) &&
                oneByOne.make(channel, now)) {
                continue;
            }
            run.stepBegun = true;
            run.stepEnds = run.nextBegin + sourceDelay(channel, run.step);
            seenHolds = beginStep(channel, settings, seen);
            continue;
        }
        if (run.stepEnds > now) {
            return;
        }
        run.stepBegun = false;
        ++count.plain;
        const bool seenThisStep = seenHolds;
        seenHolds = false;
        if (passEndedStep(channel, now, settings)) {
            passed = true;
            continue;
        }
        endStep(channel, settings, nullptr, seenThisStep ? &seen : nullptr);
        if (!settings.sequence) {
            run.timed = false;
            return;
        }
        run.nextBegin =
            run.step != 0 ? run.stepEnds : std::max(run.stepEnds, run.iterationBegan + kIterationSpacing);
    }
}

void bringRunsUpToDate(SimSession& session) {
    bool inTime = false;
    for (const ChannelState& channel : session.channels) {
        inTime = inTime || channel.run.timed;
    }
    if (!inTime) {
        return;
    }
    const Clock::time_point now = runClock();
    for (ChannelState& channel : session.channels) {
        catchUp(channel, now);
    }
}

Clock::time_point runs::earliestTrip(ChannelState& channel) {
    RunState& run = channel.run;
    if (!run.running || !run.timed) {
        return Clock::time_point::max();
    }
    noteRunSequence(channel);
    const RunSettings settings = runSettings(channel);
    const size_t length = sequenceSteps(channel);
    if (!settings.guards.any() || !settings.sequence || length == 0) {
        return Clock::time_point::max();
    }
    // The next step to begin, and when it begins; a step already begun was looked at.
    const size_t from = run.stepBegun ? run.step + 1 : run.step;
    const Clock::time_point begins = run.stepBegun ? run.stepEnds : run.nextBegin;
    if (from >= length) {
        return begins;
    }
    // The steps are judged as catchUp passes them: any of them may trip where it does not pass
    // them at once, and the next is looked at as it begins.
    const uint64_t clear = passableSteps(channel, settings, from);
    if (clear == 0 || clear == UINT64_MAX) {
        return clear == 0 ? begins : Clock::time_point::max();
    }
    const Clock::duration fromOffset = stepOffset(channel, from);
    if (clear < length - from) {
        return begins + (stepOffset(channel, from + static_cast<size_t>(clear)) - fromOffset);
    }
    // In the iteration after this one (stepsBeforeTrip looks no further), which begins as catchUp
    // begins it after this one's last step.
    const Clock::time_point began = run.stepBegun || run.step != 0 ? run.iterationBegan : run.nextBegin;
    const Clock::time_point next =
        std::max(begins + (iterationLength(channel) - fromOffset), began + kIterationSpacing);
    const uint64_t step = clear - (length - from);
    return step < length ? next + stepOffset(channel, static_cast<size_t>(step)) : next;
}

}  // namespace simplugin
