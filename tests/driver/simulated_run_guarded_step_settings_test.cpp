// Guarded runs of an advanced sequence whose steps set more than the level and the limit, against
// the same runs made step by step (simplugin_SetShortcuts): steps that turn the output off and on
// (an output that is off is not looked at, and the step after it is judged afresh, with no change
// from the step before), steps that set the range the current is measured in under the cutoff on
// a current beyond its range, and steps that set what no look at the output reads (resistance,
// sense, a voltage range); steps that switch the output function between a voltage and a current
// source (each judged as its own function reads it: level, limit, the range its current is measured
// in, the current trip on a voltage source only); and steps whose current range follows each of
// them under autorange. Over-voltage protection, the current trip and every cutoff reason are set
// just above, at and just below what a step reaches, where that step has the output on or off; a
// step's current lies at, or an ulp either side of, its range; steps' settings are written while the run
// goes on. Both kinds of session run every program, and everything a program can read at the end
// must agree bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/driver/simulated_run_passes_harness.h"

namespace {

using namespace qvtest::runpasses;

constexpr size_t kSteps = 300;
// The simulated load: 1 mA is 1 V.
constexpr double kOhms = 1000.0;

// The cutoff on a current beyond its range, with the range fixed (autorange off) and levels and
// limits allowed past it.
const std::vector<Step> kOverrange = {
    boolean(QVAMPORA_ATTR_OVERRANGING_ENABLED, true),
    integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0),
    boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true),
    boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true),
};

// A measurement, which looks at the output as it stands.
const Step kMeasure = [](const Channel& c) {
    ViReal64 reading = 0.0;
    return qvAmpora_Measure(c.vi, c.name.c_str(), 1, &reading);
};

// Looks now and then over an endless run of 1 ms steps.
std::vector<Timed> looks() {
    return passes({0, 37 * kMs + kMs / 2, 250 * kMs + kMs / 3, 700 * kMs + kMs / 2, 1100 * kMs + kMs / 4});
}

std::vector<double> around(double value) {
    return {std::nextafter(value, 1e9), value, std::nextafter(value, -1e9)};
}

// Current limits that hold no step, the steps' own a little apart.
std::vector<double> wideLimits(size_t count) {
    std::vector<double> limits;
    for (size_t k = 0; k < count; ++k) {
        limits.push_back(0.0095 + 0.0005 * static_cast<double>(k % 5));
    }
    return limits;
}

size_t highestStep(const std::vector<double>& levels) {
    return static_cast<size_t>(std::max_element(levels.begin(), levels.end()) - levels.begin());
}

// Levels of a slow ramp from 1 V to 2 V with one spike to 9 V at step `spike`, which a change
// limit of 1 V sees only where the output is on there.
std::vector<double> spikedRamp(size_t spike) {
    std::vector<double> levels;
    for (size_t k = 0; k < kSteps; ++k) {
        levels.push_back(1.0 + static_cast<double>(k) / static_cast<double>(kSteps));
    }
    levels[spike] = 9.0;
    return levels;
}

// Steps that switch the output function: a current source at every third step, among them the
// step with the highest level `top` (which reaches the highest voltage and current, at its level
// plus 0.25 V over the load) and one held by a voltage limit of 1 V (`heldAt`), which the current
// trip does not watch; a voltage source at the others, with limits that hold none.
StepColumns switchingColumns(const std::vector<double>& levels, size_t top, size_t& heldAt) {
    StepColumns columns{levels, wideLimits(kSteps), {}, {}, false};
    heldAt = kSteps;
    for (size_t k = 0; k < kSteps; ++k) {
        const bool current = k % 3 == top % 3;
        columns.sourcesCurrent.push_back(current);
        columns.currentLevels.push_back(current ? (levels[k] + 0.25) / kOhms : 0.001);
        columns.voltageLimits.push_back(20.0);
        if (current && k != top && heldAt == kSteps && levels[k] > 3.0) {
            heldAt = k;
            columns.voltageLimits[k] = 1.0;
        }
    }
    return columns;
}

// What a step of such columns reads, as a voltage (`voltage`) or a current, where its output is on.
std::vector<double> readings(const StepColumns& c, bool voltage) {
    std::vector<double> out;
    for (size_t k = 0; k < c.levels.size(); ++k) {
        if (!c.on.empty() && !c.on[k]) {
            continue;
        }
        if (!c.sourcesCurrent[k]) {
            out.push_back(voltage ? c.levels[k] : c.levels[k] / kOhms);
        } else if (c.currentLevels[k] * kOhms > c.voltageLimits[k]) {
            out.push_back(voltage ? c.voltageLimits[k] : c.voltageLimits[k] / kOhms);
        } else {
            out.push_back(voltage ? c.currentLevels[k] * kOhms : c.currentLevels[k]);
        }
    }
    return out;
}

// Kept for the life of the test: Program keeps a pointer to its name.
const char* named(const std::string& name) {
    static std::deque<std::string> names;
    names.push_back(name);
    return names.back().c_str();
}

// Step `step` of the running sequence written by `write`, while it runs.
Step rewrite(ViInt64 step, Step write) {
    return [=](const Channel& c) {
        const ViStatus s = qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(),
                                                        QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, step);
        return s != 0 ? s : write(c);
    };
}

// Step `step` of the running sequence given `attribute` = `on`, while it runs.
Step rewriteOn(ViInt64 step, bool on) {
    return rewrite(step, boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, on));
}

std::vector<Program> guardedPrograms() {
    std::vector<Program> programs;
    size_t count = 0;
    // The output stands at the first step's level before, with a limit that holds none, and is
    // measured there, so that the run's first step changes nothing a change limit judges.
    double first = 0.0;
    // (`kept`: every measurement kept, whatever the turn.)
    const auto add = [&](const std::string& name, std::vector<Step> extra, std::vector<Timed> calls = looks(),
                         bool kept = false) {
        // Both buffers in turn: one smaller than a pass, one that keeps every measurement.
        const ViInt32 buffer = count++ % 2 == 0 && !kept ? 10 : 4000;
        std::vector<Step> setup = with(
            runSetup(buffer, 0, 0.001),
            {real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, first), real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.1), kMeasure});
        setup.insert(setup.end(), extra.begin(), extra.end());
        programs.push_back({named(name), std::move(setup), std::move(calls), 1500 * kMs, buffer == 10});
    };
    // Each change limit of the cutoff, at rises and falls of 8.25, 7 and 3 V (or mA).
    const auto addChangeCutoffs = [&add](const std::string& what, const Step& sequence) {
        for (double change : {8.25, 7.0, 3.0}) {
            add(what + ", cutoff on a voltage rise",
                {sequence, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, change)});
            add(what + ", cutoff on a voltage fall",
                {sequence, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -change)});
            add(what + ", cutoff on a current rise",
                {sequence, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, change / kOhms)});
            add(what + ", cutoff on a current fall",
                {sequence, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, -change / kOhms)});
        }
    };
    // Begun half way round, so that a guard at the lowest level does not trip at the first step.
    std::vector<double> levels = distinctLevels(kSteps);
    std::rotate(levels.begin(), levels.begin() + kSteps / 2, levels.end());
    const size_t top = highestStep(levels);
    first = levels[0];
    const double topLevel = levels[top];
    std::vector<double> rest = levels;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(top));
    const double secondLevel = *std::max_element(rest.begin(), rest.end());
    // The output off at every seventh step, and at the highest step or not.
    StepColumns onOff{levels, wideLimits(kSteps), offEverySeventh(kSteps), {}, false};
    onOff.on[top] = true;
    StepColumns topOff = onOff;
    topOff.on[top] = false;
    StepColumns levelsOnOff{levels, {}, offEverySeventh(kSteps), {}, false};
    levelsOnOff.on[top] = true;
    const StepColumns inert{levels, wideLimits(kSteps), {}, {}, true};
    StepColumns everything = onOff;
    everything.inert = true;
    const struct {
        const char* name;
        StepColumns columns;
    } runs[] = {
        {"levels, limits, output off at every seventh step", onOff},
        {"levels, limits, output off at every seventh and at the highest step", topOff},
        {"levels, output off at every seventh step", levelsOnOff},
        {"levels, limits and settings no look reads", inert},
        {"levels, limits, output on and off and settings no look reads", everything},
    };
    for (const auto& run : runs) {
        const std::string what = run.name;
        const Step sequence = sequenceOfColumns(run.columns);
        for (double ovp : around(topLevel)) {
            add(what + ", over-voltage protection at the highest level", {sequence, overVoltage(ovp)});
        }
        add(what + ", over-voltage protection between the two highest levels",
            {sequence, overVoltage((topLevel + secondLevel) / 2)});
        if (!run.columns.limits.empty()) {
            // The highest step's limit just above, at or just below its current.
            for (double limit : around(topLevel / kOhms)) {
                StepColumns held = run.columns;
                held.limits[top] = limit;
                add(what + ", current trip at the highest level's limit",
                    {sequenceOfColumns(held), kCurrentTrip});
            }
        }
        for (double high : around(topLevel / kOhms)) {
            add(what + ", cutoff at the highest current",
                {sequence, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH, high)});
        }
        for (double high : around(topLevel)) {
            add(what + ", cutoff at the highest voltage",
                {sequence, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, high)});
        }
        const double lowest = *std::min_element(levels.begin(), levels.end());
        for (double low : around(lowest)) {
            add(what + ", cutoff at the lowest voltage",
                {sequence, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW, low)});
            add(what + ", cutoff at the lowest current",
                {sequence, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW, low / kOhms)});
        }
        addChangeCutoffs(what, sequence);
    }
    // A spike to 9 V in a slow ramp: past a change limit of 1 V where the output is on at it, and
    // neither into it nor out of it where the output is off there (the step after is looked at
    // afresh).
    first = 1.0;
    for (bool spikeOn : {true, false}) {
        StepColumns spiked{spikedRamp(150), {}, offEverySeventh(kSteps), {}, false};
        spiked.on[150] = spikeOn;
        const std::string what = spikeOn ? "a spike with the output on" : "a spike with the output off";
        add(what + ", cutoff on a voltage rise",
            {sequenceOfColumns(spiked), cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.0)});
        add(what + ", cutoff on a voltage fall",
            {sequenceOfColumns(spiked), cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -1.0)});
        add(what + ", over-voltage protection at 5 V", {sequenceOfColumns(spiked), overVoltage(5.0)});
    }
    first = levels[0];
    // The channel's own output off: only the steps turn it on.
    add("levels, limits, output off at every seventh step, the channel's output off",
        {sequenceOfColumns(onOff), overVoltage(std::nextafter(topLevel, 0.0)),
         boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, false)});
    // Steps that set the output function too, with the output on at every other step only: a look
    // that finds the output off at the step under way says nothing of the steps after it.
    StepColumns alternate{levels, wideLimits(kSteps), std::vector<bool>(kSteps), {}, false, true};
    for (size_t k = 0; k < kSteps; k += 2) {
        alternate.on[k] = true;
    }
    alternate.on[top] = true;
    for (double ovp : {std::nextafter(topLevel, 0.0), topLevel}) {
        add("steps setting the output function, output on at every other step, over-voltage protection "
            "at the highest level",
            {sequenceOfColumns(alternate), overVoltage(ovp)},
            passes({0, 1 * kMs + kMs / 2, 3 * kMs + kMs / 2}));
    }
    // Steps that switch the output function, with the output on at every step or off at every
    // seventh, under each guard just above, at and just below what some step reaches.
    size_t heldAt = 0;
    const StepColumns switching = switchingColumns(levels, top, heldAt);
    StepColumns switchingOnOff = switching;
    switchingOnOff.on = offEverySeventh(kSteps);
    switchingOnOff.on[top] = true;
    switchingOnOff.on[heldAt] = true;
    for (const StepColumns& columns : {switching, switchingOnOff}) {
        const std::string what = std::string("steps switching the output function") +
                                 (columns.on.empty() ? "" : ", output off at every seventh step");
        const Step sequence = sequenceOfColumns(columns);
        const std::vector<double> volts = readings(columns, true);
        const std::vector<double> amps = readings(columns, false);
        const double highestVolts = *std::max_element(volts.begin(), volts.end());
        for (double ovp : around(highestVolts)) {
            add(what + ", over-voltage protection at the highest voltage", {sequence, overVoltage(ovp)});
        }
        for (double high : around(highestVolts)) {
            add(what + ", cutoff at the highest voltage",
                {sequence, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, high)});
        }
        for (double high : around(*std::max_element(amps.begin(), amps.end()))) {
            add(what + ", cutoff at the highest current",
                {sequence, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH, high)});
        }
        for (double low : around(*std::min_element(volts.begin(), volts.end()))) {
            add(what + ", cutoff at the lowest voltage",
                {sequence, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_LOW, low)});
        }
        for (double low : around(*std::min_element(amps.begin(), amps.end()))) {
            add(what + ", cutoff at the lowest current",
                {sequence, cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW, low)});
        }
        // The voltage source's highest step held at its limit or not; the current source held by
        // its voltage limit never trips.
        size_t topVoltage = 0;
        for (size_t k = 0; k < kSteps; ++k) {
            if (!columns.sourcesCurrent[k] && levels[k] > levels[topVoltage]) {
                topVoltage = k;
            }
        }
        for (double limit : around(levels[topVoltage] / kOhms)) {
            StepColumns held = columns;
            held.limits[topVoltage] = limit;
            add(what + ", current trip at the voltage source's highest limit",
                {sequenceOfColumns(held), kCurrentTrip});
        }
        addChangeCutoffs(what, sequence);
        // A voltage source's level and a current source's written while the run goes on, ahead of
        // it and behind it, under protection just above the highest voltage: what the steps passed
        // after measure is what they hold then.
        size_t voltageStep = 100;
        while (columns.sourcesCurrent[voltageStep]) {
            ++voltageStep;
        }
        size_t currentStep = 200;
        while (!columns.sourcesCurrent[currentStep] || currentStep == top || currentStep == heldAt) {
            ++currentStep;
        }
        std::vector<Timed> calls = looks();
        calls.insert(calls.begin() + 2,
                     {{40 * kMs + kMs / 2,
                       rewrite(static_cast<ViInt64>(voltageStep), real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0.5))},
                      {41 * kMs + kMs / 2,
                       rewrite(static_cast<ViInt64>(currentStep), real(QVAMPORA_ATTR_CURRENT_LEVEL, 0.0025))},
                      {42 * kMs + kMs / 2, rewrite(10, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0.75))}});
        add(what + ", steps' levels written while the run goes on",
            {sequence, overVoltage(std::nextafter(highestVolts, 1e9))}, calls, true);
    }
    // The cutoff on a current beyond its range, where the steps switch the output function: each
    // step's current against the range its own function measures it in, fixed at 10 mA or
    // following each step's level or limit under autorange (to 10 mA up to a rounding beyond it),
    // with the highest step's current at 10 mA or an ulp either side.
    for (bool autorange : {false, true}) {
        for (double amps : around(0.01)) {
            StepColumns ranged = switching;
            ranged.currentLevels[top] = amps;
            std::vector<Step> setup = {
                boolean(QVAMPORA_ATTR_OVERRANGING_ENABLED, true),
                integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, autorange ? 1 : 0),
                integer(QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE, autorange ? 1 : 0),
            };
            if (!autorange) {
                setup.push_back(real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.01));
                setup.push_back(real(QVAMPORA_ATTR_CURRENT_LEVEL_RANGE, 0.01));
            }
            setup.push_back(boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true));
            setup.push_back(boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true));
            setup.push_back(sequenceOfColumns(ranged));
            add(std::string("steps switching the output function, the highest at ") + std::to_string(amps) +
                    (amps > 0.01   ? " and an ulp"
                     : amps < 0.01 ? " less an ulp"
                                   : "") +
                    " A on " + (autorange ? "ranges that follow each step" : "fixed 10 mA ranges"),
                setup);
        }
    }
    // A voltage source whose current limit range follows each step's limit under autorange: step
    // 150 held at a limit of 10 mA or an ulp either side (which coerces to the 10 mA range too),
    // with the output on or off there, under the cutoff on a current beyond that range.
    for (double limit : around(0.01)) {
        for (bool on : {true, false}) {
            StepColumns followed{levels, wideLimits(kSteps), offEverySeventh(kSteps), {}, false};
            followed.levels[150] = 10.5;
            followed.limits[150] = limit;
            followed.on[150] = on;
            add(std::string("steps whose current range follows their limit, step 150 held at ") +
                    (limit > 0.01   ? "an ulp above "
                     : limit < 0.01 ? "an ulp below "
                                    : "") +
                    "10 mA" + (on ? "" : " with the output off"),
                {boolean(QVAMPORA_ATTR_OVERRANGING_ENABLED, true),
                 integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1),
                 boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true),
                 boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true), sequenceOfColumns(followed)});
        }
    }
    // The highest step turned off or on while the run goes on, under protection just below it.
    for (bool on : {false, true}) {
        std::vector<Timed> calls = looks();
        calls.insert(calls.begin() + 2, {40 * kMs + kMs / 2, rewriteOn(static_cast<ViInt64>(top), on)});
        add(std::string("the highest step's output turned ") + (on ? "on" : "off") + " while the run goes on",
            {sequenceOfColumns(on ? topOff : onOff), overVoltage(std::nextafter(topLevel, 0.0))}, calls);
    }
    // Steps that set the range the current is measured in: 10 mA but at step 150, whose 1 mA range
    // its current stays within or passes (by its level or, held, by its limit), with the output
    // on or off there.
    for (double level : {0.9, 1.0, 1.1}) {
        for (bool on : {true, false}) {
            StepColumns ranged{levels, wideLimits(kSteps), offEverySeventh(kSteps),
                               std::vector<double>(kSteps, 0.01), false};
            ranged.levels[150] = level;
            ranged.ranges[150] = 0.001;
            ranged.on[150] = on;
            std::vector<Step> setup = kOverrange;
            setup.push_back(sequenceOfColumns(ranged));
            add("steps setting their current range, step 150 at " + std::to_string(level) +
                    " V on its 1 mA range" + (on ? "" : " with the output off"),
                setup);
        }
    }
    return programs;
}

TEST(SimulatedRunPasses, GuardedRunsOfStepsSettingMoreThanLevelAndLimitTripAsStepByStep) {
    expectTheSameStepByStep(guardedPrograms(), 8);
}

}  // namespace
