// What a guarded run reads from each of its steps (step_reaches.cpp keeps it per block of steps):
// which attributes a step is read from, whether a step holds them, and the reading itself, as a
// look at the output with the step applied finds it.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "device_state.h"
#include "instrument.h"
#include "output_values.h"

namespace simplugin {
namespace stepreads {

using StepReaches = RunState::StepReaches;
using StepNumber = StepReaches::StepNumber;
using FunctionReads = StepReaches::FunctionReads;

// What a step reads: nothing where it turns the output off, which is then not looked at; and the
// current range it sets, where it sets one (else none).
struct StepReading {
    Reading r;
    bool on = true;
    double range = HUGE_VAL;
    // Only a voltage source's compliance trips the current limit (currentTrips).
    bool voltageSource = true;
};

// What each step of the run reads: its level (and limit) under the model, as a look at the output
// with the step applied reads it (readingAtLevel, readingAtPoint), where the step turns the output
// on; with the range it sets.
class StepReader {
  public:
    StepReader(const ChannelState& channel, const StepReaches& reaches)
        : reaches_(reaches),
          levels_(sourcedSequence(channel) == nullptr ? &channel.sequenceValues : nullptr),
          steps_(sourcedSequence(channel) != nullptr ? &sourcedSequence(channel)->steps : nullptr) {}
    StepReading operator()(size_t step) const {
        StepReading s;
        if (levels_ != nullptr) {
            s.r = readingAtLevel(reaches_.model, (*levels_)[step]);
            return s;
        }
        const AttributeValues& values = (*steps_)[step];
        // (As integerOf and realOf read a value, whatever its kind.)
        if (reaches_.enabled != 0 && heldValue(values, reaches_.enabled)->integer == 0) {
            s.on = false;
            return s;
        }
        if (reaches_.byFunction) {
            readByFunction(values, s);
            return s;
        }
        if (reaches_.range != 0) {
            s.range = heldValue(values, reaches_.range)->real;
        }
        const double level = heldValue(values, reaches_.level)->real;
        s.r = reaches_.limit != 0
                  ? readingAtPoint(reaches_.model, level, heldValue(values, reaches_.limit)->real)
                  : readingAtLevel(reaches_.model, level);
        return s;
    }

  private:
    // A step read as an output of its own function sources it, with the current range that
    // function measures in as the step leaves it (followSourcedRanges: a range under autorange is
    // the one the step's value coerces to).
    void readByFunction(const AttributeValues& values, StepReading& s) const {
        const FunctionReads& f = reaches_.function == 0 || heldValue(values, reaches_.function)->integer ==
                                                               reaches_.functions[0].function
                                     ? reaches_.functions[0]
                                     : reaches_.functions[1];
        const auto number = [&values](const StepNumber& n) {
            return n.attribute != 0 ? heldValue(values, n.attribute)->real : n.value;
        };
        const double level = number(f.level);
        s.r = f.limit != 0 ? readingAtPoint(f.model, level, heldValue(values, f.limit)->real)
                           : readingAtLevel(f.model, level);
        s.voltageSource = f.voltageSource;
        if (f.follows) {
            const double magnitude = f.ends ? std::max(std::fabs(number(f.high)), std::fabs(number(f.low)))
                                            : std::fabs(number(f.followed));
            s.range = coercedRange(f.rangeAttribute, magnitude).range;
        } else {
            s.range = number(f.range);
        }
    }

    const StepReaches& reaches_;
    const std::vector<double>* levels_;
    const std::vector<AttributeValues>* steps_;
};

StepAttributes attributesOf(const StepReaches& reaches);
// Whether step `step` holds a number for the level and limit read from it, and a value for the rest.
bool readable(const StepReaches& reaches, const AttributeValues& step);
// The same where the steps are read by function: the step's function is one of the two read, and
// it holds what that function reads.
bool readableByFunction(const StepReaches& reaches, const AttributeValues& step);
// Whether the steps of the advanced sequence the run steps through are judged from what each of
// them reads, and what is read from them (`read`).
bool advancedStepsRead(const ChannelState& channel, StepAttributes& read);
// Whether the run's steps are judged from what each of them reads, and which attributes they are
// read from (`read`); `on` as levelReadingsOn reads the channel.
bool judgedByStep(const ChannelState& channel, const LevelReadings& on, StepAttributes& read);

}  // namespace stepreads
}  // namespace simplugin
