// The ends of a running channel's limits and their symmetry, written while the run sources them:
// each write is judged against a fixed range as the whole judgement judges it, and a range whose
// autorange is on follows the ends (or the limit itself once symmetric) in what the run sources,
// at once and at the steps after. Made with the shortcuts (simplugin_SetShortcuts) and step by
// step, every answer is the one expected, so the two agree too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/driver/simulated_run_programs.h"
#include "tests/support/isolated.h"
#include "tests/support/stopped_clock.h"

namespace {

using namespace qvtest::simruns;
using qvtest::StoppedClock;

constexpr ViInt32 kSymmetric = 0;
constexpr ViInt32 kAsymmetric = 1;
constexpr int64_t kMid = kMs / 2;  // into a step

// At `at` from Initiate: `write` (none where empty), which answers `expected`; then `read`
// (none where 0), which answers `value`.
struct Action {
    int64_t at;
    Step write;
    ViStatus expected;
    ViAttr read;
    double value;
};

struct LimitRun {
    const char* name;
    std::vector<Step> setup;
    std::vector<Action> actions;
};

// A run of 20 SetSequence points of 1 ms at the channel's output function.
void setUp(const Channel& c, const std::vector<Step>& setup) {
    const char* ch = c.name.c_str();
    ASSERT_EQ(qvAmpora_ResetWithChannels(c.vi, ch), 0);
    ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(c.vi, ch, VI_TRUE), 0);
    ASSERT_EQ(real(QVAMPORA_ATTR_SOURCE_DELAY, 0.001)(c), 0);
    for (const Step& step : setup) {
        ASSERT_EQ(step(c), 0) << errorText(c.vi);
    }
    ASSERT_EQ(integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE)(c), 0);
    ViInt32 function = -1;
    ASSERT_EQ(qvAmpora_GetAttributeViInt32(c.vi, ch, QVAMPORA_ATTR_OUTPUT_FUNCTION, &function), 0);
    const bool currentOutput = function == QVAMPORA_VAL_DC_CURRENT;
    std::vector<double> levels;
    for (int k = 0; k < 20; ++k) {
        levels.push_back(currentOutput ? 0.001 * (1 + k % 3) : 1.0 + k % 5);
    }
    ASSERT_EQ(setSequence(levels, {})(c), 0) << errorText(c.vi);
}

std::vector<std::string> play(StoppedClock& clock, const Channel& c, const LimitRun& run, int64_t start,
                              bool stepByStep) {
    clock.at(start);
    clock.stepByStep(stepByStep);
    std::vector<std::string> said;
    setUp(c, run.setup);
    EXPECT_EQ(qvAmpora_InitiateWithChannels(c.vi, c.name.c_str()), 0) << errorText(c.vi);
    for (const Action& a : run.actions) {
        clock.at(start + a.at);
        std::string line = "at " + std::to_string(a.at) + " ns:";
        if (a.write) {
            const ViStatus status = a.write(c);
            EXPECT_EQ(status, a.expected) << "at " << a.at << " ns: " << errorText(c.vi);
            line += " " + std::to_string(status) + " " + errorText(c.vi);
        }
        if (a.read != 0) {
            ViReal64 value = -1.0;
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(c.vi, c.name.c_str(), a.read, &value), 0);
            EXPECT_EQ(value, a.value) << "read " << a.read << " at " << a.at << " ns";
            line += " " + std::to_string(value);
        }
        said.push_back(line);
    }
    qvAmpora_AbortWithChannels(c.vi, c.name.c_str());
    clock.stepByStep(false);
    return said;
}

Step symmetry(ViInt32 value) {
    return integer(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, value);
}

const Step kNoWrite;

const LimitRun kLimitRuns[] = {
    // The symmetry concerns each limit with two ends: the voltage limit of a current output as
    // much as the current limit of a voltage output.
    {"current output, the voltage limit autoranged: its range follows the symmetry",
     {integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_DC_CURRENT),
      integer(QVAMPORA_ATTR_VOLTAGE_LIMIT_AUTORANGE, 1), real(QVAMPORA_ATTR_VOLTAGE_LIMIT, 1.0),
      real(QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH, 15.0), real(QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW, -15.0),
      symmetry(kSymmetric)},
     {{kMid, kNoWrite, 0, QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE, 6.0},
      {2 * kMs + kMid, symmetry(kAsymmetric), 0, QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE, 20.0},
      {3 * kMs + kMid, kNoWrite, 0, QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE, 20.0},
      {4 * kMs + kMid, symmetry(kSymmetric), 0, QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE, 6.0},
      {5 * kMs + kMid, kNoWrite, 0, QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE, 6.0}}},
    {"voltage output, the current limit autoranged: its range follows the symmetry",
     {integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1), real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.004),
      real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.05), real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.05),
      symmetry(kSymmetric)},
     {{kMid, kNoWrite, 0, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.01},
      {2 * kMs + kMid, symmetry(kAsymmetric), 0, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.1},
      {3 * kMs + kMid, kNoWrite, 0, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.1}}},
    // Each end moves the range on its own, the low one as much as the high one.
    {"voltage output, asymmetric current limits autoranged: the range follows each end",
     {integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1), real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.004),
      real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.004), symmetry(kAsymmetric)},
     {{kMid, kNoWrite, 0, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.01},
      {2 * kMs + kMid, real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.05), 0, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.1},
      {3 * kMs + kMid, kNoWrite, 0, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.1},
      {4 * kMs + kMid, real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.004), 0, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.01},
      {5 * kMs + kMid, real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.05), 0, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.1},
      {6 * kMs + kMid, kNoWrite, 0, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.1}}},
    // A fixed range refuses either end beyond it, and takes one back within it.
    {"voltage output, asymmetric current limits on a fixed range: each end judged",
     {integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0), real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.01),
      real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.004), real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.004),
      symmetry(kAsymmetric)},
     {{2 * kMs + kMid, real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.02), kInvalidValue,
       QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.004},
      {3 * kMs + kMid, real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.02), kInvalidValue,
       QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.004},
      {4 * kMs + kMid, real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.008), 0, QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.008},
      {5 * kMs + kMid, real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.008), 0, QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.008}}},
    {"current output, asymmetric voltage limits on a fixed range: each end judged",
     {integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_DC_CURRENT),
      integer(QVAMPORA_ATTR_VOLTAGE_LIMIT_AUTORANGE, 0), real(QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE, 6.0),
      real(QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH, 5.0), real(QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW, -5.0),
      symmetry(kAsymmetric)},
     {{2 * kMs + kMid, real(QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH, 12.0), kInvalidValue,
       QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH, 5.0},
      {3 * kMs + kMid, real(QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW, -12.0), kInvalidValue,
       QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW, -5.0},
      {4 * kMs + kMid, real(QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH, 5.5), 0, QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH, 5.5}}},
};

TEST(SimulatedRunLimitEnds, WritesOfLimitEndsAreJudgedAndMoveRangesWithAndWithoutShortcuts) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        StoppedClock clock;
        for (bool independent : {false, true}) {
            SCOPED_TRACE(independent ? "independent channels" : "ordinary");
            const Channel c = openChannel(independent, 44);
            int64_t start = 0;
            for (const LimitRun& run : kLimitRuns) {
                SCOPED_TRACE(run.name);
                start += 1000 * kMs;
                const std::vector<std::string> shortcut = play(clock, c, run, start, false);
                start += 1000 * kMs;
                const std::vector<std::string> whole = play(clock, c, run, start, true);
                EXPECT_EQ(shortcut, whole);
            }
            EXPECT_EQ(qvAmpora_close(c.vi), 0);
        }
    });
}

}  // namespace
