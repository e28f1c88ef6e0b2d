// The steps of a run in time that a call makes one by one (run_catch_up.cpp, catchUp), where it cannot pass
// them at once: a step that sets the output function, the levels and the limits changes nothing
// else a step reads but the ranges that follow them; whether the output is on changes only whether
// the step is looked at and what it measures; and the other settings a step may hold (a range, the
// output resistance, the aperture time, the sense, a pulse's bias) no look or measurement reads. No
// write comes in the middle of a call (the session's lock is held for all of it), so what each such
// step reads beside its own values is read once for all the steps made in a row (once for each
// output function they source), and each step only writes its values where the run sources them
// and follows them with its model, its look and its measurement. An advanced sequence's values are
// read from the sequence's compact copy of its steps (PackedSteps, state.h), not from the steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/container/small_vector.hpp>

#include "device_state.h"
#include "instrument.h"
#include "run_signals.h"

namespace simplugin {
namespace runs {

class StepsOneByOne {
  public:
    // What the call read once for every step it makes: the guards, whether each step is measured
    // (measuresAfterSource) and the measure buffer's size.
    StepsOneByOne(const OutputGuards& guards, bool measures, size_t bufferSize)
        : guards_(guards), measures_(measures), bufferSize_(bufferSize) {}

    // In a run in sequence mode that passes no step at once in this call (nothing is summarized,
    // or the judgement of its guards gave up), whose step run.step is due by `now` and not begun,
    // while runs take their shortcuts (without them, every step is made the plain way):
    // makes that step and those after it as catchUp would make each, up to the last step of the
    // iteration (left to catchUp, which ends the iteration), the first not due by `now` (begun where its
    // beginning is), or the first that sets an attribute not named above (of the SetSequence
    // levels, one that sources another level than the channel's output function), whose value or a
    // range that follows it is not held where the run sources it yet, that sources no output
    // function of the instrument, or whose look would trip or cut off the output (left to catchUp
    // with nothing of it done that catchUp does not do again the same). Answers whether it made or
    // began any.
    bool make(ChannelState& channel, Clock::time_point now);

    // The steps make ended so far.
    uint64_t made() const { return made_; }

  private:
    // A range under autorange that a step's value moves, where the run sources it, with what it
    // follows (as followedRanges says) and the last magnitude it was coerced from.
    struct Follow {
        Value* slot;
        ViAttr range;
        bool ends;
        const Value* value;
        const Value* high;
        const Value* low;
        // The ranges the last two magnitudes coerced to, the last first, each with the band of
        // magnitudes that coerce to it: steps often go to and fro between two.
        CoercedRange coerced[2];
    };
    using Follows = boost::container::small_vector<Follow, 4>;
    // An attribute the steps set, with its place where the run sources it and the ranges that
    // follow it; not `usable` where either has no place yet.
    struct Written {
        ViAttr attribute;
        bool usable;
        Value* slot;
        Follows follows;
    };
    // As many attributes as an advanced sequence may hold (sequences.cpp), as many as a packed
    // step sets: the entries never outgrow their place, and stay where they are.
    static constexpr size_t kMostWritten = PackedSteps::kMostValues;
    using Writes = boost::container::small_vector<Written, kMostWritten>;
    // What a step that sources an output function reads beside its values: the attributes of its
    // level and limit and where they are read, the model of its readings while the output is on
    // (the window of a symmetric limit apart), what its look reads, and whether it is pulsed.
    struct Sourcing {
        int64_t function;
        ViAttr level;
        ViAttr limit;
        const Value* levelRead;
        const Value* limitRead;
        LevelReadings model;
        LookContext look;
        bool pulse;
    };
    using Sourcings = boost::container::small_vector<Sourcing, 4>;

    bool follows(const ChannelState& channel, ViAttr attribute, Follows& out);
    void moveRanges(Follows& ranges);
    // The attribute's entry in `writes`, added where the steps met it first; null for an
    // attribute the steps made here do not set, or one more than `writes` holds.
    Written* written(ChannelState& channel, Writes& writes, ViAttr attribute);
    // The entry of `function` in `sourcings`, added where no step sourced it before; null for no
    // output function of the instrument.
    const Sourcing* sourcing(const ChannelState& channel, Sourcings& sourcings, int64_t function);
    // Leaves out the next tries after one that made no step (backoff_); answers false.
    bool madeNone();

    OutputGuards guards_;
    bool measures_;
    size_t bufferSize_;
    // Where a try made no step, the next tries are left out for as many tries as this (doubling
    // each time), so that a run whose steps this cannot make pays little for them.
    uint32_t backoff_ = 1;
    uint32_t skipped_ = 0;
    uint64_t made_ = 0;
};

}  // namespace runs
}  // namespace simplugin
