// Guarded runs of an advanced sequence whose steps set the level and the current limit, against
// the same runs made step by step (simplugin_SetShortcuts): over-voltage protection, the current
// limit's trip and the output cutoff set just above, at and just below what the steps' lowest and
// highest level and limit reach, so that some runs trip and some never do; limits that keep no
// step in compliance though the highest level at the lowest limit would be; and steps written
// while the run goes on that widen what the steps reach, past a protection or short of it. Both
// kinds of session run every program, and everything a program can read at the end must agree bit
// for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/driver/simulated_run_passes_harness.h"

namespace {

using namespace qvtest::runpasses;

constexpr size_t kSteps = 300;
// The simulated load: 1 mA is 1 V.
constexpr double kOhms = 1000.0;

// Limits that keep every step out of compliance, the step at the highest level given `top`.
std::vector<double> wideLimits(const std::vector<double>& levels, double top) {
    std::vector<double> limits;
    for (size_t k = 0; k < levels.size(); ++k) {
        limits.push_back(0.0095 + 0.0005 * static_cast<double>(k % 5));
    }
    const auto highest = std::max_element(levels.begin(), levels.end()) - levels.begin();
    limits[static_cast<size_t>(highest)] = top;
    return limits;
}

// Limits low only where the level is low: no step is in compliance, but the highest level at the
// lowest limit would be.
std::vector<double> lowLimitsAtLowLevels(const std::vector<double>& levels) {
    std::vector<double> limits;
    for (double level : levels) {
        limits.push_back(level > 5.0 ? 0.02 : 0.006);
    }
    return limits;
}

// Step `step` of the running sequence given `level` and `limit`, while it runs.
Step rewriteLevelAndLimit(ViInt64 step, double level, double limit) {
    return [=](const Channel& c) {
        ViStatus s =
            qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, step);
        s = s != 0 ? s : real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, level)(c);
        return s != 0 ? s : real(IVIDCPWR_ATTR_CURRENT_LIMIT, limit)(c);
    };
}

Step overVoltage(double limit) {
    return [=](const Channel& c) {
        const ViStatus s = real(IVIDCPWR_ATTR_OVP_LIMIT, limit)(c);
        return s != 0 ? s : boolean(IVIDCPWR_ATTR_OVP_ENABLED, true)(c);
    };
}

const Step kCurrentTrip = integer(IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR, QVAMPORA_VAL_CURRENT_TRIP);

Step cutoff(ViAttr limit, double value) {
    return [=](const Channel& c) {
        const ViStatus s = real(limit, value)(c);
        return s != 0 ? s : boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true)(c);
    };
}

// Looks now and then over an endless run of 1 ms steps.
std::vector<Timed> looks() {
    return passes({0, 37 * kMs + kMs / 2, 250 * kMs + kMs / 3, 700 * kMs + kMs / 2, 1100 * kMs + kMs / 4});
}

std::vector<Program> guardsAtTheEndsPrograms() {
    const std::vector<double> levels = distinctLevels(kSteps);
    const double top = *std::max_element(levels.begin(), levels.end());
    const double topCurrent = top / kOhms;
    const auto around = [](double value) {
        return std::vector<double>{std::nextafter(value, 1e9), value, std::nextafter(value, -1e9)};
    };
    std::vector<Program> programs;
    for (ViInt32 buffer : {10, 4000}) {
        const std::vector<Step> setup = runSetup(buffer, 0, 0.001);
        const Step wide = advancedSequence(levels, wideLimits(levels, 0.0125));
        for (double ovp : around(top)) {
            programs.push_back({"levels and limits, over-voltage protection at the highest level",
                                with(setup, {wide, overVoltage(ovp)}), looks(), 1500 * kMs, buffer == 10});
        }
        // The step at the highest level has the lowest limit, just above, at or just below its
        // current.
        for (double limit : around(topCurrent)) {
            programs.push_back({"levels and limits, current trip at the highest level's lowest limit",
                                with(setup, {advancedSequence(levels, wideLimits(levels, limit)), kCurrentTrip}),
                                looks(), 1500 * kMs, buffer == 10});
        }
        for (double high : around(topCurrent)) {
            programs.push_back(
                {"levels and limits, cutoff at the highest current",
                 with(setup, {wide, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH, high)}), looks(),
                 1500 * kMs, buffer == 10});
        }
        for (double rise : {8.75, 3.0}) {
            programs.push_back(
                {"levels and limits, cutoff on a voltage rise",
                 with(setup, {wide, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, rise)}), looks(),
                 1500 * kMs, buffer == 10});
        }
        // The low ends: a voltage below a limit at the lowest level (step 150 of the levels turned
        // half round; the output stands at 5 V until the first step), a fall from the last step
        // back to the first (about 6 V) past a change limit or short of it, and over-voltage
        // protection judged by the magnitude of levels all below 0 V.
        std::vector<double> turned = levels;
        std::rotate(turned.begin(), turned.begin() + kSteps / 2, turned.end());
        const double lowest = *std::min_element(levels.begin(), levels.end());
        for (double low : around(lowest)) {
            programs.push_back({"levels and limits, cutoff at the lowest voltage",
                                with(setup, {advancedSequence(turned, wideLimits(turned, 0.0125)),
                                             real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.0),
                                             cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW, low)}),
                                looks(), 1500 * kMs, buffer == 10});
        }
        for (double fall : {-8.75, -3.0}) {
            programs.push_back(
                {"levels and limits, cutoff on a voltage fall",
                 with(setup, {wide, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, fall)}), looks(),
                 1500 * kMs, buffer == 10});
        }
        std::vector<double> negative = levels;
        for (double& level : negative) {
            level = -level;
        }
        for (double ovp : around(top)) {
            programs.push_back(
                {"levels below 0 V and limits, over-voltage protection at the largest magnitude",
                 with(setup, {advancedSequence(negative, wideLimits(levels, 0.0125)), overVoltage(ovp)}), looks(),
                 1500 * kMs, buffer == 10});
        }
        for (const Step& guard : {overVoltage(9.5), kCurrentTrip,
                                  cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 9.5)}) {
            programs.push_back({"levels and limits, in compliance only at a corner no step sets",
                                with(setup, {advancedSequence(levels, lowLimitsAtLowLevels(levels)), guard}),
                                looks(), 1500 * kMs, buffer == 10});
            programs.push_back({"levels and limits, some steps in compliance",
                                with(setup, {advancedSequence(levels, someLimits(kSteps)), guard}), looks(),
                                1500 * kMs, buffer == 10});
        }
    }
    return programs;
}

// Steps written while the run goes on widen what the steps reach: past a protection (the run
// trips when it comes to the step) or short of it (it never does).
std::vector<Program> widenedPrograms() {
    const std::vector<double> levels = distinctLevels(kSteps);
    std::vector<Program> programs;
    struct Widening {
        const char* name;
        Step guard;
        double level;
        double limit;
    };
    const Widening widenings[] = {
        {"over-voltage protection, a step raised short of it", overVoltage(9.5), 9.25, 0.0125},
        {"over-voltage protection, a step raised past it", overVoltage(9.5), 9.75, 0.0125},
        {"current trip, a step's limit lowered short of its current", kCurrentTrip, 2.0, 0.0021},
        {"current trip, a step's limit lowered below its current", kCurrentTrip, 2.0, 0.0019},
        {"cutoff on a voltage rise, a step raised past it",
         cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 8.75), 9.75, 0.0125},
        {"cutoff on the current, a step raised short of it",
         cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH, 0.0095), 9.25, 0.0125},
    };
    for (const Widening& w : widenings) {
        for (ViInt32 buffer : {10, 4000}) {
            std::vector<Timed> calls = looks();
            calls.insert(calls.begin() + 2, {40 * kMs + kMs / 2, rewriteLevelAndLimit(150, w.level, w.limit)});
            programs.push_back({w.name,
                                with(runSetup(buffer, 0, 0.001),
                                     {advancedSequence(levels, wideLimits(levels, 0.0125)), w.guard}),
                                calls, 1500 * kMs, buffer == 10});
        }
    }
    return programs;
}

TEST(SimulatedRunPasses, GuardedLevelAndLimitRunsTripAsStepByStep) {
    expectTheSameStepByStep(guardsAtTheEndsPrograms());
}

TEST(SimulatedRunPasses, StepsWrittenPastOrShortOfAGuardTripAsStepByStep) {
    expectTheSameStepByStep(widenedPrograms());
}

}  // namespace
