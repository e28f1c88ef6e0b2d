// Where the steps of a simulated run begin and end, to the nanosecond, and what an output that
// does not run shows a limit written later. The plug-in's clock is stopped and moved by the test
// (simplugin_SetClock): a run left alone until a nanosecond before, at or after a step's edge
// stands where the same run made step by step stands (simplugin_SetShortcuts).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

constexpr int64_t kUs = 1000;  // nanoseconds
constexpr int64_t kMs = 1000 * kUs;

class StoppedClock {
  public:
    StoppedClock()
        : plugin_("pal"),
          set_(plugin_.fn<void (*)(int32_t, int64_t)>("simplugin_SetClock")),
          shortcuts_(plugin_.fn<void (*)(int32_t)>("simplugin_SetShortcuts")) {
        EXPECT_NE(set_, nullptr);
        EXPECT_NE(shortcuts_, nullptr);
    }
    ~StoppedClock() {
        if (set_ != nullptr) {
            set_(0, 0);
        }
        stepByStep(false);
    }
    StoppedClock(const StoppedClock&) = delete;
    StoppedClock& operator=(const StoppedClock&) = delete;
    void at(int64_t nanoseconds) {
        if (set_ != nullptr) {
            set_(1, (int64_t{1} << 60) + nanoseconds);
        }
    }
    void stepByStep(bool on) {
        if (shortcuts_ != nullptr) {
            shortcuts_(on ? 0 : 1);
        }
    }

  private:
    qvtest::SimulatedPlugin plugin_;
    void (*set_)(int32_t, int64_t);
    void (*shortcuts_)(int32_t);
};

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

}  // namespace
