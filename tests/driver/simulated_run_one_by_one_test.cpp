// Runs of which a call still makes some steps one by one with the shortcuts on (through the path for
// steps that set the output function, levels and limits, and whether the output is on and settings no
// look reads), against the same runs with the shortcuts off (simplugin_SetShortcuts). Such steps are
// made from what the call reads once, so the programs vary what each such step writes and reads: SetSequence
// levels with delays of their own, advanced levels alone and with limits, a voltage and a current source,
// steps that source a direct and a pulsed voltage, or a direct voltage and a pulsed current, in turn,
// symmetric limits and asymmetric ends, ranges following the level, the limit or the ends; a step in the
// middle of a row that trips over-voltage protection, the current trip, the cutoff on the current's range or
// on its rise; an output disabled and enabled again mid-run; no measurements; buffers smaller and larger than
// what a call makes; calls a nanosecond before, at and after step edges and mid-step, and calls far apart, so
// that whole iterations repeat the one made step by step before them. Both kinds of session run every
// program, and everything a program can read must agree bit for bit; so must the ranges read between
// such steps. A guarded run makes no step one by one that its judgement clears.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/driver/simulated_configuration_blocks.h"
#include "tests/driver/simulated_run_passes_harness.h"

namespace {

using namespace qvtest::runpasses;

constexpr size_t kSteps = 300;

// Kept for the life of the test: Program keeps a pointer to its name.
const char* named(const std::string& name) {
    static std::deque<std::string> names;
    names.push_back(name);
    return names.back().c_str();
}

// Levels scaled to `farthest` (distinct, between 1/18 and 1 of it), with `odd` at step `at`.
std::vector<double> levelsTo(double farthest, size_t count = kSteps, size_t at = SIZE_MAX, double odd = 0.0) {
    std::vector<double> levels;
    for (double level : distinctLevels(count)) {
        levels.push_back(level / 9.0 * farthest);
    }
    if (at < count) {
        levels[at] = odd;
    }
    return levels;
}

// Limits from `low` to 3 x `low` in turn, with `odd` at step `at`.
std::vector<double> limitsFrom(double low, size_t count = kSteps, size_t at = SIZE_MAX, double odd = 0.0) {
    std::vector<double> limits;
    for (size_t k = 0; k < count; ++k) {
        limits.push_back(low * (1.0 + static_cast<double>(k % 3)));
    }
    if (at < count) {
        limits[at] = odd;
    }
    return limits;
}

// The cutoff on a current beyond its range, where the range follows each step (`autorange`, the
// range's autorange attribute): the judgement of the run gives up, and every step is made.
std::vector<Step> followedRange(std::vector<Step> setup, ViAttr autorange) {
    return with(std::move(setup),
                {integer(autorange, 1), boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true),
                 boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true)});
}

const Step kCurrentSource = integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_DC_CURRENT);

// An attribute an advanced sequence's steps set, with its value at each step (an output function
// and the sense written as integers, whether the output is on as a boolean: 0 off).
struct Column {
    ViAttr attribute;
    std::vector<double> values;
};

Step sequenceOfAttributes(std::vector<Column> columns) {
    return [=](const Channel& c) {
        const char* ch = c.name.c_str();
        std::vector<ViInt32> attributes;
        for (const Column& column : columns) {
            attributes.push_back(static_cast<ViInt32>(column.attribute));
        }
        ViStatus s = qvAmpora_CreateAdvancedSequenceWithChannels(
            c.vi, ch, "Passed", static_cast<ViInt32>(attributes.size()), attributes.data(), VI_TRUE);
        for (size_t k = 0; s == 0 && k < columns.front().values.size(); ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE);
            for (size_t w = 0; s == 0 && w < columns.size(); ++w) {
                const ViAttr attribute = columns[w].attribute;
                const double value = columns[w].values[k];
                if (attribute == QVAMPORA_ATTR_OUTPUT_FUNCTION || attribute == QVAMPORA_ATTR_SENSE) {
                    s = integer(attribute, static_cast<ViInt32>(value))(c);
                } else if (attribute == IVIDCPWR_ATTR_OUTPUT_ENABLED) {
                    s = boolean(attribute, value != 0.0)(c);
                } else {
                    s = real(attribute, value)(c);
                }
            }
        }
        return s;
    };
}

// The output function of each of `count` steps: `first` and `second` in turn.
std::vector<double> inTurn(ViInt32 first, ViInt32 second, size_t count = kSteps) {
    std::vector<double> functions;
    for (size_t k = 0; k < count; ++k) {
        functions.push_back(k % 2 == 0 ? first : second);
    }
    return functions;
}

// A direct and a pulsed voltage source in turn, each with a level and limit of its own (the pulsed
// level `odd` at step `at`), the steps setting `more` too.
Step directAndPulsed(size_t at = SIZE_MAX, double odd = 0.0, std::vector<Column> more = {}) {
    std::vector<Column> columns = {
        {QVAMPORA_ATTR_OUTPUT_FUNCTION, inTurn(QVAMPORA_VAL_DC_VOLTAGE, QVAMPORA_VAL_PULSE_VOLTAGE)},
        {IVIDCPWR_ATTR_VOLTAGE_LEVEL, levelsTo(9.0)},
        {IVIDCPWR_ATTR_CURRENT_LIMIT, limitsFrom(0.004)},
        {QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, levelsTo(-8.0, kSteps, at, odd)},
        {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT, limitsFrom(0.003)}};
    columns.insert(columns.end(), more.begin(), more.end());
    return sequenceOfAttributes(columns);
}

// `count` steps of a direct voltage and a direct current source in turn, each with a level and
// limit of its own.
Step voltageAndCurrent(size_t count) {
    return sequenceOfAttributes(
        {{QVAMPORA_ATTR_OUTPUT_FUNCTION, inTurn(QVAMPORA_VAL_DC_VOLTAGE, QVAMPORA_VAL_DC_CURRENT, count)},
         {IVIDCPWR_ATTR_VOLTAGE_LEVEL, levelsTo(9.0, count)},
         {IVIDCPWR_ATTR_CURRENT_LIMIT, limitsFrom(0.004, count)},
         {QVAMPORA_ATTR_CURRENT_LEVEL, levelsTo(0.009, count)},
         {QVAMPORA_ATTR_VOLTAGE_LIMIT, limitsFrom(3.0, count)}});
}

// A direct voltage and a pulsed current source in turn, each with a level and limit of its own (the
// current limit `oddLimit` at step `at`), the steps setting `more` too.
Step voltageAndPulsedCurrent(size_t at = SIZE_MAX, double oddLimit = 0.0, std::vector<Column> more = {}) {
    std::vector<Column> columns = {
        {QVAMPORA_ATTR_OUTPUT_FUNCTION, inTurn(QVAMPORA_VAL_DC_VOLTAGE, QVAMPORA_VAL_PULSE_CURRENT)},
        {IVIDCPWR_ATTR_VOLTAGE_LEVEL, levelsTo(9.0)},
        {IVIDCPWR_ATTR_CURRENT_LIMIT, limitsFrom(0.004, kSteps, at, oddLimit)},
        {QVAMPORA_ATTR_PULSE_CURRENT_LEVEL, levelsTo(0.009)},
        {QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT, limitsFrom(3.0)}};
    columns.insert(columns.end(), more.begin(), more.end());
    return sequenceOfAttributes(columns);
}

// Whether the output is on at each step (1) or off (0), as `on` says of the step's index.
template <typename On>
Column outputOn(On on) {
    Column column{IVIDCPWR_ATTR_OUTPUT_ENABLED, {}};
    for (size_t k = 0; k < kSteps; ++k) {
        column.values.push_back(on(k) ? 1.0 : 0.0);
    }
    return column;
}
const Column kAlwaysOn = outputOn([](size_t) { return true; });
// On for two steps, off for two: each output function is sourced on and off.
const Column kOnTwoOffTwo = outputOn([](size_t k) { return (k / 2) % 2 == 0; });
// Switched off from step 150 on, to the iteration's end.
const Column kOffFromTheMiddle = outputOn([](size_t k) { return k < 150; });

// A column of `first`, `second` and `third` in turn.
Column threeInTurn(ViAttr attribute, double first, double second, double third) {
    Column column{attribute, {}};
    for (size_t k = 0; k < kSteps; ++k) {
        column.values.push_back(k % 3 == 0 ? first : k % 3 == 1 ? second : third);
    }
    return column;
}

// Looks a nanosecond before, at and after the edges of some 1 ms steps and mid-step, then calls
// far apart (iterations of 300 ms repeat between them).
std::vector<Timed> edgeLooks() {
    std::vector<int64_t> times;
    for (int64_t edge : {3, 41, 42, 170}) {
        times.insert(times.end(), {edge * kMs - 1, edge * kMs, edge * kMs + 1});
    }
    times.insert(times.end(), {170 * kMs + kMs / 2, 250 * kMs + kMs / 3, 1300 * kMs + kMs / 4});
    return passes(times);
}

// The same looks at the edges, then a look every 100 ms: no whole iteration (300 ms) passes between
// two calls, so every step is made.
std::vector<Timed> closeLooks() {
    std::vector<Timed> calls = edgeLooks();
    calls.pop_back();
    for (int64_t at = 350; at < 1500; at += 100) {
        calls.push_back({at * kMs + kMs / 3, kLook});
    }
    return calls;
}

std::vector<Program> programs() {
    std::vector<Program> all;
    size_t count = 0;
    const auto add = [&](const std::string& name, std::vector<Step> setup, std::vector<Timed> calls,
                         int64_t end = 1500 * kMs, bool measures = true,
                         std::initializer_list<ViInt32> buffers = {10, 4000}) {
        for (ViInt32 buffer : buffers) {
            std::vector<Step> steps = runSetup(buffer, count++ % 3 == 0 ? 5 : 0, 0.001);
            steps.insert(steps.end(), setup.begin(), setup.end());
            if (!measures) {
                steps.push_back(integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_ON_DEMAND));
            }
            all.push_back({named(name + ", buffer " + std::to_string(buffer)), steps, calls, end,
                           buffer == 10, measures});
        }
    };
    const ViAttr limitAutorange = QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE;
    const ViAttr levelAutorange = QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE;
    // Voltage levels with current limits (1 kOhm: 1 mA is 1 V) that hold some steps, the range
    // following each limit (10 mA for 4 and 8 mA, 100 mA for 12 mA; currents up to 12 mA).
    const Step levelsAndLimits = sequenceOf(IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT,
                                            levelsTo(15.0), limitsFrom(0.004));
    add("voltage levels and limits", followedRange({levelsAndLimits}, limitAutorange), edgeLooks());
    add("voltage levels and limits, measured on demand", followedRange({levelsAndLimits}, limitAutorange),
        edgeLooks(), 1500 * kMs, false);
    add("voltage levels alone",
        followedRange({sequenceOf(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0, levelsTo(9.0), {})}, limitAutorange),
        edgeLooks());
    // A current source whose range follows each level; the voltage limits hold some steps.
    add("current levels and limits",
        followedRange({kCurrentSource, sequenceOf(QVAMPORA_ATTR_CURRENT_LEVEL, QVAMPORA_ATTR_VOLTAGE_LIMIT,
                                                  levelsTo(0.009), limitsFrom(3.0))},
                      levelAutorange),
        edgeLooks());
    // SetSequence levels of a current source with delays of their own, one of them 0.
    std::vector<double> delays;
    for (size_t k = 0; k < kSteps; ++k) {
        delays.push_back(k == 7 ? 0.0 : 0.0005 + 0.0001 * static_cast<double>(k % 11));
    }
    add("SetSequence current levels with delays of their own",
        followedRange({kCurrentSource, setSequence(levelsTo(0.009), delays)}, levelAutorange), edgeLooks());
    // Asymmetric ends, which the current limit's range follows whatever each step's limit.
    add("voltage levels and limits within asymmetric ends",
        followedRange(
            {integer(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1),
             real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.006), real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.002),
             sequenceOf(IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT, levelsTo(-9.0),
                        limitsFrom(0.004))},
            limitAutorange),
        edgeLooks());
    // A step in the middle of a row that switches the output off: past over-voltage protection,
    // held under the current trip, past its fixed 10 mA range, rising past the cutoff's limit.
    add("a step past over-voltage protection",
        followedRange({real(IVIDCPWR_ATTR_OVP_LIMIT, 9.5), boolean(IVIDCPWR_ATTR_OVP_ENABLED, true),
                       sequenceOf(IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT,
                                  levelsTo(9.0, kSteps, 200, 9.75), limitsFrom(0.02))},
                      limitAutorange),
        edgeLooks());
    add("a step held under the current trip",
        followedRange({integer(IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR, QVAMPORA_VAL_CURRENT_TRIP),
                       sequenceOf(IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT, levelsTo(9.0),
                                  limitsFrom(0.02, kSteps, 200, 0.001))},
                      limitAutorange),
        edgeLooks());
    // Under autorange a step's range follows its own level or limit, to the range at or just below
    // it: a current one ulp past the 1 mA range reads past it, at a current source's level or held
    // at a voltage source's limit (after steps on the 10 mA range).
    add("a current held one ulp past its limit's range",
        followedRange({sequenceOf(IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT, levelsTo(9.0),
                                  limitsFrom(0.004, kSteps, 200, std::nextafter(0.001, 1.0)))},
                      limitAutorange),
        edgeLooks());
    add("a current step past its range",
        followedRange({kCurrentSource, real(QVAMPORA_ATTR_VOLTAGE_LIMIT, 50.0),
                       boolean(QVAMPORA_ATTR_OVERRANGING_ENABLED, true),
                       sequenceOf(QVAMPORA_ATTR_CURRENT_LEVEL, 0,
                                  levelsTo(0.009, kSteps, 200, std::nextafter(0.001, 1.0)), {})},
                      levelAutorange),
        edgeLooks());
    // No two steps in a row rise by 8.5 V (the levels lie between 0.5 and 9 V, none held), but
    // step 200 does.
    add("a step rising past the cutoff's limit",
        followedRange({real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 8.5),
                       sequenceOf(IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT,
                                  levelsTo(9.0, kSteps, 200, 20.0), limitsFrom(0.02))},
                      limitAutorange),
        edgeLooks());
    add("a limit rising past the cutoff's limit on the current's rise",
        followedRange({real(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, 0.02),
                       sequenceOf(IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT,
                                  levelsTo(9.0, kSteps, 230, 45.0), limitsFrom(0.004, kSteps, 230, 0.07))},
                      limitAutorange),
        edgeLooks());
    // The output disabled while the run goes on, which measures 0 and is not looked at, and
    // enabled again.
    std::vector<Timed> toggled = edgeLooks();
    toggled.insert(toggled.begin() + 6, {41 * kMs + kMs / 2, boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, false)});
    toggled.insert(toggled.begin() + 11, {170 * kMs + kMs / 4, boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, true)});
    add("the output disabled and enabled again",
        followedRange({real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 8.5), levelsAndLimits},
                      limitAutorange),
        toggled);
    // Steps that set the output function beside the levels and limits: each step's look, model
    // and events follow the function it sources (a pulsed step raises the pulse events, a pulsed
    // current source is not tripped where held, the current's range is the function's own). Each
    // run is guarded and looked at every 100 ms, so that its steps are made, not passed at once.
    struct FunctionsInTurn {
        std::string name;
        std::vector<Step> setup;
        bool measures;
    };
    const std::vector<FunctionsInTurn> functionsInTurn = {
        {"a direct and a pulsed voltage source in turn under over-voltage protection",
         {overVoltage(10.0), directAndPulsed()},
         true},
        {"a pulsed step past over-voltage protection", {overVoltage(9.5), directAndPulsed(201, -9.75)}, true},
        {"a direct and a pulsed voltage source in turn under over-voltage protection, measured on demand",
         {overVoltage(10.0), directAndPulsed()},
         false},
        {"a direct voltage and a pulsed current source in turn, a step held under the current trip",
         {kCurrentTrip, voltageAndPulsedCurrent(200, 0.001)},
         true},
        {"a direct voltage and a pulsed current source in turn within asymmetric ends",
         {overVoltage(10.0), integer(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1),
          real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.006), real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.002),
          real(QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_HIGH, 7.0),
          real(QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_LOW, -2.0), voltageAndPulsedCurrent()},
         true},
        {"a direct voltage and a pulsed current source in turn, the cutoff on the current's fall",
         {cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, -0.0085), voltageAndPulsedCurrent()},
         true},
        {"a direct voltage and a pulsed current source in turn, the cutoff on the current's range",
         followedRange({voltageAndPulsedCurrent()}, limitAutorange), true},
    };
    for (const FunctionsInTurn& run : functionsInTurn) {
        add(run.name, run.setup, closeLooks(), 1500 * kMs, run.measures);
    }
    // Steps of 10 us, 3,000 to an iteration: a call makes thousands, more than the smaller buffer.
    std::vector<Timed> far = passes({50 * kMs, 50 * kMs + 7, 120 * kMs + kMs / 3});
    add("3,000 steps of 10 us",
        followedRange({real(QVAMPORA_ATTR_SOURCE_DELAY, 1e-5),
                       sequenceOf(IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT,
                                  levelsTo(9.0, 3000), limitsFrom(0.004, 3000))},
                      limitAutorange),
        far, 200 * kMs);
    // The same runs of steps that set the output function, with calls far apart: whole iterations
    // that repeat the one made before them, or the steps of a run that no guard watches, pass at
    // once, and each passed step raises the pulse events of the function it sources, not of the
    // one the channel is left with.
    std::vector<FunctionsInTurn> farApart = functionsInTurn;
    farApart.push_back({"a direct and a pulsed voltage source in turn", {directAndPulsed()}, true});
    farApart.push_back(
        {"a direct and a pulsed voltage source in turn, measured on demand", {directAndPulsed()}, false});
    farApart.push_back(
        {"a direct voltage and a pulsed current source in turn", {voltageAndPulsedCurrent()}, true});
    // 100 steps of a voltage and a current source in turn, each read by its function: the readings
    // kept of a step each fill one block of 64 steps and part of a second.
    farApart.push_back({"100 steps of a voltage and a current source in turn", {voltageAndCurrent(100)}, true});
    // Every SetSequence level of a pulsed source is pulsed.
    farApart.push_back({"SetSequence levels of a pulsed voltage source",
                        {integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_PULSE_VOLTAGE),
                         setSequence(levelsTo(-8.0), std::vector<double>(kSteps, 0.001))},
                        true});
    for (const FunctionsInTurn& run : farApart) {
        add(run.name + ", calls far apart", run.setup, edgeLooks(), 1500 * kMs, run.measures);
    }
    // A buffer that keeps more readings than a span made at once and fewer than a pass takes: a
    // pass keeps only the last of its readings, which go on from the step after a gap, not from
    // where the readings kept before it end.
    add("100 steps of a voltage and a current source in turn, calls far apart", {voltageAndCurrent(100)},
        edgeLooks(), 1500 * kMs, true, {20});
    return all;
}

TEST(SimulatedRunOneByOne, StepsMadeFromWhatACallReadsOnceEndAsThePlainSteps) {
    // Under a sanitizer a third of the table runs.
    expectTheSameStepByStep(programs(), 3);
}

// The session's configuration imported back with `attribute` left out of every third step of its
// advanced sequences: the steps set other attributes in turn.
Step leftOutOfEveryThirdStep(ViAttr attribute) {
    return [attribute](const Channel& c) {
        return qvtest::simconfig::importWithout(c.vi, attribute, [](size_t step) { return step % 3 == 2; });
    };
}

// Steps that set more than the output function, levels and limits: whether the output is on (on at
// every step, on for two steps and off for two, switched off from the middle of the iteration on),
// ranges, the output resistance, the aperture time, the sense and a pulse's bias. A step that
// switches the output off measures 0 and is not looked at (a level past over-voltage protection
// trips nothing there), one that switches it on again starts the look afresh (the cutoff on the
// current's fall reads no change from the step before it), and a range a step sets is the one the
// cutoff on the current's overrange reads. Guarded runs looked at every 100 ms, so that their steps
// are made one by one; some with calls far apart, and with writes of the channel while it runs.
// What a Measure says of a tripped output at the end is compared too.
std::vector<Program> programsSettingMore() {
    std::vector<Program> all;
    size_t count = 0;
    const auto add = [&](const std::string& name, std::vector<Step> setup, std::vector<Timed> calls,
                         bool measures = true) {
        for (ViInt32 buffer : {10, 4000}) {
            std::vector<Step> steps = runSetup(buffer, count++ % 3 == 0 ? 5 : 0, 0.001);
            steps.insert(steps.end(), setup.begin(), setup.end());
            if (!measures) {
                steps.push_back(integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_ON_DEMAND));
            }
            Program program{named(name + ", buffer " + std::to_string(buffer)),
                            steps,
                            calls,
                            1500 * kMs,
                            buffer == 10,
                            measures};
            program.readsTripText = true;
            all.push_back(program);
        }
    };
    const std::vector<Column> noLookReads = {
        threeInTurn(QVAMPORA_ATTR_OUTPUT_RESISTANCE, 0.0, 0.25, 0.5),
        threeInTurn(QVAMPORA_ATTR_APERTURE_TIME, 0.001, 0.002, 0.004),
        threeInTurn(QVAMPORA_ATTR_SENSE, QVAMPORA_VAL_LOCAL, QVAMPORA_VAL_REMOTE, QVAMPORA_VAL_LOCAL),
        threeInTurn(QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LEVEL, 0.5, -1.0, 2.0),
        threeInTurn(QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT, 0.001, 0.002, 0.003)};
    std::vector<Column> onAndOffBesideNoLookReads = noLookReads;
    onAndOffBesideNoLookReads.push_back(kOnTwoOffTwo);
    std::vector<double> rangesOneLow(kSteps, 0.1);
    rangesOneLow[200] = 0.001;
    struct Run {
        std::string name;
        std::vector<Step> setup;
        bool measures;
    };
    // Levels of 1 V, 5 V with the output off and 9 V in turn, under the cutoff on a rise of 5 V: the
    // step that switches the output on again is looked at afresh, not against the 1 V before.
    std::vector<double> risesAcrossOff;
    std::vector<bool> offAtTheMiddleOfThree;
    for (size_t k = 0; k < kSteps; ++k) {
        risesAcrossOff.push_back(k % 3 == 0 ? 1.0 : k % 3 == 1 ? 5.0 : 9.0);
        offAtTheMiddleOfThree.push_back(k % 3 != 1);
    }
    const std::vector<Run> runs = {
        {"a direct and a pulsed voltage source in turn, the output on at every step",
         {overVoltage(10.0), directAndPulsed(SIZE_MAX, 0.0, {kAlwaysOn})},
         true},
        {"a direct and a pulsed voltage source in turn, the output on for two steps and off for two",
         {overVoltage(10.0), directAndPulsed(SIZE_MAX, 0.0, {kOnTwoOffTwo})},
         true},
        {"a direct and a pulsed voltage source in turn, the output on and off, measured on demand",
         {overVoltage(10.0), directAndPulsed(SIZE_MAX, 0.0, {kOnTwoOffTwo})},
         false},
        {"a direct and a pulsed voltage source in turn, the output switched off from the middle on",
         {overVoltage(10.0), directAndPulsed(SIZE_MAX, 0.0, {kOffFromTheMiddle})},
         true},
        // Step 201 is on, step 203 off.
        {"a pulsed step past over-voltage protection where the output is on",
         {overVoltage(9.5), directAndPulsed(201, -9.75, {kOnTwoOffTwo})},
         true},
        {"a pulsed level past over-voltage protection where the output is off",
         {overVoltage(9.5), directAndPulsed(203, -9.75, {kOnTwoOffTwo})},
         true},
        {"a direct voltage and a pulsed current source in turn, the cutoff on the current's fall, the "
         "output on and off",
         {cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, -0.0085),
          voltageAndPulsedCurrent(SIZE_MAX, 0.0, {kOnTwoOffTwo})},
         true},
        {"a direct voltage and a pulsed current source in turn, a step held under the current trip, the "
         "output on and off",
         {kCurrentTrip, voltageAndPulsedCurrent(200, 0.001, {kOnTwoOffTwo})},
         true},
        {"a direct and a pulsed voltage source in turn with settings no look reads",
         {overVoltage(10.0), directAndPulsed(SIZE_MAX, 0.0, noLookReads)},
         true},
        {"a direct and a pulsed voltage source in turn with settings no look reads, the output on and off",
         {overVoltage(10.0), directAndPulsed(SIZE_MAX, 0.0, onAndOffBesideNoLookReads)},
         true},
        // The current limit's range written by each step: under autorange the limit moves it again,
        // else the cutoff on the overrange reads the step's (overranging lets step 200's 1 mA hold
        // a larger current).
        {"levels and limits whose steps set the current's range, followed, and the output on and off",
         followedRange({sequenceOfColumns({levelsTo(9.0), limitsFrom(0.004), offEverySeventh(kSteps),
                                           std::vector<double>(kSteps, 0.1), true})},
                       QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE),
         true},
        {"levels and limits whose steps set the current's range, one below its current",
         {integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0), boolean(QVAMPORA_ATTR_OVERRANGING_ENABLED, true),
          boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true),
          boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true),
          sequenceOfColumns({levelsTo(9.0), limitsFrom(0.004), offEverySeventh(kSteps), rangesOneLow, true})},
         true},
        {"levels and limits, a rise past the cutoff's limit across a step where the output is off",
         followedRange({real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 5.0),
                        sequenceOfColumns({risesAcrossOff, limitsFrom(0.02), offAtTheMiddleOfThree, {}})},
                       QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE),
         true},
        {"a direct and a pulsed voltage source in turn, a rise past the cutoff's limit across a step where "
         "the output is off",
         {overVoltage(10.0), cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 5.0),
          sequenceOfAttributes(
              {{QVAMPORA_ATTR_OUTPUT_FUNCTION, inTurn(QVAMPORA_VAL_DC_VOLTAGE, QVAMPORA_VAL_PULSE_VOLTAGE)},
               {IVIDCPWR_ATTR_VOLTAGE_LEVEL, risesAcrossOff},
               {IVIDCPWR_ATTR_CURRENT_LIMIT, limitsFrom(0.02)},
               {QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, risesAcrossOff},
               {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT, limitsFrom(0.02)},
               outputOn([](size_t k) { return k % 3 != 1; })})},
         true},
        // Each step sets the current limit's range to 1 mA, written before the range's autorange is
        // turned on for the run: the range follows the limit, the step's own or, where the steps
        // set none, the channel's.
        {"a direct and a pulsed voltage source in turn whose steps set a range the channel's limit moves",
         followedRange({overVoltage(10.0), real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.02),
                        integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0),
                        sequenceOfAttributes(
                            {{QVAMPORA_ATTR_OUTPUT_FUNCTION,
                              inTurn(QVAMPORA_VAL_DC_VOLTAGE, QVAMPORA_VAL_PULSE_VOLTAGE)},
                             {IVIDCPWR_ATTR_VOLTAGE_LEVEL, levelsTo(9.0)},
                             {QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, levelsTo(-8.0)},
                             {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT, limitsFrom(0.003)},
                             {QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, std::vector<double>(kSteps, 0.001)}})},
                       QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE),
         true},
        {"a direct voltage and a pulsed current source in turn whose steps set a range the limit moves",
         followedRange(
             {voltageAndPulsedCurrent(
                 SIZE_MAX, 0.0, {{QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, std::vector<double>(kSteps, 0.001)}})},
             QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE),
         true},
        // Every third step sets no current limit (it keeps the one the step before left): the
        // steps where it is left out set other attributes than those beside them, and the range
        // follows the limit of each step that sets one, many times within a call.
        {"a direct and a pulsed voltage source in turn, every third step without a current limit, its range "
         "followed",
         followedRange(
             {overVoltage(10.0), directAndPulsed(), leftOutOfEveryThirdStep(IVIDCPWR_ATTR_CURRENT_LIMIT)},
             QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE),
         true},
    };
    for (const Run& run : runs) {
        add(run.name, run.setup, closeLooks(), run.measures);
    }
    for (size_t k : {0, 1, 9}) {
        add(runs[k].name + ", calls far apart", runs[k].setup, edgeLooks(), runs[k].measures);
    }
    // Writes while the run goes on: the output switched off and on, a step's level, the protection's
    // limit.
    std::vector<Timed> written = closeLooks();
    written.insert(written.end(), {{41 * kMs + kMs / 2, boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, false)},
                                   {42 * kMs + kMs / 3, rewriteStep(44, 7.5)},
                                   {170 * kMs + kMs / 4, boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, true)},
                                   {1400 * kMs + kMs / 2, real(IVIDCPWR_ATTR_OVP_LIMIT, 9.8)}});
    std::stable_sort(written.begin(), written.end(),
                     [](const Timed& a, const Timed& b) { return a.at < b.at; });
    add("a direct and a pulsed voltage source in turn, the output on and off, written while it runs",
        {overVoltage(10.0), directAndPulsed(SIZE_MAX, 0.0, {kOnTwoOffTwo})}, written);
    return all;
}

TEST(SimulatedRunOneByOne, StepsThatSetMoreThanLevelsAndLimitsEndAsThePlainSteps) {
    expectTheSameStepByStep(programsSettingMore(), 3);
}

// The run aborted at `at` after Initiate, `between` taken, and initiated again.
Timed initiatedAgain(int64_t at, std::vector<Step> between) {
    return {at, [between](const Channel& c) {
                ViStatus s = qvAmpora_AbortWithChannels(c.vi, c.name.c_str());
                for (size_t k = 0; s == 0 && k < between.size(); ++k) {
                    s = between[k](c);
                }
                return s != 0 ? s : qvAmpora_InitiateWithChannels(c.vi, c.name.c_str());
            }};
}

// Writes that change an advanced sequence's steps after calls made some of them one by one, which
// read the steps from a copy made for such calls: while the run goes on, a step's level written
// ahead of the run and behind it (the next iteration makes it), and a level past over-voltage
// protection, which trips the run there, and on a fixed range a level beyond it, refused and given
// back, beside one taken; the run aborted and initiated again, a step's level written (the first
// step's too, and every step of a sequence of 1,200), a step's held range moved by choosing the
// step under autorange, the sequence deleted and made again under its name, and the sequence
// replaced by an import of one of the same name and length. The next steps made read what was
// written, as step by step.
std::vector<Program> programsWrittenBetweenSteps() {
    std::vector<Program> all;
    const auto add = [&](const std::string& name, std::vector<Step> setup, std::vector<Timed> calls) {
        for (ViInt32 buffer : {10, 4000}) {
            std::vector<Step> steps = runSetup(buffer, 0, 0.001);
            steps.insert(steps.end(), setup.begin(), setup.end());
            std::stable_sort(calls.begin(), calls.end(),
                             [](const Timed& a, const Timed& b) { return a.at < b.at; });
            all.push_back({named(name + ", buffer " + std::to_string(buffer)), steps, calls, 1500 * kMs,
                           buffer == 10, true});
        }
    };
    // (The levels written go to steps whose limits leave their currents unheld on 1 kOhm: a held
    // current would read the same whatever the level.)
    const std::vector<Step> guarded = {overVoltage(10.0), directAndPulsed()};
    const auto withCalls = [](std::initializer_list<Timed> more) {
        std::vector<Timed> calls = closeLooks();
        calls.insert(calls.end(), more.begin(), more.end());
        return calls;
    };
    add("a step's level written ahead of the run", guarded,
        withCalls({{42 * kMs + kMs / 3, rewriteStep(44, 7.5)}}));
    add("a step's level written behind the run", guarded,
        withCalls({{42 * kMs + kMs / 3, rewriteStep(10, 6.5)}}));
    add("a step's level written past over-voltage protection ahead of the run", guarded,
        withCalls({{42 * kMs + kMs / 3, rewriteStep(44, 10.5)}}));
    // On a fixed 6 V range a level beyond it is refused while the run goes on, and the step given
    // back as it was.
    const Step withinSixVolts = sequenceOfAttributes(
        {{QVAMPORA_ATTR_OUTPUT_FUNCTION, inTurn(QVAMPORA_VAL_DC_VOLTAGE, QVAMPORA_VAL_PULSE_VOLTAGE)},
         {IVIDCPWR_ATTR_VOLTAGE_LEVEL, levelsTo(5.0)},
         {IVIDCPWR_ATTR_CURRENT_LIMIT, limitsFrom(0.004)},
         {QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, levelsTo(-5.0)},
         {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT, limitsFrom(0.003)}});
    const Step sixVolts = [](const Channel& c) {
        return qvAmpora_ConfigureVoltageLevelRange(c.vi, c.name.c_str(), 6.0);
    };
    add("a step's level beyond the fixed range, refused, and another taken",
        {overVoltage(10.0), sixVolts, withinSixVolts},
        withCalls({{42 * kMs + kMs / 3, rewriteStep(44, 9.0)}, {42 * kMs + kMs / 2, rewriteStep(50, 5.5)}}));
    add("a step's level written between two runs", guarded,
        withCalls({initiatedAgain(42 * kMs + kMs / 3, {rewriteStep(62, 7.5)})}));
    // The first step is the one the run begins with, made one by one from the copy at once.
    add("the first step's level written between two runs", guarded,
        withCalls({initiatedAgain(42 * kMs + kMs / 3, {rewriteStep(0, 3.5)})}));
    // More steps written in place than the copy keeps track of one by one: the steps written last
    // are made as written too. 1,200 steps of 1 ms, each level written anew (below the 4 mA of the
    // smallest limit, so that no current is held), the run reaching the last of them again.
    const size_t manySteps = 1200;
    const Step everyStepWritten = [manySteps](const Channel& c) {
        ViStatus s = 0;
        for (size_t k = 0; s == 0 && k < manySteps; ++k) {
            const double level =
                0.3 + 3.5 * static_cast<double>((k * 7) % manySteps) / static_cast<double>(manySteps);
            s = rewriteStep(static_cast<ViInt64>(k), level)(c);
        }
        return s;
    };
    add("every step of 1,200 written between two runs",
        {overVoltage(10.0),
         sequenceOfAttributes({{QVAMPORA_ATTR_OUTPUT_FUNCTION,
                                inTurn(QVAMPORA_VAL_DC_VOLTAGE, QVAMPORA_VAL_PULSE_VOLTAGE, manySteps)},
                               {IVIDCPWR_ATTR_VOLTAGE_LEVEL, levelsTo(9.0, manySteps)},
                               {IVIDCPWR_ATTR_CURRENT_LIMIT, limitsFrom(0.004, manySteps)},
                               {QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, levelsTo(-8.0, manySteps)},
                               {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT, limitsFrom(0.003, manySteps)}})},
        withCalls({initiatedAgain(42 * kMs + kMs / 3, {everyStepWritten})}));
    // The current limit's range each step holds, fixed between runs, and moved for one step by its
    // own limit when the step is chosen with the range's autorange on (turned on while another is
    // chosen): step 62's range moves from 100 mA to the 1 mA its limit one ulp past 1 mA comes to,
    // and the current held at that limit trips the cutoff on the overrange there.
    const Step stepChosen = [](const Channel& c) {
        return qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, 62);
    };
    add("a step's held range moved to its limit's as the step is chosen between two runs",
        {integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0), boolean(QVAMPORA_ATTR_OVERRANGING_ENABLED, true),
         boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true),
         boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true),
         sequenceOfAttributes(
             {{QVAMPORA_ATTR_OUTPUT_FUNCTION, inTurn(QVAMPORA_VAL_DC_VOLTAGE, QVAMPORA_VAL_PULSE_VOLTAGE)},
              {IVIDCPWR_ATTR_VOLTAGE_LEVEL, levelsTo(9.0)},
              {IVIDCPWR_ATTR_CURRENT_LIMIT, limitsFrom(0.004, kSteps, 62, std::nextafter(0.001, 1.0))},
              {QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, levelsTo(-8.0)},
              {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT, limitsFrom(0.003)},
              {QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, std::vector<double>(kSteps, 0.1)}})},
        withCalls({initiatedAgain(42 * kMs + kMs / 3,
                                  {integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1), stepChosen,
                                   integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0)})}));
    const Step deleted = [](const Channel& c) {
        return qvAmpora_DeleteAdvancedSequenceWithChannels(c.vi, c.name.c_str(), "Passed");
    };
    add("the sequence deleted and made again between two runs", guarded,
        withCalls({initiatedAgain(42 * kMs + kMs / 3, {deleted, directAndPulsed(47, -7.5)})}));
    // The configuration with the sequence to import, exported at the set-up of each run.
    auto exported = std::make_shared<std::string>();
    const Step exportSession = [exported](const Channel& c) {
        const ViInt32 needed = qvAmpora_ExportAttributeConfigurationBuffer(c.vi, 0, nullptr);
        if (needed <= 0) {
            return needed;
        }
        std::vector<ViInt8> block(static_cast<size_t>(needed));
        const ViStatus s = qvAmpora_ExportAttributeConfigurationBuffer(c.vi, needed, block.data());
        exported->assign(reinterpret_cast<const char*>(block.data()), block.size());
        while (!exported->empty() && exported->back() == '\0') {
            exported->pop_back();
        }
        return s;
    };
    const Step importSession = [exported](const Channel& c) {
        return qvAmpora_ImportAttributeConfigurationBuffer(c.vi, static_cast<ViInt32>(exported->size()),
                                                           reinterpret_cast<const ViInt8*>(exported->data()));
    };
    add("the sequence replaced by an import between two runs",
        {overVoltage(10.0), directAndPulsed(47, -7.5), exportSession, deleted, directAndPulsed()},
        withCalls({initiatedAgain(42 * kMs + kMs / 3, {importSession})}));
    return all;
}

TEST(SimulatedRunOneByOne, StepsWrittenAfterSomeWereMadeOneByOneAreMadeAsWritten) {
    expectTheSameStepByStep(programsWrittenBetweenSteps(), 3);
}

// A run initiated again on a channel whose run before it took readings one by one (its buffer and
// sequence changed in between, some of its readings fetched or none) ends as the same run on a
// channel that ran nothing since its reset: the memory the readings before it took is taken over
// empty, whatever the buffer's size, and the readings of an iteration it watched are none of this
// run's. A current source whose range follows each SetSequence level, 1 ms a step.
TEST(SimulatedRunOneByOne, ARunInitiatedAgainEndsAsOnAFreshChannel) {
    struct Again {
        const char* name;
        ViInt32 firstBuffer;
        size_t firstSteps;
        ViInt32 secondBuffer;
        size_t secondSteps;
        bool fetchPart;
    };
    const Again cases[] = {
        {"a buffer of a million, then of ten", 1000000, kSteps, 10, kSteps, false},
        {"a buffer of ten, then of a million", 10, kSteps, 1000000, kSteps, true},
        {"a longer sequence, then a shorter", 4000, 3000, 4000, kSteps, true},
        {"a shorter sequence, then a longer", 4000, kSteps, 4000, 3000, false},
    };
    const auto setupOf = [](ViInt32 buffer, size_t steps, double farthest) {
        std::vector<Step> setup = runSetup(buffer, 0, 0.001);
        setup.push_back(setSequence(levelsTo(farthest, steps), {}));
        return setup;
    };
    qvtest::runBounded(std::chrono::seconds(120), [&] {
        qvtest::StoppedClock clock;
        const Channel again = openChannel(false, 0);
        const Channel fresh = openChannel(false, 1);
        int64_t start = 0;
        for (bool stepByStep : {false, true}) {
            clock.stepByStep(stepByStep);
            for (const Again& a : cases) {
                SCOPED_TRACE(std::string(a.name) + (stepByStep ? ", step by step" : ""));
                const std::vector<Step> ranged =
                    followedRange({kCurrentSource}, QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE);
                const std::vector<Step> second = setupOf(a.secondBuffer, a.secondSteps, -0.009);
                start += 100000 * kMs;
                clock.at(start);
                ASSERT_EQ(qvAmpora_ResetWithChannels(again.vi, again.name.c_str()), 0);
                for (const Step& step : setupOf(a.firstBuffer, a.firstSteps, 0.009)) {
                    ASSERT_EQ(step(again), 0) << errorText(again.vi);
                }
                for (const Step& step : ranged) {
                    ASSERT_EQ(step(again), 0) << errorText(again.vi);
                }
                ASSERT_EQ(qvAmpora_InitiateWithChannels(again.vi, again.name.c_str()), 0);
                for (int64_t at : {41 * kMs, 170 * kMs, 650 * kMs + kMs / 3}) {
                    clock.at(start + at);
                    ASSERT_EQ(kLook(again), 0);
                }
                if (a.fetchPart) {
                    ViReal64 volts[5];
                    ViReal64 amps[5];
                    ViBoolean compliance[5];
                    ViInt32 actual = 0;
                    ASSERT_EQ(qvAmpora_FetchMultiple(again.vi, again.name.c_str(), 0.0, 5, volts, amps,
                                                     compliance, &actual),
                              0);
                }
                ASSERT_EQ(qvAmpora_AbortWithChannels(again.vi, again.name.c_str()), 0);
                ASSERT_EQ(qvAmpora_ResetWithChannels(fresh.vi, fresh.name.c_str()), 0);
                // The same run on both: on the channel that ran before, and on the fresh one.
                Outcome outcomes[2];
                const Channel* both[2] = {&again, &fresh};
                for (int k = 0; k < 2; ++k) {
                    const Channel& c = *both[k];
                    const int64_t begun = start + 700 * kMs;
                    clock.at(begun);
                    for (const Step& step : second) {
                        ASSERT_EQ(step(c), 0) << errorText(c.vi);
                    }
                    for (const Step& step : ranged) {
                        ASSERT_EQ(step(c), 0) << errorText(c.vi);
                    }
                    outcomes[k].statuses.push_back(qvAmpora_InitiateWithChannels(c.vi, c.name.c_str()));
                    for (int64_t at :
                         {3 * kMs, 41 * kMs, 170 * kMs + kMs / 2, 650 * kMs + kMs / 3, 1300 * kMs}) {
                        clock.at(begun + at);
                        outcomes[k].statuses.push_back(kLook(c));
                    }
                    clock.at(begun + 1500 * kMs);
                    readOutcome(c, outcomes[k]);
                    qvAmpora_AbortWithChannels(c.vi, c.name.c_str());
                }
                EXPECT_FALSE(outcomes[1].volts.empty());
                EXPECT_TRUE(outcomes[0] == outcomes[1]) << "initiated again:\n"
                                                        << textOf(outcomes[0]) << "\n-- on a fresh channel:\n"
                                                        << textOf(outcomes[1]);
            }
        }
        clock.stepByStep(false);
        EXPECT_EQ(qvAmpora_close(again.vi), 0);
        EXPECT_EQ(qvAmpora_close(fresh.vi), 0);
    });
}

// The plug-in counts the steps calls make one by one (simplugin_StepsMadeOneByOne), which the
// benchmarks of such steps read to know what they timed: each step a call ended where the shortcuts
// are off, and of a run that passes its steps at once, only the step under way as the call came.
// SetSequence levels, 1 ms a step, looked at 41.5 ms after Initiate.
TEST(SimulatedRunOneByOne, TheStepsMadeOneByOneAreCounted) {
    qvtest::runBounded(std::chrono::seconds(60), [&] {
        qvtest::StoppedClock clock;
        const qvtest::SimulatedPlugin plugin("pal");
        const auto made = plugin.fn<int64_t (*)()>("simplugin_StepsMadeOneByOne");
        ASSERT_NE(made, nullptr);
        const Channel c = openChannel(false, 0);
        int64_t start = 0;
        for (bool stepByStep : {true, false}) {
            SCOPED_TRACE(stepByStep ? "step by step" : "with the shortcuts");
            clock.stepByStep(stepByStep);
            start += 100000 * kMs;
            clock.at(start);
            ASSERT_EQ(qvAmpora_ResetWithChannels(c.vi, c.name.c_str()), 0);
            for (const Step& step : with(runSetup(1000, 0, 0.001), {setSequence(levelsTo(9.0), {})})) {
                ASSERT_EQ(step(c), 0) << errorText(c.vi);
            }
            ASSERT_EQ(qvAmpora_InitiateWithChannels(c.vi, c.name.c_str()), 0);
            const int64_t before = made();
            clock.at(start + 41 * kMs + kMs / 2);
            ASSERT_EQ(kLook(c), 0);
            const int64_t counted = made() - before;
            if (stepByStep) {
                EXPECT_EQ(counted, 41);
            } else {
                EXPECT_LE(counted, 1);
            }
            ASSERT_EQ(qvAmpora_AbortWithChannels(c.vi, c.name.c_str()), 0);
        }
        clock.stepByStep(false);
        EXPECT_EQ(qvAmpora_close(c.vi), 0);
    });
}

// Ranges that follow each step's limit under autorange, read while the run's steps are made one by
// one (steps that set the output function, a guarded run looked at every 100 ms): a nanosecond
// before, at and after step edges and mid-step, each read finds the range the step under way
// brought, as step by step. A direct voltage and a pulsed current source in turn, the direct
// current limits in the 10 mA and 100 mA ranges two steps each, under the cutoff on the current's
// overrange; a direct and a pulsed voltage source in turn under over-voltage protection.
TEST(SimulatedRunOneByOne, RangesReadBetweenStepsMadeOneByOneAreTheStepsOwn) {
    std::vector<double> limits;
    for (size_t k = 0; k < kSteps; ++k) {
        limits.push_back((k / 2) % 2 == 0 ? 0.004 : 0.02);
    }
    struct Followed {
        const char* name;
        std::vector<Step> setup;
    };
    const Followed cases[] = {
        {"a direct voltage and a pulsed current source in turn",
         followedRange({sequenceOfAttributes({{QVAMPORA_ATTR_OUTPUT_FUNCTION,
                                               inTurn(QVAMPORA_VAL_DC_VOLTAGE, QVAMPORA_VAL_PULSE_CURRENT)},
                                              {IVIDCPWR_ATTR_VOLTAGE_LEVEL, levelsTo(9.0)},
                                              {IVIDCPWR_ATTR_CURRENT_LIMIT, limits},
                                              {QVAMPORA_ATTR_PULSE_CURRENT_LEVEL, levelsTo(0.009)},
                                              {QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT, limitsFrom(3.0)}})},
                       QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE)},
        {"a direct and a pulsed voltage source in turn",
         {overVoltage(10.0), integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1), directAndPulsed()}},
    };
    qvtest::runBounded(std::chrono::seconds(120), [&cases] {
        qvtest::StoppedClock clock;
        int64_t start = 0;
        for (bool independent : {false, true}) {
            SCOPED_TRACE(independent ? "independent channels" : "ordinary");
            const Channel c = openChannel(independent, independent ? 2 : 0);
            for (const Followed& f : cases) {
                SCOPED_TRACE(f.name);
                std::vector<double> ranges;
                std::vector<Timed> reads;
                for (const Timed& t : closeLooks()) {
                    reads.push_back({t.at, readRanges(ranges)});
                }
                Program program{f.name, runSetup(4000, 0, 0.001), reads, 1500 * kMs};
                program.setup.insert(program.setup.end(), f.setup.begin(), f.setup.end());
                start += 100000 * kMs;
                const Outcome passed = play(clock, c, program, false, start);
                const std::vector<double> passedRanges = ranges;
                ranges.clear();
                start += 100000 * kMs;
                const Outcome made = play(clock, c, program, true, start);
                EXPECT_TRUE(passed == made) << "with the shortcuts:\n"
                                            << textOf(passed) << "\n-- step by step:\n"
                                            << textOf(made);
                EXPECT_EQ(passedRanges, ranges) << "with the shortcuts: " << listed(passedRanges)
                                                << "\n-- step by step: " << listed(ranges);
                EXPECT_GT(std::set<double>(ranges.begin(), ranges.end()).size(), 2u) << listed(ranges);
            }
            EXPECT_EQ(qvAmpora_close(c.vi), 0);
        }
    });
}

// A guarded run passes at once the steps its judgement clears, as each step's own look clears
// it: a call long after Initiate makes no more than the steps about its own moment one by one
// (simplugin_StepsMadeOneByOne), not the hundreds the judgement clears, and where a step trips,
// the run is cut off there. Steps of 1 ms looked at 1,000.5 ms after Initiate: levels whose output
// is switched off at every third step, under the cutoff on a rise that only the step after an off
// one would pass from the off one's level (it is looked at afresh); levels within asymmetric ends
// whose low end is the larger, the current limit's range following the ends, under the cutoff on
// the current's overrange (currents beyond the range of the high end alone); and levels that rise
// slowly over the iteration, under the cutoff on a fall that the first step after the last
// passes, which trips the run at the second iteration's first step; and levels one of whose
// currents lies exactly at the current range its step sets, under the cutoff on the current's
// overrange, which a current at its range does not pass; and steps of a voltage and a current
// source in turn under the current trip, which a current source held at its voltage limit does not
// pass.
TEST(SimulatedRunOneByOne, AGuardedRunMakesNoStepItsJudgementClearsOneByOne) {
    std::vector<double> acrossOff;
    std::vector<bool> offEveryThird;
    std::vector<double> risingSlowly;
    std::vector<double> rangesInTurn;
    for (size_t k = 0; k < kSteps; ++k) {
        rangesInTurn.push_back(k % 2 == 0 ? 0.01 : 0.1);
        acrossOff.push_back(k % 3 == 0 ? 1.0 : k % 3 == 1 ? 0.5 : 5.5);
        offEveryThird.push_back(k % 3 != 1);
        risingSlowly.push_back(0.5 + 5.5 * static_cast<double>(k) / static_cast<double>(kSteps - 1));
    }
    struct Guarded {
        const char* name;
        std::vector<Step> setup;
        bool trips;
    };
    const Guarded cases[] = {
        {"a rise past the cutoff's limit from a step where the output is off",
         {cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 4.0),
          sequenceOfColumns({acrossOff, {}, offEveryThird, {}})},
         false},
        {"currents within asymmetric ends, the range following the larger low end",
         followedRange(
             {integer(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1),
              real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.0005), real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.02),
              sequenceOf(IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT, levelsTo(-9.0),
                         limitsFrom(0.004))},
             QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE),
         false},
        {"the first step's fall from the last past the cutoff's limit",
         {cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -5.0),
          advancedSequence(risingSlowly, {})},
         true},
        // 10 V through the 1 kOhm load at step 150, whose range is 10 mA: the current at its range.
        {"a step's current at the range the step sets, under the cutoff on the current's overrange",
         {boolean(QVAMPORA_ATTR_OVERRANGING_ENABLED, true), real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.05),
          integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0),
          boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true),
          boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true),
          sequenceOfColumns({levelsTo(9.0, kSteps, 150, 10.0), {}, {}, rangesInTurn})},
         false},
        // The current source's 5 mA would need 5 V of the 1 kOhm load: each such step is held at
        // its 2 V limit, which the current trip leaves be; no voltage step reaches its 50 mA limit.
        {"a voltage and a current source in turn under the current trip, the current source's steps "
         "held at their voltage limit",
         {kCurrentTrip,
          sequenceOfAttributes({{QVAMPORA_ATTR_OUTPUT_FUNCTION, inTurn(QVAMPORA_VAL_DC_VOLTAGE, QVAMPORA_VAL_DC_CURRENT)},
                                {IVIDCPWR_ATTR_VOLTAGE_LEVEL, levelsTo(9.0)},
                                {IVIDCPWR_ATTR_CURRENT_LIMIT, std::vector<double>(kSteps, 0.05)},
                                {QVAMPORA_ATTR_CURRENT_LEVEL, std::vector<double>(kSteps, 0.005)},
                                {QVAMPORA_ATTR_VOLTAGE_LIMIT, std::vector<double>(kSteps, 2.0)}})},
         false},
    };
    qvtest::runBounded(std::chrono::seconds(60), [&cases] {
        qvtest::StoppedClock clock;
        const qvtest::SimulatedPlugin plugin("pal");
        const auto made = plugin.fn<int64_t (*)()>("simplugin_StepsMadeOneByOne");
        ASSERT_NE(made, nullptr);
        const Channel c = openChannel(false, 0);
        int64_t start = 0;
        for (const Guarded& g : cases) {
            SCOPED_TRACE(g.name);
            start += 100000 * kMs;
            clock.at(start);
            ASSERT_EQ(qvAmpora_ResetWithChannels(c.vi, c.name.c_str()), 0);
            std::vector<Step> setup = runSetup(1000, 0, 0.001);
            setup.insert(setup.end(), g.setup.begin(), g.setup.end());
            for (const Step& step : setup) {
                ASSERT_EQ(step(c), 0) << errorText(c.vi);
            }
            ASSERT_EQ(qvAmpora_InitiateWithChannels(c.vi, c.name.c_str()), 0);
            const int64_t before = made();
            clock.at(start + 1000 * kMs + kMs / 2);
            ASSERT_EQ(kLook(c), 0);
            EXPECT_LE(made() - before, 2);
            ViBoolean cut = VI_FALSE;
            EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(c.vi, c.name.c_str(),
                                                             SIMPLUGIN_OUTPUT_CUTOFF_ALL, &cut),
                      0);
            EXPECT_EQ(cut != VI_FALSE, g.trips);
            qvAmpora_AbortWithChannels(c.vi, c.name.c_str());
        }
        EXPECT_EQ(qvAmpora_close(c.vi), 0);
    });
}

}  // namespace
