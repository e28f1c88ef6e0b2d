// Steps made one by one from what a call reads once (steps_one_by_one.h). Each step here does what
// applySequenceStep, lookAtOutput and the end of a step in catchUp do, with the same model
// functions, only without looking up again what the steps in a row cannot change.
#include "steps_one_by_one.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace simplugin {
namespace runs {
namespace {

// A value's copy as an assignment makes it, without copying a text where both have none.
void copyValue(Value& to, const Value& from) {
    to.kind = from.kind;
    to.integer = from.integer;
    to.real = from.real;
    if (!(to.text.empty() && from.text.empty())) {
        to.text = from.text;
    }
}

double realOrZero(const Value* value) {
    return value != nullptr ? value->real : 0.0;
}

// A readable place of what the run sources, for a step to write: null where it holds none, which
// a write would add (and so move every other).
Value* sourcedSlot(ChannelState& channel, ViAttr attribute) {
    return const_cast<Value*>(heldValue(channel.run.sourced, attribute));
}

// The events and measurements of the steps made, handed on once the steps in a row are made (also
// where a step throws): the measurements beyond the buffer are dropped in blocks, as the buffer
// keeps the newest.
struct Ended {
    ChannelState& channel;
    bool measures;
    bool pulse;
    size_t bufferSize;
    uint64_t steps = 0;
    ~Ended() {
        if (steps == 0) {
            return;
        }
        raise(channel, SIMPLUGIN_EVENT_SOURCE_COMPLETE, steps);
        if (pulse) {
            raise(channel, SIMPLUGIN_EVENT_PULSE_COMPLETE, steps);
            raise(channel, SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER, steps);
        }
        if (measures) {
            raise(channel, SIMPLUGIN_EVENT_MEASURE_COMPLETE, steps);
        }
    }
};

// Measurements beyond the buffer are let grow by this many before the oldest are dropped at once.
constexpr size_t kDropBlock = 4096;

// A band no magnitude falls within.
constexpr CoercedRange kNoRange{0.0, HUGE_VAL, -HUGE_VAL};

void keepWithin(Measurements& measurements, size_t most) {
    if (measurements.size() > most) {
        measurements.dropOldest(measurements.size() - most);
    }
}

}  // namespace

bool StepsOneByOne::follows(const ChannelState& channel, ViAttr attribute, Follows& out) {
    for (const FollowedRange& ranged : followedRanges(channel, attribute)) {
        Value* slot = sourcedSlot(const_cast<ChannelState&>(channel), ranged.range);
        if (slot == nullptr) {
            return false;
        }
        out.push_back(Follow{slot,
                             ranged.range,
                             ranged.ends,
                             attributeValue(channel, ranged.value),
                             ranged.ends ? attributeValue(channel, ranged.high) : nullptr,
                             ranged.ends ? attributeValue(channel, ranged.low) : nullptr,
                             {kNoRange, kNoRange}});
    }
    return true;
}

void StepsOneByOne::moveRanges(Follows& ranges) {
    for (Follow& f : ranges) {
        const double magnitude = followedMagnitude(f.ends, f.value, f.high, f.low);
        if (!f.coerced[0].holds(magnitude)) {
            std::swap(f.coerced[0], f.coerced[1]);
            if (!f.coerced[0].holds(magnitude)) {
                f.coerced[0] = coercedRange(f.range, magnitude);
            }
        }
        // As an assignment of the coerced range value would leave it.
        Value& slot = *f.slot;
        slot.kind = Value::kReal64;
        slot.integer = 0;
        slot.real = f.coerced[0].range;
        if (!slot.text.empty()) {
            slot.text.clear();
        }
    }
}

bool StepsOneByOne::make(ChannelState& channel, Clock::time_point now) {
    RunState& run = channel.run;
    const AdvancedSequence* sequence = sourcedSequence(channel);
    const size_t length = sequence != nullptr ? sequence->steps.size() : channel.sequenceValues.size();
    // Shortcuts off, every step is made the plain way, which this is compared with.
    if (!shortcutsTaken() || run.step + 1 >= length || !run.running || outputCutOff(channel)) {
        return false;
    }
    if (skipped_ > 0) {
        --skipped_;
        return false;
    }
    ViAttr level = 0;
    ViAttr limit = 0;
    levelAndLimitAttributes(channel, level, limit);
    Value* levelSlot = sourcedSlot(channel, level);
    Value* limitSlot = sourcedSlot(channel, limit);
    const Value* levelRead = attributeValue(channel, level);
    const Value* limitRead = attributeValue(channel, limit);
    const bool setSequence = sequence == nullptr;
    // What the steps that set the level, and those that set the limit, move; a step whose value
    // has no place yet, or that moves a range that has none, is left to catchUp.
    Follows besideLevel;
    Follows besideLimit;
    const bool levelMoves = levelSlot != nullptr && follows(channel, level, besideLevel);
    const bool limitMoves = limitSlot != nullptr && follows(channel, limit, besideLimit);
    if (setSequence && (!levelMoves || sequenceLevelAttribute(channel) != level)) {
        skipped_ = backoff_;
        backoff_ = std::min<uint32_t>(2 * backoff_, 1024);
        return false;
    }
    const LevelReadings model = levelReadingsOf(channel);
    const LookContext look = lookContextOf(channel, guards_);
    const bool watched = run.repeat == RunState::Repeat::kWatched;
    const std::vector<double>* delays =
        setSequence && !channel.sequenceDelays.empty() ? &channel.sequenceDelays : nullptr;
    const Clock::duration runDelay = delayDuration(runSourceDelay(channel));
    ProtectionState& p = channel.protection;
    Measurements& measurements = run.measurements;
    const size_t dropAt = bufferSize_ + kDropBlock;
    Ended ended{channel, measures_, pulsed(channel), bufferSize_};
    for (;;) {
        const size_t step = run.step;
        if (step + 1 >= length) {
            break;
        }
        if (setSequence) {
            levelSlot->kind = Value::kReal64;
            levelSlot->real = channel.sequenceValues[step];
            moveRanges(besideLevel);
        } else {
            const AttributeValues& values = sequence->steps[step];
            bool setsLevel = false;
            bool setsLimit = false;
            for (const auto& item : values) {
                if (item.first == level && levelMoves) {
                    setsLevel = true;
                } else if (item.first == limit && limitMoves) {
                    setsLimit = true;
                } else {
                    setsLevel = setsLimit = false;
                    break;
                }
            }
            if (!setsLevel && !setsLimit) {
                break;
            }
            for (const auto& item : values) {
                copyValue(item.first == level ? *levelSlot : *limitSlot, item.second);
            }
            // As applySequenceStep follows what a step sets where the run sourced something before.
            if (setsLevel) {
                moveRanges(besideLevel);
            }
            if (setsLimit) {
                moveRanges(besideLimit);
            }
        }
        // The output as lookAtOutput and measureChannel find it: its window follows a symmetric
        // limit the step may have set.
        LevelReadings standing = model;
        if (!model.off && model.symmetric) {
            const double both = realOrZero(limitRead);
            standing.low = -both;
            standing.high = both;
        }
        const Reading r = readingAtLevel(standing, realOrZero(levelRead));
        if (model.off) {
            p.looked = false;
        } else {
            if (!lookLeavesOn(look, p, r)) {
                // The step's values stay written, as catchUp writes them again.
                break;
            }
            p.looked = true;
            p.lastVoltage = r.voltage;
            p.lastCurrent = r.current;
        }
        const Clock::duration delay =
            delays != nullptr && step < delays->size() ? delayDuration((*delays)[step]) : runDelay;
        run.stepBegun = true;
        run.stepEnds = run.nextBegin + delay;
        if (run.stepEnds > now) {
            break;
        }
        run.stepBegun = false;
        ++ended.steps;
        if (measures_) {
            measurements.push(r);
            if (measurements.size() >= dropAt) {
                keepWithin(measurements, bufferSize_);
            }
            if (watched) {
                run.iterationReadings->push_back(r);
            }
        }
        run.step = step + 1;
        run.nextBegin = run.stepEnds;
        if (run.nextBegin > now) {
            break;
        }
    }
    if (measures_) {
        keepWithin(measurements, bufferSize_);
    }
    made_ += ended.steps;
    const bool made = ended.steps > 0 || run.stepBegun;
    if (made) {
        backoff_ = 1;
    } else {
        skipped_ = backoff_;
        backoff_ = std::min<uint32_t>(2 * backoff_, 1024);
    }
    return made;
}

}  // namespace runs
}  // namespace simplugin
