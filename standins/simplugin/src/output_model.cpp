// The simulated output stage: what an output sources into its load and measures, held within
// its limit's window, at its own level or at a level a run's step gives it.
#include <cmath>

#include "device_state.h"
#include "instrument.h"
#include "run_signals.h"

namespace simplugin {

using runs::integerOf;
using runs::realOf;

namespace {

// What a limit lets the output reach: minus to plus the limit, or from its low to its high end
// while the compliance limits are asymmetric.
struct LimitWindow {
    double low;
    double high;
};

bool asymmetricLimits(const ChannelState& channel) {
    return integerOf(channel, QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY) == 1;
}

LimitWindow limitWindow(const ChannelState& channel, bool asymmetric, ViAttr limit, ViAttr high, ViAttr low) {
    if (asymmetric) {
        return {realOf(channel, low), realOf(channel, high)};
    }
    const double both = realOf(channel, limit);
    return {-both, both};
}

LimitWindow limitWindow(const ChannelState& channel, ViAttr limit, ViAttr high, ViAttr low) {
    return limitWindow(channel, asymmetricLimits(channel), limit, high, low);
}

// What each output function sources, and the limit that holds the other quantity with its two
// ends. A pulsed output is measured during its on time, at the pulse level and limit.
struct Sourcing {
    ViInt32 function;
    bool current;
    ViAttr level;
    ViAttr limit;
    ViAttr high;
    ViAttr low;
};

constexpr Sourcing kSourcing[] = {
    {QVAMPORA_VAL_DC_VOLTAGE, false, IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT,
     QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, QVAMPORA_ATTR_CURRENT_LIMIT_LOW},
    {QVAMPORA_VAL_DC_CURRENT, true, QVAMPORA_ATTR_CURRENT_LEVEL, QVAMPORA_ATTR_VOLTAGE_LIMIT,
     QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH, QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW},
    {QVAMPORA_VAL_PULSE_VOLTAGE, false, QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, QVAMPORA_ATTR_PULSE_CURRENT_LIMIT,
     QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_HIGH, QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_LOW},
    {QVAMPORA_VAL_PULSE_CURRENT, true, QVAMPORA_ATTR_PULSE_CURRENT_LEVEL, QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT,
     QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_HIGH, QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_LOW},
};

const Sourcing& sourcingOf(const ChannelState& channel) {
    const int64_t function = integerOf(channel, QVAMPORA_ATTR_OUTPUT_FUNCTION);
    for (const Sourcing& s : kSourcing) {
        if (s.function == function) {
            return s;
        }
    }
    return kSourcing[0];
}

// The readings of an output that is on (neither disabled nor cut off), for the function it
// sources as `sourcing` says: the function is read once for the level and the window alike.
LevelReadings onReadings(const ChannelState& channel, const Sourcing& sourcing) {
    LevelReadings model;
    const bool asymmetric = asymmetricLimits(channel);
    const LimitWindow window = limitWindow(channel, asymmetric, sourcing.limit, sourcing.high, sourcing.low);
    model.current = sourcing.current;
    model.load = channel.loadOhms;
    model.low = window.low;
    model.high = window.high;
    model.symmetric = !asymmetric;
    return model;
}

bool outputOff(const ChannelState& channel) {
    return integerOf(channel, IVIDCPWR_ATTR_OUTPUT_ENABLED) == 0 || outputCutOff(channel);
}

}  // namespace

size_t measureBufferCapacity(const ChannelState& channel) {
    return static_cast<size_t>(std::max<int64_t>(integerOf(channel, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE), 1));
}

void keepWithinMeasureBuffer(ChannelState& channel) {
    Measurements& measurements = channel.run.measurements;
    const size_t most = measureBufferCapacity(channel);
    if (measurements.size() > most) {
        measurements.dropOldest(measurements.size() - most);
    }
}

Reading measureChannel(const ChannelState& channel) {
    return outputOff(channel) ? Reading() : measureOutputOn(channel);
}

Reading measureOutputOn(const ChannelState& channel) {
    const Sourcing& sourcing = sourcingOf(channel);
    return readingAtLevel(onReadings(channel, sourcing), realOf(channel, sourcing.level));
}

Reading measureChannelFrom(const ChannelState& channel, const LevelReadings& standing) {
    return standing.off ? Reading() : readingAtLevel(standing, realOf(channel, sourcingOf(channel).level));
}

Reading measureChannelAt(const ChannelState& channel, double level) {
    return readingAtLevel(levelReadingsOf(channel), level);
}

LevelReadings levelReadingsOf(const ChannelState& channel) {
    if (outputOff(channel)) {
        LevelReadings model;
        model.off = true;
        return model;
    }
    return onReadings(channel, sourcingOf(channel));
}

LevelReadings levelReadingsOn(const ChannelState& channel) {
    return onReadings(channel, sourcingOf(channel));
}

bool functionSourcing(const ChannelState& channel, int64_t function, FunctionSourcing& out) {
    for (const Sourcing& s : kSourcing) {
        if (s.function == function) {
            out.level = s.level;
            out.limit = s.limit;
            out.high = s.high;
            out.low = s.low;
            out.model = onReadings(channel, s);
            return true;
        }
    }
    return false;
}

bool levelOrLimitOfAFunction(ViAttr attribute) {
    for (const Sourcing& s : kSourcing) {
        if (attribute == s.level || attribute == s.limit) {
            return true;
        }
    }
    return false;
}

void levelAndLimitAttributes(const ChannelState& channel, ViAttr& level, ViAttr& limit) {
    const Sourcing& sourcing = sourcingOf(channel);
    level = sourcing.level;
    limit = sourcing.limit;
}

bool readingsFollowLevel(const ChannelState& channel) {
    const Sourcing& sourcing = sourcingOf(channel);
    const LimitWindow window = limitWindow(channel, sourcing.limit, sourcing.high, sourcing.low);
    return channel.loadOhms > 0.0 && window.low <= window.high;
}

}  // namespace simplugin
