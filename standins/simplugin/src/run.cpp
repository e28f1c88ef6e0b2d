// The operation of the simulated channels: commit, initiate and abort, the six triggers and
// the events they lead to. No thread of its own runs the channels. A software edge makes its
// step inside the call that sends it. A run without a source trigger proceeds in time, as an
// instrument's would: each step begins (its level applied) when the one before it ended and
// ends, raising its events, once its source delay has passed; every call on the session first
// brings such runs up to the moment it is made (bringRunsUpToDate), so Initiate makes the steps
// that are due at once and leaves the others to their time. An event a wait asks for has
// therefore happened already, or comes at a time the run reaches, or from another thread's call
// (a software trigger), or never comes: only in the two middle cases does the wait wait
// (run_waits.cpp).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "c_locale_numbers.h"
#include "device_state.h"
#include "dispatch.h"
#include "instrument.h"
#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"
#include "run_signals.h"
#include "simplugin/entries.h"
#include "simplugin/simplugin_control.h"
#include "steps_one_by_one.h"

namespace simplugin {
namespace {

using namespace runs;

// The measure buffer of a channel holds this many measurements at the most.
size_t measureBufferSize(const ChannelState& channel) {
    return static_cast<size_t>(std::max<int64_t>(integerOf(channel, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE), 1));
}

void keepWithinBuffer(ChannelState& channel, size_t most) {
    Measurements& measurements = channel.run.measurements;
    if (measurements.size() > most) {
        measurements.dropOldest(measurements.size() - most);
    }
}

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
// looked at (which stops the run when the output is cut off).
void beginStep(ChannelState& channel, const RunSettings& settings) {
    if (settings.sequence) {
        applySequenceStep(channel, channel.run.step);
    }
    lookAtOutput(channel, settings.guards);
}

// The events of sourcing (and of measuring, when the channel `measures` after sourcing,
// measuresAfterSource, which the caller read for its own use too) of `steps` source steps.
void raiseStepEvents(ChannelState& channel, uint64_t steps, bool measures) {
    raise(channel, SIMPLUGIN_EVENT_SOURCE_COMPLETE, steps);
    if (pulsed(channel)) {
        raise(channel, SIMPLUGIN_EVENT_PULSE_COMPLETE, steps);
        raise(channel, SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER, steps);
    }
    if (measures) {
        raise(channel, SIMPLUGIN_EVENT_MEASURE_COMPLETE, steps);
    }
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
// the channel as it stands.
void endStep(ChannelState& channel, const RunSettings& settings, const LevelReadings* standing = nullptr) {
    RunState& run = channel.run;
    raiseStepEvents(channel, 1, settings.measures);
    if (settings.measures) {
        const Reading r = standing != nullptr ? measureChannelFrom(channel, *standing) : measureChannel(channel);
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

// One source step on a software edge, made at once. A sequence made shorter (SetSequence) than
// the step due ends its iteration there. (A run in time begins its next step as the one before
// ends, where endStep looks at the sequence as it is.)
void sourceStep(ChannelState& channel) {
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

// The most measurements of a watched iteration that room is made for before its steps.
constexpr size_t kReadingsReserved = size_t(1) << 20;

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
// is levelReadingsOf the channel as it stands.
uint64_t passableSteps(ChannelState& channel, const RunSettings& settings, size_t from,
                       const LevelReadings* standing = nullptr) {
    if (settings.unjudged || !summarized(channel, settings)) {
        return 0;
    }
    return settings.guards.any()
               ? stepsBeforeTrip(channel, settings.guards, from, &settings.unjudged, standing)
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
    // The last step is looked at after the one before it, as step by step.
    if (settings.guards.any() && steps > 1) {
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
    raiseStepEvents(channel, skipped, settings.measures);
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
        due = first +
              static_cast<size_t>(std::min<uint64_t>(due - first, passableSteps(channel, settings, first)));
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
              due - ended - 1,
              passableSteps(channel, settings, ended + 1, settings.measures ? &standing : nullptr)));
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
    raiseStepEvents(channel, steps, settings.measures);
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

// Makes the steps of a run that proceeds in time that are due by `now`: each begins when the
// one before it ended (an iteration no sooner than kIterationSpacing after the one before it
// began) and ends once its source delay has passed. A single point is one such step.
void catchUp(ChannelState& channel, Clock::time_point now) {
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
    bool passed = false;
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
            // Where no step passes at once, those that set only the level and limit are made from
            // what the call reads once.
            if (settings.sequence && (settings.unjudged || !summarized(channel, settings)) &&
                oneByOne.make(channel, now)) {
                continue;
            }
            run.stepBegun = true;
            run.stepEnds = run.nextBegin + sourceDelay(channel, run.step);
            beginStep(channel, settings);
            continue;
        }
        if (run.stepEnds > now) {
            return;
        }
        run.stepBegun = false;
        if (passEndedStep(channel, now, settings)) {
            passed = true;
            continue;
        }
        endStep(channel, settings);
        if (!settings.sequence) {
            run.timed = false;
            return;
        }
        run.nextBegin =
            run.step != 0 ? run.stepEnds : std::max(run.stepEnds, run.iterationBegan + kIterationSpacing);
    }
}

// The start trigger arrived (or none is configured): without a source trigger the channel
// begins to source, in time, from now.
void start(ChannelState& channel) {
    RunState& run = channel.run;
    run.started = true;
    if (pulsed(channel)) {
        raise(channel, SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER);
    }
    if (integerOf(channel, QVAMPORA_ATTR_SOURCE_TRIGGER_TYPE) != QVAMPORA_VAL_NONE) {
        return;
    }
    const Clock::time_point now = runClock();
    run.timed = true;
    run.stepBegun = false;
    run.step = 0;
    run.nextBegin = now;
    run.iterationBegan = now;
    catchUp(channel, now);
}

// For the run Initiate starts (RunState::mode, RunState::function). Requires: the run not yet
// running, the commit step not yet applied.
void keepModeAndFunction(ChannelState& channel) {
    RunState& run = channel.run;
    if (const Value* mode = programmedValue(channel, QVAMPORA_ATTR_SOURCE_MODE)) {
        run.mode = *mode;
        run.modeKept = true;
    }
    const AdvancedSequence* sequence = run.sequence;
    const bool stepsSetIt =
        sequence != nullptr && std::find(sequence->attributes.begin(), sequence->attributes.end(),
                                         QVAMPORA_ATTR_OUTPUT_FUNCTION) != sequence->attributes.end();
    const Value* function = programmedValue(channel, QVAMPORA_ATTR_OUTPUT_FUNCTION);
    if (!stepsSetIt && function != nullptr) {
        run.function = *function;
        run.functionKept = true;
    }
}

// The memory of the readings a run took one by one, emptied, which the next run of the channel
// takes over: what was touched once is not touched anew.
struct ReadingsRoom {
    Measurements measurements;
    std::shared_ptr<std::vector<Reading>> iteration;
};

ReadingsRoom roomOf(RunState& run) {
    ReadingsRoom room;
    // (Its spans let go of the readings of the last watched iteration, which another holder
    // may still read.)
    run.measurements.clear();
    room.measurements = std::move(run.measurements);
    if (run.iterationReadings && run.iterationReadings.use_count() == 1) {
        room.iteration = std::move(run.iterationReadings);
        room.iteration->clear();
    }
    return room;
}

// Below this many readings, the few pages they take are touched as they come, once: making them
// ready would cost every Initiate more than it saves.
constexpr size_t kReadyFrom = size_t(1) << 14;

// A run that measures after each step may make its steps one by one (and watch an iteration),
// taking each reading as the step ends: the memory of the readings of one iteration of a long
// sequence, in the buffer and in the iteration watched, is made ready as the run starts rather
// than page by page in the calls that make the steps, where it would cost each step several times
// its making. Only as much as the sequence is long: an Initiate costs, beside what it did, about
// what writing the sequence cost, whatever the buffer's size; a buffer larger than that takes the
// rest of its memory as it fills.
void makeReadingsReady(ChannelState& channel, ReadingsRoom& room) {
    RunState& run = channel.run;
    const bool measures = measuresAfterSource(channel) && sequenceMode(channel);
    const size_t steps = measures ? std::min<size_t>(sequenceSteps(channel), kReadingsReserved) : 0;
    const size_t readings = std::min(measures ? measureBufferSize(channel) : 0, steps);
    run.measurements.makeReady(readings >= kReadyFrom ? readings : 0);
    if (!measures) {
        return;
    }
    // (Room kept from a much longer sequence is let go.)
    const bool fits =
        room.iteration && room.iteration->capacity() >= steps && room.iteration->capacity() / 2 <= steps;
    if (!fits) {
        room.iteration.reset();
        if (steps < kReadyFrom) {
            return;
        }
        try {
            // Value-initialized: every page is written now.
            std::vector<Reading> ready(steps);
            ready.clear();
            room.iteration = std::make_shared<std::vector<Reading>>(std::move(ready));
        } catch (const std::bad_alloc&) {
            // The iteration takes its memory as it comes, as without it.
            return;
        }
    }
    run.iterationReadings = std::move(room.iteration);
}

enum class Act { kCommit, kInitiate, kAbort };

ViStatus act(ViSession vi, const char* channelName, Act what) {
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    if (what != Act::kAbort) {
        // Commit and Initiate apply the program's settings again, so a finished run's last step,
        // which they end, is not what they judge; a refusal leaves it holding the output.
        std::vector<std::pair<ChannelState*, AttributeValues>> held;
        const auto giveBack = [&held] {
            for (auto& item : held) {
                item.first->run.sourced = std::move(item.second);
            }
        };
        for (ChannelState* channel : call.channels()) {
            if (!channel->run.running && !channel->run.sourced.empty()) {
                held.emplace_back(channel, std::move(channel->run.sourced));
                channel->run.sourced.clear();
            }
        }
        for (ChannelState* channel : call.channels()) {
            const std::string refused = refusedRunning(*channel);
            if (!refused.empty()) {
                giveBack();
                return call.fail(QVAMPORA_ERROR_INVALID_VALUE, refused);
            }
            if (what == Act::kInitiate && channel->run.running) {
                giveBack();
                return call.fail(QVAMPORA_ERROR_SESSION_IS_RUNNING,
                                 "Channel " + channel->name + " is running already: abort it first.");
            }
        }
    }
    for (ChannelState* channel : call.channels()) {
        RunState& run = channel->run;
        // Commit and Initiate apply the program's settings again: a finished run's last step no
        // longer holds the output.
        if (what != Act::kAbort && !run.running) {
            run.sourced.clear();
        }
        switch (what) {
            case Act::kCommit:
                checkInterchange(vi, call.session(), *channel, "Commit");
                // A running channel committed at its Initiate: its commit step again would put
                // the output back in the middle of the run.
                if (!run.running) {
                    applyCommitStep(*channel);
                }
                run.committed = true;
                break;
            case Act::kInitiate: {
                checkInterchange(vi, call.session(), *channel, "Initiate");
                ReadingsRoom room = roomOf(run);
                run = RunState();
                run.measurements = std::move(room.measurements);
                run.committed = true;
                run.sequence = activeSequence(*channel);
                keepModeAndFunction(*channel);
                run.running = true;
                noteRunSequence(*channel);
                applyCommitStep(*channel);
                makeReadingsReady(*channel, room);
                if (const Value* delay = attributeValue(*channel, QVAMPORA_ATTR_SOURCE_DELAY)) {
                    run.sourceDelay = delay->real;
                }
                if (integerOf(*channel, QVAMPORA_ATTR_START_TRIGGER_TYPE) == QVAMPORA_VAL_NONE) {
                    start(*channel);
                }
                break;
            }
            case Act::kAbort:
                run.running = false;
                run.started = false;
                run.timed = false;
                run.stepBegun = false;
                // The output goes back to what the program set.
                run.sourced.clear();
                std::fill(std::begin(run.events), std::end(run.events), 0u);
                break;
        }
        // The output may have changed (back to the program's settings, to a commit step, to a
        // run's first step): it is looked at now, so that a limit written later judges what
        // the output does from here, whether or not a call looked in between. An output that is
        // off changes nothing; a run initiated on it ends at its first step, as ever.
        if (!outputCutOff(*channel)) {
            lookAtOutput(*channel);
        }
    }
    return 0;
}

ViStatus configureTrigger(ViSession vi, const char* channelName, ViInt32 trigger, ViInt32 type,
                          const char* terminal, ViInt32 edge) {
    const TriggerAttributes* t = findTrigger(trigger);
    if (type == QVAMPORA_VAL_DIGITAL_EDGE) {
        if (terminal == nullptr) {
            return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The input terminal of the trigger is null.");
        }
        if (std::string(terminal).empty()) {
            return fail(vi, QVAMPORA_ERROR_INVALID_VALUE, "A digital edge trigger needs an input terminal.");
        }
        if (edge != QVAMPORA_VAL_RISING && edge != QVAMPORA_VAL_FALLING) {
            return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                        "Edge " + std::to_string(edge) + " is neither rising (" +
                            std::to_string(QVAMPORA_VAL_RISING) + ") nor falling (" +
                            std::to_string(QVAMPORA_VAL_FALLING) + ").");
        }
    }
    SessionCall call(vi, channelName);
    if (!call.ok() || !writableWhileRunning(call, t->type)) {
        return call.status();
    }
    for (ChannelState* channel : call.channels()) {
        channel->values[t->type] = int32Value(type);
        if (type == QVAMPORA_VAL_DIGITAL_EDGE) {
            channel->values[t->edge] = int32Value(edge);
            channel->values[t->terminal] = textValue(terminal);
        }
    }
    return 0;
}

ViStatus sendTrigger(ViSession vi, const char* channelName, ViInt32 trigger) {
    const TriggerAttributes* t = findTrigger(trigger);
    if (t == nullptr) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                    "Trigger " + std::to_string(trigger) +
                        " is none of the simulated instrument's triggers (1 to 6).");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    for (ChannelState* channel : call.channels()) {
        if (integerOf(*channel, t->type) != QVAMPORA_VAL_SOFTWARE_EDGE) {
            return call.fail(QVAMPORA_ERROR_INVALID_VALUE, "The " + std::string(t->name) +
                                                               " trigger of channel " + channel->name +
                                                               " is not a software edge trigger.");
        }
        const bool needsStart = trigger != SIMPLUGIN_TRIGGER_START && trigger != SIMPLUGIN_TRIGGER_SHUTDOWN;
        if (trigger != SIMPLUGIN_TRIGGER_SHUTDOWN &&
            (!channel->run.running || (needsStart && !channel->run.started))) {
            return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                             "Channel " + channel->name +
                                 (channel->run.running ? " waits for its start trigger" : " is not running") +
                                 ": the " + t->name + " trigger has nothing to act on.");
        }
        // A run without a source trigger steps in time, also a single point whose one step has
        // ended: a step under way is not cut short (its source delay is the instrument's), and
        // none is added.
        if (trigger == SIMPLUGIN_TRIGGER_SEQUENCE_ADVANCE && stepsInTime(*channel)) {
            return call.fail(QVAMPORA_ERROR_INVALID_VALUE,
                             "Channel " + channel->name +
                                 " sources its steps in time (it has no source trigger): the sequence "
                                 "advance trigger has nothing to act on.");
        }
    }
    for (ChannelState* channel : call.channels()) {
        switch (trigger) {
            case SIMPLUGIN_TRIGGER_START:
                if (!channel->run.started) {
                    start(*channel);
                }
                break;
            case SIMPLUGIN_TRIGGER_SOURCE:
            case SIMPLUGIN_TRIGGER_SEQUENCE_ADVANCE:
                sourceStep(*channel);
                break;
            case SIMPLUGIN_TRIGGER_MEASURE:
                lookAtOutput(*channel);
                raise(*channel, SIMPLUGIN_EVENT_MEASURE_COMPLETE);
                channel->run.measurements.push(measureChannel(*channel));
                keepWithinBuffer(*channel, measureBufferSize(*channel));
                break;
            case SIMPLUGIN_TRIGGER_PULSE:
                raise(*channel, SIMPLUGIN_EVENT_PULSE_COMPLETE);
                raise(*channel, SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER);
                break;
            case SIMPLUGIN_TRIGGER_SHUTDOWN: {
                Value off;
                off.kind = Value::kBoolean;
                channel->values[IVIDCPWR_ATTR_OUTPUT_ENABLED] = off;
                channel->run.running = false;
                channel->run.sourced.clear();
                lookAtOutput(*channel);
                break;
            }
        }
    }
    return 0;
}

ViStatus exportSignal(ViSession vi, const char* channelName, ViInt32 signal, const char* terminal) {
    ViAttr attribute = 0;
    if (const EventAttributes* e = findEvent(signal)) {
        attribute = e->terminal;
    } else if (const TriggerAttributes* t = findTrigger(signal - 10)) {
        attribute = t->exported;
    }
    if (attribute == 0) {
        return fail(vi, QVAMPORA_ERROR_INVALID_VALUE,
                    "Signal " + std::to_string(signal) +
                        " cannot be exported: events are 1 to 6, triggers 11 to 15.");
    }
    if (terminal == nullptr) {
        return fail(vi, QVAMPORA_ERROR_NULL_POINTER, "The output terminal is null.");
    }
    SessionCall call(vi, channelName);
    if (!call.ok()) {
        return call.status();
    }
    for (ChannelState* channel : call.channels()) {
        channel->values[attribute] = textValue(terminal);
    }
    return 0;
}

}  // namespace

std::string refusedRunning(const ChannelState& channel) {
    if (sequenceMode(channel) && sequenceSteps(channel) == 0) {
        return "Channel " + channel.name +
               " sources a sequence, but it has none: set one with SetSequence or an advanced sequence.";
    }
    if (sequenceMode(channel) && finiteLoops(channel) &&
        integerOf(channel, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT) < 1) {
        return "Channel " + channel.name + " has a sequence loop count below 1.";
    }
    return refusedRun(channel);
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

namespace entries {

ViStatus public_Commit(ViSession vi) {
    return act(vi, nullptr, Act::kCommit);
}
ViStatus public_CommitWithChannels(ViSession vi, ViConstString channelName) {
    return act(vi, channelName, Act::kCommit);
}
ViStatus public_Initiate(ViSession vi) {
    return act(vi, nullptr, Act::kInitiate);
}
ViStatus public_InitiateWithChannels(ViSession vi, ViConstString channelName) {
    return act(vi, channelName, Act::kInitiate);
}
ViStatus public_Abort(ViSession vi) {
    return act(vi, nullptr, Act::kAbort);
}
ViStatus public_AbortWithChannels(ViSession vi, ViConstString channelName) {
    return act(vi, channelName, Act::kAbort);
}

ViStatus public_Disable(ViSession vi) {
    const ViStatus aborted = act(vi, nullptr, Act::kAbort);
    if (aborted < 0) {
        return aborted;
    }
    return public_ConfigureOutputEnabled(vi, nullptr, VI_FALSE);
}

#define SIM_TRIGGER_ENTRIES(Name, TRIGGER)                                                                 \
    ViStatus public_ConfigureDigitalEdge##Name##TriggerWithChannels(                                       \
        ViSession vi, ViConstString channelName, ViConstString inputTerminal, ViInt32 edge) {              \
        return configureTrigger(vi, channelName, TRIGGER, QVAMPORA_VAL_DIGITAL_EDGE, inputTerminal, edge); \
    }                                                                                                      \
    ViStatus public_ConfigureSoftwareEdge##Name##TriggerWithChannels(ViSession vi,                         \
                                                                     ViConstString channelName) {          \
        return configureTrigger(vi, channelName, TRIGGER, QVAMPORA_VAL_SOFTWARE_EDGE, nullptr, 0);         \
    }                                                                                                      \
    ViStatus public_Disable##Name##TriggerWithChannels(ViSession vi, ViConstString channelName) {          \
        return configureTrigger(vi, channelName, TRIGGER, QVAMPORA_VAL_NONE, nullptr, 0);                  \
    }

#define SIM_SESSION_TRIGGER_ENTRIES(Name)                                                                \
    ViStatus public_ConfigureDigitalEdge##Name##Trigger(ViSession vi, ViConstString inputTerminal,       \
                                                        ViInt32 edge) {                                  \
        return public_ConfigureDigitalEdge##Name##TriggerWithChannels(vi, nullptr, inputTerminal, edge); \
    }                                                                                                    \
    ViStatus public_ConfigureSoftwareEdge##Name##Trigger(ViSession vi) {                                 \
        return public_ConfigureSoftwareEdge##Name##TriggerWithChannels(vi, nullptr);                     \
    }                                                                                                    \
    ViStatus public_Disable##Name##Trigger(ViSession vi) {                                               \
        return public_Disable##Name##TriggerWithChannels(vi, nullptr);                                   \
    }

SIM_TRIGGER_ENTRIES(Start, SIMPLUGIN_TRIGGER_START)
SIM_TRIGGER_ENTRIES(SequenceAdvance, SIMPLUGIN_TRIGGER_SEQUENCE_ADVANCE)
SIM_TRIGGER_ENTRIES(Source, SIMPLUGIN_TRIGGER_SOURCE)
SIM_TRIGGER_ENTRIES(Measure, SIMPLUGIN_TRIGGER_MEASURE)
SIM_TRIGGER_ENTRIES(Pulse, SIMPLUGIN_TRIGGER_PULSE)
SIM_TRIGGER_ENTRIES(Shutdown, SIMPLUGIN_TRIGGER_SHUTDOWN)
SIM_SESSION_TRIGGER_ENTRIES(Start)
SIM_SESSION_TRIGGER_ENTRIES(SequenceAdvance)
SIM_SESSION_TRIGGER_ENTRIES(Source)
SIM_SESSION_TRIGGER_ENTRIES(Measure)
SIM_SESSION_TRIGGER_ENTRIES(Pulse)

#undef SIM_TRIGGER_ENTRIES
#undef SIM_SESSION_TRIGGER_ENTRIES

ViStatus public_SendSoftwareEdgeTrigger(ViSession vi, ViInt32 trigger) {
    return sendTrigger(vi, nullptr, trigger);
}
ViStatus public_SendSoftwareEdgeTriggerWithChannels(ViSession vi, ViConstString channelName,
                                                    ViInt32 trigger) {
    return sendTrigger(vi, channelName, trigger);
}
ViStatus public_ExportSignal(ViSession vi, ViInt32 signal, ViConstString, ViConstString outputTerminal) {
    return exportSignal(vi, nullptr, signal, outputTerminal);
}
ViStatus public_ExportSignalWithChannels(ViSession vi, ViConstString channelName, ViInt32 signal,
                                         ViConstString, ViConstString outputTerminal) {
    return exportSignal(vi, channelName, signal, outputTerminal);
}

}  // namespace entries
}  // namespace simplugin
