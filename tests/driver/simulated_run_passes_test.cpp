// Steps a simulated run passes at once, against the same run made step by step
// (simplugin_SetShortcuts): long sequences of distinct levels whose measurements a small buffer
// keeps only the last of, whole iterations passed in one call, calls at the exact edge of a step,
// protections that watch a run (caught up after none, one, part of one and many iterations, and
// the output the iterations passed leave in the pause after them), the limits window of steps that
// set the limit, a load changed while a run repeats its iterations, and a fetch of part of the buffer. The
// plug-in's clock is stopped and moved by the test (simplugin_SetClock); both kinds of session run every
// program, and everything a program can read at the end (where the run stands, its events, the output's
// protection and every measurement) must agree bit for bit. Steps written or chosen while a run goes on are
// in simulated_run_written_steps_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "qvAmpora.h"
#include "tests/driver/simulated_run_passes_harness.h"

namespace {

using namespace qvtest::runpasses;

// The simulated instrument's load on the channel: the instrument's own, set through an ordinary
// session; an independent-channels channel keeps its load.
Step load(double ohms) {
    return [=](const Channel& c) {
        static const qvtest::SimulatedPlugin pal("pal");
        return c.name.find('/') != std::string::npos ? VI_SUCCESS : pal.setLoad(c.vi, c.name.c_str(), ohms);
    };
}
// An advanced sequence whose steps set the level and, differing from step to step beside it,
// the voltage level range (6 and 20 V in turn).
Step unevenSteps(std::vector<double> levels) {
    return [=](const Channel& c) {
        const char* ch = c.name.c_str();
        const ViInt32 attributes[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE};
        ViStatus s = qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Passed", 2, attributes, VI_TRUE);
        for (size_t k = 0; s == 0 && k < levels.size(); ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE);
            s = s != 0 ? s : real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, levels[k])(c);
            s = s != 0 ? s : real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, k % 2 == 0 ? 6.0 : 20.0)(c);
        }
        return s;
    };
}

// Calls that each pass up to a few thousand steps of a 1 ms run (within an iteration, across
// iterations, one step), against sequences of about 1,000 distinct levels and buffers of 10 and
// 100 (which 1,003 steps do not divide).
std::vector<Program> longPrograms() {
    const auto at = [] {
        return passes({0, 137 * kMs + kMs / 2, 138 * kMs + kMs / 2, 701 * kMs + 1, 1450 * kMs + kMs / 3,
                       1479 * kMs, 3000 * kMs + kMs / 2, 3001 * kMs + kMs / 2, 3002 * kMs + kMs / 2,
                       7321 * kMs + kMs / 4});
    };
    const std::vector<double> levels1000 = distinctLevels(1000);
    const std::vector<double> levels1003 = distinctLevels(1003);
    return {
        {"1,000 SetSequence levels, buffer 10", with(runSetup(10, 6, 0.001), {setSequence(levels1000, {})}), at(),
         9000 * kMs},
        // The SetSequence's levels stay on the channel, as long as the advanced sequence that runs.
        {"1,000 advanced levels over a SetSequence of as many, buffer 10",
         with(runSetup(10, 6, 0.001),
              {setSequence(std::vector<double>(1000, 1.0), {}), advancedSequence(levels1000, {})}),
         at(), 9000 * kMs},
        {"1,000 SetSequence levels and delays of their own, buffer 10",
         with(runSetup(10, 0, 0.0), {setSequence(levels1000, repeatedDelay(0.001, 1000))}), at(), 9000 * kMs},
        {"1,003 SetSequence levels, buffer 100",
         with(runSetup(100, 0, 0.001), {setSequence(levels1003, {})}), at(), 9000 * kMs},
        {"1,003 SetSequence levels, buffer 100, a look every 37 steps",
         with(runSetup(100, 3, 0.001), {setSequence(levels1003, {})}),
         [] {
             std::vector<int64_t> times;
             for (int64_t t = 0; t < 3100 * kMs; t += 37 * kMs + 1) {
                 times.push_back(t);
             }
             return passes(times);
         }(),
         3200 * kMs},
        {"1,000 advanced levels, buffer 10", with(runSetup(10, 0, 0.001), {advancedSequence(levels1000, {})}), at(),
         9000 * kMs},
        {"1,003 advanced levels, buffer 100", with(runSetup(100, 6, 0.001), {advancedSequence(levels1003, {})}),
         at(), 9000 * kMs},
        {"1,000 advanced levels and limits, buffer 10",
         with(runSetup(10, 0, 0.001), {advancedSequence(levels1000, someLimits(1000))}), at(), 9000 * kMs},
        {"1,003 advanced levels and limits, buffer 100",
         with(runSetup(100, 0, 0.001), {advancedSequence(levels1003, someLimits(1003))}), at(), 9000 * kMs},
    };
}

// Whole iterations passed in one call, where the buffer keeps a part of the last iterations:
// the measurements kept begin where the buffer's size counted back from the end puts them.
std::vector<Program> iterationPrograms() {
    const std::vector<double> seven = distinctLevels(7);
    std::vector<Program> programs;
    for (ViInt32 loops : {0, 40}) {
        const std::vector<Timed> calls = passes(
            {0, 21 * kMs, 21 * kMs + 1, 42 * kMs + kMs / 2, 50 * kMs, 71 * kMs, 150 * kMs + kMs / 2, 262 * kMs});
        programs.push_back({"7 levels, buffer 10, three iterations at once",
                            with(runSetup(10, loops, 0.001), {setSequence(seven, {})}), calls, 400 * kMs});
        programs.push_back({"7 levels with their own delays, buffer 10, three iterations at once",
                            with(runSetup(10, loops, 0.0), {setSequence(seven, repeatedDelay(0.001, 7))}), calls,
                            400 * kMs});
        programs.push_back({"7 advanced levels, buffer 10, three iterations at once",
                            with(runSetup(10, loops, 0.001), {advancedSequence(seven, {})}), calls, 400 * kMs});
        programs.push_back({"7 advanced levels and limits, buffer 10, three iterations at once",
                            with(runSetup(10, loops, 0.001), {advancedSequence(seven, someLimits(7))}), calls,
                            400 * kMs});
        // Measured only on a measure trigger, iterations passed whole take no measurement and
        // raise no measure-complete event, as their steps one by one would not.
        programs.push_back({"7 levels measured on measure triggers alone, buffer 10, three iterations at once",
                            with(runSetup(10, loops, 0.001),
                                 {setSequence(seven, {}),
                                  integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_ON_MEASURE_TRIGGER)}),
                            calls, 400 * kMs, true, false});
        // Watched by over-voltage protection at 50 V, steps that set the limit too are made one by
        // one until an iteration repeats the one before it; those after it pass whole.
        programs.push_back({"7 advanced levels and limits under over-voltage protection, buffer 10",
                            with(runSetup(10, loops, 0.001),
                                 {real(IVIDCPWR_ATTR_OVP_LIMIT, 50.0), boolean(IVIDCPWR_ATTR_OVP_ENABLED, true),
                                  advancedSequence(seven, someLimits(7))}),
                            calls, 400 * kMs});
    }
    return programs;
}

// Calls at the very edges of 1 ms steps, and a nanosecond either side of them.
std::vector<Program> edgePrograms() {
    const std::vector<double> levels = distinctLevels(40);
    std::vector<Timed> calls;
    for (int64_t k : {1, 2, 3, 5, 8, 13, 21, 34, 39, 40, 41, 55, 79, 80, 81}) {
        for (int64_t off : {-1, 0, 1}) {
            calls.push_back({k * kMs + off, kLook});
        }
    }
    std::vector<Timed> exact;
    for (int64_t k : {1, 2, 4, 7, 11, 16, 22, 29, 37, 40, 46, 55, 80, 81, 117}) {
        exact.push_back({k * kMs, kLook});
    }
    return {
        {"1 ms source delays, calls at and beside the edges", with(runSetup(1000, 4, 0.001), {setSequence(levels, {})}),
         calls, 200 * kMs},
        {"1 ms delays of its own, calls at and beside the edges",
         with(runSetup(1000, 4, 0.0), {setSequence(levels, repeatedDelay(0.001, 40))}), calls, 200 * kMs},
        {"1 ms source delays, calls exactly at the edges", with(runSetup(1000, 4, 0.001), {setSequence(levels, {})}),
         exact, 200 * kMs},
        {"1 ms delays of its own, calls exactly at the edges",
         with(runSetup(1000, 4, 0.0), {setSequence(levels, repeatedDelay(0.001, 40))}), exact, 200 * kMs},
        {"1 ms advanced steps, calls exactly at the edges", with(runSetup(1000, 4, 0.001), {advancedSequence(levels, {})}),
         exact, 200 * kMs},
    };
}

// Runs that protections watch and never trip, which a call passes many steps of at once; one
// whose level a write moves beyond the over-voltage limit: it trips at the first step that passes
// the limit, however far the next call comes; and change limits judged from the output's last look
// after a sequence was written.
std::vector<Program> guardedPrograms() {
    const std::vector<double> levels = distinctLevels(300);
    std::vector<Program> programs;
    const std::vector<Timed> calls = passes({0, 37 * kMs + kMs / 2, 38 * kMs, 299 * kMs + 1, 1234 * kMs + 5});
    const std::initializer_list<std::pair<const char*, std::vector<Step>>> guards = {
        {"over-voltage protection above every level",
         {real(IVIDCPWR_ATTR_OVP_LIMIT, 9.5), boolean(IVIDCPWR_ATTR_OVP_ENABLED, true)}},
        {"a current trip above every level",
         {[](const Channel& c) {
             return qvAmpora_ConfigureCurrentLimit(c.vi, c.name.c_str(), QVAMPORA_VAL_CURRENT_TRIP, 0.05);
         }}},
        {"a cutoff on voltage changes no step makes",
         {real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 20.0),
          real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -20.0),
          boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true)}},
    };
    for (const auto& guard : guards) {
        std::vector<Step> setup = runSetup(50, 0, 0.001);
        setup.insert(setup.end(), guard.second.begin(), guard.second.end());
        setup.push_back(setSequence(levels, {}));
        programs.push_back({guard.first, setup, calls, 2000 * kMs});
        std::vector<Step> advanced = runSetup(50, 0, 0.001);
        advanced.insert(advanced.end(), guard.second.begin(), guard.second.end());
        advanced.push_back(advancedSequence(levels, {}));
        programs.push_back({guard.first, advanced, calls, 2000 * kMs});
    }
    // Steps that set the level and its range but not the limit: the protection at 3 V trips at
    // the 5 V step, however many steps a call passes.
    programs.push_back({"over-voltage protection below a step that sets the level and its range",
                        with(runSetup(50, 0, 0.001), {real(IVIDCPWR_ATTR_OVP_LIMIT, 3.0),
                                                      boolean(IVIDCPWR_ATTR_OVP_ENABLED, true),
                                                      unevenSteps({1.0, 2.0, 5.0, 1.5})}),
                        calls, 2000 * kMs});
    // A current source on a fixed 1 mA range, overranging, with the cutoff on a current beyond its
    // range: step 10 of levels within the range goes past it, and trips the run there, however many
    // steps a call passes.
    std::vector<double> currents(300);
    for (size_t k = 0; k < currents.size(); ++k) {
        currents[k] = k == 10 ? 0.0015 : 0.0001 + 0.0008 * static_cast<double>((k * 389) % 300) / 300.0;
    }
    programs.push_back({"a current source's step past its fixed range, under the overrange cutoff",
                        with(runSetup(50, 0, 0.001),
                             {integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_DC_CURRENT),
                              real(QVAMPORA_ATTR_VOLTAGE_LIMIT, 5.0), boolean(QVAMPORA_ATTR_OVERRANGING_ENABLED, true),
                              real(QVAMPORA_ATTR_CURRENT_LEVEL_RANGE, 0.001), real(QVAMPORA_ATTR_CURRENT_LEVEL, 0.0005),
                              boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true),
                              boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true), setSequence(currents, {})}),
                        calls, 2000 * kMs});
    // Over-voltage protection at 6 V over a run of 1 to 5 V; step 150 is set to 7 V while the
    // run is in step 20, and the next call comes long after.
    std::vector<double> low(300);
    for (size_t k = 0; k < low.size(); ++k) {
        low[k] = 1.0 + static_cast<double>(k % 5);
    }
    for (int64_t next : {150 * kMs, 151 * kMs, 160 * kMs + kMs / 2, 900 * kMs}) {
        std::vector<Timed> tripping = {{0, kLook}, {20 * kMs + kMs / 2, rewriteStep(150, 7.0)}, {next, kLook}};
        programs.push_back({"an advanced step rewritten above the over-voltage limit",
                            with(runSetup(50, 0, 0.001), {real(IVIDCPWR_ATTR_OVP_LIMIT, 6.0),
                                                          boolean(IVIDCPWR_ATTR_OVP_ENABLED, true),
                                                          advancedSequence(low, {})}),
                            tripping, 1000 * kMs});
    }
    // A change limit of 2 V over a run of levels between 1 and 2 V, whose SetSequence is written
    // while step 20 is under way with levels between 6 and 7 V: no two of the new levels are 2 V
    // apart, but the first step that sources one rises from where the output was last looked at,
    // and latches the cutoff there, however far the next call comes.
    const auto within = [](double from, size_t count) {
        std::vector<double> levels;
        for (size_t k = 0; k < count; ++k) {
            levels.push_back(from + static_cast<double>((k * 389) % count) / static_cast<double>(count));
        }
        return levels;
    };
    const std::vector<Step> changeLimits = {real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 2.0),
                                            real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -2.0),
                                            boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true)};
    for (int64_t next : {21 * kMs + kMs / 2, 150 * kMs, 900 * kMs}) {
        std::vector<Step> setup = runSetup(50, 0, 0.001);
        setup.insert(setup.end(), changeLimits.begin(), changeLimits.end());
        setup.push_back(setSequence(within(1.0, 300), {}));
        programs.push_back(
            {"a sequence written far from the output's last look under a change limit",
             setup,
             {{0, kLook}, {20 * kMs + kMs / 2, setSequence(within(6.0, 300), {})}, {next, kLook}},
             1000 * kMs});
    }
    // Iterations of three 0.2 ms steps, one a millisecond, under change limits of 1 V, whose
    // SetSequence (1, 1.2 and 1.4 V) is written between two iterations as 1.7, 1.8 and 1.9 V;
    // many iterations later, between two of them, a rise limit of 0.3 V is written: the output
    // the last iteration passed left at 1.9 V was looked at there, and has not moved since. (The
    // call that passes them, the first after the write, fetches nothing: a fetch looks at the
    // output itself.)
    std::vector<Step> spaced = runSetup(50, 0, 0.0002);
    spaced.insert(spaced.end(),
                  {real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.0),
                   real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -1.0),
                   boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true), setSequence({1.0, 1.2, 1.4}, {})});
    programs.push_back(
        {"a rise limit written between iterations passed at once",
         spaced,
         {{0, kLook},
          {kMs / 10, kLook},
          {kMs - kMs / 5, setSequence({1.7, 1.8, 1.9}, {})},
          {100 * kMs - kMs / 5, kLook},
          {100 * kMs - kMs / 5 + 1, real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 0.3)},
          {300 * kMs - kMs / 5, kLook}},
         400 * kMs});
    return programs;
}

// Calls on a guarded run of 50 steps of 1 ms after none, one, part of one, exactly one and many
// whole iterations, at and beside the iterations' edges, under guards that no step trips (over-
// voltage protection, a current trip, change limits) and with a step rewritten above the over-
// voltage limit at an iteration's first, middle and last step: a call that passes whole iterations
// looks at the last of them as the steps one by one would, and trips where they would.
std::vector<Program> guardedIterationPrograms() {
    const std::vector<double> levels = distinctLevels(50);
    const std::vector<Timed> calls =
        passes({0, 0, kMs, 18 * kMs + kMs / 2, 50 * kMs, 100 * kMs, 100 * kMs + 1, 149 * kMs, 750 * kMs,
                1234 * kMs + kMs / 2, 1250 * kMs});
    const std::initializer_list<std::pair<const char*, std::vector<Step>>> guards = {
        {"over-voltage protection above every level", {overVoltage(9.5)}},
        {"a current trip above every level", {[](const Channel& c) {
             return qvAmpora_ConfigureCurrentLimit(c.vi, c.name.c_str(), QVAMPORA_VAL_CURRENT_TRIP, 0.05);
         }}},
        {"change limits no step makes",
         {real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 20.0),
          cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -20.0)}},
    };
    std::vector<Program> programs;
    for (ViInt32 buffer : {10, 100}) {
        for (const auto& guard : guards) {
            std::vector<Step> setup = runSetup(buffer, 0, 0.001);
            setup.insert(setup.end(), guard.second.begin(), guard.second.end());
            std::vector<Step> advanced = setup;
            setup.push_back(setSequence(levels, {}));
            advanced.push_back(advancedSequence(levels, {}));
            programs.push_back({guard.first, setup, calls, 2000 * kMs});
            programs.push_back({guard.first, advanced, calls, 2000 * kMs});
            // The level written between two iterations, long before the next call: the iterations
            // after it source their own levels again.
            std::vector<Timed> written = calls;
            written.insert(written.begin() + 9, {1200 * kMs, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0.25)});
            programs.push_back({guard.first, setup, written, 2000 * kMs});
        }
    }
    // Over-voltage protection at 9.5 V; step 0, 23 or 49 rewritten to 9.75 V in the first
    // iteration's step 10, and the next call after part of an iteration, at the edge of one, or
    // many iterations on.
    for (ViInt64 step : {0, 23, 49}) {
        for (int64_t next : {30 * kMs, 50 * kMs, 100 * kMs, 100 * kMs + 1, 1234 * kMs + kMs / 2}) {
            programs.push_back(
                {"a step rewritten above the over-voltage limit",
                 with(runSetup(10, 0, 0.001), {overVoltage(9.5), advancedSequence(levels, {})}),
                 {{0, kLook}, {10 * kMs + kMs / 2, rewriteStep(step, 9.75)}, {next, kLook}},
                 2000 * kMs});
        }
    }
    return programs;
}

// `count` levels, no two alike, between -9 and 9 V, as many below 0 V as above.
std::vector<double> levelsEitherSide(size_t count) {
    std::vector<double> levels;
    for (size_t k = 0; k < count; ++k) {
        levels.push_back(-9.0 + 18.0 * (0.5 + static_cast<double>((k * 389) % count)) / static_cast<double>(count));
    }
    return levels;
}

// Steps that set the level and the current limit, passed many at once, while the compliance
// limits are symmetric (each step's limit holds the current either side of 0 A) and while they are
// asymmetric (the channel's high and low limits hold it, whatever the steps' limit).
std::vector<Program> limitWindowPrograms() {
    const std::vector<Timed> calls =
        passes({0, 37 * kMs + kMs / 2, 38 * kMs, 299 * kMs + 1, 1234 * kMs + 5, 1240 * kMs + kMs / 2});
    const std::vector<std::pair<const char*, std::vector<Step>>> windows = {
        {"symmetric limits", {}},
        {"asymmetric limits",
         {integer(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1), real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.004),
          real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.0025)}},
    };
    std::vector<Program> programs;
    for (const auto& window : windows) {
        for (size_t count : {7, 300}) {
            std::vector<Step> setup = runSetup(50, 0, 0.001);
            setup.insert(setup.end(), window.second.begin(), window.second.end());
            setup.push_back(advancedSequence(levelsEitherSide(count), someLimits(count)));
            programs.push_back({window.first, setup, calls, 2000 * kMs});
        }
    }
    return programs;
}

// Whole iterations a watched run repeats, passed by two calls in turn with no fetch between: the
// buffer (more than the shortest span) keeps the newest measurements of each pass, which need not
// continue the step where the last pass's kept ones ended; a buffer that keeps every pass whole
// holds the second pass's measurements right after the first's. The steps take 0.2 ms, so that an
// iteration's three take less than the spacing of iterations and the calls come between two of
// them: nothing is measured between the two passes.
std::vector<Program> repeatedIterationPrograms() {
    const std::vector<double> levels = {1.5, 4.0, 7.5};
    const std::vector<double> limits = {0.1, 0.003, 0.1};
    const int64_t between = kMs - kMs / 5;
    std::vector<Program> programs;
    for (ViInt32 buffer : {20, 23, 5000}) {
        for (ViInt32 loops : {0, 500}) {
            programs.push_back(
                {"3 advanced levels and limits under over-voltage protection, two passes between fetches",
                 with(runSetup(buffer, loops, 0.0002), {real(IVIDCPWR_ATTR_OVP_LIMIT, 50.0),
                                                        boolean(IVIDCPWR_ATTR_OVP_ENABLED, true),
                                                        advancedSequence(levels, limits)}),
                 passes({0, 100 * kMs + between, 200 * kMs + between, 265 * kMs + between, 331 * kMs + between,
                         377 * kMs + kMs / 3}),
                 400 * kMs});
        }
        // Steps that differ beyond their level, watched, repeat the iteration before them: each
        // pass keeps the newest readings of one iteration's cycle, from a place in it that a
        // buffer of 20 or 23 moves from pass to pass.
        programs.push_back(
            {"3 advanced steps that differ beyond their level under over-voltage protection, two passes "
             "between fetches",
             with(runSetup(buffer, 0, 0.0002), {real(IVIDCPWR_ATTR_OVP_LIMIT, 50.0),
                                                boolean(IVIDCPWR_ATTR_OVP_ENABLED, true),
                                                unevenSteps({1.5, 4.0, 2.5})}),
             passes({0, 100 * kMs + between, 200 * kMs + between, 265 * kMs + between, 331 * kMs + between,
                     377 * kMs + kMs / 3}),
             400 * kMs});
    }
    return programs;
}

// The load changed while a run repeats its iterations (steps that differ in what they set, the
// last at 0 V), unwatched and watched by guards none of its steps passes, which make the
// iterations that repeat the one before pass whole: those passed after the change measure the
// currents of the new load.
std::vector<Program> changedLoadPrograms() {
    const std::initializer_list<std::pair<const char*, std::vector<Step>>> guards = {
        {"unwatched", {}},
        {"a current trip above every current",
         {[](const Channel& c) {
             return qvAmpora_ConfigureCurrentLimit(c.vi, c.name.c_str(), QVAMPORA_VAL_CURRENT_TRIP, 0.05);
         }}},
        {"a cutoff on voltage changes no step makes",
         {real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 20.0),
          real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -20.0),
          boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true)}},
    };
    std::vector<Program> programs;
    for (const auto& guard : guards) {
        for (ViInt32 loops : {0, 300}) {
            std::vector<Step> setup = with(runSetup(20, loops, 0.001), {load(1000.0)});
            setup.insert(setup.end(), guard.second.begin(), guard.second.end());
            setup.push_back(unevenSteps({1.5, 4.0, 2.5, 0.0}));
            programs.push_back({guard.first, setup,
                                {{0, kLook},
                                 {10 * kMs + kMs / 2, load(250.0)},
                                 {11 * kMs + kMs / 2, kLook},
                                 {150 * kMs + kMs / 3, kLook},
                                 {151 * kMs + kMs / 3, load(1000.0)},
                                 {290 * kMs + kMs / 2, kLook}},
                                400 * kMs});
        }
    }
    return programs;
}

// Whole iterations of a SetSequence passed by calls that come between two iterations (three
// 0.2 ms steps, one a millisecond), with a change of what the output measures at its levels in
// one of those calls (the load, the compliance limits' window, the output switched off and on
// again), and no fetch until the end: the iterations passed after the change continue, step for
// step, those passed before it in the buffer, and measure as the output stands after it. The
// iterations pass as their levels read under the output's model, or, where the judgement of the
// run gives up (a current source whose range follows each level, under the cutoff on a current
// beyond its range), as the readings of the iteration watched before them, which the buffer holds
// while the iteration after the change is watched anew.
std::vector<Program> changeBetweenPassesPrograms() {
    const std::initializer_list<std::pair<const char*, Step>> changes = {
        {"the load", load(250.0)},
        {"asymmetric compliance limits", integer(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1)},
        {"the output off", boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, false)},
    };
    const std::vector<Step> voltages = {
        real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.004), real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.006),
        real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.001), setSequence({1.5, 4.0, 7.5}, {})};
    const std::vector<Step> rangedCurrents = {
        integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_DC_CURRENT),
        real(QVAMPORA_ATTR_VOLTAGE_LIMIT, 4.0),
        real(QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH, 6.0),
        real(QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW, -1.0),
        setSequence({0.0015, 0.004, 0.0075}, {}),
        integer(QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE, 1),
        boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true),
        boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true)};
    const std::initializer_list<std::pair<const char*, const std::vector<Step>*>> runs = {
        {"voltage levels, ", &voltages}, {"current levels on ranges that follow them, ", &rangedCurrents}};
    // (Kept for the life of the test: Program keeps a pointer to its name.)
    static std::deque<std::string> names;
    const int64_t between = kMs - kMs / 5;
    std::vector<Program> programs;
    for (const auto& run : runs) {
        for (const auto& change : changes) {
            names.push_back(std::string(run.first) + change.first);
            // (From the same load each: a program's load stays on the channels for those after it.)
            std::vector<Step> setup = with(runSetup(1000, 0, 0.0002), {load(1000.0)});
            setup.insert(setup.end(), run.second->begin(), run.second->end());
            programs.push_back({names.back().c_str(),
                                setup,
                                {{0, kLook},
                                 {50 * kMs + between, kLook},
                                 {100 * kMs + between, change.second},
                                 {150 * kMs + between, kLook},
                                 {151 * kMs + between, boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, true)},
                                 {190 * kMs + between, kLook}},
                                200 * kMs,
                                false});
        }
    }
    return programs;
}

// A guarded run whose steps set the level and the limit, each step in compliance (10 V behind a
// 1 mA limit into 100 Ohm, then 1 mV behind 50 mA): its iterations repeat, until the
// over-voltage limit is written while the output is at the harmless second step. Lowered to
// 50 mV, the first step's 0.1 V trips the next iteration, which no call looks at until long
// after; raised to 3 V, a call in the middle of the next iteration watches it anew. The
// iterations after the write start as no iteration before it did, whatever else they repeat.
std::vector<Program> limitWrittenUnderAGuardedRunPrograms() {
    std::vector<Program> programs;
    for (bool lowered : {true, false}) {
        std::vector<Timed> calls = {{20 * kMs, kLook},
                                    {21 * kMs + kMs / 2, real(IVIDCPWR_ATTR_OVP_LIMIT, lowered ? 0.05 : 3.0)}};
        if (!lowered) {
            calls.push_back({22 * kMs + kMs / 2, kLook});
        }
        calls.push_back({60 * kMs, kLook});
        programs.push_back({lowered ? "an over-voltage limit lowered between iterations, no call for two of them"
                                    : "an over-voltage limit raised between iterations, a call in the next one",
                            with(runSetup(10000, 0, 0.001),
                                 {load(100.0), real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 20.0),
                                  boolean(IVIDCPWR_ATTR_OVP_ENABLED, true), real(IVIDCPWR_ATTR_OVP_LIMIT, 4.0),
                                  advancedSequence({10.0, 0.001}, {0.001, 0.05})}),
                            calls, 60 * kMs, false});
    }
    return programs;
}

// A SetSequence of negative levels with no delays under asymmetric current limits (10 mA and
// -5 mA, into 1 kOhm: the lower levels in compliance), whose low limit is written in the gap
// between two iterations passed at once: the iterations after it are held by the new limit.
std::vector<Program> lowLimitWrittenBetweenIterationsPrograms() {
    std::vector<double> levels;
    for (int k = 0; k < 10; ++k) {
        levels.push_back(-9.0 + 0.9 * k);
    }
    return {{"a low current limit written between iterations of negative levels",
             with(runSetup(1000, 0, 0.0),
                  {load(1000.0), integer(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1),
                   real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.01), real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.005),
                   setSequence(levels, {})}),
             {{10 * kMs + kMs / 2, kLook},
              {10 * kMs + kMs / 2 + 1000, real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.002)},
              {20 * kMs + kMs / 2, kLook}},
             20 * kMs + kMs / 2,
             false}};
}

// A long run of 1,000 advanced steps in a buffer of 5,000, passed far enough that the oldest
// measurements kept begin more than an iteration past the run's start, then a step written: the
// readings kept of that step are where step by step puts them.
std::vector<Program> stepWrittenLongAfterTheStartPrograms() {
    return {{"a step written once the kept measurements begin iterations into the run",
             with(runSetup(5000, 0, 0.001), {advancedSequence(distinctLevels(1000), {})}),
             {{5900 * kMs + kMs / 2, kLook}, {7200 * kMs + kMs / 2, rewriteStep(100, 0.25)}},
             7200 * kMs + kMs / 2,
             false}};
}

// A current source into a load far below an ohm (1e-300 Ohm), its voltage held within a window
// one of whose ends is 0 or below the smallest normal magnitude, under a cutoff at the current
// the run's extreme levels read. One step's level reads beyond them, however close its
// neighbours: -1e-24 A, whose voltage underflows to 0 and so is not held at the window's low end
// of 0 V (the more negative levels read 0 A there); or a level a little above the current the
// subnormal 1e-310 V limit lets through, whose voltage rounds to that limit and so is not held
// either, with the cutoff between the two currents. Step by step the output is cut off at that
// step; a call that passes it must be too.
std::vector<Program> loadBelowAnOhmPrograms() {
    constexpr double kOhms = 1e-300;
    constexpr double kSubnormalLimit = 1e-310;
    const double through = kSubnormalLimit / kOhms;
    const double cutoff = through * (1.0 + 4e-15);
    const double beyond = through * (1.0 + 1e-14);
    // What makes the second program show anything: the level is not held, and the cutoff lies
    // above what rounding alone could make of the current let through, below the level's.
    EXPECT_LE(beyond * kOhms, kSubnormalLimit);
    EXPECT_GT(cutoff, through * (1.0 + 8 * std::numeric_limits<double>::epsilon()));
    EXPECT_GT(beyond, cutoff);
    std::vector<double> belowZero(60);
    std::vector<double> aboveThrough(60);
    for (size_t k = 0; k < belowZero.size(); ++k) {
        belowZero[k] = k == 10 ? -1e-24 : k % 7 == 3 ? -0.001 : 0.0001 * static_cast<double>(1 + k % 5);
        aboveThrough[k] = k == 10 ? beyond : k % 2 == 0 ? -0.001 : 0.001;
    }
    const std::vector<Timed> calls = passes({0, 37 * kMs + kMs / 2, 38 * kMs, 59 * kMs + 1, 1234 * kMs + 5});
    const std::vector<Step> currentSource = {load(kOhms),
                                             integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_DC_CURRENT),
                                             boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true)};
    std::vector<Step> zeroEnd = runSetup(50, 0, 0.001);
    zeroEnd.insert(zeroEnd.end(), currentSource.begin(), currentSource.end());
    zeroEnd.insert(
        zeroEnd.end(),
        {integer(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1), real(QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH, 5.0),
         real(QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW, 0.0),
         real(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_LOW, 0.0), setSequence(belowZero, {})});
    std::vector<Step> subnormalEnd = runSetup(50, 0, 0.001);
    subnormalEnd.insert(subnormalEnd.end(), currentSource.begin(), currentSource.end());
    subnormalEnd.insert(subnormalEnd.end(),
                        {real(QVAMPORA_ATTR_VOLTAGE_LIMIT, kSubnormalLimit),
                         real(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_MEASURE_LIMIT_HIGH, cutoff),
                         setSequence(aboveThrough, {})});
    return {{"a current source into 1e-300 Ohm, a window's low end at 0 V", zeroEnd, calls, 2000 * kMs},
            {"a current source into 1e-300 Ohm, a subnormal symmetric voltage limit", subnormalEnd, calls,
             2000 * kMs}};
}

TEST(SimulatedRunPasses, LongSequencesOfDistinctLevelsMeasureAsStepByStep) {
    expectTheSameStepByStep(longPrograms());
}

TEST(SimulatedRunPasses, WholeIterationsPassedAtOnceKeepTheirLastMeasurements) {
    expectTheSameStepByStep(iterationPrograms());
}

TEST(SimulatedRunPasses, CallsAtTheEdgesOfSteps) {
    expectTheSameStepByStep(edgePrograms());
}

TEST(SimulatedRunPasses, RunsThatProtectionsWatch) {
    expectTheSameStepByStep(guardedPrograms());
}

TEST(SimulatedRunPasses, GuardedRunsCaughtUpAfterNoneOnePartOfOneAndManyWholeIterations) {
    expectTheSameStepByStep(guardedIterationPrograms());
}

// The level the running channel holds and what a Measure reads there, read into `seen`, after
// `level` is written to it where `write`.
Step readOutput(std::vector<double>& seen, bool write = false, double level = 0.0) {
    return [=, &seen](const Channel& c) {
        const char* ch = c.name.c_str();
        ViStatus s = write ? real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, level)(c) : 0;
        ViReal64 held = -1.0;
        ViReal64 volts = -1.0;
        ViReal64 amps = -1.0;
        s = s != 0 ? s : qvAmpora_GetAttributeViReal64(c.vi, ch, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &held);
        // (Measurement types: 1 the voltage, 0 the current.)
        s = s != 0 ? s : qvAmpora_Measure(c.vi, ch, 1, &volts);
        s = s != 0 ? s : qvAmpora_Measure(c.vi, ch, 0, &amps);
        seen.insert(seen.end(), {held, volts, amps});
        return s;
    };
}

// Iterations of five 0.1 ms steps (1, 2.5, 4, 5.5 and 3 V), one a millisecond, under guards that
// no step trips: calls in the pause between two iterations, after none, one and many iterations
// passed at once, with the running channel's level written there. The output holds the last step
// of the iterations passed, whatever was written before them, and each read finds what the steps
// one by one leave. Under the change limits, the last step is judged from the step before it, not
// from the -0.5 V written before the iterations; the 5 V written after one cuts the output off at
// the next iteration's first step.
TEST(SimulatedRunPasses, GuardedIterationsPassedAtOnceLeaveTheirLastStepSourced) {
    qvtest::runBounded(std::chrono::seconds(240), [] {
        const std::initializer_list<std::pair<const char*, Step>> guards = {
            {"over-voltage protection above every level", overVoltage(9.5)},
            {"a current trip above every level",
             [](const Channel& c) {
                 return qvAmpora_ConfigureCurrentLimit(c.vi, c.name.c_str(), QVAMPORA_VAL_CURRENT_TRIP, 0.05);
             }},
            {"a rise limit of 2 V and a fall limit of 3 V, which no step makes",
             [](const Channel& c) {
                 const ViStatus s = real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -3.0)(c);
                 return s != 0 ? s : cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 2.0)(c);
             }},
        };
        std::vector<double> seen;
        const int64_t gap = kMs * 3 / 4;
        qvtest::StoppedClock clock;
        int64_t start = 0;
        for (const auto& guard : guards) {
            SCOPED_TRACE(guard.first);
            for (bool advanced : {false, true}) {
                const std::vector<double> levels = {1.0, 2.5, 4.0, 5.5, 3.0};
                const Program p{
                    guard.first,
                    with(runSetup(10, 0, 0.0001),
                         {guard.second, advanced ? advancedSequence(levels, {}) : setSequence(levels, {})}),
                    {{0, readOutput(seen)},
                     {gap, readOutput(seen, true, 0.5)},
                     {kMs + gap, readOutput(seen)},
                     {kMs + gap + 1, readOutput(seen, true, 5.0)},
                     {20 * kMs + gap, readOutput(seen)},
                     {20 * kMs + gap + 1, readOutput(seen, true, 0.5)},
                     {21 * kMs + kMs / 5, readOutput(seen)},
                     {1000 * kMs + gap, readOutput(seen)}},
                    1100 * kMs};
                const Channel c = openChannel(false, 0);
                expectAlikeOnOneChannel(clock, c, p, start, seen);
                // The SetSequence's output holds the last step's 3 V in the pause, not the level
                // written before the iterations: the test sees what it compares.
                ASSERT_EQ(seen.size(), 24u);
                if (!advanced) {
                    EXPECT_EQ(seen[7], 3.0) << listed(seen);
                }
                EXPECT_EQ(qvAmpora_close(c.vi), 0);
            }
        }
    });
}

TEST(SimulatedRunPasses, StepsThatSetTheLevelAndTheLimitKeepTheLimitsWindow) {
    expectTheSameStepByStep(limitWindowPrograms());
}

TEST(SimulatedRunPasses, RepeatedIterationsPassedTwiceBetweenFetchesKeepTheirNewestMeasurements) {
    expectTheSameStepByStep(repeatedIterationPrograms());
}

TEST(SimulatedRunPasses, ALoadChangedMidRunShowsInTheIterationsPassedAfterIt) {
    expectTheSameStepByStep(changedLoadPrograms());
}

TEST(SimulatedRunPasses, IterationsPassedOnEachSideOfAChangeMeasureAsTheOutputStands) {
    expectTheSameStepByStep(changeBetweenPassesPrograms());
}

TEST(SimulatedRunPasses, WritesBetweenIterationsLongBeforeTheNextCallActOnTheIterationsAfterThem) {
    std::vector<Program> programs = limitWrittenUnderAGuardedRunPrograms();
    for (std::vector<Program> more : {lowLimitWrittenBetweenIterationsPrograms(), stepWrittenLongAfterTheStartPrograms()}) {
        programs.insert(programs.end(), more.begin(), more.end());
    }
    expectTheSameStepByStep(programs);
}

// A measurement on the software measure trigger, then many steps passed at once: a fetch of fewer
// than the buffer holds, across the two, hands out exactly that many (no element beyond the
// caller's arrays is written), takes exactly them away, and agrees with the run made step by step.
TEST(SimulatedRunPasses, AFetchOfFewerThanTheBufferHoldsAcrossATriggeredMeasurementWritesOnlyWhatItAsks) {
    qvtest::runBounded(std::chrono::seconds(240), [] {
        constexpr double kUnwritten = -1234.5;
        constexpr ViBoolean kUnwrittenFlag = 77;
        qvtest::StoppedClock clock;
        int64_t start = 0;
        for (bool independent : {false, true}) {
            SCOPED_TRACE(independent ? "independent channels" : "ordinary");
            const Channel channels[2] = {openChannel(independent, independent ? 2 : 0),
                                         openChannel(independent, independent ? 3 : 1)};
            for (int64_t passed : {17 * kMs + kMs / 2, 40 * kMs + kMs / 3, 350 * kMs + 1}) {
                SCOPED_TRACE(passed);
                Outcome outcomes[2];
                start += 100000 * kMs;
                for (bool stepByStep : {false, true}) {
                    const Channel& c = channels[stepByStep ? 1 : 0];
                    const char* ch = c.name.c_str();
                    Outcome& out = outcomes[stepByStep ? 1 : 0];
                    clock.at(start);
                    clock.stepByStep(stepByStep);
                    ASSERT_EQ(qvAmpora_ResetWithChannels(c.vi, ch), 0);
                    for (const Step& step : with(runSetup(100, 0, 0.001), {setSequence(distinctLevels(300), {})})) {
                        ASSERT_EQ(step(c), 0) << errorText(c.vi);
                    }
                    ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeMeasureTriggerWithChannels(c.vi, ch), 0);
                    ASSERT_EQ(qvAmpora_InitiateWithChannels(c.vi, ch), 0);
                    ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(c.vi, ch, SIMPLUGIN_TRIGGER_MEASURE), 0)
                        << errorText(c.vi);
                    clock.at(start + passed);
                    ViInt32 before = -1;
                    ASSERT_EQ(qvAmpora_GetAttributeViInt32(c.vi, ch, QVAMPORA_ATTR_FETCH_BACKLOG, &before), 0);
                    ASSERT_GT(before, 3);
                    double volts[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
                    double amps[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
                    ViBoolean compliance[4] = {kUnwrittenFlag, kUnwrittenFlag, kUnwrittenFlag, kUnwrittenFlag};
                    ViInt32 actual = -1;
                    EXPECT_EQ(qvAmpora_FetchMultiple(c.vi, ch, 0.0, 2, volts, amps, compliance, &actual), 0);
                    EXPECT_EQ(actual, 2);
                    for (int k : {2, 3}) {
                        EXPECT_EQ(volts[k], kUnwritten) << k;
                        EXPECT_EQ(amps[k], kUnwritten) << k;
                        EXPECT_EQ(compliance[k], kUnwrittenFlag) << k;
                    }
                    ViInt32 after = -1;
                    ASSERT_EQ(qvAmpora_GetAttributeViInt32(c.vi, ch, QVAMPORA_ATTR_FETCH_BACKLOG, &after), 0);
                    EXPECT_EQ(after, before - 2);
                    out.counts.insert(out.counts.end(), {before, actual, after});
                    out.volts.insert(out.volts.end(), volts, volts + 2);
                    out.amps.insert(out.amps.end(), amps, amps + 2);
                    out.compliance.insert(out.compliance.end(), compliance, compliance + 2);
                    readOutcome(c, out);
                    qvAmpora_AbortWithChannels(c.vi, ch);
                    clock.stepByStep(false);
                }
                EXPECT_TRUE(outcomes[0] == outcomes[1]) << "with the shortcuts:\n"
                                                        << textOf(outcomes[0]) << "\n-- step by step:\n"
                                                        << textOf(outcomes[1]);
            }
            for (const Channel& c : channels) {
                EXPECT_EQ(qvAmpora_close(c.vi), 0);
            }
        }
    });
}

// Apart from the other programs: the load it sets stays on the channels for the programs after it.
TEST(SimulatedRunPasses, ALoadBelowAnOhmWithAWindowEndAtOrNear0IsJudgedAsStepByStep) {
    expectTheSameStepByStep(loadBelowAnOhmPrograms());
}

}  // namespace
