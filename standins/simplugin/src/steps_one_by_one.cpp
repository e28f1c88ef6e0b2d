// Steps made one by one from what a call reads once (steps_one_by_one.h). Each step here does what
// applySequenceStep, lookAtOutput and the end of a step in catchUp do, with the same model
// functions, only without looking up again what the steps in a row cannot change.
#include "steps_one_by_one.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace simplugin {
namespace runs {
namespace {

// A packed value's copy as an assignment of the step's own makes it (a packed value holds no
// text), its numbers taken from `numbers` on.
void copyPacked(Value& to, uint8_t kind, uint8_t holds, const uint64_t*& numbers) {
    to.kind = static_cast<Value::Kind>(kind);
    to.integer = (holds & PackedSteps::kHoldsInteger) != 0 ? static_cast<int64_t>(*numbers++) : 0;
    uint64_t real = 0;
    if ((holds & PackedSteps::kHoldsReal) != 0) {
        real = *numbers++;
    }
    std::memcpy(&to.real, &real, sizeof real);
    if (!to.text.empty()) {
        to.text.clear();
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
    uint64_t steps = 0;
    // The steps that ended pulsed.
    uint64_t pulses = 0;
    ~Ended() {
        if (steps == 0) {
            return;
        }
        raise(channel, SIMPLUGIN_EVENT_SOURCE_COMPLETE, steps);
        if (pulses > 0) {
            raise(channel, SIMPLUGIN_EVENT_PULSE_COMPLETE, pulses);
            raise(channel, SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER, pulses);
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

// What a step may set beside the output function, levels and limits (sequences.cpp) that no look
// at the output and no measurement reads, nor anything read once for the steps in a row: a range,
// read by the cutoff on the current's overrange only through the place the step writes it, the
// output resistance, the aperture time, the sense, and the levels and limits of a pulse's bias
// (whose ranges have no autorange to follow them). A step only writes it where the run sources
// it, with the ranges that follow it.
bool writtenAsIs(ViAttr attribute) {
    switch (attribute) {
        case QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE:
        case QVAMPORA_ATTR_CURRENT_LIMIT_RANGE:
        case QVAMPORA_ATTR_CURRENT_LEVEL_RANGE:
        case QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE:
        case QVAMPORA_ATTR_OUTPUT_RESISTANCE:
        case QVAMPORA_ATTR_APERTURE_TIME:
        case QVAMPORA_ATTR_SENSE:
        case QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LEVEL:
        case QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT:
        case QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LEVEL:
        case QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LIMIT:
            return true;
        default:
            return false;
    }
}

// Whether the output is off where `enabled` is read of it: a step that switches it off is
// measured as 0 and not looked at, as one that switches it on again starts the look afresh.
bool offAt(const Value* enabled) {
    return enabled == nullptr || enabled->integer == 0;
}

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

StepsOneByOne::Written* StepsOneByOne::written(ChannelState& channel, Writes& writes, ViAttr attribute) {
    for (Written& known : writes) {
        if (known.attribute == attribute) {
            return &known;
        }
    }
    // (An entry never moves once made: the steps keep pointers to the ranges that follow it.)
    if (writes.size() == kMostWritten ||
        (attribute != QVAMPORA_ATTR_OUTPUT_FUNCTION && attribute != IVIDCPWR_ATTR_OUTPUT_ENABLED &&
         !levelOrLimitOfAFunction(attribute) && !writtenAsIs(attribute))) {
        return nullptr;
    }
    writes.push_back(Written{attribute, false, sourcedSlot(channel, attribute), {}});
    Written& w = writes.back();
    w.usable = w.slot != nullptr && follows(channel, attribute, w.follows);
    return &w;
}

const StepsOneByOne::Sourcing* StepsOneByOne::sourcing(const ChannelState& channel, Sourcings& sourcings,
                                                       int64_t function) {
    for (const Sourcing& s : sourcings) {
        if (s.function == function) {
            return &s;
        }
    }
    FunctionSourcing f;
    if (!functionSourcing(channel, function, f)) {
        return nullptr;
    }
    sourcings.push_back(
        Sourcing{function, f.level, f.limit, attributeValue(channel, f.level),
                 attributeValue(channel, f.limit), f.model, lookContextOf(channel, guards_, function),
                 function == QVAMPORA_VAL_PULSE_VOLTAGE || function == QVAMPORA_VAL_PULSE_CURRENT});
    return &sourcings.back();
}

bool StepsOneByOne::madeNone() {
    skipped_ = backoff_;
    backoff_ = std::min<uint32_t>(2 * backoff_, 1024);
    return false;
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
    const bool setSequence = sequence == nullptr;
    // An advanced sequence's steps are read from their compact copy alone.
    const PackedSteps* packed = setSequence ? nullptr : &sequence->packed.of(sequence->steps);
    // What a step reads of the output function it sources: the one each step leaves the channel
    // with (the output's, where the steps set none).
    const Value* functionRead = attributeValue(channel, QVAMPORA_ATTR_OUTPUT_FUNCTION);
    // Whether the output is on, as each step leaves it (the run is not cut off here, and no step
    // made here cuts it off).
    const Value* enabledRead = attributeValue(channel, IVIDCPWR_ATTR_OUTPUT_ENABLED);
    Sourcings sourcings;
    Writes writes;
    // SetSequence levels: each sets the level of the output function the channel sources.
    const Sourcing* levels = nullptr;
    Value* levelSlot = nullptr;
    Follows besideLevel;
    if (setSequence) {
        levels = sourcing(channel, sourcings, functionRead != nullptr ? functionRead->integer : 0);
        if (levels == nullptr || sequenceLevelAttribute(channel) != levels->level) {
            return madeNone();
        }
        levelSlot = sourcedSlot(channel, levels->level);
        if (levelSlot == nullptr || !follows(channel, levels->level, besideLevel)) {
            return madeNone();
        }
    }
    const bool watched = run.repeat == RunState::Repeat::kWatched;
    const std::vector<double>* delays =
        setSequence && !channel.sequenceDelays.empty() ? &channel.sequenceDelays : nullptr;
    const Clock::duration runDelay = delayDuration(runSourceDelay(channel));
    ProtectionState& p = channel.protection;
    Measurements& measurements = run.measurements;
    const size_t dropAt = bufferSize_ + kDropBlock;
    Ended ended{channel, measures_};
    // Where each value the last step made set goes (the attributes of its shape's setting), and the
    // ranges that follow them.
    uint32_t planned = PackedSteps::kUnpacked;
    Value* slots[kMostWritten];
    Follows* moved[kMostWritten];
    size_t moving = 0;
    for (;;) {
        const size_t step = run.step;
        if (step + 1 >= length) {
            break;
        }
        const Sourcing* at = levels;
        if (setSequence) {
            levelSlot->kind = Value::kReal64;
            levelSlot->real = channel.sequenceValues[step];
            moveRanges(besideLevel);
        } else {
            const PackedSteps::Head& head = packed->head(step);
            if (head.shape == PackedSteps::kUnpacked) {
                break;
            }
            const PackedSteps::Shape& shape = packed->shape(head.shape);
            // The steps set the same attributes in the same order: what the step before set
            // tells where each value goes, found again for a step that sets others.
            if (shape.setting != planned) {
                planned = PackedSteps::kUnpacked;
                moving = 0;
                uint32_t k = 0;
                for (; k < shape.count; ++k) {
                    Written* w = written(channel, writes, shape.attributes[k]);
                    if (w == nullptr || !w->usable) {
                        break;
                    }
                    slots[k] = w->slot;
                    if (!w->follows.empty()) {
                        moved[moving++] = &w->follows;
                    }
                }
                if (k != shape.count) {
                    break;
                }
                planned = shape.setting;
            }
            const uint64_t* numbers = packed->numbers(head);
            for (uint32_t k = 0; k < shape.count; ++k) {
                copyPacked(*slots[k], shape.kinds[k], shape.holds[k], numbers);
            }
            // As applySequenceStep follows what a step sets where the run sourced something before.
            for (size_t k = 0; k < moving; ++k) {
                moveRanges(*moved[k]);
            }
            // The step's values stay written where it is left to catchUp, which writes them again.
            at = sourcing(channel, sourcings, functionRead != nullptr ? functionRead->integer : 0);
            if (at == nullptr) {
                break;
            }
        }
        // The output as lookAtOutput and measureChannel find it: off where the step left it off,
        // else its window follows a symmetric limit the step may have set.
        LevelReadings standing = at->model;
        if (offAt(enabledRead)) {
            standing.off = true;
        } else if (standing.symmetric) {
            const double both = realOrZero(at->limitRead);
            standing.low = -both;
            standing.high = both;
        }
        const Reading r = readingAtLevel(standing, realOrZero(at->levelRead));
        if (standing.off) {
            p.looked = false;
        } else {
            if (!lookLeavesOn(at->look, p, r)) {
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
        ended.pulses += at->pulse ? 1 : 0;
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
    if (ended.steps == 0 && !run.stepBegun) {
        return madeNone();
    }
    backoff_ = 1;
    return true;
}

}  // namespace runs
}  // namespace simplugin
