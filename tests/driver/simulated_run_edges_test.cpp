// Where the steps of a simulated run begin and end, to the nanosecond, and what an output that
// does not run shows a limit written later. The plug-in's clock is stopped and moved by the test
// (simplugin_SetClock): a run left alone until a nanosecond before, at or after a step's edge
// stands where the same run made step by step stands (simplugin_SetShortcuts), a step longer than
// the clock ever moves (a clock stopped at 0 ns, a delay beyond the longest wait) stays under way
// while a clock set running again runs, an iteration whose delays add up to more than a run's
// offsets hold ends only once they passed, pulsed steps passed at once raise every step's events
// (also those of steps that set no output function, in iterations begun with what the last step
// that sets one left), and a program ends the same whether or not it looked at an output between a
// change and a later write.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/driver/simulated_configuration_blocks.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/stopped_clock.h"

namespace {

using qvtest::StoppedClock;

constexpr int64_t kUs = 1000;  // nanoseconds
constexpr int64_t kMs = 1000 * kUs;
constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);

ViSession openDevice(const char* name) {
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitializeWithChannels(name, "", VI_FALSE, "Simulate=1,DriverSetup=Model:K411", &vi), 0);
    return vi;
}

// A SetSequence run of many steps and loops, each step's delay its own (or none: the source
// delay for every step), with a change cutoff that its steps never pass, so that it is watched.
struct EdgeRun {
    const char* name;
    std::vector<double> delays;  // seconds; empty: every step takes `sourceDelay`
    double sourceDelay;
    size_t steps;
    ViInt32 loops;
};

std::vector<double> cycled(std::initializer_list<double> pattern, size_t steps) {
    std::vector<double> out;
    for (size_t k = 0; k < steps; ++k) {
        out.push_back(pattern.begin()[k % pattern.size()]);
    }
    return out;
}

std::vector<double> drawn(uint32_t seed, size_t steps) {
    std::mt19937 engine(seed);
    const double choices[] = {0.0, 1e-6, 65e-6, 129e-6, 0.0003, 0.0007, 0.001};
    std::vector<double> out;
    for (size_t k = 0; k < steps; ++k) {
        out.push_back(choices[engine() % (sizeof choices / sizeof choices[0])]);
    }
    return out;
}

const EdgeRun kEdgeRuns[] = {
    {"1, 0.3, 0.3 and 1 ms", cycled({0.001, 0.0003, 0.0003, 0.001}, 2000), 0.0, 2000, 3},
    {"the source delay of 1 us at every step", {}, 1e-6, 2000, 6},
    {"the source delay of 0.3 ms at every step", {}, 0.0003, 2000, 2},
    {"drawn delays, none at times", drawn(7, 2400), 0.0, 2400, 4},
};

// Where each step begins, from the run's beginning, in nanoseconds: each delay is its decimal
// length (an iteration begins no sooner than 1 ms after the one before it).
std::vector<int64_t> stepBegins(const EdgeRun& r) {
    std::vector<int64_t> begins;
    int64_t iteration = 0;
    for (ViInt32 loop = 0; loop < r.loops; ++loop) {
        int64_t at = iteration;
        for (size_t k = 0; k < r.steps; ++k) {
            begins.push_back(at);
            at += std::llround((r.delays.empty() ? r.sourceDelay : r.delays[k]) * 1e9);
        }
        iteration = std::max(at, iteration + kMs);
    }
    return begins;
}

struct Stand {
    ViInt32 step = -1;
    ViInt32 loops = -1;
    ViInt32 backlog = -1;
    bool operator==(const Stand& o) const { return step == o.step && loops == o.loops && backlog == o.backlog; }
    std::string text() const {
        return "step " + std::to_string(step) + " loops " + std::to_string(loops) + " measurements " +
               std::to_string(backlog);
    }
};

// The run initiated at `start`, left alone until `at`.
Stand standAt(StoppedClock& clock, ViSession vi, const EdgeRun& r, int64_t start, int64_t at) {
    clock.at(start);
    EXPECT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
    EXPECT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "0", VI_TRUE), 0);
    EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_MEASURE_WHEN,
                                           QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE),
              0);
    EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 1000000), 0);
    EXPECT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, -0.002),
              0);
    EXPECT_EQ(qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
    EXPECT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", QVAMPORA_ATTR_SOURCE_DELAY, r.sourceDelay), 0);
    EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE), 0);
    EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, r.loops), 0);
    std::vector<double> levels;
    for (size_t k = 0; k < r.steps; ++k) {
        levels.push_back(0.001 * static_cast<double>(k % 8));
    }
    EXPECT_EQ(qvAmpora_SetSequence(vi, "0", levels.data(), r.delays.empty() ? nullptr : r.delays.data(),
                                   static_cast<ViUInt32>(r.steps)),
              0);
    EXPECT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
    clock.at(start + at);
    Stand s;
    EXPECT_EQ(qvAmpora_GetSequenceStep(vi, const_cast<char*>("0"), &s.step, &s.loops), 0);
    EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, "0", QVAMPORA_ATTR_FETCH_BACKLOG, &s.backlog), 0);
    EXPECT_EQ(qvAmpora_AbortWithChannels(vi, "0"), 0);
    return s;
}

// A run left alone until a nanosecond before a step's edge, at it, or a nanosecond after it stands
// where the same run made step by step stands: the step before the edge, or the one after it.
TEST(SimulatedRunEdges, ARunLeftAloneUntilAStepEdgeStandsWhereEveryStepMadeItStand) {
    qvtest::runBounded(std::chrono::seconds(120), [] {
        StoppedClock clock;
        const ViSession vi = openDevice("EdgeDev");
        int64_t start = 0;
        for (const EdgeRun& r : kEdgeRuns) {
            SCOPED_TRACE(r.name);
            const std::vector<int64_t> begins = stepBegins(r);
            // Edges early, late and across iterations; a step with no delay shares its edge.
            std::vector<size_t> edges = {1, 2, 3, 4, 44, r.steps - 1, r.steps, r.steps + 1};
            for (size_t k = 997; k < begins.size(); k += 1999) {
                edges.push_back(k);
            }
            edges.push_back(begins.size() - 1);
            for (size_t edge : edges) {
                if (edge == 0 || edge >= begins.size() || begins[edge] == begins[edge - 1]) {
                    continue;
                }
                for (int64_t off : {int64_t{-1}, int64_t{0}, int64_t{1}}) {
                    SCOPED_TRACE("step " + std::to_string(edge) + " begins, " + std::to_string(off) + " ns");
                    start += 100000 * kMs;
                    const Stand alone = standAt(clock, vi, r, start, begins[edge] + off);
                    clock.stepByStep(true);
                    start += 100000 * kMs;
                    const Stand plain = standAt(clock, vi, r, start, begins[edge] + off);
                    clock.stepByStep(false);
                    EXPECT_TRUE(alone == plain) << "left alone: " << alone.text() << "; step by step: " << plain.text();
                    // The step under way is the one the delays' decimal lengths place there.
                    const size_t under = static_cast<size_t>(
                        std::upper_bound(begins.begin(), begins.end(), begins[edge] + off) - begins.begin() - 1);
                    EXPECT_EQ(alone.step, static_cast<ViInt32>(under % r.steps)) << alone.text();
                    EXPECT_EQ(alone.loops, static_cast<ViInt32>(under / r.steps)) << alone.text();
                }
            }
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// What an output that does not run does from a change on: a program that writes a change limit
// of the cutoff after the output changed (a run aborted, a finished run's held step given up, the
// protection reset) ends the same whether or not it looked at the output in between.
struct Change {
    const char* name;
    std::function<void(StoppedClock&, ViSession)> before;  // up to the change
};

void runAt5V(StoppedClock& clock, ViSession vi, bool endless) {
    clock.at(0);
    ASSERT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
    ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "0", VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0), 0);
    ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE), 0);
    ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE,
                                             endless ? VI_FALSE : VI_TRUE),
              0);
    const ViReal64 levels[] = {5.0, 5.0};
    const ViReal64 delays[] = {0.001, 0.001};
    ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels, delays, 2), 0);
    ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
    clock.at(5 * kMs);
}

const Change kChanges[] = {
    {"a run at 5 V aborted (back to the program's 1 V)",
     [](StoppedClock& clock, ViSession vi) {
         runAt5V(clock, vi, true);
         ASSERT_EQ(qvAmpora_AbortWithChannels(vi, "0"), 0);
     }},
    {"a finished run's 5 V given up for the program's 1 V (source mode written)",
     [](StoppedClock& clock, ViSession vi) {
         runAt5V(clock, vi, false);
         ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SINGLE_POINT),
                   0);
     }},
    {"a finished run's 5 V given up for the program's 1 V (Commit)",
     [](StoppedClock& clock, ViSession vi) {
         runAt5V(clock, vi, false);
         ASSERT_EQ(qvAmpora_CommitWithChannels(vi, "0"), 0);
     }},
    {"over-voltage protection reset at 5 V, still at 3 V",
     [](StoppedClock& clock, ViSession vi) {
         clock.at(0);
         ASSERT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
         ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "0", VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_ConfigureOVP(vi, "0", VI_TRUE, 3.0), 0);
         ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 5.0), 0);
         ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
         ASSERT_EQ(qvAmpora_ResetOutputProtection(vi, "0"), 0);
         // Raised at once where nothing looked: the reset turned the output on at 5 V.
         ASSERT_EQ(qvAmpora_ConfigureOVP(vi, "0", VI_TRUE, 9.0), 0);
     }},
};

std::string afterTheChange(StoppedClock& clock, ViSession vi, const Change& change, bool looked) {
    change.before(clock, vi);
    if (looked) {
        ViBoolean in = VI_FALSE;
        EXPECT_EQ(qvAmpora_QueryOutputState(vi, "0", SIMPLUGIN_OUTPUT_OVER_VOLTAGE, &in), 0);
    }
    EXPECT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -2.0), 0);
    EXPECT_EQ(qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
    std::string out;
    for (ViInt32 reason = 1; reason <= SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_OVERRANGE; reason <<= 1) {
        ViBoolean latched = VI_FALSE;
        EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(vi, "0", reason, &latched), 0);
        out += latched ? '1' : '0';
    }
    for (ViInt32 state : {SIMPLUGIN_OUTPUT_OVER_VOLTAGE, SIMPLUGIN_OUTPUT_OVER_CURRENT}) {
        ViBoolean in = VI_FALSE;
        EXPECT_EQ(qvAmpora_QueryOutputState(vi, "0", state, &in), 0);
        out += in ? " tripped" : " on";
    }
    ViReal64 volts = -99.0;
    const ViStatus measured = qvAmpora_Measure(vi, "0", 1, &volts);
    return out + " Measure " + std::to_string(measured) + " " + std::to_string(volts);
}

TEST(SimulatedOutputChanges, AnOutputThatDoesNotRunIsLookedAtWhenItChanges) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        StoppedClock clock;
        const ViSession vi = openDevice("ChangeDev");
        for (const Change& change : kChanges) {
            SCOPED_TRACE(change.name);
            const std::string alone = afterTheChange(clock, vi, change, false);
            const std::string looked = afterTheChange(clock, vi, change, true);
            EXPECT_EQ(alone, looked);
            EXPECT_EQ(alone.substr(0, 9), "000000000") << "the change came before the limit: " << alone;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The clock a test stops is stopped at whatever time it names, 0 ns included, and a source delay
// of any length keeps its step under way however long the clock runs: the delay lasts as long as
// the longest wait, and no sum of delays comes round to a time before the run's start.
struct StillRun {
    const char* name;
    double sourceDelay;
    // 0: the clock stopped at 0 ns by simplugin_SetClock; else how far the stopped clock moves on
    // from the run's start.
    int64_t stoppedAt;
};

const StillRun kStillRuns[] = {
    {"a clock stopped at 0 ns, steps of 1 ms", 0.001, 0},
    {"a source delay of 1e12 s, left for 1000 s", 1e12, 1000 * 1000 * kMs},
    // The longest a delay lasts is 1e8 s.
    {"a source delay of 1e12 s, left for 9e7 s", 1e12, int64_t{90000000} * 1000 * kMs},
};

TEST(SimulatedRunEdges, AStepLongerThanTheClockMovesStaysUnderWay) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        StoppedClock clock;
        const qvtest::SimulatedPlugin pal("pal");
        const auto setClock = pal.fn<void (*)(int32_t, int64_t)>("simplugin_SetClock");
        ASSERT_NE(setClock, nullptr);
        const ViSession vi = openDevice("StillDev");
        for (const StillRun& r : kStillRuns) {
            SCOPED_TRACE(r.name);
            const bool atZero = r.stoppedAt == 0;
            if (atZero) {
                setClock(1, 0);
            } else {
                clock.at(0);
            }
            ASSERT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
            ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "0", VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", QVAMPORA_ATTR_SOURCE_DELAY, r.sourceDelay), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 1), 0);
            const ViReal64 levels[] = {1.0, 2.0, 3.0};
            ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels, nullptr, 3), 0);
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
            if (!atZero) {
                clock.at(r.stoppedAt);
            }
            ViInt32 step = -1;
            ViInt32 loops = -1;
            EXPECT_EQ(qvAmpora_GetSequenceStep(vi, const_cast<char*>("0"), &step, &loops), 0);
            EXPECT_EQ(step, 0);
            EXPECT_EQ(loops, 0);
            ViReal64 volts = -99.0;
            EXPECT_EQ(qvAmpora_Measure(vi, "0", 1, &volts), 0);
            EXPECT_EQ(volts, 1.0);
            // A wait for the run's end on a clock that does not move fails at once, also one
            // that would wait without end.
            for (double timeout : {10.0, 1e9}) {
                EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, "0", SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, timeout),
                          SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED)
                    << timeout;
            }
            EXPECT_EQ(qvAmpora_GetSequenceStep(vi, const_cast<char*>("0"), &step, &loops), 0);
            EXPECT_EQ(step, 0) << "after the wait";
            EXPECT_EQ(qvAmpora_AbortWithChannels(vi, "0"), 0);
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A clock the test stopped and then set running again runs: a step of a run begun afterwards
// ends in its time, and a wait for it sees it end.
TEST(SimulatedRunEdges, AClockSetRunningAgainRuns) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        {
            StoppedClock clock;
            clock.at(5);
        }
        const ViSession vi = openDevice("RunningAgainDev");
        ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "0", VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", QVAMPORA_ATTR_SOURCE_DELAY, 0.01), 0);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
        EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, "0", SIMPLUGIN_EVENT_SOURCE_COMPLETE, 5.0), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A SetSequence written while a step of a short iteration (three steps of 0.1 ms) is under way:
// the step ends as it was to, the steps after it take the new delays (2 ms each), and the
// iteration's beginning moves to where the new delays would have put it. So the next iteration
// waits for no 1 ms spacing after the short one: also where the step under way is the last.
struct RewrittenDelays {
    const char* name;
    int64_t written;
    std::vector<int64_t> ends;  // of the steps from the one under way on, from the run's start
};

const RewrittenDelays kRewrittenDelays[] = {
    {"during the first step", 50 * kUs, {100 * kUs, 2100 * kUs, 4100 * kUs, 6100 * kUs, 8100 * kUs, 10100 * kUs}},
    {"during the second step", 150 * kUs, {200 * kUs, 2200 * kUs, 4200 * kUs, 6200 * kUs, 8200 * kUs}},
    {"during the last step", 250 * kUs, {300 * kUs, 2300 * kUs, 4300 * kUs, 6300 * kUs}},
};

TEST(SimulatedRunEdges, DelaysWrittenDuringAShortIterationPlaceTheNextOne) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        StoppedClock clock;
        const ViSession vi = openDevice("RewriteDev");
        const ViReal64 levels[] = {1.0, 2.0, 3.0};
        const ViReal64 quick[] = {0.0001, 0.0001, 0.0001};
        const ViReal64 slow[] = {0.002, 0.002, 0.002};
        for (const RewrittenDelays& r : kRewrittenDelays) {
            for (bool stepByStep : {false, true}) {
                SCOPED_TRACE(std::string(r.name) + (stepByStep ? ", step by step" : ", with the shortcuts"));
                clock.stepByStep(stepByStep);
                clock.at(0);
                ASSERT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
                ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_MEASURE_WHEN,
                                                       QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE),
                          0);
                ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE), 0);
                ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 2), 0);
                ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels, quick, 3), 0);
                ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
                clock.at(r.written);
                ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels, slow, 3), 0);
                const ViInt32 before = static_cast<ViInt32>(6 - r.ends.size());
                for (size_t k = 0; k < r.ends.size(); ++k) {
                    for (int64_t at : {r.ends[k] - 1, r.ends[k]}) {
                        clock.at(at);
                        ViInt32 backlog = -1;
                        EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, "0", QVAMPORA_ATTR_FETCH_BACKLOG, &backlog), 0);
                        EXPECT_EQ(backlog, before + static_cast<ViInt32>(k) + (at == r.ends[k] ? 1 : 0))
                            << "at " << at << " ns";
                    }
                }
                ASSERT_EQ(qvAmpora_AbortWithChannels(vi, "0"), 0);
            }
        }
        clock.stepByStep(false);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A sequence whose iteration adds up to more than the run's offsets hold (steps of the longest
// delay) or to nearly what they hold: where the clock stops, the step it stands in is the one
// the delays put it in, and no iteration completes before its delays have all passed; whether
// the delays are the run's source delay or each step's own, given to SetSequence.
struct LongIteration {
    const char* name;
    int steps;
    double sourceDelay;
    bool ownDelays;  // each step's delay given to SetSequence, not the run's source delay
    int64_t movedBy;  // from the run's start
    ViInt32 step;
    ViInt32 loops;
};

constexpr int64_t kS = 1000 * kMs;

const LongIteration kLongIterations[] = {
    {"100 steps of 1e8 s, left for 1 s", 100, 1e8, false, kS, 0, 0},
    {"100 steps of 1e8 s, left for 1.5e8 s", 100, 1e8, false, int64_t{150000000} * kS, 1, 0},
    {"2 steps of 1e6 s, left for 1.5e6 s", 2, 1e6, false, int64_t{1500000} * kS, 1, 0},
    {"2 steps of 1e6 s, left for 2.5e6 s", 2, 1e6, false, int64_t{2500000} * kS, 0, 1},
    {"100 steps of their own 1e8 s, left for 1 s", 100, 1e8, true, kS, 0, 0},
    {"100 steps of their own 1e8 s, left for 1.5e8 s", 100, 1e8, true, int64_t{150000000} * kS, 1, 0},
    {"2 steps of their own 1e6 s, left for 2.5e6 s", 2, 1e6, true, int64_t{2500000} * kS, 0, 1},
};

TEST(SimulatedRunEdges, AnIterationOfLongDelaysEndsOnlyWhenTheyHaveAllPassed) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        StoppedClock clock;
        const ViSession vi = openDevice("LongIterDev");
        for (const LongIteration& r : kLongIterations) {
            SCOPED_TRACE(r.name);
            clock.at(0);
            ASSERT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
            ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "0", VI_TRUE), 0);
            if (!r.ownDelays) {
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", QVAMPORA_ATTR_SOURCE_DELAY, r.sourceDelay), 0);
            }
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 3), 0);
            std::vector<ViReal64> levels;
            for (int i = 0; i < r.steps; ++i) {
                levels.push_back(1.0 + i % 5);
            }
            const std::vector<ViReal64> delays(static_cast<size_t>(r.steps), r.sourceDelay);
            ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels.data(), r.ownDelays ? delays.data() : nullptr, r.steps), 0);
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
            clock.at(r.movedBy);
            ViInt32 step = -1;
            ViInt32 loops = -1;
            EXPECT_EQ(qvAmpora_GetSequenceStep(vi, const_cast<char*>("0"), &step, &loops), 0);
            EXPECT_EQ(step, r.step);
            EXPECT_EQ(loops, r.loops);
            ViReal64 volts = -99.0;
            EXPECT_EQ(qvAmpora_Measure(vi, "0", 1, &volts), 0);
            EXPECT_EQ(volts, levels[static_cast<size_t>(r.step)]);
            EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, "0", SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE, 0.0) == 0,
                      r.loops > 0);
            EXPECT_EQ(qvAmpora_AbortWithChannels(vi, "0"), 0);
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A pulsed sequence whose steps the clock passes at once raises every step's events, as the same
// run made step by step does: a ready-for-pulse-trigger with each pulse completed.
TEST(SimulatedRunEdges, PulsedStepsPassedAtOnceRaiseEveryStepsEvents) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        StoppedClock clock;
        const ViSession vi = openDevice("PulsedDev");
        std::vector<std::vector<int64_t>> seen;
        for (bool stepByStep : {false, true}) {
            SCOPED_TRACE(stepByStep ? "step by step" : "with shortcuts");
            clock.stepByStep(stepByStep);
            clock.at(0);
            ASSERT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
            ASSERT_EQ(qvAmpora_ConfigureOutputFunction(vi, "0", QVAMPORA_VAL_PULSE_VOLTAGE), 0);
            ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "0", VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", QVAMPORA_ATTR_SOURCE_DELAY, 0.001), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 2), 0);
            const ViReal64 levels[] = {1.0, 2.0, 3.0};
            ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels, nullptr, 3), 0);
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
            clock.at(100 * kMs);
            std::vector<int64_t> counts;
            for (ViInt32 event = 1; event <= SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER; ++event) {
                int64_t n = 0;
                while (n < 1000 && qvAmpora_WaitForEventWithChannels(vi, "0", event, 0.0) == 0) {
                    ++n;
                }
                counts.push_back(n);
            }
            EXPECT_EQ(counts[SIMPLUGIN_EVENT_PULSE_COMPLETE - 1], 6);
            EXPECT_GE(counts[SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER - 1], 6);
            seen.push_back(counts);
            ASSERT_EQ(qvAmpora_AbortWithChannels(vi, "0"), 0);
        }
        clock.stepByStep(false);
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// The session's configuration imported back with `attribute` left out of the first step of each
// advanced sequence.
ViStatus importWithoutInFirstStep(ViSession vi, ViAttr attribute) {
    return qvtest::simconfig::importWithout(vi, attribute, [](size_t step) { return step == 0; });
}

// An advanced sequence whose first step sets no output function (imported so) sources, in its
// first iteration, the function the channel had, and in every later one the function the last
// step that sets one left: whole iterations passed at once raise the pulse events of that
// function's first step, as the same run made step by step does. Where the first step that sets
// the function and the last set different ones: a pulsed and then a direct voltage, or the other
// way round, with the channel's own function direct or pulsed. Where no step sets the function,
// every iteration sources the channel's own. Twenty iterations of five 1 ms steps, looked at once
// they all ended.
TEST(SimulatedRunEdges, IterationsPassedAtOnceBeginWithTheFunctionTheLastSettingStepLeft) {
    struct Functions {
        const char* name;
        ViInt32 own;
        std::vector<ViInt32> steps;  // of steps 1 to 4; step 0 sets none (empty: no step sets one)
        int64_t pulses;
    };
    const ViInt32 direct = QVAMPORA_VAL_DC_VOLTAGE;
    const ViInt32 pulse = QVAMPORA_VAL_PULSE_VOLTAGE;
    const Functions cases[] = {
        // Two pulsed steps in each iteration; the first step is direct in every one.
        {"pulsed first, direct last, the channel direct", direct, {pulse, direct, pulse, direct}, 20 * 2},
        {"pulsed first, direct last, the channel pulsed", pulse, {pulse, direct, pulse, direct}, 3 + 19 * 2},
        // The first step is pulsed after the first iteration.
        {"direct first, pulsed last, the channel direct", direct, {direct, pulse, direct, pulse}, 2 + 19 * 3},
        {"direct first, pulsed last, the channel pulsed", pulse, {direct, pulse, direct, pulse}, 20 * 3},
        // Every step of every iteration pulsed, or none.
        {"no step sets the function, the channel pulsed", pulse, {}, 20 * 5},
        {"no step sets the function, the channel direct", direct, {}, 0},
    };
    qvtest::runBounded(std::chrono::seconds(60), [&cases] {
        StoppedClock clock;
        const ViSession vi = openDevice("LeadStepsDev");
        int64_t start = 0;
        for (const Functions& f : cases) {
            SCOPED_TRACE(f.name);
            std::vector<std::vector<int64_t>> seen;
            for (bool stepByStep : {false, true}) {
                SCOPED_TRACE(stepByStep ? "step by step" : "with shortcuts");
                clock.stepByStep(stepByStep);
                start += 100000 * kMs;
                clock.at(start);
                ASSERT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
                ASSERT_EQ(qvAmpora_ConfigureOutputFunction(vi, "0", f.own), 0);
                ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "0", VI_TRUE), 0);
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", QVAMPORA_ATTR_SOURCE_DELAY, 0.001), 0);
                ASSERT_EQ(
                    qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE),
                    0);
                ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 20), 0);
                const bool setsFunction = !f.steps.empty();
                const ViInt32 ids[] = {QVAMPORA_ATTR_OUTPUT_FUNCTION, IVIDCPWR_ATTR_VOLTAGE_LEVEL,
                                       QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL};
                ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "lead", setsFunction ? 3 : 2,
                                                                      setsFunction ? ids : ids + 1, VI_TRUE),
                          0);
                for (size_t k = 0; k < 5; ++k) {
                    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "0", VI_TRUE), 0);
                    if (setsFunction) {
                        ASSERT_EQ(qvAmpora_ConfigureOutputFunction(vi, "0", k == 0 ? direct : f.steps[k - 1]),
                                  0);
                    }
                    ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.0 + k),
                              0);
                    ASSERT_EQ(
                        qvAmpora_SetAttributeViReal64(vi, "0", QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, 2.0 + k),
                        0);
                }
                if (setsFunction) {
                    ASSERT_EQ(importWithoutInFirstStep(vi, QVAMPORA_ATTR_OUTPUT_FUNCTION), 0)
                        << qvtest::simconfig::lastError(vi);
                }
                ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0) << qvtest::simconfig::lastError(vi);
                clock.at(start + 1000 * kMs);
                std::vector<int64_t> counts;
                for (ViInt32 event = 1; event <= SIMPLUGIN_EVENT_READY_FOR_PULSE_TRIGGER; ++event) {
                    int64_t n = 0;
                    while (n < 1000 && qvAmpora_WaitForEventWithChannels(vi, "0", event, 0.0) == 0) {
                        ++n;
                    }
                    counts.push_back(n);
                }
                EXPECT_EQ(counts[SIMPLUGIN_EVENT_SOURCE_COMPLETE - 1], 100);
                EXPECT_EQ(counts[SIMPLUGIN_EVENT_PULSE_COMPLETE - 1], f.pulses);
                seen.push_back(counts);
                qvAmpora_AbortWithChannels(vi, "0");
            }
            EXPECT_EQ(seen[0], seen[1]);
        }
        clock.stepByStep(false);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A SetSequence on a pulsed output gives the pulse level of the output function: each level is
// judged as that pulse level (a pulse current beyond 3 A is refused, a pulse voltage beyond 60 V)
// and each step of the run, passed at once or made step by step, measures its level.
TEST(SimulatedRunEdges, ASetSequenceOnAPulsedOutputSourcesItsPulseLevels) {
    struct Pulsed {
        const char* name;
        ViInt32 function;
        ViAttr limit;
        double limitValue;
        ViInt32 sourced;  // what Measure reads the level as: 1 voltage, 0 current
        std::vector<double> levels;
        double beyond;
    };
    const Pulsed pulsed[] = {
        {"pulse voltage",
         QVAMPORA_VAL_PULSE_VOLTAGE,
         QVAMPORA_ATTR_PULSE_CURRENT_LIMIT,
         0.1,
         1,
         {1.0, 2.5, 4.0},
         70.0},
        {"pulse current",
         QVAMPORA_VAL_PULSE_CURRENT,
         QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT,
         10.0,
         0,
         {0.001, 0.0025, 0.004},
         5.0},
    };
    qvtest::runBounded(std::chrono::seconds(60), [&] {
        StoppedClock clock;
        const ViSession vi = openDevice("PulsedLevelsDev");
        int64_t start = 0;
        for (const Pulsed& p : pulsed) {
            for (bool stepByStep : {false, true}) {
                SCOPED_TRACE(std::string(p.name) + (stepByStep ? ", step by step" : ", with shortcuts"));
                start += 1000 * kMs;
                clock.stepByStep(stepByStep);
                clock.at(start);
                ASSERT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
                ASSERT_EQ(qvAmpora_ConfigureOutputFunction(vi, "0", p.function), 0);
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", p.limit, p.limitValue), 0);
                ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "0", VI_TRUE), 0);
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, "0", QVAMPORA_ATTR_SOURCE_DELAY, 0.001), 0);
                ASSERT_EQ(
                    qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE),
                    0);
                ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 1), 0);
                const ViReal64 refused[] = {p.levels[0], p.beyond};
                EXPECT_EQ(qvAmpora_SetSequence(vi, "0", refused, nullptr, 2), kInvalidValue);
                ASSERT_EQ(qvAmpora_SetSequence(vi, "0", p.levels.data(), nullptr,
                                               static_cast<ViUInt32>(p.levels.size())),
                          0);
                ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
                for (size_t k = 0; k < p.levels.size(); ++k) {
                    clock.at(start + static_cast<int64_t>(k) * kMs + kMs / 2);
                    ViReal64 value = -99.0;
                    EXPECT_EQ(qvAmpora_Measure(vi, "0", p.sourced, &value), 0);
                    EXPECT_EQ(value, p.levels[k]) << "step " << k;
                }
                ASSERT_EQ(qvAmpora_AbortWithChannels(vi, "0"), 0);
            }
        }
        clock.stepByStep(false);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
