// Steps of a simulated run written or chosen while it goes on, against the same run made step by
// step (simplugin_SetShortcuts): a step rewritten between two passes or beside its level, the
// active step chosen and written in turn under spans the buffer keeps, a step written twice around
// a long pass and a single step, steps chosen beside protections written while the run goes on, a
// step's level or limit written past a fixed range, steps written in turn under a span that lost
// its oldest readings, steps written beside thousands of readings taken a few steps at a time,
// hundreds of steps written in turn over a buffer that keeps every reading, a sequence written in
// the middle of a step, a step written past a protection and back (also: that the run is then
// passed from the ends of its levels again), a step's level refused under the readings kept of
// steps read by function, what repeating iterations step through written while they repeat, and the
// last step written so that the first step's change from it trips the run. The plug-in's clock is
// stopped and moved by the test (simplugin_SetClock); both kinds of session run every program, and
// everything a program can read at the end (where the run stands, its events, the output's
// protection and every measurement) must agree bit for bit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qvAmpora.h"
#include "tests/driver/simulated_run_passes_harness.h"

namespace {

using namespace qvtest::runpasses;

// An advanced sequence whose steps set the level and keep the output enabled.
Step enabledSteps(std::vector<double> levels) {
    return [=](const Channel& c) {
        const char* ch = c.name.c_str();
        const ViInt32 attributes[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_OUTPUT_ENABLED};
        ViStatus s = qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Passed", 2, attributes, VI_TRUE);
        for (size_t k = 0; s == 0 && k < levels.size(); ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE);
            s = s != 0 ? s : real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, levels[k])(c);
            s = s != 0 ? s : boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, true)(c);
        }
        return s;
    };
}
// An advanced sequence of a voltage source (even steps, at `levels`) and a current source (odd
// steps, 1 to 5 mA; or the function `odd`) in turn, each step setting the level and limit of both.
Step functionSteps(std::vector<double> levels, ViInt32 odd = QVAMPORA_VAL_DC_CURRENT) {
    return [=](const Channel& c) {
        const char* ch = c.name.c_str();
        const ViInt32 attributes[] = {QVAMPORA_ATTR_OUTPUT_FUNCTION, IVIDCPWR_ATTR_VOLTAGE_LEVEL,
                                      IVIDCPWR_ATTR_CURRENT_LIMIT, QVAMPORA_ATTR_CURRENT_LEVEL,
                                      QVAMPORA_ATTR_VOLTAGE_LIMIT};
        ViStatus s = qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Passed", 5, attributes, VI_TRUE);
        for (size_t k = 0; s == 0 && k < levels.size(); ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE);
            s = s != 0
                    ? s
                    : integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, k % 2 == 0 ? QVAMPORA_VAL_DC_VOLTAGE : odd)(c);
            s = s != 0 ? s : real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, levels[k])(c);
            s = s != 0 ? s : real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.1)(c);
            s = s != 0 ? s : real(QVAMPORA_ATTR_CURRENT_LEVEL, 0.001 * static_cast<double>(1 + k % 5))(c);
            s = s != 0 ? s : real(QVAMPORA_ATTR_VOLTAGE_LIMIT, 10.0)(c);
        }
        return s;
    };
}
// Step `step` of the running advanced sequence made to switch the output off, while it runs.
Step switchStepOff(ViInt64 step) {
    return [=](const Channel& c) {
        const ViStatus s =
            qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, step);
        return s != 0 ? s : boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, false)(c);
    };
}

// A step of the running sequence rewritten between two passes: the next pass measures it as it
// now is, and the measurements the buffer kept from before the write keep the step as it was
// (buffers smaller than an iteration and larger than one); also where the steps are a voltage and
// a current source in turn (the writes of odd steps change a level no look reads).
std::vector<Program> rewrittenPrograms() {
    const std::vector<double> levels = distinctLevels(1000);
    std::vector<Program> programs;
    const char* const names[] = {"advanced levels, a step rewritten between passes",
                                 "advanced levels and limits, a step rewritten between passes",
                                 "output functions in turn, a step rewritten between passes"};
    for (int kind : {0, 1, 2}) {
        const bool limits = kind == 1;
        for (ViInt32 buffer : {10, 200, 2500}) {
            std::vector<Timed> calls = passes({0, 300 * kMs + kMs / 2});
            // Steps 500 and 990, which the passes that follow measure (and the buffer keeps).
            calls.push_back({400 * kMs, rewriteStep(995, 7.75)});
            calls.push_back({401 * kMs, rewriteStep(500, 0.25)});
            calls.push_back({998 * kMs + kMs / 2, kLook});
            calls.push_back({1002 * kMs + kMs / 2, rewriteStep(3, 8.25)});
            calls.push_back({1501 * kMs + kMs / 2, kLook});
            // A write that changes nothing, then a step written a second time.
            calls.push_back({1700 * kMs, rewriteStep(700, levels[700])});
            calls.push_back({1700 * kMs + 1, rewriteStep(995, 1.25)});
            calls.push_back({2201 * kMs + kMs / 3, rewriteStep(995, 6.5)});
            calls.push_back({2998 * kMs + kMs / 2, kLook});
            programs.push_back(
                {names[kind],
                 with(runSetup(buffer, 0, 0.001),
                      {kind == 2 ? functionSteps(levels)
                                 : advancedSequence(levels, limits ? someLimits(1000) : std::vector<double>())}),
                 calls, 4000 * kMs});
        }
    }
    // A direct and a pulsed voltage source in turn, steps' functions rewritten between passes (a
    // direct one pulsed, a pulsed one direct, then the last step, whose function the next
    // iterations begin with): the passes raise the pulse events of each step's function as it now is.
    const auto rewriteFunction = [](ViInt64 step, ViInt32 function) {
        return [=](const Channel& c) {
            const ViStatus s = qvAmpora_SetAttributeViInt64(
                c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, step);
            return s != 0 ? s : integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, function)(c);
        };
    };
    std::vector<Timed> functions = passes({0, 300 * kMs + kMs / 2});
    functions.push_back({400 * kMs, rewriteFunction(4, QVAMPORA_VAL_PULSE_VOLTAGE)});
    functions.push_back({401 * kMs, rewriteFunction(501, QVAMPORA_VAL_DC_VOLTAGE)});
    functions.push_back({998 * kMs + kMs / 2, kLook});
    functions.push_back({1501 * kMs + kMs / 2, kLook});
    functions.push_back({1700 * kMs, rewriteFunction(999, QVAMPORA_VAL_DC_VOLTAGE)});
    functions.push_back({2998 * kMs + kMs / 2, kLook});
    programs.push_back(
        {"direct and pulsed voltage sources in turn, steps' functions rewritten between passes",
         with(runSetup(200, 0, 0.001), {functionSteps(levels, QVAMPORA_VAL_PULSE_VOLTAGE)}), functions,
         4000 * kMs});
    // Passes of a few steps alone after writes the fixed 20 V range refuses (a step's 25 V):
    // too few to make the whole sequence's levels again for, so each step passed is measured
    // from its own values.
    std::vector<Timed> few = passes({0, 10 * kMs + kMs / 2});
    for (int64_t at = 11 * kMs; at < 60 * kMs; at += 10 * kMs) {
        few.push_back({at, rewriteStep(900 + at / kMs, 25.0)});
        few.push_back({at + 9 * kMs + kMs / 2, kLook});
    }
    for (bool limits : {false, true}) {
        programs.push_back({limits ? "advanced levels and limits, passes of a few steps after refused writes"
                                   : "advanced levels, passes of a few steps after refused writes",
                            with(runSetup(100, 0, 0.001),
                                 {integer(QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 0),
                                  real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 20.0),
                                  advancedSequence(levels, limits ? someLimits(1000) : std::vector<double>())}),
                            few, 70 * kMs});
    }
    return programs;
}

// The same step of a level-only run written twice, between the writes a pass of many steps that
// measures it and then a single step: the second write, which changes the levels in place, leaves
// the readings taken between the two at the level the first gave. Before them, rounds of a long
// pass and a single step, whose spans the buffer lets go of: it holds few of the many spans
// pushed, and (but for the largest buffer) more readings than a write makes at once, so that the
// first write holds only the step's own readings and keeps the levels in place too.
std::vector<Program> twiceWrittenPrograms() {
    const std::vector<double> levels = distinctLevels(2000);
    std::vector<Timed> calls = {{0, kLook}};
    int64_t at = kMs / 2;
    for (int round = 0; round < 30; ++round) {
        calls.push_back({at += 40 * kMs, kLook});
        calls.push_back({at += kMs, kLook});
    }
    // At step 1230 now.
    calls.push_back({at + kMs / 4, rewriteStep(1250, 8.75)});
    calls.push_back({at += 40 * kMs, kLook});
    calls.push_back({at += kMs, kLook});
    calls.push_back({at + kMs / 4, rewriteStep(1250, 0.75)});
    calls.push_back({at += 40 * kMs, kLook});
    std::vector<Program> programs;
    for (ViInt32 buffer : {400, 600, 3000}) {
        programs.push_back({"advanced levels, a step written twice around a long pass and a single step",
                            with(runSetup(buffer, 0, 0.001), {advancedSequence(levels, {})}), calls, at + 10 * kMs,
                            false});
    }
    return programs;
}

// The level of the active step of a running advanced sequence written, the step chosen by an
// earlier call (which looks at the steps anew): the buffer keeps spans that read the step since,
// once or over several iterations, few or many readings since the write before. The first step,
// the last one four times, one in the middle that a span of several iterations reads (of which a
// small buffer keeps the newest part alone), then the same step under a span of more iterations
// than a write makes readings for, and once more after it. Buffers smaller than an iteration and
// larger than several; fetched every other call, or whole at the end alone, so that spans from
// before several writes are read.
std::vector<Program> heldStepPrograms() {
    const std::vector<double> levels = distinctLevels(200);
    const auto select = [](ViInt64 step) {
        return [=](const Channel& c) {
            return qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP,
                                                step);
        };
    };
    const auto level = [](double volts) { return real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, volts); };
    const std::vector<Timed> calls = {
        {0, kLook},
        {10 * kMs + kMs / 2, select(0)},
        {50 * kMs + kMs / 2, level(8.5)},
        {60 * kMs + kMs / 2, select(199)},
        {430 * kMs + kMs / 3, level(0.75)},
        {430 * kMs + kMs / 3 + 1, level(2.25)},
        {820 * kMs + kMs / 2, level(3.75)},
        {1010 * kMs + kMs / 2, level(3.5)},
        {1020 * kMs + kMs / 2, select(40)},
        {1400 * kMs + kMs / 2, level(6.25)},
        {2400 * kMs + kMs / 2, level(1.5)},
        {5200 * kMs + kMs / 2, level(9.0)},
        {5300 * kMs + kMs / 2, level(7.25)},
        {5350 * kMs, select(20)},
        {5390 * kMs + kMs / 4, level(5.75)},
    };
    std::vector<Program> programs;
    for (bool fetchBetween : {true, false}) {
        for (bool limits : {false, true}) {
            for (ViInt32 buffer : {10, 300, 3000}) {
                programs.push_back({limits ? "advanced levels and limits, steps written under kept spans"
                                           : "advanced levels, steps written under kept spans",
                                    with(runSetup(buffer, 0, 0.001),
                                         {advancedSequence(levels, limits ? someLimits(200) : std::vector<double>())}),
                                    calls, 5600 * kMs, fetchBetween});
            }
        }
    }
    // A run of six iterations whose buffer keeps, once it ended, from about the reading a write
    // held on: the oldest kept may be it.
    for (bool limits : {false, true}) {
        for (ViInt32 buffer : {389, 390, 391}) {
            programs.push_back({"advanced levels, the oldest reading kept one a write held",
                                with(runSetup(buffer, 6, 0.001),
                                     {advancedSequence(levels, limits ? someLimits(200) : std::vector<double>())}),
                                {{0, kLook}, {700 * kMs + kMs / 2, select(10)}, {1000 * kMs + kMs / 2, level(0.5)}},
                                1500 * kMs, false});
        }
    }
    return programs;
}

// Steps written in turn under a long span whose oldest readings the buffer dropped, so that it
// no longer begins at the first step: each write holds its step's reading under the span's place
// for it, never under its offset in the span, so that a later step whose offset is an earlier
// one's place still has its reading held as taken (buffers that drop one to tens of readings).
std::vector<Program> droppedSpanPrograms() {
    const std::vector<double> levels = distinctLevels(2000);
    std::vector<Timed> calls = {{0, kLook}, {400 * kMs + kMs / 2, kLook}};
    int64_t at = 400 * kMs + 3 * kMs / 4;
    for (ViInt64 step = 20; step < 60; ++step) {
        calls.push_back({at++, rewriteStep(step, 9.25 - 0.125 * static_cast<double>(step - 20))});
    }
    std::vector<Program> programs;
    for (bool limits : {false, true}) {
        for (ViInt32 buffer : {370, 390, 399}) {
            programs.push_back({"advanced levels, steps written under a span that lost its oldest readings",
                                with(runSetup(buffer, 0, 0.001),
                                     {advancedSequence(levels, limits ? someLimits(2000) : std::vector<double>())}),
                                calls, 402 * kMs, false});
        }
    }
    return programs;
}

// Steps written while the buffer holds thousands of readings taken a few steps at a time: first
// more than a thousand in a row, then among them short passes of tens of steps, each followed by
// a write of a step it read (every fourth time the step written the time before). Buffers that let
// go of whole blocks of such readings (and take new ones in their place) and that keep them all;
// fetched every other call, or whole at the end alone (under the sanitizers, which look for memory
// and thread faults rather than more cases, one buffer fetched at the end).
std::vector<Program> manyReadingsPrograms() {
    const std::vector<double> levels = distinctLevels(1500);
    std::vector<Timed> calls = {{0, kLook}};
    int64_t at = kMs / 2;
    for (int look = 0; look < 160; ++look) {
        calls.push_back({at += 7 * kMs, kLook});
    }
    ViInt64 written = 0;
    for (int round = 0; round < 8; ++round) {
        for (int look = 0; look < 20; ++look) {
            calls.push_back({at += 7 * kMs, kLook});
        }
        calls.push_back({at += 40 * kMs, kLook});
        written = round % 4 == 3 ? written : (at / kMs + 1500 - 20) % 1500;
        calls.push_back({at + kMs / 4, rewriteStep(written, 0.25 + 0.5 * round)});
    }
    std::vector<Program> programs;
    for (bool fetchBetween : kSanitized ? std::vector<bool>{false} : std::vector<bool>{true, false}) {
        for (bool limits : {false, true}) {
            for (ViInt32 buffer : kSanitized ? std::vector<ViInt32>{600} : std::vector<ViInt32>{600, 6000}) {
                programs.push_back(
                    {limits ? "advanced levels and limits, steps written beside many readings"
                            : "advanced levels, steps written beside many readings",
                     with(runSetup(buffer, 0, 0.001),
                          {advancedSequence(levels, limits ? someLimits(1500) : std::vector<double>())}),
                     calls, at + 20 * kMs, fetchBetween});
            }
        }
    }
    return programs;
}

// Steps written one after another, each a few hundred readings after the last, many more times
// than the readings of a written step are held one by one: the run's levels are then kept apart
// from those the spans before read, over and over. A buffer that keeps every reading, read at the
// end alone, must hand out each at the level (and limit) of its own time, across iterations of a
// sequence of thousands of steps: in turn a step the run passed a moment ago, which the spans
// before read, and one far from it.
std::vector<Program> manyWritesPrograms() {
    constexpr size_t kSteps = 5000;
    constexpr int kWrites = kSanitized ? 150 : 300;
    const std::vector<double> levels = distinctLevels(kSteps);
    std::vector<Timed> calls = {{0, kLook}};
    int64_t at = kMs / 2;
    for (int write = 0; write < kWrites; ++write) {
        at += 300 * kMs;
        const ViInt64 step = write % 2 == 0 ? (at / kMs + kSteps - 7) % kSteps : write * 613 % kSteps;
        calls.push_back({at, rewriteStep(step, 0.25 + 0.125 * (write % 40))});
    }
    std::vector<Program> programs;
    for (bool limits : {false, true}) {
        programs.push_back(
            {limits ? "advanced levels and limits, hundreds of steps written in turn"
                    : "advanced levels, hundreds of steps written in turn",
             with(runSetup(100000, 0, 0.001),
                  {advancedSequence(levels, limits ? someLimits(kSteps) : std::vector<double>())}),
             calls, at + 20 * kMs, false});
    }
    return programs;
}

// Steps of a running advanced sequence chosen and written in turn, and chosen alone, one after the
// other and back, with spans kept from before each write (fetched every other call, or whole at
// the end alone), among them one that read a step before another step's write, which few readings
// follow before the step is written; and a sequence whose steps hold a fixed range, made to follow
// their levels (autorange on while it runs): a step chosen then brings its range up to its level.
std::vector<Program> chosenStepPrograms() {
    const std::vector<double> levels = distinctLevels(300);
    const auto choose = [](ViInt64 step) {
        return [=](const Channel& c) {
            return qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP,
                                                step);
        };
    };
    const auto level = [](double volts) { return real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, volts); };
    const std::vector<Timed> calls = {
        {0, kLook}, {5 * kMs + kMs / 2, choose(100)}, {20 * kMs + kMs / 2, level(8.75)},
        {150 * kMs + kMs / 2, kLook}, {151 * kMs + kMs / 2, choose(40)}, {160 * kMs + kMs / 2, choose(200)},
        {170 * kMs + kMs / 2, level(0.5)}, {520 * kMs + kMs / 2, kLook},
        {521 * kMs + kMs / 2, choose(100)}, {521 * kMs + kMs / 2 + 1, level(4.25)},
        {580 * kMs + kMs / 2, kLook},
        {581 * kMs + kMs / 3, choose(200)}, {581 * kMs + kMs / 3 + 1, level(9.0)},
        {700 * kMs + kMs / 3, choose(40)}, {700 * kMs + kMs / 3 + 1, level(1.75)},
        {1300 * kMs + kMs / 2, kLook},
        {1301 * kMs, choose(100)}, {1301 * kMs + 1, choose(200)}, {1302 * kMs, choose(100)},
        {1302 * kMs + 1, level(2.75)}, {1700 * kMs + kMs / 2, kLook},
    };
    std::vector<Program> programs;
    for (bool fetchBetween : {true, false}) {
        for (bool limits : {false, true}) {
            for (ViInt32 buffer : {10, 500, 4000}) {
                programs.push_back({limits ? "advanced levels and limits, steps chosen and written in turn"
                                           : "advanced levels, steps chosen and written in turn",
                                    with(runSetup(buffer, 0, 0.001),
                                         {advancedSequence(levels, limits ? someLimits(300) : std::vector<double>())}),
                                    calls, 2000 * kMs, fetchBetween});
            }
        }
    }
    const Step ranged = [levels, level](const Channel& c) {
        const char* ch = c.name.c_str();
        const ViInt32 attributes[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE};
        ViStatus s = qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Passed", 2, attributes, VI_TRUE);
        for (size_t k = 0; s == 0 && k < levels.size(); ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE);
            s = s != 0 ? s : real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 20.0)(c);
            s = s != 0 ? s : level(levels[k])(c);
        }
        return s;
    };
    for (ViInt32 buffer : {10, 4000}) {
        programs.push_back({"advanced levels on fixed ranges made to follow them, steps chosen while it runs",
                            with(runSetup(buffer, 0, 0.001), {ranged}),
                            {{0, kLook},
                             {90 * kMs + kMs / 2, integer(QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1)},
                             {250 * kMs + kMs / 2, kLook}, {251 * kMs, choose(20)}, {251 * kMs + 1, choose(280)},
                             {600 * kMs + kMs / 2, kLook}, {601 * kMs, choose(20)}, {601 * kMs + 1, level(0.25)},
                             {900 * kMs + kMs / 2, kLook}},
                            1200 * kMs, buffer == 10});
    }
    return programs;
}

// Steps of a running advanced sequence chosen alone (the same step twice, none, then one again)
// beside protections written while it runs: an over-voltage limit above every level, then one
// below the levels of some steps, each followed at once by a choice, with the run tripping at the
// write, at a later step or never (levels only, or limits beside them that put some steps in
// compliance); and a level and a protection written while no step is chosen, which go to the
// channel (the protection trips the run there at the latest).
std::vector<Program> choicesBesideProtectionPrograms() {
    const std::vector<double> levels = distinctLevels(300);
    const auto choose = [](ViInt64 step) {
        return [=](const Channel& c) {
            return qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP,
                                                step);
        };
    };
    std::vector<Program> programs;
    for (double ovp : {9.75, 6.0, 0.25}) {
        for (bool limits : {false, true}) {
            for (ViInt32 buffer : {10, 4000}) {
                programs.push_back({limits ? "advanced levels and limits, steps chosen beside protections"
                                           : "advanced levels, steps chosen beside protections",
                                    with(runSetup(buffer, 0, 0.001),
                                         {advancedSequence(levels, limits ? someLimits(300) : std::vector<double>())}),
                                    {{0, kLook},
                                     {5 * kMs + kMs / 2, choose(100)},
                                     {5 * kMs + kMs / 2 + 1, choose(100)},
                                     {12 * kMs + kMs / 3, boolean(IVIDCPWR_ATTR_OVP_ENABLED, true)},
                                     {12 * kMs + kMs / 3 + 1, real(IVIDCPWR_ATTR_OVP_LIMIT, 9.75)},
                                     {12 * kMs + kMs / 3 + 2, choose(7)},
                                     {40 * kMs + kMs / 2, choose(250)},
                                     {40 * kMs + kMs / 2 + 1, real(IVIDCPWR_ATTR_OVP_LIMIT, ovp)},
                                     {40 * kMs + kMs / 2 + 2, choose(3)},
                                     {41 * kMs + kMs / 4, choose(-1)},
                                     {41 * kMs + kMs / 4 + 1, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.5)},
                                     {41 * kMs + kMs / 4 + 2, choose(-1)},
                                     {60 * kMs + kMs / 3, real(IVIDCPWR_ATTR_OVP_LIMIT, 1.0)},
                                     {90 * kMs + kMs / 2, choose(5)},
                                     {400 * kMs + kMs / 2, kLook}},
                                    600 * kMs, buffer == 10});
            }
        }
    }
    return programs;
}

// A SetSequence written while a step is under way: the step ends as it was to, and the steps
// after it follow the new delays (or levels); and the same of a write of the advanced step under
// way.
std::vector<Program> rewrittenDelayPrograms() {
    std::vector<Program> programs;
    const std::vector<double> before = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
    const std::vector<double> delays = {0.001, 0.002, 0.0015, 0.003, 0.001, 0.0025, 0.002, 0.001};
    const std::vector<double> after = {8.5, 7.5, 6.5, 5.5, 4.5, 3.5, 2.5, 1.5};
    const std::vector<double> newDelays = {0.0005, 0.0035, 0.001, 0.0002, 0.004, 0.0007, 0.0013, 0.0021};
    for (int64_t written : {kMs / 2, 4 * kMs + kMs / 3, 9 * kMs + 7, 14 * kMs - 1, 26 * kMs + kMs / 2}) {
        for (bool ownDelays : {true, false}) {
            std::vector<Timed> calls = {{0, kLook}};
            calls.push_back({written, setSequence(after, ownDelays ? newDelays : std::vector<double>())});
            for (int64_t t : {written + 3 * kMs, written + 3 * kMs + kMs / 2, written + 11 * kMs,
                              written + 40 * kMs + 1, written + 97 * kMs}) {
                calls.push_back({t, kLook});
            }
            programs.push_back({ownDelays ? "a SetSequence with new delays written mid-step"
                                          : "a SetSequence without delays written mid-step",
                                with(runSetup(1000, 0, 0.0012), {setSequence(before, delays)}), calls,
                                200 * kMs});
        }
        // The advanced sequence's step under way rewritten: it too holds the output as it began
        // until it ends, and the next call comes several steps later. (Its iterations of eight
        // 1.2 ms steps follow one another without a pause.)
        const int64_t stepLength = kMs + kMs / 5;
        const int64_t step = written % (8 * stepLength) / stepLength;
        programs.push_back({"the advanced step under way rewritten",
                            with(runSetup(1000, 0, 0.0012), {advancedSequence(before, {})}),
                            {{0, kLook},
                             {written, rewriteStep(step, 0.75)},
                             {written + 5 * kMs, kLook},
                             {written + 40 * kMs + 1, kLook}},
                            100 * kMs});
    }
    // New levels written while the last step of an iteration is under way, in an endless run of
    // a current source watched by its overrange cutoff (which no level passes): the iteration
    // ends as it began, at the old last level, and the next ones take the new levels, though
    // iterations that repeated one another came before the write.
    for (int64_t written : {14 * kMs + kMs / 2, 13 * kMs + kMs / 2}) {
        programs.push_back({"new levels written in a watched endless run",
                            with(runSetup(100, 0, 0.001),
                                 {integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_DC_CURRENT),
                                  real(QVAMPORA_ATTR_VOLTAGE_LIMIT, 10.0),
                                  boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true),
                                  boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true),
                                  setSequence({0.001, 0.002, 0.003}, {})}),
                            {{kMs + kMs / 2, kLook},
                             {4 * kMs + kMs / 2, kLook},
                             {written, setSequence({0.004, 0.005, 0.006}, {})},
                             {30 * kMs + kMs / 2, kLook},
                             {31 * kMs + kMs / 2, kLook}},
                            60 * kMs});
    }
    return programs;
}

// Steps that differ only in their level and set an attribute beside it alike (the output on), one
// of which is rewritten beside the level while the run goes on (it switches the output off): the
// first, which is compared with another step, and one in the middle; then many steps pass at once.
std::vector<Program> besideLevelPrograms() {
    std::vector<Program> programs;
    for (ViInt64 step : {0, 3}) {
        programs.push_back({"a step made to switch the output off beside its level",
                            with(runSetup(100, 0, 0.001), {enabledSteps(distinctLevels(7))}),
                            {{0, kLook},
                             {2 * kMs + kMs / 2, switchStepOff(step)},
                             {100 * kMs + kMs / 2, kLook},
                             {101 * kMs + kMs / 2, kLook},
                             {250 * kMs + kMs / 3, kLook}},
                            400 * kMs});
    }
    return programs;
}

// A write of the running step's limit or level, then the ranges read.
Step writeThenRead(ViAttr attribute, double value, std::vector<double>& ranges) {
    return [=, &ranges](const Channel& c) {
        const ViStatus s = real(attribute, value)(c);
        return s != 0 ? s : readRanges(ranges)(c);
    };
}

// Steps whose levels and limits cross ranges, with every autorange on, passed at once and step by
// step, with writes of the running channel's limit and level between the passes: each read finds
// the ranges the values sourced then and written since bring.
TEST(SimulatedRunPasses, RangesFollowTheRunningStepsAsStepByStep) {
    qvtest::runBounded(std::chrono::seconds(240), [] {
        std::vector<double> ranges;
        std::vector<Step> setup = runSetup(50, 0, 0.001);
        for (ViAttr autorange : {QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE,
                                 QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE, QVAMPORA_ATTR_VOLTAGE_LIMIT_AUTORANGE}) {
            setup.push_back(integer(autorange, 1));
        }
        // Levels from 0.5 to 9 V (the 0.6, 6 and 20 V ranges) and limits of 3, 100 and 6.5 mA
        // (the 10 mA and 100 mA ranges).
        setup.push_back(advancedSequence(distinctLevels(13), someLimits(13)));
        const Program p{"ranges read between passes",
                        setup,
                        {{0, readRanges(ranges)},
                         {3 * kMs + kMs / 2, readRanges(ranges)},
                         {4 * kMs + kMs / 3, writeThenRead(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.0005, ranges)},
                         {9 * kMs + kMs / 2, readRanges(ranges)},
                         {13 * kMs + kMs / 4, readRanges(ranges)},
                         {20 * kMs + kMs / 2, writeThenRead(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 15.0, ranges)},
                         {27 * kMs + kMs / 2, readRanges(ranges)},
                         {40 * kMs + kMs / 2, writeThenRead(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.5, ranges)},
                         {46 * kMs + kMs / 2, readRanges(ranges)},
                         {200 * kMs + kMs / 3, readRanges(ranges)}},
                        300 * kMs};
        qvtest::StoppedClock clock;
        int64_t start = 0;
        for (bool independent : {false, true}) {
            SCOPED_TRACE(independent ? "independent channels" : "ordinary");
            const Channel c = openChannel(independent, independent ? 2 : 0);
            expectAlikeOnOneChannel(clock, c, p, start, ranges);
            // The reads saw the ranges move: the test sees what it compares.
            EXPECT_GT(std::set<double>(ranges.begin(), ranges.end()).size(), 4u) << listed(ranges);
            EXPECT_EQ(qvAmpora_close(c.vi), 0);
        }
    });
}

// A step of a running advanced sequence written on fixed ranges (6 V and 10 mA, autorange off):
// its level inside the range, at its end and past it, or its limit past its range, in the first
// step, one in the middle, the one under way or the last, written once or twice (the second time
// past the range, or back inside it). The step is chosen by the call before the write, or before
// Initiate; the write is the run's first call or follows a look; the level's range is fixed
// before Initiate or while the run goes on (its autorange on until then). A value past a fixed
// range is refused, whatever the steps' lowest and highest levels were before.
std::vector<Program> fixedRangePrograms() {
    const std::vector<double> levels = {1.0, 2.5, 4.0, 5.5, 3.0};
    const auto choose = [](ViInt64 step) -> Step {
        return [=](const Channel& c) {
            return qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP,
                                                step);
        };
    };
    const Step nothing = [](const Channel&) { return ViStatus(0); };
    struct Write {
        const char* name;
        ViAttr attribute;
        double value;
        double again;  // 0: written once
    };
    const Write writes[] = {
        {"a level inside the range", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 4.5, 0.0},
        {"a level at the range's end", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 6.0, 0.0},
        {"a level past the range", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 7.5, 0.0},
        {"a level inside the range, then past it", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 4.5, 7.5},
        {"a level past the range twice", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 7.5, 7.5},
        {"a level past the range, then inside it", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 7.5, 2.0},
        {"a limit past its range", IVIDCPWR_ATTR_CURRENT_LIMIT, 0.02, 0.0},
        {"a limit inside its range, then past it", IVIDCPWR_ATTR_CURRENT_LIMIT, 0.008, 0.02},
    };
    constexpr ViStatus kRefused = static_cast<ViStatus>(0xBFFA0010u);
    std::vector<Program> programs;
    for (const Write& w : writes) {
        const bool ofLimit = w.attribute == IVIDCPWR_ATTR_CURRENT_LIMIT;
        for (ViInt64 step : {0, 2, 3, 4}) {
            for (bool limits : {false, true}) {
                for (bool chosenBefore : {false, true}) {
                    for (bool fixedWhileRunning : {false, true}) {
                        for (int64_t written : {kMs / 2, 3 * kMs + kMs / 2}) {
                            if (ofLimit && !limits) {
                                continue;
                            }
                            // Beside the comparison: the run is endless, so a value past its range
                            // is refused.
                            const auto write = [&](double value) -> Step {
                                const Step made = real(w.attribute, value);
                                const Step chosen = chosenBefore ? nothing : choose(step);
                                const ViStatus expected = value > (ofLimit ? 0.01 : 6.0) ? kRefused : 0;
                                return [=](const Channel& c) {
                                    ViStatus s = chosen(c);
                                    s = s != 0 ? s : made(c);
                                    EXPECT_EQ(s, expected) << errorText(c.vi);
                                    return s;
                                };
                            };
                            std::vector<Timed> calls;
                            if (fixedWhileRunning) {
                                calls.push_back({kMs / 5, integer(QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 0)});
                                calls.push_back({kMs / 5 + 1, real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 6.0)});
                            } else if (written > kMs) {
                                calls.push_back({0, kLook});
                            }
                            calls.push_back({written, write(w.value)});
                            calls.push_back({written + kMs, kLook});
                            if (w.again != 0.0) {
                                calls.push_back({written + 7 * kMs + kMs / 3, write(w.again)});
                            }
                            calls.push_back({written + 12 * kMs, kLook});
                            calls.push_back({written + 31 * kMs + kMs / 2, kLook});
                            programs.push_back(
                                {w.name,
                                 with(runSetup(limits ? 7 : 100, 0, 0.001),
                                      {integer(QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, fixedWhileRunning ? 1 : 0),
                                       real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, fixedWhileRunning ? 20.0 : 6.0),
                                       integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0),
                                       real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.01),
                                       real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.004),
                                       advancedSequence(levels, limits ? std::vector<double>(5, 0.004)
                                                                       : std::vector<double>()),
                                       chosenBefore ? choose(step) : nothing}),
                                 calls, 60 * kMs});
                        }
                    }
                }
            }
        }
    }
    return programs;
}

// An advanced sequence named "Held" whose steps, alike, set `values` (attribute, value) and, where
// `range` is not 0, hold that range at `held` too: written while its autorange was off, a held
// range keeps that value in every step but the one active when the autorange came on.
Step alikeSteps(size_t count, std::vector<std::pair<ViAttr, double>> values, ViAttr range = 0,
                double held = 0.0) {
    return [=](const Channel& c) {
        const char* ch = c.name.c_str();
        std::vector<ViInt32> attributes;
        for (const auto& v : values) {
            attributes.push_back(static_cast<ViInt32>(v.first));
        }
        if (range != 0) {
            attributes.push_back(static_cast<ViInt32>(range));
        }
        ViStatus s = qvAmpora_CreateAdvancedSequenceWithChannels(
            c.vi, ch, "Held", static_cast<ViInt32>(attributes.size()), attributes.data(), VI_TRUE);
        for (size_t k = 0; s == 0 && k < count; ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE);
            for (const auto& v : values) {
                s = s != 0 ? s : real(v.first, v.second)(c);
            }
            s = s != 0 || range == 0 ? s : real(range, held)(c);
        }
        return s;
    };
}

std::vector<Step> withAll(std::vector<Step> setup, const std::vector<Step>& more) {
    setup.insert(setup.end(), more.begin(), more.end());
    return setup;
}

Step autoranges(bool on) {
    return [on](const Channel& c) {
        ViStatus s = 0;
        for (ViAttr autorange :
             {QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE,
              QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE, QVAMPORA_ATTR_VOLTAGE_LIMIT_AUTORANGE}) {
            s = s != 0 ? s : integer(autorange, on ? 1 : 0)(c);
        }
        return s;
    };
}

// Runs whose steps are all alike, every autorange on: whatever a step sets, and whatever it leaves
// to the channel, the ranges read in the run's first step are those read in every later step and
// iteration, made step by step or passed at once.
struct AlikeRun {
    const char* name;
    std::vector<Step> setup;
};

std::vector<AlikeRun> alikeRuns() {
    using Values = std::vector<std::pair<ViAttr, double>>;
    const Step asymmetric = [](const Channel& c) {
        ViStatus s = integer(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1)(c);
        s = s != 0 ? s : real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.4)(c);
        return s != 0 ? s : real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.002)(c);
    };
    const Step commitStep = [](const Channel& c) {
        ViStatus s = qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(c.vi, c.name.c_str(), VI_TRUE);
        return s != 0 ? s : real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 15.0)(c);
    };
    return {
        {"levels of SetSequence",
         {autoranges(true), real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.4), setSequence({2.0, 2.0, 2.0, 2.0}, {})}},
        {"levels alone",
         {autoranges(true), real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.4),
          alikeSteps(4, Values{{IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.0}})}},
        {"levels beside a channel level of another range",
         {autoranges(true), real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 15.0),
          alikeSteps(4, Values{{IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.0}})}},
        {"limits alone, beside a level of another range",
         {autoranges(true), real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 15.0),
          alikeSteps(4, Values{{IVIDCPWR_ATTR_CURRENT_LIMIT, 0.4}})}},
        {"levels and limits",
         {autoranges(true),
          alikeSteps(4, Values{{IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.0}, {IVIDCPWR_ATTR_CURRENT_LIMIT, 0.4}})}},
        {"levels under an asymmetric window",
         {autoranges(true), asymmetric, alikeSteps(4, Values{{IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.0}})}},
        {"levels after a commit step of another range",
         {autoranges(true), alikeSteps(4, Values{{IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.0}}), commitStep}},
        {"current levels of a current source",
         {autoranges(true), integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_DC_CURRENT),
          real(QVAMPORA_ATTR_VOLTAGE_LIMIT, 15.0),
          alikeSteps(4, Values{{QVAMPORA_ATTR_CURRENT_LEVEL, 0.002}})}},
        {"levels holding their range, written before the autorange came on",
         {autoranges(false), real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 20.0),
          alikeSteps(4, Values{{IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.0}}, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 20.0),
          autoranges(true)}},
        {"limits holding their range, written before the autorange came on",
         {autoranges(false), real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 1.0),
          alikeSteps(4, Values{{IVIDCPWR_ATTR_CURRENT_LIMIT, 0.004}}, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 1.0),
          autoranges(true)}},
    };
}

TEST(SimulatedRunPasses, AnAutorangedRangeReadsInTheFirstStepAsInEveryLaterOne) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        std::vector<double> ranges;
        qvtest::StoppedClock clock;
        int64_t start = 0;
        for (bool independent : {false, true}) {
            SCOPED_TRACE(independent ? "independent channels" : "ordinary");
            const Channel c = openChannel(independent, independent ? 2 : 0);
            for (const AlikeRun& run : alikeRuns()) {
                SCOPED_TRACE(run.name);
                // The first step at its start and in its middle, then the middle of later steps, one
                // passed at once, and of the next iterations.
                const Program p{run.name,
                                withAll(runSetup(50, 0, 0.001), run.setup),
                                {{0, readRanges(ranges)},
                                 {kMs / 2, readRanges(ranges)},
                                 {kMs + kMs / 2, readRanges(ranges)},
                                 {3 * kMs + kMs / 2, readRanges(ranges)},
                                 {4 * kMs + kMs / 2, readRanges(ranges)},
                                 {22 * kMs + kMs / 3, readRanges(ranges)}},
                                30 * kMs};
                for (bool stepByStep : {false, true}) {
                    SCOPED_TRACE(stepByStep ? "step by step" : "with the shortcuts");
                    start += 100000 * kMs;
                    ranges.clear();
                    play(clock, c, p, stepByStep, start);
                    ASSERT_EQ(ranges.size(), 24u);
                    const std::vector<double> first(ranges.begin(), ranges.begin() + 4);
                    for (size_t read = 1; read < 6; ++read) {
                        EXPECT_EQ(
                            std::vector<double>(ranges.begin() + 4 * read, ranges.begin() + 4 * read + 4),
                            first)
                            << "read " << read << ": " << listed(ranges);
                    }
                }
            }
            EXPECT_EQ(qvAmpora_close(c.vi), 0);
        }
    });
}

// A write in a later call than the choice of the step writes go to, on a running channel, is judged
// and looked at as one with no choice before it: an over-voltage limit below the level sourced
// trips at once, a chosen step's level past a fixed range is refused, one past the over-voltage
// limit trips when the run reaches the step, and a step whose held range the choice brought up to
// its level refuses a level past that range once the autorange is off. Made step by step and passed
// at once alike.
std::vector<Program> choiceThenWritePrograms() {
    const auto choose = [](ViInt64 step) -> Step {
        return [=](const Channel& c) {
            return qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(),
                                                QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, step);
        };
    };
    constexpr ViStatus kRefused = static_cast<ViStatus>(0xBFFA0010u);
    const auto expecting = [](Step write, ViStatus expected) -> Step {
        return [=](const Channel& c) {
            const ViStatus s = write(c);
            EXPECT_EQ(s, expected) << errorText(c.vi);
            return s;
        };
    };
    const std::vector<double> levels = {1.0, 2.0, 3.0, 4.0, 5.0};
    const std::vector<Step> guarded = {real(IVIDCPWR_ATTR_OVP_LIMIT, 9.0),
                                       boolean(IVIDCPWR_ATTR_OVP_ENABLED, true)};
    const std::vector<Step> fixed = {autoranges(false), real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 6.0)};
    std::vector<Program> programs;
    for (ViInt64 step : {0, 2, 4}) {
        for (int64_t chosen : {kMs + kMs / 2, 3 * kMs + kMs / 2}) {
            const int64_t written = chosen + kMs / 4;
            programs.push_back(
                {"an over-voltage limit below the level sourced, after a choice",
                 with(withAll(runSetup(50, 0, 0.001), guarded), {advancedSequence(levels, {})}),
                 {{chosen, choose(step)},
                  {written, expecting(real(IVIDCPWR_ATTR_OVP_LIMIT, 0.5), 0)},
                  {written + 1, kLook},
                  {written + 12 * kMs, kLook}},
                 40 * kMs});
            programs.push_back({"a chosen step's level past a fixed range",
                                with(withAll(runSetup(50, 0, 0.001), fixed), {advancedSequence(levels, {})}),
                                {{chosen, choose(step)},
                                 {written, expecting(real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 7.5), kRefused)},
                                 {written + kMs, kLook},
                                 {written + 12 * kMs, kLook}},
                                40 * kMs});
            programs.push_back(
                {"a chosen step's level past the over-voltage limit",
                 with(withAll(runSetup(50, 0, 0.001), guarded), {advancedSequence(levels, {})}),
                 {{chosen, choose(step)},
                  {written, expecting(real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 9.5), 0)},
                  {written + kMs, kLook},
                  {written + 12 * kMs, kLook}},
                 40 * kMs});
            programs.push_back({"a level past the range a choice brought the step's held range to",
                                with(runSetup(50, 0, 0.001),
                                     {autoranges(false), real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 20.0),
                                      alikeSteps(5, {{IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.0}},
                                                 QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 20.0),
                                      autoranges(true)}),
                                {{chosen, choose(step)},
                                 {written, integer(QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 0)},
                                 {written + 1, expecting(real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 15.0), kRefused)},
                                 {written + kMs, kLook},
                                 {written + 12 * kMs, kLook}},
                                40 * kMs});
        }
    }
    return programs;
}

// A step written past the over-voltage protection (8 V over 5 V, the steps 1 to 4 V) while the run
// stands at step 10, and written back 3 or 100 steps later, before or after the run reached it:
// the step under way, the next, the last two begun before the write back and the first after it,
// one far ahead, the iteration's last and the next iteration's first; and SetSequence levels with
// one past the protection at such a step, looked at every few steps up to it (at the first, the
// run trips before it measures).
std::vector<Program> writtenBackUnderAGuardPrograms() {
    std::vector<double> levels;
    for (size_t k = 0; k < 300; ++k) {
        levels.push_back(1.0 + 3.0 * static_cast<double>((k * 389) % 300) / 300.0);
    }
    const int64_t at = 10 * kMs + kMs / 2;
    std::vector<Program> programs;
    for (int64_t steps : {3, 100}) {
        for (ViInt64 step : {ViInt64{10}, ViInt64{11}, 9 + steps, 10 + steps, 11 + steps, ViInt64{200}, ViInt64{299}, ViInt64{0}}) {
            programs.push_back({"a step written past the protection and back",
                                with(runSetup(100, 0, 0.001), {advancedSequence(levels, {}), overVoltage(5.0)}),
                                {{at, rewriteStep(step, 8.0)},
                                 {at + steps * kMs, rewriteStep(step, 1.5)},
                                 {at + (steps + 2) * kMs, kLook}},
                                700 * kMs});
        }
    }
    for (size_t step : {11, 13, 14, 80, 299, 0}) {
        std::vector<double> past = levels;
        past[step] = 8.0;
        programs.push_back({"SetSequence levels, one past the protection",
                            with(runSetup(100, 0, 0.001), {setSequence(past, {}), overVoltage(5.0)}),
                            passes({at, at + 3 * kMs, at + 4 * kMs, at + 70 * kMs, at + 75 * kMs, 290 * kMs,
                                    302 * kMs}),
                            700 * kMs, true, step != 0});
    }
    return programs;
}

// Steps read by their output function (a voltage and a current source in turn), whose whole
// iterations pass at once from the readings kept of each step, on the fixed 20 V range: a step's
// level written past it (25 V) is refused, in the first step, one in the middle and the last, and
// the passes after the refusal measure each step as it still is. Buffers that keep part of an
// iteration and several.
std::vector<Program> refusedUnderKeptReadingsPrograms() {
    std::vector<Timed> calls = passes({0, 450 * kMs + kMs / 2});
    calls.push_back({451 * kMs, rewriteStep(100, 25.0)});
    calls.push_back({1050 * kMs + kMs / 2, kLook});
    calls.push_back({1051 * kMs, rewriteStep(0, 25.0)});
    calls.push_back({1051 * kMs + 1, rewriteStep(199, 25.0)});
    calls.push_back({1700 * kMs + kMs / 2, kLook});
    std::vector<Program> programs;
    for (ViInt32 buffer : {150, 2500}) {
        programs.push_back(
            {"output functions in turn, steps' levels refused past the fixed range",
             with(runSetup(buffer, 0, 0.001),
                  {integer(QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 0),
                   real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 20.0), functionSteps(distinctLevels(200))}),
             calls, 2000 * kMs});
    }
    return programs;
}

// Whole iterations that repeat the one made step by step before them (the cutoff on a current
// source's overrange, its range following each level, leaves the steps to be made), and a write of
// what they step through while they repeat, which leaves the channel as each iteration begins as it
// was: SetSequence levels written again with one level changed, or the level of an advanced
// sequence's step chosen before. The iterations after the write measure the step as written.
std::vector<Program> rewrittenUnderRepeatsPrograms() {
    std::vector<double> currents;
    for (double level : distinctLevels(200)) {
        currents.push_back(level / 1000.0);
    }
    std::vector<double> changed = currents;
    changed[100] = 0.0085;
    const std::vector<Step> guarded = {integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_DC_CURRENT),
                                       real(QVAMPORA_ATTR_VOLTAGE_LIMIT, 20.0),
                                       integer(QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE, 1),
                                       boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true),
                                       boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true)};
    const auto chooseStep = [](ViInt64 step) -> Step {
        return [=](const Channel& c) {
            return qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(),
                                                QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, step);
        };
    };
    struct Rewritten {
        const char* name;
        Step sequence;
        Step write;
    };
    const Rewritten rewritten[] = {
        {"SetSequence current levels written again while the iterations repeat", setSequence(currents, {}),
         setSequence(changed, {})},
        {"a chosen advanced step's current level written while the iterations repeat",
         [currents, chooseStep](const Channel& c) {
             const ViStatus s = sequenceOf(QVAMPORA_ATTR_CURRENT_LEVEL, 0, currents, {})(c);
             return s != 0 ? s : chooseStep(100)(c);
         },
         real(QVAMPORA_ATTR_CURRENT_LEVEL, 0.0085)},
    };
    std::vector<Program> programs;
    for (const Rewritten& r : rewritten) {
        std::vector<Timed> calls = passes({0, 450 * kMs + kMs / 2, 900 * kMs + kMs / 2});
        calls.push_back({901 * kMs, r.write});
        calls.push_back({1500 * kMs + kMs / 2, kLook});
        for (ViInt32 buffer : {150, 2500}) {
            std::vector<Step> setup = runSetup(buffer, 0, 0.001);
            setup.insert(setup.end(), guarded.begin(), guarded.end());
            setup.push_back(r.sequence);
            programs.push_back({r.name, setup, calls, 2100 * kMs});
        }
    }
    return programs;
}

// Levels that rise slowly from 0.5 to 6 V and end at 4 V, under the cutoff on a fall of more than
// 5 V: no step trips, the first after the last falls by 3.5 V. The last step written to 6 V while
// the run goes on makes the first step of the next iteration fall by 5.5 V, which trips the run
// there; in sequences of one block of steps and a part, of two whole blocks, and of several.
std::vector<double> risingToTheLast(size_t length, double last) {
    std::vector<double> levels;
    for (size_t k = 0; k + 1 < length; ++k) {
        levels.push_back(0.5 + 5.5 * static_cast<double>(k) / static_cast<double>(length - 2));
    }
    levels.push_back(last);
    return levels;
}
const size_t kRisingLengths[] = {40, 64, 100};

std::vector<Program> lastStepWrittenUnderAChangeLimitPrograms() {
    std::vector<Program> programs;
    for (size_t length : kRisingLengths) {
        programs.push_back({"the last step written so that the first falls past the cutoff's limit",
                            with(runSetup(100, 0, 0.001),
                                 {advancedSequence(risingToTheLast(length, 4.0), {}),
                                  cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -5.0)}),
                            {{100 * kMs + kMs / 2, kLook},
                             {110 * kMs + kMs / 2, rewriteStep(static_cast<ViInt64>(length - 1), 6.0)},
                             {400 * kMs + kMs / 2, kLook}},
                            700 * kMs});
    }
    return programs;
}

TEST(SimulatedRunPasses, ARefusedStepWriteLeavesTheReadingsKeptOfTheStepAsTheStepIs) {
    expectTheSameStepByStep(refusedUnderKeptReadingsPrograms());
}

TEST(SimulatedRunPasses, IterationsAfterAWriteOfWhatTheyStepThroughRepeatNoneBeforeIt) {
    expectTheSameStepByStep(rewrittenUnderRepeatsPrograms());
}

TEST(SimulatedRunPasses, TheLastStepWrittenIsTheChangeTheFirstStepIsJudgedBy) {
    expectTheSameStepByStep(lastStepWrittenUnderAChangeLimitPrograms());
}

// The same runs, five iterations of them, and a wait for their end begun once the last step was
// written, on a clock the wait moves (simplugin_SetClock): the wait answers the trip as the next
// iteration's first step trips the run, not at the end the run would have had, with and without
// the shortcuts.
TEST(SimulatedRunPasses, AWaitAnswersTheTripTheLastStepWrittenBrings) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        qvtest::StoppedClock clock;
        int64_t start = 0;
        for (bool independent : {false, true}) {
            SCOPED_TRACE(independent ? "independent channels" : "ordinary");
            const Channel c = openChannel(independent, independent ? 2 : 0);
            for (size_t length : kRisingLengths) {
                SCOPED_TRACE(std::to_string(length) + " steps");
                const int64_t length_ms = static_cast<int64_t>(length);
                for (bool stepByStep : {false, true}) {
                    SCOPED_TRACE(stepByStep ? "step by step" : "with the shortcuts");
                    start += 100000 * kMs;
                    clock.at(start);
                    clock.stepByStep(stepByStep);
                    ASSERT_EQ(qvAmpora_ResetWithChannels(c.vi, c.name.c_str()), 0);
                    const std::vector<Step> setup =
                        with(runSetup(100, 5, 0.001),
                             {advancedSequence(risingToTheLast(length, 4.0), {}),
                              cutoff(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -5.0)});
                    for (const Step& step : setup) {
                        ASSERT_EQ(step(c), 0) << errorText(c.vi);
                    }
                    ASSERT_EQ(qvAmpora_InitiateWithChannels(c.vi, c.name.c_str()), 0);
                    clock.at(start + 100 * kMs + kMs / 2);
                    ViInt32 backlog = -1;
                    ASSERT_EQ(qvAmpora_GetAttributeViInt32(c.vi, c.name.c_str(), QVAMPORA_ATTR_FETCH_BACKLOG,
                                                           &backlog),
                              0);
                    const int64_t written = 110 * kMs + kMs / 2;
                    clock.at(start + written);
                    ASSERT_EQ(rewriteStep(static_cast<ViInt64>(length - 1), 6.0)(c), 0) << errorText(c.vi);
                    clock.drivenFrom(start + written);
                    EXPECT_EQ(qvAmpora_WaitForEventWithChannels(c.vi, c.name.c_str(),
                                                                SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 30.0),
                              static_cast<ViStatus>(0xBFFA0015u));
                    // The iteration under way as the step was written ends, and the next begins, at
                    // a whole number of iterations.
                    const int64_t next = (written / (length_ms * kMs) + 1) * length_ms * kMs;
                    EXPECT_EQ(clock.now() - start, next);
                    qvAmpora_AbortWithChannels(c.vi, c.name.c_str());
                }
            }
            clock.stepByStep(false);
            EXPECT_EQ(qvAmpora_close(c.vi), 0);
        }
    });
}

TEST(SimulatedRunPasses, AStepWrittenPastAGuardAndBackTripsTheRunAsStepByStep) {
    expectTheSameStepByStep(writtenBackUnderAGuardPrograms());
}

// A step written past the over-voltage protection and at once back below it, far ahead of a long
// run (20,000 levels of 1 to 4 V, 1 ms apart, under 5 V): the ends of the steps' levels are again
// those of the steps as they are, so that the calls after it, each of thousands of steps, pass the
// run at once from those ends, as before the writes, and never read every step to find one that
// trips (simplugin_StepTreesMade). Left past the protection, the step is found that way.
TEST(SimulatedRunPasses, AStepWrittenPastAGuardAndBackLeavesTheRunPassedFromItsEnds) {
    qvtest::runBounded(std::chrono::seconds(120), [] {
        qvtest::StoppedClock clock;
        const qvtest::SimulatedPlugin plugin("pal");
        const auto treesMade = plugin.fn<int64_t (*)()>("simplugin_StepTreesMade");
        ASSERT_NE(treesMade, nullptr);
        std::vector<double> levels;
        for (size_t k = 0; k < 20000; ++k) {
            levels.push_back(1.0 + 3.0 * static_cast<double>((k * 389) % 300) / 300.0);
        }
        const Channel c = openChannel(false, 0);
        struct Case {
            const char* name;
            bool writtenBack;
        };
        int64_t start = 0;
        for (const Case& k : {Case{"written back", true}, Case{"left past the protection", false}}) {
            SCOPED_TRACE(k.name);
            start += 100000 * kMs;
            clock.at(start);
            ASSERT_EQ(qvAmpora_ResetWithChannels(c.vi, c.name.c_str()), 0);
            for (const Step& step :
                 with(runSetup(100, 0, 0.001), {advancedSequence(levels, {}), overVoltage(5.0)})) {
                ASSERT_EQ(step(c), 0) << errorText(c.vi);
            }
            ASSERT_EQ(qvAmpora_InitiateWithChannels(c.vi, c.name.c_str()), 0);
            clock.at(start + 10 * kMs + kMs / 2);
            ASSERT_EQ(rewriteStep(15000, 8.0)(c), 0) << errorText(c.vi);
            if (k.writtenBack) {
                ASSERT_EQ(rewriteStep(15000, 1.5)(c), 0) << errorText(c.vi);
            }
            const int64_t before = treesMade();
            ViStatus looked = 0;
            for (int64_t at : {4000, 9000, 14000, 19000}) {
                clock.at(start + at * kMs + kMs / 2);
                looked = looked != 0 ? looked : kLook(c);
            }
            if (k.writtenBack) {
                EXPECT_EQ(looked, 0) << errorText(c.vi);
                EXPECT_EQ(treesMade() - before, 0);
            } else {
                EXPECT_GT(treesMade() - before, 0);
            }
            qvAmpora_AbortWithChannels(c.vi, c.name.c_str());
        }
        EXPECT_EQ(qvAmpora_close(c.vi), 0);
    });
}

TEST(SimulatedRunPasses, AWriteAfterAStepChoiceOnARunningChannelIsJudgedAndLookedAtAsAnyOther) {
    expectTheSameStepByStep(choiceThenWritePrograms());
}

TEST(SimulatedRunPasses, AStepRewrittenBetweenTwoPassesIsMeasuredAsRewritten) {
    expectTheSameStepByStep(rewrittenPrograms());
}

TEST(SimulatedRunPasses, AStepWrittenTwiceKeepsTheLevelOfTheReadingsBetweenTheWrites) {
    expectTheSameStepByStep(twiceWrittenPrograms());
}

TEST(SimulatedRunPasses, StepsWrittenUnderKeptSpansAreMeasuredAsTheyWereWhenTaken) {
    expectTheSameStepByStep(heldStepPrograms());
}

TEST(SimulatedRunPasses, StepsWrittenUnderASpanThatLostItsOldestReadingsKeepTheirReadings) {
    expectTheSameStepByStep(droppedSpanPrograms());
}

TEST(SimulatedRunPasses, StepsWrittenBesideThousandsOfReadingsAreMeasuredAsTheyWereWhenTaken) {
    expectTheSameStepByStep(manyReadingsPrograms());
}

TEST(SimulatedRunPasses, ReadingsTakenBeforeHundredsOfStepWritesKeepTheLevelsOfTheirTime) {
    expectTheSameStepByStep(manyWritesPrograms());
}

TEST(SimulatedRunPasses, StepsChosenAndWrittenInTurnAreMeasuredAsTheyWereWhenTaken) {
    expectTheSameStepByStep(chosenStepPrograms());
}

TEST(SimulatedRunPasses, StepsChosenBesideProtectionsAreMeasuredAsStepByStep) {
    expectTheSameStepByStep(choicesBesideProtectionPrograms());
}

TEST(SimulatedRunPasses, ASequenceWrittenInTheMiddleOfAStep) {
    expectTheSameStepByStep(rewrittenDelayPrograms());
}

TEST(SimulatedRunPasses, AStepRewrittenBesideItsLevelIsMeasuredAsRewritten) {
    expectTheSameStepByStep(besideLevelPrograms());
}

// The table is dealt over shards, each a test of its own: the whole of it in one body took 111 s
// in the plain build at load 43.
constexpr size_t kFixedRangeShards = 3;

class AStepWrittenPastAFixedRange : public ::testing::TestWithParam<size_t> {};

TEST_P(AStepWrittenPastAFixedRange, IsRefusedAsStepByStep) {
    // Under a sanitizer half the table runs: the whole of it took 190 s there at load 20.
    expectTheSameStepByStep(fixedRangePrograms(), 2, GetParam(), kFixedRangeShards);
}

INSTANTIATE_TEST_SUITE_P(SimulatedRunPasses, AStepWrittenPastAFixedRange,
                         ::testing::Range<size_t>(0, kFixedRangeShards));

}  // namespace
