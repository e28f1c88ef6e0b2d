// A write on a running channel is judged as Initiate judges the run, and the shortcut that judges
// again only what the write changed (the rest held before it) answers what the whole judgement
// answers: the same status, text, values and run, bit for bit, with the shortcuts and without
// them (simplugin_SetShortcuts). The runs fix their ranges (autorange off), so that a level, a
// limit or an end of one written to the channel's own values, to the step under way, to a later
// step or to the commit step, or given as SetSequence levels, may go beyond them; writes of a
// range, an autorange or the output's protection are among them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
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

// How the run's steps are made: SetSequence levels, or an advanced sequence whose steps set the
// level alone (with a commit step made last, which takes the writes, or without) or the level and
// the current limit; or steps that set, beside the values written, a setting the judgement reads
// with them: the level's range (6 V in every step, the channel's own 20 V), the output function
// (current in odd steps); or SetSequence levels across the 6 V range (1, 3, 7, 12 and 5 V on a
// 20 V range) under over-voltage protection at 15 V.
enum class Steps {
    kSetSequence,
    kGuardedAcrossRanges,
    kLevels,
    kLevelsAndCommit,
    kLevelsAndLimits,
    kLevelsAndRange,
    kFunctionAndLevels
};

struct TimedWrite {
    int64_t at;  // from Initiate
    Step write;
    ViStatus expected;
};

struct JudgedRun {
    const char* name;
    Steps steps;
    std::vector<TimedWrite> writes;
};

// Steps that set a setting the judgement reads beside the level or the limit.
void setUpBeside(const Channel& c, Steps steps, int count) {
    const char* ch = c.name.c_str();
    std::vector<ViInt32> attributes;
    switch (steps) {
        case Steps::kLevelsAndRange:
            attributes = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE};
            ASSERT_EQ(real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 20.0)(c), 0);
            break;
        default:
            attributes = {QVAMPORA_ATTR_OUTPUT_FUNCTION, IVIDCPWR_ATTR_VOLTAGE_LEVEL, QVAMPORA_ATTR_CURRENT_LEVEL};
            ASSERT_EQ(real(QVAMPORA_ATTR_CURRENT_LEVEL_RANGE, 0.01)(c), 0);
            ASSERT_EQ(integer(QVAMPORA_ATTR_VOLTAGE_LIMIT_AUTORANGE, 0)(c), 0);
            ASSERT_EQ(real(QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE, 6.0)(c), 0);
            break;
    }
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Judged", static_cast<ViInt32>(attributes.size()),
                                                          attributes.data(), VI_TRUE),
              0);
    for (int k = 0; k < count; ++k) {
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE), 0);
        if (steps == Steps::kFunctionAndLevels) {
            ASSERT_EQ(integer(QVAMPORA_ATTR_OUTPUT_FUNCTION,
                              k % 2 == 0 ? QVAMPORA_VAL_DC_VOLTAGE : QVAMPORA_VAL_DC_CURRENT)(c),
                      0);
        }
        if (steps == Steps::kLevelsAndRange) {
            ASSERT_EQ(real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 6.0)(c), 0);
        }
        ASSERT_EQ(real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.0 + k % 5)(c), 0);
        if (steps == Steps::kFunctionAndLevels) {
            ASSERT_EQ(real(QVAMPORA_ATTR_CURRENT_LEVEL, 0.001)(c), 0);
        }
    }
}

// 20 steps of 1 ms, levels 1 to 5 V and limits of 4 mA, on a 6 V level range and a 10 mA
// limit range, both fixed.
void setUp(const Channel& c, Steps steps) {
    const char* ch = c.name.c_str();
    ASSERT_EQ(qvAmpora_ResetWithChannels(c.vi, ch), 0);
    ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(c.vi, ch, VI_TRUE), 0);
    ASSERT_EQ(integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE)(c), 0);
    ASSERT_EQ(real(QVAMPORA_ATTR_SOURCE_DELAY, 0.001)(c), 0);
    ASSERT_EQ(integer(QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 0)(c), 0);
    ASSERT_EQ(real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 6.0)(c), 0);
    ASSERT_EQ(integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0)(c), 0);
    ASSERT_EQ(real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.01)(c), 0);
    ASSERT_EQ(real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.004)(c), 0);
    ASSERT_EQ(integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE)(c), 0);
    constexpr int kSteps = 20;
    if (steps == Steps::kSetSequence) {
        std::vector<double> levels;
        for (int k = 0; k < kSteps; ++k) {
            levels.push_back(1.0 + k % 5);
        }
        ASSERT_EQ(setSequence(levels, {})(c), 0);
        return;
    }
    if (steps == Steps::kGuardedAcrossRanges) {
        const double across[] = {1.0, 3.0, 7.0, 12.0, 5.0};
        std::vector<double> levels;
        for (int k = 0; k < kSteps; ++k) {
            levels.push_back(across[k % 5]);
        }
        ASSERT_EQ(real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 20.0)(c), 0);
        ASSERT_EQ(ovp(true, 15.0)(c), 0);
        ASSERT_EQ(setSequence(levels, {})(c), 0);
        return;
    }
    if (steps == Steps::kLevelsAndRange || steps == Steps::kFunctionAndLevels) {
        setUpBeside(c, steps, kSteps);
        return;
    }
    const ViInt32 attributes[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
    const bool limits = steps == Steps::kLevelsAndLimits;
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Judged", limits ? 2 : 1, attributes, VI_TRUE),
              0);
    for (int k = 0; k < kSteps; ++k) {
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE), 0);
        ASSERT_EQ(real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.0 + k % 5)(c), 0);
        if (limits) {
            ASSERT_EQ(real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.004)(c), 0);
        }
    }
    if (steps == Steps::kLevelsAndCommit) {
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(c.vi, ch, VI_TRUE), 0);
        ASSERT_EQ(real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.0)(c), 0);
    }
}

// What a program reads after each write: its status and text, the value it wrote to (the
// channel's or the active step's), and where the run stands; and the run's outcome at the end.
struct Seen {
    std::vector<std::string> said;
    Outcome outcome;
};

Seen runWrites(StoppedClock& clock, const Channel& c, const JudgedRun& run, int64_t start, bool plain) {
    Seen seen;
    clock.at(start);
    clock.stepByStep(plain);
    setUp(c, run.steps);
    const char* ch = c.name.c_str();
    EXPECT_EQ(qvAmpora_InitiateWithChannels(c.vi, ch), 0) << errorText(c.vi);
    for (const TimedWrite& w : run.writes) {
        clock.at(start + w.at);
        const ViStatus status = w.write(c);
        EXPECT_EQ(status, w.expected) << "at " << w.at << " ns: " << errorText(c.vi);
        ViReal64 level = 0.0;
        ViReal64 limit = 0.0;
        ViInt32 step = -1;
        ViInt32 loops = -1;
        const ViStatus reads[] = {
            status,
            qvAmpora_GetAttributeViReal64(c.vi, ch, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level),
            qvAmpora_GetAttributeViReal64(c.vi, ch, IVIDCPWR_ATTR_CURRENT_LIMIT, &limit),
            qvAmpora_GetSequenceStep(c.vi, const_cast<char*>(ch), &step, &loops),
        };
        std::string line;
        for (ViStatus s : reads) {
            line += std::to_string(s) + " ";
        }
        seen.said.push_back(line + std::to_string(level) + " " + std::to_string(limit) + " " +
                            std::to_string(step) + " " + std::to_string(loops) + " " + errorText(c.vi));
    }
    clock.at(start + 30 * kMs);
    seen.outcome = outcomeOf(c);
    qvAmpora_AbortWithChannels(c.vi, ch);
    clock.stepByStep(false);
    return seen;
}

constexpr int64_t kMid = kMs / 2;  // into a step

Step bothRanges(ViInt32 autorange, double range) {
    return [=](const Channel& c) {
        const ViStatus s = real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, range)(c);
        return s != 0 ? s : integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, autorange)(c);
    };
}

Step activeStep(ViInt64 step) {
    return [=](const Channel& c) {
        return qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP,
                                            step);
    };
}

// Each run's writes, the refused ones among them: beyond a fixed range, the channel's own value
// (which steps that set it replace), the step writes go to (a later one, or the one under way),
// values that leave the output as it stood, ranges and autoranges, protections.
const JudgedRun kJudgedRuns[] = {
    {"SetSequence levels: the channel's own limit and level",
     Steps::kSetSequence,
     {{2 * kMs + kMid, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.008), 0},
      {3 * kMs + kMid, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.02), kInvalidValue},
      {3 * kMs + kMid + 1, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.008), 0},
      {4 * kMs, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 12.0), kInvalidValue},
      {4 * kMs + 1, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.5), 0},
      {5 * kMs + kMid, real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.001), kInvalidValue},
      {6 * kMs + kMid, bothRanges(1, 0.1), 0},
      {7 * kMs + kMid, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.05), 0},
      {8 * kMs + kMid, integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0), 0},
      {9 * kMs + kMid, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.2), kInvalidValue},
      {10 * kMs + kMid, ovp(true, 4.5), 0},
      {11 * kMs + kMid, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.0015), 0}}},
    {"advanced levels: the step writes go to, and the channel's own limit",
     Steps::kLevels,
     {{2 * kMs + kMid, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.5), 0},
      {3 * kMs + kMid, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 11.0), kInvalidValue},
      {4 * kMs, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 4.5), 0},
      {5 * kMs + kMid, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.02), kInvalidValue},
      {5 * kMs + kMid + 1, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.006), 0},
      {6 * kMs + kMid, real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 0.6), kInvalidValue},
      {7 * kMs + kMid, integer(QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1), 0},
      {8 * kMs + kMid, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 15.0), 0},
      {9 * kMs + kMid, ovp(true, 8.0), 0},
      // The last step, under way at 19.5 ms: its level in the output stays until the next step.
      {19 * kMs + kMid, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.0), 0},
      {19 * kMs + kMid + 1, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.05), kInvalidValue}}},
    {"advanced levels and limits: the step's limit and level",
     Steps::kLevelsAndLimits,
     {{2 * kMs + kMid, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.008), 0},
      {3 * kMs + kMid, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.05), kInvalidValue},
      {3 * kMs + kMid + 1, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.0015), 0},
      {4 * kMs, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 10.5), kInvalidValue},
      {4 * kMs + 1, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.5), 0},
      {5 * kMs + kMid, real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.001), kInvalidValue},
      {6 * kMs + kMid, bothRanges(1, 0.01), 0},
      {7 * kMs + kMid, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.05), 0},
      {8 * kMs + kMid, ovp(true, 6.0), 0},
      {9 * kMs + kMid, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.004), 0},
      {19 * kMs + kMid, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.002), 0}}},
    // The run sources no point at the channel's own level, which may lie beyond the range fixed
    // since; a write of that same level takes it back from the run at once.
    {"SetSequence levels: the channel's own level written again",
     Steps::kSetSequence,
     {{2 * kMs + kMid, real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 20.0), 0},
      {2 * kMs + kMid + 1, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 12.0), 0},
      {3 * kMs + kMid, real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 6.0), 0},
      {4 * kMs + kMid, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 12.0), kInvalidValue},
      {4 * kMs + kMid + 1, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.5), 0},
      // New levels, which the run takes from its next step.
      {5 * kMs + kMid, setSequence({1.0, 7.0, 2.0}, {}), kInvalidValue},
      {5 * kMs + kMid + 1, setSequence({1.0, 5.5, 2.0}, {}), 0}}},
    // Limits with two ends: each end is judged against the fixed range.
    {"SetSequence levels: the ends of asymmetric limits",
     Steps::kSetSequence,
     {{2 * kMs + kMid, real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.004), 0},
      {2 * kMs + kMid + 1, real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.004), 0},
      {2 * kMs + kMid + 2, integer(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1), 0},
      {3 * kMs + kMid, real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.02), kInvalidValue},
      {3 * kMs + kMid + 1, real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.02), kInvalidValue},
      {3 * kMs + kMid + 2, real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.008), 0},
      {4 * kMs + kMid, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.02), 0}}},
    // The commit step applies at Commit and Initiate only: what a running channel's commit step
    // holds is no point of the run under way.
    {"advanced levels: the commit step, then a step of the run",
     Steps::kLevelsAndCommit,
     {{2 * kMs + kMid, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 10.5), 0},
      {3 * kMs + kMid, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.02), kInvalidValue},
      {4 * kMs + kMid, activeStep(12), 0},
      {4 * kMs + kMid + 1, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 10.5), kInvalidValue},
      {4 * kMs + kMid + 2, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.5), 0}}},
    // A range written at a step's edge, a nanosecond before one and within one, under points the
    // output as it stands holds and points it does not; an autorange turned on and off again; and
    // the protection's limit lowered short of a later step and raised again before the run comes
    // to it, or left there until the run trips.
    {"SetSequence levels across ranges under over-voltage protection: ranges and the protection's limit",
     Steps::kGuardedAcrossRanges,
     {{kMid, real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 6.0), kInvalidValue},
      {kMs, real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 60.0), 0},
      {2 * kMs - 1, real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 20.0), 0},
      {2 * kMs + kMid, real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 6.0), kInvalidValue},
      {3 * kMs + kMid, integer(QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1), 0},
      {4 * kMs, integer(QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 0), kInvalidValue},
      {4 * kMs + 1, real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 20.0), 0},
      {5 * kMs + kMid, ovp(true, 10.0), 0},
      {6 * kMs + kMid, ovp(true, 15.0), 0},
      {9 * kMs, ovp(true, 11.0), 0},
      {13 * kMs - 1, ovp(true, 15.0), 0},
      {13 * kMs + kMid, real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 60.0), 0},
      {14 * kMs + kMid, ovp(true, 6.5), 0}}},
    // A step's limit written past a range and back: the range is judged by the steps as they
    // are, not by the widest limit any of them once had.
    {"advanced levels and limits: a range written under a step's limit raised and lowered again",
     Steps::kLevelsAndLimits,
     {{2 * kMs + kMid, real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.1), 0},
      {3 * kMs, activeStep(12), 0},
      {3 * kMs + 1, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.02), 0},
      {3 * kMs + 2, activeStep(-1), 0},
      {4 * kMs + kMid, real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.01), kInvalidValue},
      {5 * kMs, activeStep(12), 0},
      {5 * kMs + 1, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.004), 0},
      {5 * kMs + 2, activeStep(-1), 0},
      {6 * kMs + kMid, real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.01), 0},
      {7 * kMs - 1, real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.001), kInvalidValue},
      {7 * kMs, integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1), 0},
      {8 * kMs + kMid, integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0), 0}}},
    // Writes to the last step, which sets a setting the judgement reads beside the written value:
    // the value is judged with the step's own setting, not the channel's.
    {"advanced levels with their range: a level beyond the step's range, within the channel's",
     Steps::kLevelsAndRange,
     {{2 * kMs + kMid, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 9.0), kInvalidValue},
      {3 * kMs + kMid, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.5), 0}}},
    {"advanced levels with the output function: a current level beyond its range",
     Steps::kFunctionAndLevels,
     {{kMid, real(QVAMPORA_ATTR_CURRENT_LEVEL, 0.5), kInvalidValue}}},
    // Where the steps set the output function, each step's values are judged under its own
    // function, a value every step sets only in the output as it stands, one no step sets in every
    // point of its function; a setting no judgement reads refuses nothing.
    {"advanced levels with the output function: settings no judgement reads, the channel's own values, "
     "steps of either function",
     Steps::kFunctionAndLevels,
     {{kMid, real(QVAMPORA_ATTR_APERTURE_TIME, 0.0002), 0},
      {kMid + 1, real(QVAMPORA_ATTR_SOURCE_DELAY, 0.0011), 0},
      {2 * kMs + kMid, activeStep(-1), 0},
      {2 * kMs + kMid + 1, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.02), kInvalidValue},
      {2 * kMs + kMid + 2, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.008), 0},
      // Read by the steps that source a current alone, not by the output as it stands.
      {2 * kMs + kMid + 3, real(QVAMPORA_ATTR_VOLTAGE_LIMIT, 15.0), kInvalidValue},
      {2 * kMs + kMid + 4, real(QVAMPORA_ATTR_VOLTAGE_LIMIT, 5.0), 0},
      // The run sources no point at the channel's own level, which every step sets.
      {3 * kMs + kMid, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 10.5), 0},
      {3 * kMs + kMid + 1, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.5), 0},
      {3 * kMs + kMid + 2, real(QVAMPORA_ATTR_CURRENT_LEVEL, 0.02), 0},
      {4 * kMs + kMid, activeStep(13), 0},
      {4 * kMs + kMid + 1, real(QVAMPORA_ATTR_CURRENT_LEVEL, 0.02), kInvalidValue},
      {4 * kMs + kMid + 2, real(QVAMPORA_ATTR_CURRENT_LEVEL, 0.005), 0},
      {4 * kMs + kMid + 3, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 10.5), 0},
      {5 * kMs + kMid, activeStep(14), 0},
      {5 * kMs + kMid + 1, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 10.5), kInvalidValue},
      {5 * kMs + kMid + 2, real(QVAMPORA_ATTR_CURRENT_LEVEL, 0.02), 0},
      {5 * kMs + kMid + 3, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 4.5), 0},
      {6 * kMs + kMid, real(QVAMPORA_ATTR_APERTURE_TIME, 0.0004), 0}}},
};

TEST(SimulatedRunWriteJudgement, AWriteIsJudgedAsTheWholeJudgementWould) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        StoppedClock clock;
        for (bool independent : {false, true}) {
            SCOPED_TRACE(independent ? "independent channels" : "ordinary");
            const Channel c = openChannel(independent, 40);
            int64_t start = 0;
            for (const JudgedRun& run : kJudgedRuns) {
                SCOPED_TRACE(run.name);
                start += 1000 * kMs;
                const Seen shortcut = runWrites(clock, c, run, start, false);
                start += 1000 * kMs;
                const Seen whole = runWrites(clock, c, run, start, true);
                ASSERT_EQ(shortcut.said.size(), whole.said.size());
                for (size_t k = 0; k < whole.said.size(); ++k) {
                    EXPECT_EQ(shortcut.said[k], whole.said[k]) << "write " << k;
                }
                EXPECT_TRUE(shortcut.outcome == whole.outcome) << shortcut.outcome.text() << "\n--\n"
                                                               << whole.outcome.text();
            }
            EXPECT_EQ(qvAmpora_close(c.vi), 0);
        }
    });
}

}  // namespace
