// Where the steps of a run in time begin and end: each source delay as the run's clock takes it,
// and the offsets of the steps in an iteration, each found in at most logarithmic time whatever
// the sequence's length.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "instrument.h"
#include "run_signals.h"

namespace simplugin {
namespace runs {
Clock::duration delayDuration(double seconds) {
    if (!(seconds > 0.0)) {
        return Clock::duration::zero();
    }
    const double nanoseconds = std::round(std::min(seconds, kLongestTimedWait) * 1e9);
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(static_cast<int64_t>(nanoseconds)));
}

namespace {

// `count` times `each`, no further than kLongestOffsetNanoseconds.
Clock::duration repeated(Clock::duration each, uint64_t count) {
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(each).count();
    if (ns <= 0 || count == 0) {
        return Clock::duration::zero();
    }
    const uint64_t most = static_cast<uint64_t>(kLongestOffsetNanoseconds / ns);
    const int64_t total = count >= most ? kLongestOffsetNanoseconds : static_cast<int64_t>(count) * ns;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(total));
}

bool ownDelays(const ChannelState& channel) {
    return sourcedSequence(channel) == nullptr && !channel.sequenceDelays.empty();
}

}  // namespace

Clock::duration iterationLength(const ChannelState& channel) {
    // The delays SetSequence gave, else the run's source delay for every step.
    if (sequenceMode(channel) && ownDelays(channel)) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(channel.sequenceDelaySum));
    }
    return repeated(delayDuration(runSourceDelay(channel)), sequenceSteps(channel));
}

Clock::duration stepOffset(const ChannelState& channel, size_t step) {
    if (ownDelays(channel)) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(channel.sequenceOffsets[step]));
    }
    return repeated(delayDuration(runSourceDelay(channel)), step);
}

size_t lastStepBegunBy(const ChannelState& channel, Clock::duration elapsed) {
    const size_t length = sequenceSteps(channel);
    if (length == 0) {
        return 0;
    }
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    if (ownDelays(channel)) {
        const auto begins = channel.sequenceOffsets.begin();
        const size_t after = static_cast<size_t>(
            std::upper_bound(begins, begins + static_cast<std::ptrdiff_t>(length), ns) - begins);
        return after == 0 ? 0 : after - 1;
    }
    const int64_t delay = std::chrono::duration_cast<std::chrono::nanoseconds>(stepOffset(channel, 1)).count();
    if (delay <= 0) {
        return length - 1;
    }
    if (ns <= 0) {
        return 0;
    }
    const uint64_t steps = static_cast<uint64_t>(ns / delay);
    return steps >= length - 1 ? length - 1 : static_cast<size_t>(steps);
}

}  // namespace runs
}  // namespace simplugin
