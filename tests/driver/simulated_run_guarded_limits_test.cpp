// Guarded runs of an advanced sequence whose steps set the level and the current limit, against
// the same runs made step by step (simplugin_SetShortcuts): over-voltage protection, the current
// limit's trip and the output cutoff set just above, at and just below what the steps' lowest and
// highest level and limit reach, so that some runs trip and some never do; limits that keep no
// step in compliance though the highest level at the lowest limit would be; and steps written
// while the run goes on that widen what the steps reach, past a protection or short of it. The
// same for a current source whose steps set the current level and the voltage limit: positive,
// negative and mixed currents, every cutoff reason, limits that hold some steps, and asymmetric
// windows (one whose low end is above 0 V). Both kinds of session run every program, and
// everything a program can read at the end must agree bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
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

// Step `step` of the running sequence given `level` and `limit` (of a current source where
// `current` says so), while it runs.
Step rewriteLevelAndLimit(ViInt64 step, double level, double limit, bool current = false) {
    return [=](const Channel& c) {
        ViStatus s =
            qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, step);
        const ViAttr levelAttribute = current ? QVAMPORA_ATTR_CURRENT_LEVEL : IVIDCPWR_ATTR_VOLTAGE_LEVEL;
        const ViAttr limitAttribute = current ? QVAMPORA_ATTR_VOLTAGE_LIMIT : IVIDCPWR_ATTR_CURRENT_LIMIT;
        s = s != 0 ? s : real(levelAttribute, level)(c);
        return s != 0 ? s : real(limitAttribute, limit)(c);
    };
}

// Looks now and then over an endless run of 1 ms steps.
std::vector<Timed> looks() {
    return passes({0, 37 * kMs + kMs / 2, 250 * kMs + kMs / 3, 700 * kMs + kMs / 2, 1100 * kMs + kMs / 4});
}

// Just above, at and just below `value`.
std::vector<double> around(double value) {
    return {std::nextafter(value, 1e9), value, std::nextafter(value, -1e9)};
}

std::vector<Program> guardsAtTheEndsPrograms() {
    const std::vector<double> levels = distinctLevels(kSteps);
    const double top = *std::max_element(levels.begin(), levels.end());
    const double topCurrent = top / kOhms;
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

// The same with a current source: its steps set the current level and the voltage limit, and its
// readings are held by the voltage limit's window (symmetric, or the channel's own asymmetric
// ends). Currents below are in mA scaled by `kMilli`: with the 1 kOhm load, 1 mA is 1 V.
constexpr double kMilli = 0.001;

Step currentSource() {
    return integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_DC_CURRENT);
}

// An advanced sequence whose steps set the level and the limit, of a current source where
// `current` says so, else of a voltage source. The output stands at the first step's level and
// limit before, and is measured there, so that the run's first step changes nothing a change
// limit would judge.
Step levelAndLimitSequence(bool current, std::vector<double> levels, std::vector<double> limits) {
    return [=](const Channel& c) {
        const char* ch = c.name.c_str();
        const ViInt32 level = current ? QVAMPORA_ATTR_CURRENT_LEVEL : IVIDCPWR_ATTR_VOLTAGE_LEVEL;
        const ViInt32 limit = current ? QVAMPORA_ATTR_VOLTAGE_LIMIT : IVIDCPWR_ATTR_CURRENT_LIMIT;
        const ViInt32 attributes[] = {level, limit};
        ViStatus s = real(level, levels[0])(c);
        s = s != 0 ? s : real(limit, limits[0])(c);
        ViReal64 reading = 0.0;
        s = s != 0 ? s : qvAmpora_Measure(c.vi, ch, 1, &reading);
        s = s != 0 ? s : qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Passed", 2, attributes, VI_TRUE);
        for (size_t k = 0; s == 0 && k < levels.size(); ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE);
            s = s != 0 ? s : real(level, levels[k])(c);
            s = s != 0 ? s : real(limit, limits[k])(c);
        }
        return s;
    };
}

Step currentSequence(std::vector<double> levels, std::vector<double> limits) {
    return levelAndLimitSequence(true, std::move(levels), std::move(limits));
}

// The limit's asymmetric window from `low` to `high` (of the voltage limit where `current`, else
// of the current limit), which the steps' limits leave be.
Step asymmetricWindow(double high, double low, bool current = true) {
    return [=](const Channel& c) {
        ViStatus s = integer(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1)(c);
        s = s != 0 ? s : real(current ? QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH : QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, high)(c);
        return s != 0 ? s : real(current ? QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW : QVAMPORA_ATTR_CURRENT_LIMIT_LOW, low)(c);
    };
}

// `levels` begun at the step whose reading (`reading` of its level) lies nearest the middle of
// all the steps' readings but at none of their ends, so that a guard at an end trips later than
// the first step; none where every step reads the same.
template <typename Reading>
std::vector<double> begunBetween(std::vector<double> levels, Reading reading) {
    std::vector<double> readings;
    for (double level : levels) {
        readings.push_back(reading(level));
    }
    const double least = *std::min_element(readings.begin(), readings.end());
    const double most = *std::max_element(readings.begin(), readings.end());
    size_t first = levels.size();
    for (size_t k = 0; k < levels.size(); ++k) {
        if (readings[k] > least && readings[k] < most &&
            (first == levels.size() ||
             std::fabs(readings[k] - (least + most) / 2) < std::fabs(readings[first] - (least + most) / 2))) {
            first = k;
        }
    }
    if (first == levels.size()) {
        return {};
    }
    std::rotate(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(first), levels.end());
    return levels;
}

// Current levels from distinctLevels (0.5 to 9) as mA, moved by `shift` and `sign`, the middle one
// first.
std::vector<double> currentLevels(double shift, double sign) {
    std::vector<double> levels;
    for (double level : distinctLevels(kSteps)) {
        levels.push_back(sign * (level + shift) * kMilli);
    }
    return begunBetween(levels, [](double level) { return level * kOhms; });
}

// Voltage limits above what every step reaches (9.5 to 11.5 V), but `top` at the step farthest
// from 0.
std::vector<double> wideVoltageLimits(const std::vector<double>& levels, double top) {
    std::vector<double> limits;
    for (size_t k = 0; k < levels.size(); ++k) {
        limits.push_back(9.5 + 0.5 * static_cast<double>(k % 5));
    }
    const auto farthest = std::max_element(levels.begin(), levels.end(),
                                           [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    limits[static_cast<size_t>(farthest - levels.begin())] = top;
    return limits;
}

std::vector<Program> currentSourcePrograms() {
    std::vector<Program> programs;
    size_t count = 0;
    // The programs' names, with the levels they run (Program keeps a pointer to its name).
    static std::deque<std::string> names;
    std::string levelsName;
    const auto add = [&](const char* what, std::initializer_list<Step> steps) {
        names.push_back(std::string(what) + ", " + levelsName);
        const char* name = names.back().c_str();
        // Both buffers in turn: one smaller than a pass, one that keeps every measurement.
        const ViInt32 buffer = count++ % 2 == 0 ? 10 : 4000;
        std::vector<Step> setup = with(runSetup(buffer, 0, 0.001), {currentSource()});
        setup.insert(setup.end(), steps.begin(), steps.end());
        programs.push_back({name, setup, looks(), 1500 * kMs, buffer == 10});
    };
    struct Levels {
        const char* name;
        std::vector<double> levels;
    };
    const Levels sets[] = {
        {"positive currents", currentLevels(0.0, 1.0)},
        {"negative currents", currentLevels(0.0, -1.0)},
        {"currents of both signs", currentLevels(-6.0, 1.0)},
    };
    for (const Levels& set : sets) {
        levelsName = set.name;
        const double top = *std::max_element(set.levels.begin(), set.levels.end());
        const double bottom = *std::min_element(set.levels.begin(), set.levels.end());
        // What the steps read at their ends, as the output model makes them.
        const double topVolts = top * kOhms;
        const double bottomVolts = bottom * kOhms;
        const Step wide = currentSequence(set.levels, wideVoltageLimits(set.levels, 12.0));
        for (double ovp : around(std::max(std::fabs(topVolts), std::fabs(bottomVolts)))) {
            add("current source, over-voltage protection at the level farthest from 0", {wide, overVoltage(ovp)});
        }
        struct Cutoff {
            const char* name;
            ViAttr limit;
            double at;
        };
        const Cutoff cutoffs[] = {
            {"current source, cutoff at the highest voltage", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH,
             topVolts},
            {"current source, cutoff at the lowest voltage", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW,
             bottomVolts},
            {"current source, cutoff at the highest current", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH,
             top},
            {"current source, cutoff at the lowest current", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW,
             bottom},
        };
        for (const Cutoff& c : cutoffs) {
            for (double value : around(c.at)) {
                add(c.name, {wide, cutoff(c.limit, value)});
            }
        }
        // Changes from step to step: the steps' spread bounds them, the largest step's change
        // passes the lower limits.
        const double spread = topVolts - bottomVolts;
        for (double rise : {spread, 3.0}) {
            add("current source, cutoff on a voltage rise",
                {wide, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, rise)});
            add("current source, cutoff on a voltage fall",
                {wide, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -rise)});
            add("current source, cutoff on a current rise",
                {wide, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, rise * kMilli)});
            add("current source, cutoff on a current fall",
                {wide, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, -rise * kMilli)});
        }
        // A current source's trip behaviour holds no current; the range the current is measured in
        // is its level's: fixed below the largest levels, which overranging lets it source, or
        // following the level.
        add("current source, current trip", {wide, kCurrentTrip});
        const Step overrange = boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true);
        const Step cutoffOn = boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true);
        std::vector<double> doubled;
        for (double level : set.levels) {
            doubled.push_back(2 * level);
        }
        add("current source, cutoff beyond a fixed current range the levels pass",
            {boolean(QVAMPORA_ATTR_OVERRANGING_ENABLED, true), integer(QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE, 0),
             real(QVAMPORA_ATTR_CURRENT_LEVEL_RANGE, 0.01), currentSequence(doubled, wideVoltageLimits(doubled, 20.0)),
             overrange, cutoffOn});
        add("current source, cutoff beyond a current range that follows the level",
            {integer(QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE, 1), wide, overrange, cutoffOn});
        // Limits that hold some steps, and limits low only where the current is small, so that
        // no step is held though the level farthest from 0 at the lowest limit would be.
        std::vector<double> some;
        std::vector<double> lowAtSmall;
        for (size_t k = 0; k < set.levels.size(); ++k) {
            some.push_back(k % 3 == 0 ? 3.0 : k % 3 == 1 ? 60.0 : 6.5);
            lowAtSmall.push_back(std::fabs(set.levels[k]) > 5.0 * kMilli ? 20.0 : 6.0);
        }
        for (const Step& guard : {overVoltage(6.5), overVoltage(6.0), overVoltage(5.0),
                                  cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 6.5),
                                  cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW, -6.5)}) {
            add("current source, some steps in compliance", {currentSequence(set.levels, some), guard});
            add("current source, in compliance only at a corner no step sets",
                {currentSequence(set.levels, lowAtSmall), guard});
        }
        // Asymmetric windows: the readings follow the channel's ends, whatever limit a step sets;
        // a window whose low end is above 0 V holds every small current at its low end.
        struct Window {
            double high;
            double low;
        };
        for (const Window& w : {Window{7.0, -2.0}, Window{7.0, 1.0}, Window{-1.0, -6.0}, Window{4.0, -3.5}}) {
            const auto held = [&w](double volts) { return std::min(std::max(volts, w.low), w.high); };
            const std::vector<double> levels =
                begunBetween(set.levels, [&held](double level) { return held(level * kOhms); });
            if (levels.empty()) {
                continue;
            }
            levelsName = std::string(set.name) + ", window " + std::to_string(w.low) + " V to " +
                         std::to_string(w.high) + " V";
            const double most = held(topVolts);
            const double least = held(bottomVolts);
            // A current held at an end is the end's voltage through the load; else it is the level.
            const double leastCurrent = least != bottomVolts ? least / kOhms : bottom;
            // Limits the window's ends pass, as they would hold the readings were it symmetric.
            const Step windowed = currentSequence(levels, some);
            for (double value : around(std::max(std::fabs(most), std::fabs(least)))) {
                add("current source, asymmetric window, over-voltage protection at its farthest reading",
                    {asymmetricWindow(w.high, w.low), windowed, overVoltage(value)});
            }
            for (double value : around(most)) {
                add("current source, asymmetric window, cutoff at the highest voltage",
                    {asymmetricWindow(w.high, w.low), windowed,
                     cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, value)});
            }
            for (double value : around(least)) {
                add("current source, asymmetric window, cutoff at the lowest voltage",
                    {asymmetricWindow(w.high, w.low), windowed,
                     cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW, value)});
            }
            for (double value : around(leastCurrent)) {
                add("current source, asymmetric window, cutoff at the lowest current",
                    {asymmetricWindow(w.high, w.low), windowed,
                     cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW, value)});
            }
            add("current source, asymmetric window, cutoff on a voltage rise",
                {asymmetricWindow(w.high, w.low), windowed,
                 cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, most - least)});
        }
    }
    return programs;
}

// A voltage source's asymmetric current window: the readings follow the channel's ends whatever
// limit a step sets, and a step is in compliance (where the current trip trips) wherever its
// current would pass an end, also at 0 V where the low end is above 0 A. The steps' limits keep
// every step out of compliance were the window symmetric.
std::vector<Program> asymmetricVoltagePrograms() {
    std::vector<Program> programs;
    static std::deque<std::string> names;
    const std::vector<double> positive = distinctLevels(kSteps);
    std::vector<double> mixed;
    for (double level : positive) {
        mixed.push_back(level - 6.0);
    }
    // The step nearest 0 V at 0 V.
    *std::min_element(mixed.begin(), mixed.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); }) =
        0.0;
    struct Levels {
        const char* name;
        std::vector<double> levels;
    };
    struct Window {
        double high;
        double low;
    };
    size_t count = 0;
    for (const Levels& set : {Levels{"positive levels", positive}, Levels{"levels of both signs", mixed}}) {
        for (const Window& w : {Window{0.02, 0.001}, Window{0.004, -0.002}, Window{-0.001, -0.02}, Window{0.02, -0.02}}) {
            const auto held = [&w](double amps) { return std::min(std::max(amps, w.low), w.high); };
            const std::vector<double> levels =
                begunBetween(set.levels, [&held](double level) { return held(level / kOhms); });
            if (levels.empty()) {
                continue;
            }
            const double top = *std::max_element(levels.begin(), levels.end());
            const double bottom = *std::min_element(levels.begin(), levels.end());
            const double most = held(top / kOhms);
            const double least = held(bottom / kOhms);
            // A step held at an end reads the end's current through the load.
            const double mostVolts = most != top / kOhms ? most * kOhms : top;
            const double leastVolts = least != bottom / kOhms ? least * kOhms : bottom;
            names.push_back(std::string("voltage source, asymmetric window, ") + set.name + ", window " +
                            std::to_string(w.low) + " A to " + std::to_string(w.high) + " A");
            const char* name = names.back().c_str();
            std::vector<Step> guards = {kCurrentTrip};
            for (double value : around(std::max(std::fabs(mostVolts), std::fabs(leastVolts)))) {
                guards.push_back(overVoltage(value));
            }
            for (double value : around(most)) {
                guards.push_back(cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH, value));
            }
            for (double value : around(least)) {
                guards.push_back(cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW, value));
            }
            for (const Step& guard : guards) {
                const ViInt32 buffer = count++ % 2 == 0 ? 10 : 4000;
                programs.push_back({name,
                                    with(runSetup(buffer, 0, 0.001),
                                         {asymmetricWindow(w.high, w.low, false),
                                          levelAndLimitSequence(false, levels, wideLimits(levels, 0.0125)), guard}),
                                    looks(), 1500 * kMs, buffer == 10});
            }
        }
    }
    return programs;
}

// Steps of a current source's run written while it goes on, as widenedPrograms.
std::vector<Program> widenedCurrentPrograms() {
    struct Widening {
        const char* name;
        std::vector<double> levels;
        Step window;
        Step guard;
        double level;
        double limit;
    };
    const std::vector<double> positive = currentLevels(0.0, 1.0);
    const std::vector<double> mixed = currentLevels(-6.0, 1.0);
    const Step symmetric = integer(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 0);
    const Widening widenings[] = {
        {"current source, over-voltage protection, a step raised short of it", positive, symmetric,
         overVoltage(9.5), 9.25 * kMilli, 12.0},
        {"current source, over-voltage protection, a step raised past it", positive, symmetric, overVoltage(9.5),
         9.75 * kMilli, 12.0},
        {"current source, over-voltage protection, a step raised past it but held below it", positive, symmetric,
         overVoltage(9.5), 9.75 * kMilli, 9.0},
        {"current source, over-voltage protection, a step turned negative past it", positive, symmetric,
         overVoltage(9.5), -9.75 * kMilli, 12.0},
        {"current source, cutoff on the lowest voltage, a step lowered short of it", positive, symmetric,
         cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW, -9.5), -9.25 * kMilli, 12.0},
        {"current source, cutoff on the lowest voltage, a step lowered past it", mixed, symmetric,
         cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW, -9.5), -9.75 * kMilli, 12.0},
        {"current source, cutoff on the current, a step raised short of it", positive, symmetric,
         cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH, 0.0095), 9.25 * kMilli, 12.0},
        {"current source, cutoff on a voltage rise, a step raised past it", positive, symmetric,
         cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 8.75), 9.75 * kMilli, 12.0},
        {"current source, asymmetric window, a step lowered below its low end", mixed, asymmetricWindow(7.0, 1.0),
         cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW, 0.0009), -9.0 * kMilli, 12.0},
        {"current source, asymmetric window, a step raised to its high end", mixed, asymmetricWindow(7.0, -2.0),
         overVoltage(6.5), 8.0 * kMilli, 1.0},
    };
    std::vector<Program> programs;
    for (const Widening& w : widenings) {
        for (ViInt32 buffer : {10, 4000}) {
            std::vector<Timed> calls = looks();
            const Timed write = {40 * kMs + kMs / 2, rewriteLevelAndLimit(150, w.level, w.limit, true)};
            calls.insert(calls.begin() + 2, write);
            programs.push_back({w.name,
                                with(runSetup(buffer, 0, 0.001),
                                     {currentSource(), w.window,
                                      currentSequence(w.levels, wideVoltageLimits(w.levels, 12.0)), w.guard}),
                                calls, 1500 * kMs, buffer == 10});
        }
    }
    return programs;
}

// A step between the ends whose level, times the load, rounds to the limit exactly: it is not
// held and reads its level, while a corner beyond it is held and reads the limit over the load,
// which rounds one ulp short of that level. A guard set at the corner's reading trips at the step.
// The same where a level underflows against a window's end at 0.
std::vector<Program> roundingEdgePrograms() {
    const auto pattern = [](double low, double edge, double high) {
        std::vector<double> levels = {low, low, edge, high, low, low, low, low};
        return levels;
    };
    const std::vector<double> volts = pattern(5.0, 7.900000000000001, 10.0);
    const std::vector<double> amps = pattern(0.0005, 0.00071, 0.001);
    std::vector<double> negativeAmps = amps;
    for (double& level : negativeAmps) {
        level = -level;
    }
    const double heldAmps = 0.71 / kOhms;
    const std::vector<double> currentLimits(amps.size(), 0.0079);
    const std::vector<double> voltageLimits(amps.size(), 0.71);
    const Step voltageCutoff = cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 7.9);
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<double> underflowing = {0.0, 1.0, tiny, 1.0, 0.0, 0.0, 0.0, 0.0};
    const auto negated = [](std::vector<double> levels) {
        for (double& level : levels) {
            level = -level;
        }
        return levels;
    };
    const Step voltageCutoffAtZero = cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 0.0);
    struct Edge {
        const char* name;
        std::vector<Step> steps;
    };
    const Edge edges[] = {
        {"voltage source at its current limit, cutoff at the held corner's voltage",
         {levelAndLimitSequence(false, volts, currentLimits), voltageCutoff}},
        {"voltage source at its current limit, over-voltage protection at the held corner's voltage",
         {levelAndLimitSequence(false, volts, currentLimits), overVoltage(7.9)}},
        {"levels only at the channel's current limit, cutoff at the held corner's voltage",
         {real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.0079), advancedSequence(volts, {}), voltageCutoff}},
        {"current source at its voltage limit, cutoff at the held corner's current",
         {currentSource(), currentSequence(amps, voltageLimits),
          cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH, heldAmps)}},
        {"current source at its voltage limit, cutoff on the rise to the held corner's current",
         {currentSource(), currentSequence(amps, voltageLimits),
          cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, heldAmps - 0.0005)}},
        {"current source below 0 A at its voltage limit, cutoff at the held corner's current",
         {currentSource(), currentSequence(negativeAmps, voltageLimits),
          cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW, -heldAmps)}},
        // A window's end at 0 A: the steps at 1 V are held there and read 0 V, while a level so
        // small that its current underflows to 0 A is not held and reads itself.
        {"levels only under a window ending at 0 A, a level whose current underflows",
         {asymmetricWindow(0.0, -0.004, false), advancedSequence(underflowing, {}), voltageCutoffAtZero}},
        {"a SetSequence under a window ending at 0 A, a level whose current underflows",
         {asymmetricWindow(0.0, -0.004, false), setSequence(underflowing, {}), voltageCutoffAtZero}},
        {"levels and limits under a window ending at 0 A, a level whose current underflows",
         {asymmetricWindow(0.0, -0.004, false), levelAndLimitSequence(false, underflowing, currentLimits),
          voltageCutoffAtZero}},
        // The mirror: held at a low end of 0 A, the steps at -1 V read 0 V, and the level whose
        // current underflows reads below 0 V.
        {"levels below 0 V under a window starting at 0 A, a level whose current underflows",
         {asymmetricWindow(0.004, 0.0, false), advancedSequence(negated(underflowing), {}),
          cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW, 0.0)}},
        // Over-voltage protection judges the magnitude, widened as the ends are.
        {"over-voltage protection at the smallest limit under a window ending at 0 A",
         {asymmetricWindow(0.0, -0.004, false),
          advancedSequence({0.0, 1.0, 3 * tiny, 1.0, 0.0, 0.0, 0.0, 0.0}, {}), overVoltage(tiny)}},
    };
    std::vector<Program> programs;
    for (ViInt32 buffer : {10, 4000}) {
        for (const Edge& edge : edges) {
            std::vector<Step> setup = runSetup(buffer, 0, 0.001);
            setup.insert(setup.end(), edge.steps.begin(), edge.steps.end());
            programs.push_back({edge.name, setup, looks(), 1500 * kMs, buffer == 10});
        }
    }
    return programs;
}

// Levels of both signs under a symmetric limit: the one step in compliance is the lowest level at
// the lowest limit, a corner that no other pairing stands for.
std::vector<Program> lowestCornerPrograms() {
    const std::vector<double> levels = {3.0, 1.0, -9.0, 2.0, 3.0};
    const std::vector<double> limits = {0.02, 0.02, 0.006, 0.02, 0.02};
    const Step sequence = levelAndLimitSequence(false, levels, limits);
    std::vector<Program> programs;
    for (ViInt32 buffer : {10, 4000}) {
        programs.push_back({"levels of both signs, in compliance only at the lowest level's lowest limit",
                            with(runSetup(buffer, 0, 0.001), {sequence, kCurrentTrip}), looks(), 1500 * kMs,
                            buffer == 10});
    }
    return programs;
}

// Runs a guard watches closely, judged by what each step reads: a ramp of levels 1 us apart whose
// span is far wider than the change a cutoff allows though no step changes as much (and the same
// with one step that does, or with the fall at the iteration's end watched); steps whose limits
// are each 1.5 x what their level draws under the current trip (and one step below its draw); a
// step written past over-voltage protection and at once back, or left there; and a change limit,
// or the limit levels alone are held by, lowered while the run goes on.
constexpr size_t kCloseSteps = 2000;
constexpr double kMicro = 1e-6;

// The sanitizers look for memory and thread faults, not for more cases: under them (kSanitized)
// the runs below are compared with one buffer, and the long ones are shorter.

std::vector<double> rampLevels(size_t count) {
    std::vector<double> levels;
    for (size_t k = 0; k < count; ++k) {
        levels.push_back(-4.0 + 9.0 * static_cast<double>(k) / static_cast<double>(count - 1));
    }
    return levels;
}

std::vector<double> roomyLimits(const std::vector<double>& levels, double times) {
    std::vector<double> limits;
    for (double level : levels) {
        limits.push_back(times * std::fabs(level) / kOhms);
    }
    return limits;
}

// The output at `level`, looked at there: a run that begins at it changes nothing at first.
Step standAt(double level) {
    return [=](const Channel& c) {
        ViReal64 reading = 0.0;
        const ViStatus s = real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, level)(c);
        return s != 0 ? s : qvAmpora_Measure(c.vi, c.name.c_str(), 1, &reading);
    };
}

// Looks at step edges (a nanosecond before, at and after) and within steps of a run of 1 us
// steps, over several iterations of kCloseSteps.
std::vector<Timed> closeLooks() {
    return passes({0, 1, 999, 1000, 1001, 1234567, 2 * kMs - 1, 2 * kMs, 2 * kMs + 1, 3 * kMs + 500,
                   7 * kMs + 333, 11 * kMs + 1});
}

std::vector<Program> closelyGuardedPrograms() {
    const std::vector<double> ramp = rampLevels(kCloseSteps);
    std::vector<double> jump = ramp;
    jump[1234] += 1.5;
    const std::vector<double> levels = distinctLevels(kCloseSteps);
    std::vector<double> heldLimits = roomyLimits(levels, 1.5);
    heldLimits[777] = 0.9 * levels[777] / kOhms;
    const Step rise = cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.0);
    const Step fall = cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -1.0);
    struct Close {
        const char* name;
        std::vector<Step> setup;
        std::vector<Timed> writes;
    };
    const std::vector<Close> cases = {
        {"a ramp under the cutoff on a voltage rise, no step rising as much",
         {setSequence(ramp, {}), rise},
         {}},
        {"a ramp under the cutoff on a voltage rise, one step rising past it",
         {setSequence(jump, {}), rise},
         {}},
        {"a ramp under the cutoff on a voltage fall, the iteration's end falling past it",
         {setSequence(ramp, {}), standAt(-4.0), fall},
         {}},
        {"levels with limits 1.5 x their draw under the current trip",
         {advancedSequence(levels, roomyLimits(levels, 1.5)), kCurrentTrip},
         {}},
        {"levels with limits 1.5 x their draw under the current trip, one step's below it",
         {advancedSequence(levels, heldLimits), kCurrentTrip},
         {}},
        {"levels under over-voltage protection, a step written past it and at once back",
         {advancedSequence(levels, {}), overVoltage(10.0)},
         {{1500 * 1000, rewriteStep(5, 20.0)}, {1500 * 1000, rewriteStep(5, 1.0)}}},
        {"levels under over-voltage protection, a step written past it and left",
         {advancedSequence(levels, {}), overVoltage(10.0)},
         {{1500 * 1000, rewriteStep(5, 20.0)}}},
        {"levels under over-voltage protection, a step written short of it",
         {advancedSequence(levels, {}), overVoltage(10.0)},
         {{1500 * 1000, rewriteStep(5, 9.99)}}},
        {"a ramp under the cutoff on a voltage rise, the limit lowered below a step's rise while it runs",
         {setSequence(ramp, {}), rise},
         {{1500 * 1000, real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 0.004)}}},
        {"levels under the current trip, the channel's limit lowered below some steps' draw while it runs",
         {advancedSequence(levels, {}), real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.1), kCurrentTrip},
         {{1500 * 1000, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.0085)}}},
    };
    std::vector<Program> programs;
    const std::vector<ViInt32> buffers =
        kSanitized ? std::vector<ViInt32>{10} : std::vector<ViInt32>{10, 4000};
    for (const Close& c : cases) {
        for (ViInt32 buffer : buffers) {
            std::vector<Timed> calls = closeLooks();
            calls.insert(calls.begin() + 6, c.writes.begin(), c.writes.end());
            std::vector<Step> setup = runSetup(buffer, 0, kMicro);
            setup.insert(setup.end(), c.setup.begin(), c.setup.end());
            programs.push_back({c.name, setup, calls, 12 * kMs, buffer == 10});
        }
    }
    return programs;
}

TEST(SimulatedRunPasses, CloselyGuardedRunsTripAsStepByStep) {
    expectTheSameStepByStep(closelyGuardedPrograms());
}

// The same runs 100,000 steps long, looked at every 100 ms for 200 s (fewer of both, and a quarter
// of the runs, under the sanitizers) and then after 1,000 s: where no step trips they pass the
// steps between two looks at once, whatever the span of their levels and limits, also after a step
// was written past a guard and back, and where the steps turn the output off and on or set the
// range their current is measured in; where one step trips, the run ends there, in its first
// iteration. (Made step by step, each look would cost about the 100 ms it covers and more, and the
// looks would not end within the bound.)
TEST(SimulatedRunPasses, LongCloselyGuardedRunsPassAtOnceUpToTheStepThatTrips) {
    qvtest::runBounded(std::chrono::seconds(600), [] {
        constexpr size_t kLong = kSanitized ? 20000 : 100000;
        constexpr int64_t kLookSeconds = kSanitized ? 40 : 200;
        constexpr ViInt32 kJump = static_cast<ViInt32>(kLong - 10);
        constexpr ViInt32 kHeld = static_cast<ViInt32>(kLong * 7 / 9);
        const std::vector<double> ramp = rampLevels(kLong);
        std::vector<double> jump = ramp;
        jump[kJump] += 1.5;
        std::vector<double> levels = distinctLevels(kLong);
        std::vector<double> heldLimits = roomyLimits(levels, 1.5);
        heldLimits[kHeld] = 0.9 * levels[kHeld] / kOhms;
        const Step rise = cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.0);
        // Steps that turn the output off at every seventh step, with one step past a guard where
        // the output is on or off; and steps that set the range their current is measured in, one
        // step's current past its own 1 mA range.
        const auto onOff = [&](bool past, bool on) {
            StepColumns columns{levels, roomyLimits(levels, 1.5), offEverySeventh(kLong), {}, false};
            if (past) {
                columns.levels[kJump] = 9.5;
                columns.on[kJump] = on;
            }
            return sequenceOfColumns(columns);
        };
        const auto ranged = [&](bool on) {
            StepColumns columns{levels, roomyLimits(levels, 1.5), offEverySeventh(kLong),
                                std::vector<double>(kLong, 0.01), false};
            columns.levels[kHeld] = 1.5;
            columns.ranges[kHeld] = 0.001;
            columns.on[kHeld] = on;
            return sequenceOfColumns(columns);
        };
        const Step overrange[] = {boolean(QVAMPORA_ATTR_OVERRANGING_ENABLED, true),
                                  integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0),
                                  boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true),
                                  cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 10.0)};
        struct Long {
            const char* name;
            std::vector<Step> setup;
            std::vector<Step> writes;
            // The step the run trips at in its first iteration, -1 for none.
            ViInt32 trips;
        };
        const Long cases[] = {
            {"a ramp under the cutoff on a voltage rise", {setSequence(ramp, {}), rise}, {}, -1},
            {"a ramp under the cutoff on a voltage rise, one step rising past it",
             {setSequence(jump, {}), rise},
             {},
             kJump},
            {"levels with limits 1.5 x their draw under the current trip",
             {advancedSequence(levels, roomyLimits(levels, 1.5)), kCurrentTrip},
             {},
             -1},
            {"levels with limits 1.5 x their draw, one step's below it",
             {advancedSequence(levels, heldLimits), kCurrentTrip},
             {},
             kHeld},
            {"levels under over-voltage protection, a step written past it and at once back",
             {advancedSequence(levels, {}), overVoltage(10.0)},
             {rewriteStep(5, 20.0), rewriteStep(5, 1.0),
              [](const Channel& c) {
                  return qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(),
                                                      QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, -1);
              }},
             -1},
            {"levels and limits turning the output off at every seventh step under over-voltage protection",
             {onOff(false, true), overVoltage(9.25)},
             {},
             -1},
            {"the same, one step past the protection with the output on",
             {onOff(true, true), overVoltage(9.25)},
             {},
             kJump},
            {"the same, one step past the protection with the output off",
             {onOff(true, false), overVoltage(9.25)},
             {},
             -1},
            {"levels, limits and current ranges under the overrange cutoff, one step past its range with the "
             "output off",
             {overrange[0], overrange[1], overrange[2], overrange[3], ranged(false)},
             {},
             -1},
            {"the same with the output on at that step",
             {overrange[0], overrange[1], overrange[2], overrange[3], ranged(true)},
             {},
             kHeld},
        };
        qvtest::StoppedClock clock;
        int64_t start = 0;
        for (bool independent : {false, true}) {
            SCOPED_TRACE(independent ? "independent channels" : "ordinary");
            const Channel c = openChannel(independent, independent ? 4 : 2);
            const char* ch = c.name.c_str();
            for (const Long& l : cases) {
                // Under a sanitizer, a quarter of the runs, on either kind of session: the whole
                // table took 216 s there at load 30. A case's two kinds lie next to each other.
                const size_t place = static_cast<size_t>(&l - cases) * 2 + (independent ? 1 : 0);
                if (!qvtest::caseRunsHere(place, 4)) {
                    continue;
                }
                SCOPED_TRACE(l.name);
                start += 10000000 * kMs;
                clock.at(start);
                ASSERT_EQ(qvAmpora_ResetWithChannels(c.vi, ch), 0);
                for (const Step& step : runSetup(1000, 0, kMicro)) {
                    ASSERT_EQ(step(c), 0) << errorText(c.vi);
                }
                for (const Step& step : l.setup) {
                    ASSERT_EQ(step(c), 0) << errorText(c.vi);
                }
                ASSERT_EQ(qvAmpora_InitiateWithChannels(c.vi, ch), 0);
                clock.at(start + 50 * kMs / 1000);
                for (const Step& step : l.writes) {
                    ASSERT_EQ(step(c), 0) << errorText(c.vi);
                }
                for (int64_t at = 100 * kMs; at < kLookSeconds * 1000 * kMs; at += 100 * kMs) {
                    clock.at(start + at);
                    ViBoolean cut = VI_FALSE;
                    ASSERT_EQ(
                        qvAmpora_QueryLatchedOutputCutoffState(c.vi, ch, SIMPLUGIN_OUTPUT_CUTOFF_ALL, &cut),
                        0);
                }
                for (int64_t seconds : {kLookSeconds, int64_t{1000}}) {
                    clock.at(start + seconds * 1000 * kMs);
                    ViBoolean cut = VI_FALSE;
                    ViBoolean over = VI_FALSE;
                    ViBoolean overVoltage = VI_FALSE;
                    ASSERT_EQ(
                        qvAmpora_QueryLatchedOutputCutoffState(c.vi, ch, SIMPLUGIN_OUTPUT_CUTOFF_ALL, &cut),
                        0);
                    ASSERT_EQ(qvAmpora_QueryOutputState(c.vi, ch, SIMPLUGIN_OUTPUT_OVER_CURRENT, &over), 0);
                    ASSERT_EQ(
                        qvAmpora_QueryOutputState(c.vi, ch, SIMPLUGIN_OUTPUT_OVER_VOLTAGE, &overVoltage), 0);
                    EXPECT_EQ(cut != VI_FALSE || over != VI_FALSE || overVoltage != VI_FALSE, l.trips >= 0)
                        << seconds << " s";
                    // (An independent-channels session tells no step.)
                    if (independent) {
                        continue;
                    }
                    ViInt32 step = -1;
                    ViInt32 loops = -1;
                    ASSERT_EQ(qvAmpora_GetSequenceStep(c.vi, const_cast<char*>(ch), &step, &loops), 0)
                        << seconds << " s: " << errorText(c.vi);
                    if (l.trips >= 0) {
                        EXPECT_EQ(step, l.trips);
                        EXPECT_EQ(loops, 0);
                    } else {
                        // An iteration is as many microseconds long as it has steps.
                        EXPECT_EQ(loops, seconds * 1000000 / static_cast<int64_t>(kLong)) << seconds << " s";
                    }
                }
                qvAmpora_AbortWithChannels(c.vi, ch);
            }
            EXPECT_EQ(qvAmpora_close(c.vi), 0);
        }
    });
}

// Under a sanitizer a twelfth of each table runs: the whole of them took 340 to 510 s there at load 20 to
// 30. The runs that source current, the longest table (about 110 s in one body in the plain build at
// load 43), are dealt over shards, each a test of its own.
constexpr size_t kCurrentSourceShards = 3;

class GuardedCurrentSourceRuns : public ::testing::TestWithParam<size_t> {};

TEST_P(GuardedCurrentSourceRuns, TripAsStepByStep) {
    expectTheSameStepByStep(currentSourcePrograms(), 12, GetParam(), kCurrentSourceShards);
}

INSTANTIATE_TEST_SUITE_P(SimulatedRunPasses, GuardedCurrentSourceRuns,
                         ::testing::Range<size_t>(0, kCurrentSourceShards));

TEST(SimulatedRunPasses, GuardedLevelAndLimitRunsTripAsStepByStep) {
    expectTheSameStepByStep(guardsAtTheEndsPrograms(), 12);
    expectTheSameStepByStep(asymmetricVoltagePrograms(), 12);
    expectTheSameStepByStep(roundingEdgePrograms(), 12);
    expectTheSameStepByStep(lowestCornerPrograms());
}

TEST(SimulatedRunPasses, StepsWrittenPastOrShortOfAGuardTripAsStepByStep) {
    expectTheSameStepByStep(widenedPrograms());
    expectTheSameStepByStep(widenedCurrentPrograms());
}

}  // namespace
