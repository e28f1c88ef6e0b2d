// What a run of a simulated channel leaves of the program's own settings, on an ordinary session
// and on an independent-channels session over simulated instruments: a run sources its steps
// without writing them into the channel's levels, limits and ranges, so that once it ended or
// was aborted, single point sources, reads and exports what the program set, and a range under
// autorange follows the program's level again. A SetSequence sequence without delays takes the
// source delay setting for each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kBound(120);

struct Kind {
    const char* name;
    bool independent;
    const char* channel;

    ViSession open() const {
        return independent ? qvtest::openIndependentSimulated() : qvtest::openSimulated("Dev1");
    }
};

const Kind kKinds[] = {{"ordinary", false, "0"}, {"independent channels", true, "SimA/0"}};

double realOf(ViSession vi, const char* channel, ViAttr attribute) {
    ViReal64 value = -99.0;
    EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, channel, attribute, &value), 0);
    return value;
}

double measured(ViSession vi, const char* channel, ViInt32 what) {
    ViReal64 value = -99.0;
    EXPECT_EQ(qvAmpora_Measure(vi, channel, what, &value), 0);
    return value;
}

std::vector<ViInt8> exported(ViSession vi) {
    const ViStatus size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    EXPECT_GT(size, 0);
    std::vector<ViInt8> block(static_cast<size_t>(size > 0 ? size : 1));
    EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, size, block.data()), 0);
    return block;
}

// What the program set before the run: 2 V, limited at 0.1 A, on a range that follows the level.
void program(ViSession vi, const char* c) {
    ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 2.0), 0);
    ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_REGULATE, 0.1), 0);
    ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, c, VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1), 0);
}

// Sequence mode, looped `loops` times (0: without end).
void loop(ViSession vi, const char* c, ViInt32 loops) {
    ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, c, QVAMPORA_VAL_SEQUENCE), 0);
    ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE,
                                             loops > 0 ? VI_TRUE : VI_FALSE),
              0);
    if (loops > 0) {
        ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, loops), 0);
    }
}

ViStatus setSequence(ViSession vi, const char* c, const std::vector<double>& levels) {
    return qvAmpora_SetSequence(vi, c, levels.data(), nullptr, static_cast<ViUInt32>(levels.size()));
}

// An advanced sequence "sweep" of steps that each set `attribute` to one of `values`, made
// active; the program's own settings take the writes again once no sequence is active.
void advanced(ViSession vi, const char* c, ViAttr attribute, const std::vector<double>& values) {
    const ViInt32 ids[] = {static_cast<ViInt32>(attribute)};
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "sweep", 1, ids, VI_TRUE), 0);
    for (double value : values) {
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, attribute, value), 0);
    }
}

void noAdvancedSequence(ViSession vi, const char* c) {
    ASSERT_EQ(qvAmpora_SetAttributeViString(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE, ""), 0);
}

void singlePoint(ViSession vi, const char* c) {
    ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, c, QVAMPORA_VAL_SINGLE_POINT), 0);
}

struct RunCase {
    const char* name;
    // Runs a sequence after program(), and leaves the channel in single point once it ended.
    std::function<void(ViSession, const char*)> run;
    // The current limit the program holds afterwards (one it wrote during the run stays).
    double limit;
};

const RunCase kRunCases[] = {
    {"SetSequence, aborted",
     [](ViSession vi, const char* c) {
         ASSERT_EQ(setSequence(vi, c, {1.0, 4.0}), 0);
         loop(vi, c, 2);
         ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
         ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
         singlePoint(vi, c);
     },
     0.1},
    {"SetSequence that ended by itself, not aborted",
     [](ViSession vi, const char* c) {
         ASSERT_EQ(setSequence(vi, c, {1.0, 4.0}), 0);
         loop(vi, c, 1);
         ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
         ASSERT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 10.0), 0);
         singlePoint(vi, c);
     },
     0.1},
    {"endless SetSequence beyond the level's range, a limit written while it runs",
     [](ViSession vi, const char* c) {
         ASSERT_EQ(setSequence(vi, c, {1.0, 30.0}), 0);
         loop(vi, c, 0);
         ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
         ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_REGULATE, 0.05), 0);
         ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
         singlePoint(vi, c);
     },
     0.05},
    {"advanced sequence of levels, aborted",
     [](ViSession vi, const char* c) {
         advanced(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, {1.0, 4.0});
         loop(vi, c, 2);
         ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
         ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
         noAdvancedSequence(vi, c);
         singlePoint(vi, c);
     },
     0.1},
    {"advanced sequence of levels and limits with a commit step, ended by itself",
     [](ViSession vi, const char* c) {
         const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "sweep", 2, ids, VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, c, VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0.5), 0);
         for (double level : {1.0, 4.0}) {
             ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
             ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, level), 0);
             ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, IVIDCPWR_ATTR_CURRENT_LIMIT, 0.002), 0);
         }
         loop(vi, c, 1);
         ASSERT_EQ(qvAmpora_CommitWithChannels(vi, c), 0);
         ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
         ASSERT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 10.0), 0);
         noAdvancedSequence(vi, c);
         singlePoint(vi, c);
     },
     0.1},
};

// After the run, single point sources what the program set: reads, Commit, Initiate and Measure
// (2 V into the 1 kOhm load), the range under autorange follows 2 V, and the export carries the
// same into a session opened afresh.
void expectProgramValues(ViSession vi, const Kind& kind, double limit) {
    const char* c = kind.channel;
    EXPECT_DOUBLE_EQ(realOf(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL), 2.0);
    EXPECT_DOUBLE_EQ(realOf(vi, c, IVIDCPWR_ATTR_CURRENT_LIMIT), limit);
    EXPECT_DOUBLE_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 6.0);
    EXPECT_DOUBLE_EQ(measured(vi, c, 1), 2.0);
    EXPECT_EQ(qvAmpora_CommitWithChannels(vi, c), 0);
    EXPECT_DOUBLE_EQ(measured(vi, c, 1), 2.0);
    EXPECT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
    EXPECT_DOUBLE_EQ(measured(vi, c, 1), 2.0);
    EXPECT_DOUBLE_EQ(measured(vi, c, 0), 0.002);
    EXPECT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
    EXPECT_DOUBLE_EQ(realOf(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL), 2.0);

    const std::vector<ViInt8> block = exported(vi);
    EXPECT_EQ(qvAmpora_close(vi), 0);
    const ViSession fresh = kind.open();
    EXPECT_EQ(qvAmpora_ImportAttributeConfigurationBuffer(fresh, static_cast<ViInt32>(block.size()), block.data()),
              0);
    EXPECT_DOUBLE_EQ(realOf(fresh, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL), 2.0);
    EXPECT_DOUBLE_EQ(realOf(fresh, c, IVIDCPWR_ATTR_CURRENT_LIMIT), limit);
    EXPECT_DOUBLE_EQ(realOf(fresh, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 6.0);
    EXPECT_EQ(qvAmpora_ConfigureOutputEnabled(fresh, c, VI_TRUE), 0);
    EXPECT_DOUBLE_EQ(measured(fresh, c, 1), 2.0);
    EXPECT_EQ(qvAmpora_close(fresh), 0);
}

TEST(SimulatedRunValues, ARunLeavesTheProgramsSettingsAsTheProgramWroteThem) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            for (const RunCase& c : kRunCases) {
                SCOPED_TRACE(c.name);
                const ViSession vi = kind.open();
                program(vi, kind.channel);
                c.run(vi, kind.channel);
                expectProgramValues(vi, kind, c.limit);
            }
        });
    }
}

// The last step a finished run holds is ended by Commit and Initiate, which apply the program's
// settings again: it is no point they must be able to source. A 30 V step held on a range the
// program then fixed at 6 V stops neither a new run of 1 to 3 V nor a Commit.
TEST(SimulatedRunValues, AFinishedRunsHeldStepDoesNotStandInTheWayOfWhatComesNext) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            const char* c = kind.channel;
            for (const bool initiate : {true, false}) {
                SCOPED_TRACE(initiate ? "Initiate" : "Commit");
                const ViSession vi = kind.open();
                program(vi, c);
                ASSERT_EQ(setSequence(vi, c, {1.0, 30.0}), 0);
                loop(vi, c, 1);
                ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
                ASSERT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 10.0), 0);
                EXPECT_DOUBLE_EQ(measured(vi, c, 1), 30.0);
                ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 0), 0);
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 6.0), 0);
                ASSERT_EQ(setSequence(vi, c, {1.0, 2.0, 3.0}), 0);
                if (initiate) {
                    EXPECT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
                    EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 10.0),
                              0);
                    EXPECT_DOUBLE_EQ(measured(vi, c, 1), 3.0);
                } else {
                    EXPECT_EQ(qvAmpora_CommitWithChannels(vi, c), 0);
                    singlePoint(vi, c);
                    EXPECT_DOUBLE_EQ(measured(vi, c, 1), 2.0);
                }
                EXPECT_EQ(qvAmpora_close(vi), 0);
            }
        });
    }
}

// What ends the last step a finished run holds: each of these leaves the output sourcing what
// the program set (2 V into the load), where the step held 30 V, on the range that 2 V takes.
struct HoldEnd {
    const char* name;
    bool ordinaryOnly;
    std::function<void(ViSession, const char*, const std::vector<ViInt8>&)> end;
};

const HoldEnd kHoldEnds[] = {
    {"Abort", false,
     [](ViSession vi, const char* c, const std::vector<ViInt8>&) {
         EXPECT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
     }},
    {"a write of the level the step holds, the same value again", false,
     [](ViSession vi, const char* c, const std::vector<ViInt8>&) {
         EXPECT_EQ(qvAmpora_SetAttributeViReal64(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.0), 0);
     }},
    {"a write of the source mode it has", false,
     [](ViSession vi, const char* c, const std::vector<ViInt8>&) {
         EXPECT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, c, QVAMPORA_VAL_SEQUENCE), 0);
     }},
    {"a shutdown trigger, the output enabled again after it", false,
     [](ViSession vi, const char* c, const std::vector<ViInt8>&) {
         EXPECT_EQ(qvAmpora_ConfigureSoftwareEdgeShutdownTriggerWithChannels(vi, c), 0);
         EXPECT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_SHUTDOWN), 0);
         EXPECT_EQ(measured(vi, c, 1), 0.0) << "the shutdown switched the output off";
         EXPECT_EQ(qvAmpora_ConfigureOutputEnabled(vi, c, VI_TRUE), 0);
     }},
    {"an attribute reset, the attributes saved before it restored", true,
     [](ViSession vi, const char*, const std::vector<ViInt8>&) {
         EXPECT_EQ(qvAmpora_SaveAttributes(vi), 0);
         EXPECT_EQ(qvAmpora_ResetAllAttributes(vi), 0);
         EXPECT_EQ(qvAmpora_RestoreAttributes(vi), 0);
     }},
    {"an import of the block exported before the run", true,
     [](ViSession vi, const char*, const std::vector<ViInt8>& block) {
         EXPECT_EQ(
             qvAmpora_ImportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(block.size()), block.data()), 0);
     }},
};

TEST(SimulatedRunValues, WhatEndsAFinishedRunsHeldStepGivesTheOutputBackToTheProgram) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            const char* c = kind.channel;
            for (const HoldEnd& e : kHoldEnds) {
                if (e.ordinaryOnly && kind.independent) {
                    continue;
                }
                SCOPED_TRACE(e.name);
                const ViSession vi = kind.open();
                program(vi, c);
                ASSERT_EQ(setSequence(vi, c, {1.0, 30.0}), 0);
                loop(vi, c, 1);
                // (An independent-channels document carries no SetSequence sequence.)
                const std::vector<ViInt8> block = kind.independent ? std::vector<ViInt8>() : exported(vi);
                ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
                ASSERT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 10.0), 0);
                EXPECT_DOUBLE_EQ(measured(vi, c, 1), 30.0);
                e.end(vi, c, block);
                EXPECT_DOUBLE_EQ(measured(vi, c, 1), 2.0);
                EXPECT_DOUBLE_EQ(realOf(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL), 2.0);
                // The range under autorange follows the program's level, not the step's 30 V.
                EXPECT_DOUBLE_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 6.0);
                EXPECT_EQ(qvAmpora_close(vi), 0);
            }
        });
    }
}

// A SetSequence sequence given without delays takes the source delay setting for every step, as
// Initiate found it: 3 steps of 50 ms take 150 ms, also after the configuration went out and came
// back into a session opened afresh.
TEST(SimulatedRunValues, StepsWithoutDelaysTakeTheSourceDelaySetting) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            const char* c = kind.channel;
            const auto runOnce = [c](ViSession vi) {
                const Clock::time_point begun = Clock::now();
                ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
                EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 0.0),
                          SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED);
                EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 10.0), 0);
                EXPECT_GE(Clock::now() - begun, std::chrono::milliseconds(145));
                ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
            };
            const ViSession vi = kind.open();
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, QVAMPORA_ATTR_SOURCE_DELAY, 0.05), 0);
            ASSERT_EQ(setSequence(vi, c, {1.0, 2.0, 3.0}), 0);
            loop(vi, c, 1);
            runOnce(vi);
            if (kind.independent) {
                // Its document carries no SetSequence sequence.
                EXPECT_EQ(qvAmpora_close(vi), 0);
                return;
            }
            const std::vector<ViInt8> block = exported(vi);
            EXPECT_EQ(qvAmpora_close(vi), 0);
            const ViSession fresh = kind.open();
            EXPECT_EQ(
                qvAmpora_ImportAttributeConfigurationBuffer(fresh, static_cast<ViInt32>(block.size()), block.data()),
                0);
            runOnce(fresh);
            EXPECT_EQ(qvAmpora_close(fresh), 0);
        });
    }
}

// An endless run's iterations take the source delay for each of their steps also where no call
// looked at them and they pass whole: 2 steps of 50 ms make an iteration of 100 ms, so no more
// iterations end than 100 ms periods went by.
TEST(SimulatedRunValues, IterationsPassedWholeTakeTheSourceDelayForEachStep) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            const char* c = kind.channel;
            const ViSession vi = kind.open();
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, QVAMPORA_ATTR_SOURCE_DELAY, 0.05), 0);
            ASSERT_EQ(setSequence(vi, c, {1.0, 2.0}), 0);
            loop(vi, c, 0);
            const Clock::time_point begun = Clock::now();
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(550));
            int iterations = 0;
            while (qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE, 0.0) ==
                   0) {
                ++iterations;
            }
            const auto periods = (Clock::now() - begun) / std::chrono::milliseconds(100);
            EXPECT_GE(iterations, 4);
            EXPECT_LE(iterations, periods);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// A run keeps the source delay its Initiate found: 3 steps without delays at 50 ms, the setting
// lowered or raised once the run began, are each sourced in turn, none skipped, and the run ends
// when the one it started as ends. A lowered delay taken by the run would skip the middle step and
// end the run about 50 ms after Initiate; a raised one would keep it going for seconds. The bounds
// are those, generous on a loaded machine.
TEST(SimulatedRunValues, ARunKeepsTheSourceDelayItBeganWith) {
    struct Change {
        const char* name;
        double delay;
    };
    const Change kChanges[] = {{"lowered", 0.001}, {"raised", 5.0}};
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind, &kChanges] {
            const char* c = kind.channel;
            for (const Change& change : kChanges) {
                SCOPED_TRACE(change.name);
                const ViSession vi = kind.open();
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, QVAMPORA_ATTR_SOURCE_DELAY, 0.05), 0);
                ASSERT_EQ(setSequence(vi, c, {1.0, 2.0, 3.0}), 0);
                loop(vi, c, 1);
                const Clock::time_point begun = Clock::now();
                ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, QVAMPORA_ATTR_SOURCE_DELAY, change.delay), 0);
                // The steps the run shows, one entry each, until its last step or its end (reads
                // give the program's level, 0 V, again); a read that came more than a step after the
                // one before it may have missed a step by itself.
                std::vector<double> seen;
                bool missedNone = true;
                Clock::time_point last = Clock::now();
                while (Clock::now() - begun < std::chrono::seconds(3)) {
                    const double level = realOf(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL);
                    const Clock::time_point now = Clock::now();
                    missedNone = missedNone && now - last < std::chrono::milliseconds(40);
                    last = now;
                    if (level == 0.0) {
                        break;
                    }
                    if (seen.empty() || seen.back() != level) {
                        seen.push_back(level);
                    }
                    if (level == 3.0) {
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
                if (missedNone) {
                    EXPECT_EQ(seen, (std::vector<double>{1.0, 2.0, 3.0}));
                }
                EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 4.0), 0);
                EXPECT_GE(Clock::now() - begun, std::chrono::milliseconds(145));
                // The next run takes the delay as it now stands.
                if (change.delay < 0.05) {
                    const Clock::time_point again = Clock::now();
                    ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
                    EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 4.0), 0);
                    EXPECT_LT(Clock::now() - again, std::chrono::milliseconds(145));
                }
                EXPECT_EQ(qvAmpora_close(vi), 0);
            }
        });
    }
}

// A SetSequence written during a run's first step takes its delays from the next step: the step
// under way ends as it was to (at 0.5 s), and the others each end 0.2 s after the one before it
// (0.7 s, 0.9 s), also when the run began without delays of its own (the source delay, 0.5 s).
// Steps placed from the run's beginning by the new delays would end together at 0.5 s and the
// run at 0.6 s. The bounds are those, generous on a loaded machine.
TEST(SimulatedRunValues, DelaysWrittenDuringAStepTakeEffectFromTheNextStep) {
    const struct {
        const char* name;
        bool delaysOfItsOwn;
    } kStarts[] = {{"begun with delays of its own", true}, {"begun with the source delay", false}};
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind, &kStarts] {
            const char* c = kind.channel;
            const double levels[] = {1.0, 2.0, 3.0};
            const double slow[] = {0.5, 0.5, 0.5};
            const double quick[] = {0.2, 0.2, 0.2};
            for (const auto& start : kStarts) {
                SCOPED_TRACE(start.name);
                const ViSession vi = kind.open();
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, QVAMPORA_ATTR_SOURCE_DELAY, 0.5), 0);
                ASSERT_EQ(qvAmpora_SetSequence(vi, c, levels, start.delaysOfItsOwn ? slow : nullptr, 3), 0);
                loop(vi, c, 1);
                const Clock::time_point begun = Clock::now();
                ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ASSERT_EQ(qvAmpora_SetSequence(vi, c, levels, quick, 3), 0);
                const auto since = [&] { return Clock::now() - begun; };
                ASSERT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SOURCE_COMPLETE, 4.0), 0);
                EXPECT_GE(since(), std::chrono::milliseconds(495));
                ASSERT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SOURCE_COMPLETE, 4.0), 0);
                EXPECT_GE(since(), std::chrono::milliseconds(695));
                ASSERT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 4.0), 0);
                EXPECT_GE(since(), std::chrono::milliseconds(895));
                EXPECT_LT(since(), std::chrono::milliseconds(2500));
                EXPECT_EQ(qvAmpora_close(vi), 0);
            }
        });
    }
}

// A level written into a step of an advanced sequence is the step's: the channel's own range
// under autorange keeps following the program's level (2 V on the 6 V range), with the step
// active or not, and after a run of the step ends; the run sources the step on its own range.
TEST(SimulatedRunValues, AStepsLevelLeavesTheChannelsAutorangedRangeToTheProgramsLevel) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            const char* c = kind.channel;
            const ViSession vi = kind.open();
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 2.0), 0);
            ASSERT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 6.0);
            advanced(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, {13.0});
            EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 6.0) << "the step active";
            ASSERT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, -1), 0);
            EXPECT_EQ(realOf(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL), 2.0);
            EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 6.0) << "no step active";
            loop(vi, c, 0);
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
            EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 20.0) << "the run sources the step";
            ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
            EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 6.0) << "after the run";
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// A step of an advanced sequence that holds the level's range but not the level: under autorange
// the step's range follows the program's level (2 V, the 6 V range), not the 30 V the last step of
// a finished SetSequence run still holds at the output.
TEST(SimulatedRunValues, AStepsRangeFollowsTheProgramsLevelNotTheOneAFinishedRunHolds) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            const char* c = kind.channel;
            const ViSession vi = kind.open();
            program(vi, c);
            ASSERT_EQ(setSequence(vi, c, {1.0, 30.0}), 0);
            loop(vi, c, 1);
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
            ASSERT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 10.0), 0);
            ASSERT_DOUBLE_EQ(measured(vi, c, 1), 30.0) << "the last step held";
            advanced(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, {60.0});
            ASSERT_DOUBLE_EQ(measured(vi, c, 1), 30.0) << "still held";
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 60.0), 0);
            EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 6.0) << "the step's range";
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// A range under autorange follows its level or limit whichever step is active, also one that held
// a fixed range while the autorange was turned on, and the limit or level written, with another
// step active (or none where a step holds them): the reads after the active step changed agree
// with a write of the value read, idle and while the sequence runs.
struct FollowedStepCase {
    const char* name;
    ViAttr range;
    ViAttr value;  // the level or limit `range` follows
    // Builds the sequence "S" of channel c and turns the autorange on, leaving the step to read
    // active.
    std::function<void(ViSession, const char*)> build;
    double followed;  // what `range` reads afterwards
};

const FollowedStepCase kFollowedStepCases[] = {
    {"the current limit's range with no step active, held fixed in the commit step",
     QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, IVIDCPWR_ATTR_CURRENT_LIMIT,
     [](ViSession vi, const char* c) {
         const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE};
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "S", 2, ids, VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, c, VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.01), 0);
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.0), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, IVIDCPWR_ATTR_CURRENT_LIMIT, 1.0), 0);
         ASSERT_EQ(realOf(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE), 1.0) << "step 0";
         ASSERT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, -1), 0);
     },
     1.0},
    {"the voltage level's range with no step active, the channel's own fixed before",
     QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, IVIDCPWR_ATTR_VOLTAGE_LEVEL,
     [](ViSession vi, const char* c) {
         ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 20.0), 0);
         ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 2.0), 0);
         const ViInt32 ids[] = {QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE};
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "S", 1, ids, VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1), 0);
         ASSERT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 6.0) << "step 0";
         ASSERT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, -1), 0);
     },
     6.0},
    {"the voltage level's range of a step that held it fixed, another step active before",
     QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, IVIDCPWR_ATTR_VOLTAGE_LEVEL,
     [](ViSession vi, const char* c) {
         const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE};
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "S", 2, ids, VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 20.0), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.0), 0);
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0.5), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1), 0);
         ASSERT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 0.6) << "step 1";
         ASSERT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, 0), 0);
     },
     6.0},  // the step's 2 V, not the channel's own level
    // A commit step made after the autorange came on copies the last step's range, fixed for a
    // level above it; made active, the range follows that level.
    {"the voltage level's range of a commit step made active after the autorange came on with no step active",
     QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, IVIDCPWR_ATTR_VOLTAGE_LEVEL,
     [](ViSession vi, const char* c) {
         const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE};
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "S", 2, ids, VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 0.6), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.0), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, -1), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1), 0);
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, c, VI_TRUE), 0);
     },
     6.0},
    {"the current limit's range of a step made after the autorange came on with another step active",
     QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, IVIDCPWR_ATTR_CURRENT_LIMIT,
     [](ViSession vi, const char* c) {
         const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE};
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "S", 2, ids, VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.1), 0);
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, 0), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, IVIDCPWR_ATTR_CURRENT_LIMIT, 1.0), 0);
         // The new step starts from step 1, the last, which held 0.1 A while step 0 was active.
         ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
     },
     1.0},
};

TEST(SimulatedRunValues, ARangeUnderAutorangeFollowsItsValueWhicheverStepIsActive) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            const char* c = kind.channel;
            for (const FollowedStepCase& f : kFollowedStepCases) {
                for (const bool running : {false, true}) {
                    SCOPED_TRACE(std::string(f.name) + (running ? ", running" : ", idle"));
                    const ViSession vi = kind.open();
                    ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, c, VI_TRUE), 0);
                    f.build(vi, c);
                    if (running) {
                        loop(vi, c, 0);
                        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0) << qvtest::takeStoredError(vi).text;
                    }
                    EXPECT_EQ(realOf(vi, c, f.range), f.followed);
                    ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, f.value, realOf(vi, c, f.value)), 0);
                    EXPECT_EQ(realOf(vi, c, f.range), f.followed) << "after a write of the value it has";
                    EXPECT_EQ(qvAmpora_close(vi), 0);
                }
            }
        });
    }
}

// An export while an advanced sequence is active carries what the program set, whatever step is
// active or sourced: with the program at 2 V and a sequence of 1 V and 4 V active (its last step
// active, or running without end), reads show the step, and the document brings 2 V into a
// session opened afresh.
TEST(SimulatedRunValues, AnExportCarriesTheProgramsValuesWhateverStepIsActive) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            const char* c = kind.channel;
            for (const bool running : {false, true}) {
                SCOPED_TRACE(running ? "running" : "idle");
                const ViSession vi = kind.open();
                program(vi, c);
                advanced(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, {1.0, 4.0});
                if (running) {
                    loop(vi, c, 0);
                    ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
                    EXPECT_NE(realOf(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL), 2.0);
                } else {
                    EXPECT_DOUBLE_EQ(realOf(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL), 4.0);
                }
                const std::vector<ViInt8> block = exported(vi);
                EXPECT_EQ(qvAmpora_close(vi), 0);

                const ViSession fresh = kind.open();
                EXPECT_EQ(qvAmpora_ImportAttributeConfigurationBuffer(fresh, static_cast<ViInt32>(block.size()),
                                                                      block.data()),
                          0);
                // The sequence came along, still active.
                EXPECT_DOUBLE_EQ(realOf(fresh, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL), 4.0);
                noAdvancedSequence(fresh, c);
                singlePoint(fresh, c);
                EXPECT_DOUBLE_EQ(realOf(fresh, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL), 2.0);
                EXPECT_DOUBLE_EQ(realOf(fresh, c, IVIDCPWR_ATTR_CURRENT_LIMIT), 0.1);
                EXPECT_DOUBLE_EQ(realOf(fresh, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 6.0);
                EXPECT_DOUBLE_EQ(measured(fresh, c, 1), 2.0);
                EXPECT_EQ(qvAmpora_close(fresh), 0);
            }
        });
    }
}

}  // namespace
