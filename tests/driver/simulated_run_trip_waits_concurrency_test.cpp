// A wait for an event of a run that a guard of its output trips answers 0xBFFA0015 as the tripping
// step begins: not when the run would have ended without the trip, nor at the wait's timeout,
// whether or not another call looks at the session meanwhile; also where only the first step of
// the next iteration, after the last one, trips. On a clock the waits move
// (simplugin_SetClock), under every guard, for a SetSequence and for advanced sequences whose steps
// set the level alone (judged without making the steps) or something else too (made one by one),
// for each event a run in time raises, on both kinds of session. The same program answers the same,
// bit for bit in status, text, count and time, with every step made one by one and with another
// thread looking at the session all the while.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/driver/simulated_run_channel.h"
#include "tests/support/isolated.h"
#include "tests/support/stopped_clock.h"

namespace {

using namespace qvtest::simchannel;
using qvtest::StoppedClock;

constexpr int64_t kMs = 1000000;  // nanoseconds
constexpr size_t kSteps = 400;
constexpr size_t kTripStep = 150;
// Volts from one step of a ramp to the next; the simulated load makes 1 mA of 1 V.
constexpr double kRise = 0.0005;
constexpr double kOhms = 1000.0;

// What the run's steps source: a ramp up from 0 V or down from 5 V, a ramp that jumps up or drops
// by 1 V at the tripping step, one that passes 10 V (10 mA) there, or a ramp up from 1 V to 2 V
// whose only fall is back to its first step, as the next iteration begins.
enum class Shape { rising, falling, jump, drop, pastTen, sawtooth };

double levelAt(Shape shape, size_t step) {
    const double k = static_cast<double>(step);
    const bool past = step >= kTripStep;
    switch (shape) {
        case Shape::rising:
            return kRise * k;
        case Shape::falling:
            return 5.0 - kRise * k;
        case Shape::jump:
            return kRise * k + (past ? 1.0 : 0.0);
        case Shape::drop:
            return 1.0 + kRise * k - (past ? 1.0 : 0.0);
        case Shape::pastTen:
            return 10.0 + kRise * (k - static_cast<double>(kTripStep)) + kRise / 2;
        case Shape::sawtooth:
            return 1.0 + k / static_cast<double>(kSteps);
    }
    return 0.0;
}

// Halfway between the tripping step's level and the one before it: passed first by that step.
double between(Shape shape) {
    return (levelAt(shape, kTripStep) + levelAt(shape, kTripStep - 1)) / 2;
}

Step cutoff(ViAttr limit, double value) {
    return [=](const Channel& c) {
        const ViStatus s = real(limit, value)(c);
        return s != 0 ? s : boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true)(c);
    };
}

struct Guard {
    const char* name;
    Shape shape;
    std::vector<Step> setup;
    // The step that trips, counted over the iterations from the run's first (one past the first
    // iteration takes a loop count of the guard's own).
    size_t tripStep = kTripStep;
};

// The guards of a voltage source, DC or pulsed (whose limit and its range are the pulse's own).
std::vector<Guard> guards(bool pulsed) {
    const ViAttr limit = pulsed ? QVAMPORA_ATTR_PULSE_CURRENT_LIMIT : IVIDCPWR_ATTR_CURRENT_LIMIT;
    std::vector<Step> fixedRange = {boolean(QVAMPORA_ATTR_OVERRANGING_ENABLED, true), real(limit, 0.05)};
    if (pulsed) {
        fixedRange.push_back(real(QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE, 0.01));
    } else {
        fixedRange.push_back(integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0));
        fixedRange.push_back(real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.01));
    }
    fixedRange.push_back(boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true));
    fixedRange.push_back(boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true));
    return {
        {"over-voltage protection",
         Shape::rising,
         {real(IVIDCPWR_ATTR_OVP_LIMIT, between(Shape::rising)), boolean(IVIDCPWR_ATTR_OVP_ENABLED, true)}},
        {"current trip",
         Shape::rising,
         {real(limit, between(Shape::rising) / kOhms),
          integer(IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR, QVAMPORA_VAL_CURRENT_TRIP)}},
        {"cutoff on a voltage above",
         Shape::rising,
         {cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, between(Shape::rising))}},
        {"cutoff on a voltage below",
         Shape::falling,
         {cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW, between(Shape::falling))}},
        {"cutoff on a current above",
         Shape::rising,
         {cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH, between(Shape::rising) / kOhms)}},
        {"cutoff on a current below",
         Shape::falling,
         {cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW, between(Shape::falling) / kOhms)}},
        {"cutoff on a voltage rise",
         Shape::jump,
         {cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 0.5)}},
        {"cutoff on a voltage fall",
         Shape::drop,
         {cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -0.5)}},
        {"cutoff on a current rise",
         Shape::jump,
         {cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, 0.0005)}},
        {"cutoff on a current fall",
         Shape::drop,
         {cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, -0.0005)}},
        {"cutoff on a current beyond its range", Shape::pastTen, fixedRange},
        // Every step of the ramp rises by 2.5 mV; the first of the next iteration falls by 1 V.
        {"cutoff on a voltage fall back to the first step",
         Shape::sawtooth,
         {cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -0.5),
          integer(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 3)},
         kSteps},
    };
}

// How the run steps through the levels.
enum class Sequence { setSequence, advancedLevels, advancedLevelsAndMore };

const char* nameOf(Sequence sequence) {
    switch (sequence) {
        case Sequence::setSequence:
            return "SetSequence";
        case Sequence::advancedLevels:
            return "advanced sequence of levels";
        case Sequence::advancedLevelsAndMore:
            return "advanced sequence whose steps enable the output too";
    }
    return "";
}

Step sequenceOf(Sequence sequence, const std::vector<double>& levels, ViAttr level) {
    if (sequence == Sequence::setSequence) {
        return setSequence(levels, {});
    }
    const bool more = sequence == Sequence::advancedLevelsAndMore;
    return [=](const Channel& c) {
        const char* ch = c.name.c_str();
        const ViInt32 attributes[] = {static_cast<ViInt32>(level), IVIDCPWR_ATTR_OUTPUT_ENABLED};
        ViStatus s = qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Tripped", more ? 2 : 1,
                                                                 attributes, VI_TRUE);
        for (size_t k = 0; s == 0 && k < levels.size(); ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE);
            s = s != 0 ? s : real(level, levels[k])(c);
            s = s != 0 || !more ? s : boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, true)(c);
        }
        return s;
    };
}

// Channel 0 of a two-channel session of either kind, which runs, and channel 1 beside it.
struct Session {
    ViSession vi = 0;
    Channel run;
    Channel beside;
};

Session openSession(bool independent) {
    static const qvtest::SimulatedPlugin pal("pal");
    static void* const zel = dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL);
    EXPECT_NE(zel, nullptr);
    const char* options = "Simulate=1,DriverSetup=Model:K411";
    Session s;
    if (independent) {
        EXPECT_EQ(qvAmpora_InitializeWithIndependentChannels("TripWait/0-1", VI_FALSE, options, &s.vi), 0);
        s.run.name = "TripWait/0";
        s.beside.name = "TripWait/1";
    } else {
        EXPECT_EQ(qvAmpora_InitializeWithChannels("TripWaitDev", "", VI_FALSE, options, &s.vi), 0);
        s.run.name = "0";
        s.beside.name = "1";
    }
    s.run.vi = s.vi;
    s.beside.vi = s.vi;
    return s;
}

// What the program met: the answer of its last wait, its text, how many waits before it answered
// 0, and when it answered.
struct Met {
    ViStatus status = 0;
    std::string text;
    int64_t answered = 0;
    int64_t at = -1;

    bool operator==(const Met& o) const {
        return status == o.status && text == o.text && answered == o.answered && at == o.at;
    }
};

std::string textOf(const Met& m) {
    return "status " + std::to_string(m.status) + ", " + std::to_string(m.answered) + " answered, at " +
           std::to_string(m.at) + " ns: " + m.text;
}

enum class Way { shortcuts, stepByStep, watched };

struct Awaited {
    const char* name;
    ViInt32 event;
    // How many of them come before the trip: one with each step (else with each iteration, else
    // none), and as many more as the run starts.
    bool eachStep;
    bool eachIteration;
    int64_t atStart;
    // Whether the output pulses, which the pulse events need.
    bool pulsed;

    int64_t before(size_t tripStep) const {
        const size_t each = eachStep ? tripStep : eachIteration ? tripStep / kSteps : 0;
        return static_cast<int64_t>(each) + atStart;
    }
};

const Awaited kAwaited[] = {
    {"SourceComplete", SIMPLUGIN_EVENT_SOURCE_COMPLETE, true, false, 0, false},
    {"MeasureComplete", SIMPLUGIN_EVENT_MEASURE_COMPLETE, true, false, 0, false},
    {"SequenceIterationComplete", SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE, false, true, 0, false},
    {"SequenceEngineDone", SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, false, false, 0, false},
    {"PulseComplete", SIMPLUGIN_EVENT_PULSE_COMPLETE, true, false, 0, true},
    {"ReadyForPulseTrigger", SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER, true, false, 1, true},
};

// Runs the program and waits for `event` (30 s each) until a wait fails; with `watched`, another
// thread measures channel 1 and reads channel 0's fetch backlog all the while.
Met play(StoppedClock& clock, const Session& s, const Guard& guard, Sequence sequence, const Awaited& awaited,
         Way way) {
    clock.drivenFrom(0);
    clock.stepByStep(way == Way::stepByStep);
    const Channel& c = s.run;
    EXPECT_EQ(qvAmpora_ResetWithChannels(s.vi, c.name.c_str()), 0);
    std::vector<double> levels;
    for (size_t k = 0; k < kSteps; ++k) {
        levels.push_back(levelAt(guard.shape, k));
    }
    std::vector<Step> setup = {
        [](const Channel& ch) { return qvAmpora_ConfigureOutputEnabled(ch.vi, ch.name.c_str(), VI_TRUE); },
        integer(QVAMPORA_ATTR_OUTPUT_FUNCTION,
                awaited.pulsed ? QVAMPORA_VAL_PULSE_VOLTAGE : QVAMPORA_VAL_DC_VOLTAGE),
        real(awaited.pulsed ? QVAMPORA_ATTR_PULSE_CURRENT_LIMIT : IVIDCPWR_ATTR_CURRENT_LIMIT, 0.02),
        integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE),
        real(QVAMPORA_ATTR_SOURCE_DELAY, 0.001),
        integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE),
        boolean(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, true),
        integer(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 1),
        sequenceOf(sequence, levels,
                   awaited.pulsed ? QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL : IVIDCPWR_ATTR_VOLTAGE_LEVEL),
    };
    setup.insert(setup.end(), guard.setup.begin(), guard.setup.end());
    for (const Step& step : setup) {
        EXPECT_EQ(step(c), 0) << errorText(s.vi);
    }
    std::atomic<bool> done{false};
    // The looker's calls all succeed, so that the error the waiting thread reads is its own.
    std::atomic<int> lookerFailures{0};
    std::thread looker;
    if (way == Way::watched) {
        looker = std::thread([&s, &done, &lookerFailures] {
            for (int n = 0; n < 1000000 && !done.load(); ++n) {
                ViReal64 volts = 0.0;  // measurement 1: the voltage
                ViInt32 backlog = 0;
                if (qvAmpora_Measure(s.vi, s.beside.name.c_str(), 1, &volts) != 0 ||
                    qvAmpora_GetAttributeViInt32(s.vi, s.run.name.c_str(), QVAMPORA_ATTR_FETCH_BACKLOG,
                                                 &backlog) != 0) {
                    ++lookerFailures;
                }
            }
        });
    }
    EXPECT_EQ(qvAmpora_InitiateWithChannels(s.vi, c.name.c_str()), 0);
    Met met;
    while ((met.status = qvAmpora_WaitForEventWithChannels(s.vi, c.name.c_str(), awaited.event, 30.0)) == 0 &&
           met.answered <= static_cast<int64_t>(4 * kSteps)) {
        ++met.answered;
    }
    met.at = clock.now();
    met.text = errorText(s.vi);
    done = true;
    if (looker.joinable()) {
        looker.join();
    }
    EXPECT_EQ(lookerFailures.load(), 0);
    return met;
}

// Each event awaited on each kind of session is a shard of its own: the whole table in one body
// took 188 s under the address sanitizer at load 30 (5 s in the plain build); a shard takes 5 to
// 47 s there at load 25, the independent-channels ones the longest.
class TripWaitsByEvent : public ::testing::TestWithParam<size_t> {};

TEST_P(TripWaitsByEvent, AWaitAnswersAtTheTripWhetherOrNotAnotherThreadLooks) {
    const Awaited& awaited = kAwaited[GetParam() / 2];
    const bool independent = GetParam() % 2 != 0;
    qvtest::runBounded(std::chrono::seconds(240), [&awaited, independent] {
        StoppedClock clock;
        const Session s = openSession(independent);
        for (const Guard& guard : guards(awaited.pulsed)) {
            for (Sequence sequence :
                 {Sequence::setSequence, Sequence::advancedLevels, Sequence::advancedLevelsAndMore}) {
                SCOPED_TRACE(std::string(guard.name) + ", " + nameOf(sequence) + ", event " +
                             std::to_string(awaited.event));
                const Met met = play(clock, s, guard, sequence, awaited, Way::shortcuts);
                EXPECT_EQ(met.status, SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED) << textOf(met);
                EXPECT_EQ(met.answered, awaited.before(guard.tripStep)) << textOf(met);
                EXPECT_EQ(met.at, static_cast<int64_t>(guard.tripStep) * kMs) << textOf(met);
                EXPECT_NE(met.text.find("none can come"), std::string::npos) << textOf(met);
                for (Way way : {Way::stepByStep, Way::watched}) {
                    const Met again = play(clock, s, guard, sequence, awaited, way);
                    EXPECT_EQ(again, met) << (way == Way::watched ? "watched: " : "step by step: ")
                                          << textOf(again) << "\nalone: " << textOf(met);
                }
            }
        }
        EXPECT_EQ(qvAmpora_close(s.vi), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(SimulatedRunTripWaits, TripWaitsByEvent,
                         ::testing::Range<size_t>(0, 2 * std::size(kAwaited)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(kAwaited[info.param / 2].name) +
                                    (info.param % 2 != 0 ? "IndependentChannels" : "Ordinary");
                         });

}  // namespace
