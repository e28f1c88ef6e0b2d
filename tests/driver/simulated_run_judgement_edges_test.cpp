// Edges of a run's judgement where a shortcut and the run made step by step could part: a voltage
// step held by its current limit among steps that source a current (direct and pulsed) under the
// current trip, a step written behind the run inside the block the run is in, a level write that
// moves its range under autorange, ranges following SetSequence levels made one by one, and a
// current exactly at its limit, which is not held.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/driver/simulated_run_passes_harness.h"

namespace {

using namespace qvtest::runpasses;

// One pass over the steps. At 1 ms a step (the 0.001 given to runSetup) a pass takes 300 ms, so
// the step under way is the elapsed milliseconds modulo 300: 36.5 ms falls in step 36 of the first
// pass, 600.5 ms in step 0 of the third.
constexpr size_t kSteps = 300;

TEST(SimulatedRunJudgementEdges, AVoltageStepHeldByItsLimitAmongCurrentSourceStepsTripsTheCurrentTrip) {
    std::vector<double> levels = distinctLevels(kSteps);
    // The empty columns leave the output and the current range out of the steps. The three columns
    // filled below need one entry per step, whichever function the step has, as they are read by
    // step number.
    StepColumns columns{levels, std::vector<double>(kSteps, 0.1), {}, {}, false};
    // A current source at every third step (so that a look while one is under way reads a current
    // source), a voltage source at the others; voltage step 200 held by its current limit.
    for (size_t k = 0; k < kSteps; ++k) {
        const bool current = k % 3 == 0;
        columns.sourcesCurrent.push_back(current);
        // Over the 1 kOhm load a current of levels[k] / 1000 A gives levels[k] volts again, so a
        // current step reaches the voltage a voltage step would. The 1 mA at voltage steps is only
        // a filler.
        columns.currentLevels.push_back(current ? levels[k] / 1000.0 : 0.001);
        columns.voltageLimits.push_back(20.0);
    }
    // Step 200 must be a voltage source for this to hold it: 200 % 3 is 2, so it is. Half the
    // current its level would draw cannot be exceeded by the load, so the step is held whatever
    // its level.
    columns.limits[200] = 0.5 * levels[200] / 1000.0;
    std::vector<Program> programs;
    // The small buffer holds less than one pass; the large one has room for the 1500 measurements
    // of a 1500 ms run at one a step.
    for (ViInt32 buffer : {10, 4000}) {
        std::vector<Step> setup =
            with(runSetup(buffer, 0, 0.001), {sequenceOfColumns(columns), kCurrentTrip});
        // The looks at 36.5, 150.5 and 600.5 ms fall in steps 36, 150 and 0, all current sources.
        // The held voltage step 200 lies between the second and third look, so its trip has to be
        // found from the steps passed, not from the step under way.
        programs.push_back(
            {buffer == 10 ? "buffer 10" : "buffer 4000", setup,
             passes({0, 36 * kMs + kMs / 2, 150 * kMs + kMs / 2, 600 * kMs + kMs / 2, 1100 * kMs + kMs / 4}),
             1500 * kMs, buffer == 10});
    }
    expectTheSameStepByStep(programs);
}

// Builds the sequence through the driver, one step at a time, with five pulse settings written at
// each. `heldAt` must not be a multiple of 3: those steps source a current, and the halved current
// limit would then hold no voltage step. Levels are captured by value, so the returned Step
// outlives the caller's vector.
Step pulsedSwitchingSequence(const std::vector<double>& levels, size_t heldAt) {
    return [=](const Channel& c) {
        const char* ch = c.name.c_str();
        const ViInt32 attributes[] = {QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL,
                                      QVAMPORA_ATTR_PULSE_CURRENT_LIMIT, QVAMPORA_ATTR_PULSE_CURRENT_LEVEL,
                                      QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT};
        ViStatus s = qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Pulsed", 5, attributes, VI_TRUE);
        // The first status other than 0 skips the remaining writes and ends the loop, so it is the
        // one returned. Each step is created before its settings, which are meant for the step
        // just made.
        for (size_t k = 0; s == 0 && k < levels.size(); ++k) {
            const bool current = k % 3 == 0;
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE);
            s = s != 0 ? s
                       : integer(QVAMPORA_ATTR_OUTPUT_FUNCTION,
                                 current ? QVAMPORA_VAL_PULSE_CURRENT : QVAMPORA_VAL_PULSE_VOLTAGE)(c);
            s = s != 0 ? s : real(QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, levels[k])(c);
            s = s != 0 ? s
                       : real(QVAMPORA_ATTR_PULSE_CURRENT_LIMIT,
                              k == heldAt ? 0.5 * levels[k] / 1000.0 : 0.1)(c);
            s = s != 0 ? s : real(QVAMPORA_ATTR_PULSE_CURRENT_LEVEL, current ? levels[k] / 1000.0 : 0.001)(c);
            s = s != 0 ? s : real(QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT, 20.0)(c);
        }
        return s;
    };
}

TEST(SimulatedRunJudgementEdges, APulsedVoltageStepHeldByItsLimitAmongPulsedCurrentStepsTripsTheCurrentTrip) {
    std::vector<Program> programs;
    for (ViInt32 buffer : {10, 4000}) {
        std::vector<Step> setup = with(runSetup(buffer, 0, 0.001),
                                       {integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_PULSE_VOLTAGE),
                                        pulsedSwitchingSequence(distinctLevels(kSteps), 200), kCurrentTrip});
        programs.push_back(
            {buffer == 10 ? "buffer 10" : "buffer 4000", setup,
             passes({0, 36 * kMs + kMs / 2, 150 * kMs + kMs / 2, 600 * kMs + kMs / 2, 1100 * kMs + kMs / 4}),
             1500 * kMs, buffer == 10});
    }
    expectTheSameStepByStep(programs);
}

// Step 5 goes by at about 5 ms and is rewritten at 10.5 ms, while step 10 is under way. Its 9.9 V,
// above the 9.5 V protection, is therefore first put out at about 305 ms, in the second pass.
TEST(SimulatedRunJudgementEdges, AStepWrittenBehindTheRunInItsBlockTripsOnlyInTheNextIteration) {
    std::vector<Program> programs;
    for (ViInt32 buffer : {10, 4000}) {
        std::vector<Step> setup = with(runSetup(buffer, 0, 0.001),
                                       {advancedSequence(distinctLevels(kSteps), {}), overVoltage(9.5)});
        std::vector<Timed> calls = passes({0});
        calls.push_back({10 * kMs + kMs / 2, rewriteStep(5, 9.9)});
        // The first three looks come before step 5 returns and must find no trip caused by the
        // write; the one at 700 ms comes after it.
        for (int64_t at : {12 * kMs + kMs / 2, 20 * kMs + kMs / 2, 250 * kMs + kMs / 3, 700 * kMs}) {
            calls.push_back({at, kLook});
        }
        programs.push_back(
            {buffer == 10 ? "buffer 10" : "buffer 4000", setup, calls, 1500 * kMs, buffer == 10});
    }
    expectTheSameStepByStep(programs);
}

// The steps set only the current limit, so the voltage level is the channel's own and a write to
// it during the run acts at once. Limits of 50 to 50.6 mA hold neither 2 V (2 mA) nor 8 V (8 mA),
// which leaves the 5 V protection to decide.
TEST(SimulatedRunJudgementEdges, AWriteOfALevelThatMovesItsRangeIsLookedAtAsStepByStep) {
    std::vector<double> limits;
    for (size_t k = 0; k < kSteps; ++k) {
        limits.push_back(0.05 + 0.0001 * static_cast<double>(k % 7));
    }
    std::vector<Program> programs;
    for (ViInt32 buffer : {10, 4000}) {
        std::vector<Step> setup =
            with(runSetup(buffer, 0, 0.001),
                 {integer(QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1), real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.0),
                  sequenceOf(IVIDCPWR_ATTR_CURRENT_LIMIT, 0, limits, {}), overVoltage(5.0)});
        std::vector<Timed> calls = passes({0, 50 * kMs + kMs / 2});
        calls.push_back({100 * kMs + kMs / 2, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 8.0)});
        // Still inside step 100, where the level was written a quarter of a millisecond earlier,
        // so the new level is judged without a step change in between.
        calls.push_back({100 * kMs + 3 * kMs / 4, kLook});
        calls.push_back({700 * kMs, kLook});
        programs.push_back(
            {buffer == 10 ? "buffer 10" : "buffer 4000", setup, calls, 1500 * kMs, buffer == 10});
    }
    expectTheSameStepByStep(programs);
}

// Runs the sequence on one channel and returns the current level range read at fixed times. Both
// callers pass the same start, so the two results can be compared entry by entry. EXPECT is used
// because gtest's ASSERT macros need a function that returns void.
std::vector<double> rangesRead(qvtest::StoppedClock& clock, const Channel& c, bool stepByStep,
                               int64_t start) {
    clock.at(start);
    clock.stepByStep(stepByStep);
    EXPECT_EQ(qvAmpora_ResetWithChannels(c.vi, c.name.c_str()), 0);
    std::vector<double> levels;
    for (size_t k = 0; k < kSteps; ++k) {
        // Levels repeat as 4, 8 and 12 mA. The last does not fit a 10 mA range, so the range has
        // to go up for it and come back down at the next step. At 1 kOhm 12 mA is 12 V, below the
        // 20 V limit.
        levels.push_back(0.004 * (1.0 + static_cast<double>(k % 3)));
    }
    std::vector<Step> setup =
        with(runSetup(4000, 0, 0.001), {integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_DC_CURRENT),
                                        real(QVAMPORA_ATTR_VOLTAGE_LIMIT, 20.0), setSequence(levels, {}),
                                        integer(QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE, 1),
                                        boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true),
                                        boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true)});
    for (const Step& s : setup) {
        EXPECT_EQ(s(c), 0) << errorText(c.vi);
    }
    EXPECT_EQ(qvAmpora_InitiateWithChannels(c.vi, c.name.c_str()), 0);
    std::vector<double> out;
    // These times read steps 3, 4, 5, then 41, 42, 43, then 170 and 171, at 4, 8, 12, then 12, 4,
    // 8, then 12 and 4 mA. The moves down are seen from 41 to 42 and from 170 to 171.
    for (int64_t at : {3 * kMs + kMs / 2, 4 * kMs + kMs / 2, 5 * kMs + kMs / 2, 41 * kMs + kMs / 2,
                       42 * kMs + kMs / 2, 43 * kMs + kMs / 2, 170 * kMs + kMs / 2, 171 * kMs + kMs / 2}) {
        clock.at(start + at);
        // No range is negative, so a read that leaves this untouched shows up in the result.
        ViReal64 range = -1.0;
        EXPECT_EQ(
            qvAmpora_GetAttributeViReal64(c.vi, c.name.c_str(), QVAMPORA_ATTR_CURRENT_LEVEL_RANGE, &range), 0)
            << errorText(c.vi);
        out.push_back(range);
    }
    qvAmpora_AbortWithChannels(c.vi, c.name.c_str());
    // The clock is shared by both calls, so the mode is put back before the next one.
    clock.stepByStep(false);
    return out;
}

TEST(SimulatedRunJudgementEdges, RangesFollowingStepsOneByOneMoveBackDown) {
    qvtest::StoppedClock clock;
    // A channel for each way of running, so that neither run starts from what the other left.
    const Channel channels[2] = {openChannel(false, 0), openChannel(false, 1)};
    const std::vector<double> passed = rangesRead(clock, channels[0], false, 100000 * kMs);
    const std::vector<double> made = rangesRead(clock, channels[1], true, 100000 * kMs);
    EXPECT_EQ(passed, made) << "with the shortcuts: " << listed(passed) << "\nstep by step: " << listed(made);
    for (const Channel& c : channels) {
        EXPECT_EQ(qvAmpora_close(c.vi), 0);
    }
}

// Equality is the edge: 1 V / 1000 Ohm rounds to the same double as 0.001, so a comparison of "at
// or above" instead of "above" would report the output as held.
TEST(SimulatedComplianceEdges, ACurrentExactlyAtItsLimitIsNotInCompliance) {
    const Channel c = openChannel(false, 0);
    const char* ch = c.name.c_str();
    ASSERT_EQ(qvAmpora_ResetWithChannels(c.vi, ch), 0);
    ASSERT_EQ(real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.0)(c), 0) << errorText(c.vi);
    ASSERT_EQ(real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.001)(c), 0) << errorText(c.vi);
    ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(c.vi, ch, VI_TRUE), 0);
    // Starts at the opposite of the expected answer, so a query that writes nothing fails the
    // test.
    ViBoolean held = VI_TRUE;
    ASSERT_EQ(qvAmpora_QueryInCompliance(c.vi, ch, &held), 0) << errorText(c.vi);
    EXPECT_EQ(held, VI_FALSE) << "1 V into 1 kOhm draws 1 mA, exactly the limit";
    // The trip is set with the output already on at its limit, and the measurement after it shows
    // whether that alone turned the output off.
    ASSERT_EQ(kCurrentTrip(c), 0) << errorText(c.vi);
    ViReal64 reading = 0.0;
    EXPECT_EQ(qvAmpora_Measure(c.vi, ch, 1, &reading), 0) << errorText(c.vi);
    EXPECT_DOUBLE_EQ(reading, 1.0) << "the output stays on at 1 V: nothing trips";
    EXPECT_EQ(qvAmpora_close(c.vi), 0);
}

}  // namespace
