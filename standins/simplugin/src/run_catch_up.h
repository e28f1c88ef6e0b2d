// What the operation of a run (run.cpp) asks of its catching up (run_catch_up.cpp): the steps of a
// run in time due by a moment, a step on a software edge, and the measure buffer the steps fill.
#pragma once

#include <cstddef>

#include "device_state.h"
#include "run_signals.h"

namespace simplugin {
namespace runs {

// The measure buffer of a channel holds this many measurements at the most.
size_t measureBufferSize(const ChannelState& channel);
// Drops the oldest measurements of the channel's run beyond `most`.
void keepWithinBuffer(ChannelState& channel, size_t most);

// The most measurements of a watched iteration that room is made for before its steps.
constexpr size_t kReadingsReserved = size_t(1) << 20;

// One source step on a software edge, made at once. A sequence made shorter (SetSequence) than
// the step due ends its iteration there. (A run in time begins its next step as the one before
// ends, where endStep looks at the sequence as it is.)
void sourceStep(ChannelState& channel);

// Makes the steps of a run that proceeds in time that are due by `now`: each begins when the
// one before it ended (an iteration no sooner than kIterationSpacing after the one before it
// began) and ends once its source delay has passed. A single point is one such step.
void catchUp(ChannelState& channel, Clock::time_point now);

}  // namespace runs
}  // namespace simplugin
