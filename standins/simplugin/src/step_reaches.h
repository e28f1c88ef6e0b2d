// What the steps of a run's sequence read, gathered per block of steps, so that a guard of the
// output judges a span of steps at once (step_reaches.cpp).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "measurements.h"
#include "qvAmpora.h"

namespace simplugin {

// What the steps of the sequence the run steps through read, where each step's reading
// follows from its level (and limit, whether it turns the output on, the range it measures
// the current in) under one LevelReadings: per block of steps, the most and the least of each
// quantity and of its change from the step before (over the steps where it changes and that
// follow a step with the output on; the first step's from the last), whether any is in
// compliance, and whether any current passes its step's own range; held
// in a tree over the blocks (step_reaches.cpp, stepsBeforeTrip). Made when a guard's judgement
// of the whole span cannot clear the run, at the channel's stepsRevision `revision` and under
// `model`; a write of one step changes the two blocks that read it.
struct StepReach {
    double voltageMost = -HUGE_VAL;
    double voltageLeast = HUGE_VAL;
    double currentMost = -HUGE_VAL;
    double currentLeast = HUGE_VAL;
    double voltageChangeMost = -HUGE_VAL;
    double voltageChangeLeast = HUGE_VAL;
    double currentChangeMost = -HUGE_VAL;
    double currentChangeLeast = HUGE_VAL;
    bool held = false;
    bool beyondRange = false;
};
// The attributes a guarded run reads from each step of its sequence, and how.
struct StepAttributes {
    // The attributes read from each step of an advanced sequence (`limit` 0 for none); both 0
    // for the SetSequence levels.
    ViAttr level = 0;
    ViAttr limit = 0;
    // Read from each step where not 0: whether its output is on, and the current range
    // (only while the cutoff watches it).
    ViAttr enabled = 0;
    ViAttr range = 0;
    // Where the steps set the output function (`function`), or the current range follows each
    // step's value under autorange: what a step of each output function reads instead, from the
    // step or the same for all (`byFunction`; `model`, `level`, `limit` and `range` unused).
    bool byFunction = false;
    ViAttr function = 0;
    struct StepNumber {
        // Read from each step where not 0; else `value` for every step.
        ViAttr attribute = 0;
        double value = 0.0;
        bool operator==(const StepNumber& o) const {
            return attribute == o.attribute &&
                   (attribute != 0 || value == o.value || (std::isnan(value) && std::isnan(o.value)));
        }
    };
    struct FunctionReads {
        int64_t function = -1;
        // The output's readings, the window zeroed where each step sets a symmetric limit.
        LevelReadings model;
        StepNumber level;
        ViAttr limit = 0;
        bool voltageSource = false;
        // The range the current is judged against (where the cutoff watches it): `range`, or
        // where `follows` the range `rangeAttribute` coerced to the magnitude of `followed` (of
        // `high` and `low` where `ends`).
        StepNumber range;
        bool follows = false;
        ViAttr rangeAttribute = 0;
        bool ends = false;
        StepNumber followed;
        StepNumber high;
        StepNumber low;
        bool operator==(const FunctionReads& o) const {
            return function == o.function && model == o.model && level == o.level && limit == o.limit &&
                   voltageSource == o.voltageSource && range == o.range && follows == o.follows &&
                   rangeAttribute == o.rangeAttribute && ends == o.ends && followed == o.followed &&
                   high == o.high && low == o.low;
        }
    };
    // The voltage and the current source of one kind (direct or pulsed); without `function`,
    // the channel's own function first.
    FunctionReads functions[2];
    bool operator==(const StepAttributes& o) const {
        return level == o.level && limit == o.limit && enabled == o.enabled && range == o.range &&
               byFunction == o.byFunction && function == o.function && functions[0] == o.functions[0] &&
               functions[1] == o.functions[1];
    }
};
struct StepReaches : StepAttributes {
    bool made = false;
    uint64_t revision = 0;
    LevelReadings model;
    size_t length = 0;
    // Leaves (blocks) begin at nodes[leaves].
    size_t leaves = 0;
    std::vector<StepReach> nodes;
};

// Where the steps are read by function: what each step reads (nothing where it turns the output
// off), in step order, so that the measurements of steps passed at once are spans of them
// (pushStepReadings) rather than looked up in each step's values, which lie apart in memory. Held
// at the channel's stepsRevision `revision`, read as `reads` says (its tree unused); made block by
// block as passes first come to them, so that no pass reads more steps than it passes; a write of
// one step changes its own reading alone, the spans taken before keeping the one they read.
struct KeptReadings {
    static constexpr size_t kBlock = 64;
    bool made = false;
    uint64_t revision = 0;
    StepReaches reads;
    std::shared_ptr<const StepReadingValues> values;
    // Per block of kBlock steps: whether its readings are made.
    std::vector<bool> blocks;
};

}  // namespace simplugin
