// Steps a simulated run passes at once, against the same run made step by step
// (simplugin_SetShortcuts): long sequences of distinct levels whose measurements a small buffer
// keeps only the last of, whole iterations passed in one call, steps rewritten between two passes,
// calls at the exact edge of a step, a sequence written in the middle of a step and protections
// that watch a run. The plug-in's clock is stopped and moved by the test (simplugin_SetClock); both
// kinds of session run every program, and everything a program can read at the end (where the run
// stands, its events, the output's protection and every measurement) must agree bit for bit.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/stopped_clock.h"

namespace {

using qvtest::StoppedClock;

constexpr int64_t kMs = 1000000;  // nanoseconds

// One channel on a session of its own: channel 0 of an ordinary session, or the one channel of an
// independent-channels session over an instrument of its own.
struct Channel {
    ViSession vi = 0;
    std::string name;
};

Channel openChannel(bool independent, int index) {
    static const qvtest::SimulatedPlugin pal("pal");
    static void* const zel = dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL);
    EXPECT_NE(zel, nullptr);
    const char* options = "Simulate=1,DriverSetup=Model:K411";
    Channel c;
    if (independent) {
        c.name = "Pass" + std::to_string(index) + "/0";
        EXPECT_EQ(qvAmpora_InitializeWithIndependentChannels(c.name.c_str(), VI_FALSE, options, &c.vi), 0);
    } else {
        c.name = "0";
        const std::string device = "PassDev" + std::to_string(index);
        EXPECT_EQ(qvAmpora_InitializeWithChannels(device.c_str(), "", VI_FALSE, options, &c.vi), 0);
    }
    return c;
}

std::string errorText(ViSession vi) {
    ViStatus code = 0;
    ViChar text[2048] = {};
    qvAmpora_GetError(vi, &code, static_cast<ViInt32>(sizeof text), text);
    return text;
}

using Step = std::function<ViStatus(const Channel&)>;

Step real(ViAttr attribute, double value) {
    return [=](const Channel& c) { return qvAmpora_SetAttributeViReal64(c.vi, c.name.c_str(), attribute, value); };
}
Step integer(ViAttr attribute, ViInt32 value) {
    return [=](const Channel& c) { return qvAmpora_SetAttributeViInt32(c.vi, c.name.c_str(), attribute, value); };
}
Step boolean(ViAttr attribute, bool value) {
    return [=](const Channel& c) {
        return qvAmpora_SetAttributeViBoolean(c.vi, c.name.c_str(), attribute, value ? VI_TRUE : VI_FALSE);
    };
}
Step setSequence(std::vector<double> levels, std::vector<double> delays) {
    return [=](const Channel& c) {
        return qvAmpora_SetSequence(c.vi, c.name.c_str(), levels.data(), delays.empty() ? nullptr : delays.data(),
                                    static_cast<ViUInt32>(levels.size()));
    };
}
// An advanced sequence whose steps set the level, and the current limit where `limits` is given.
Step advancedSequence(std::vector<double> levels, std::vector<double> limits) {
    return [=](const Channel& c) {
        const char* ch = c.name.c_str();
        const ViInt32 attributes[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
        ViStatus s = qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Passed", limits.empty() ? 1 : 2,
                                                                 attributes, VI_TRUE);
        for (size_t k = 0; s == 0 && k < levels.size(); ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE);
            s = s != 0 ? s : real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, levels[k])(c);
            s = s != 0 || limits.empty() ? s : real(IVIDCPWR_ATTR_CURRENT_LIMIT, limits[k])(c);
        }
        return s;
    };
}
// The level of step `step` of the running advanced sequence, written while it runs.
Step rewriteStep(ViInt64 step, double level) {
    return [=](const Channel& c) {
        const ViStatus s =
            qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, step);
        return s != 0 ? s : real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, level)(c);
    };
}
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
// Step `step` of the running advanced sequence made to switch the output off, while it runs.
Step switchStepOff(ViInt64 step) {
    return [=](const Channel& c) {
        const ViStatus s =
            qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, step);
        return s != 0 ? s : boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, false)(c);
    };
}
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
// A call that only brings the run up to the moment it is made.
const Step kLook = [](const Channel& c) {
    ViInt32 step = -1;
    ViInt32 loops = -1;
    return qvAmpora_GetSequenceStep(c.vi, const_cast<char*>(c.name.c_str()), &step, &loops);
};

// `count` levels, no two alike, between 0.5 and 9 V.
std::vector<double> distinctLevels(size_t count) {
    std::vector<double> levels;
    for (size_t k = 0; k < count; ++k) {
        levels.push_back(0.5 + 8.5 * static_cast<double>((k * 389) % count) / static_cast<double>(count));
    }
    return levels;
}
// Current limits that put some steps in compliance (1 kOhm load: 1 mA is 1 V).
std::vector<double> someLimits(size_t count) {
    std::vector<double> limits;
    for (size_t k = 0; k < count; ++k) {
        limits.push_back(k % 3 == 0 ? 0.003 : k % 3 == 1 ? 0.1 : 0.0065);
    }
    return limits;
}

std::vector<double> repeatedDelay(double delay, size_t count) {
    return std::vector<double>(count, delay);
}

// What a program can read of a channel once it is over, every status among it.
struct Outcome {
    std::vector<int64_t> counts;
    std::vector<ViStatus> statuses;
    std::vector<double> volts;
    std::vector<double> amps;
    std::vector<int> compliance;

    bool operator==(const Outcome& o) const {
        return counts == o.counts && statuses == o.statuses && volts == o.volts && amps == o.amps &&
               compliance == o.compliance;
    }
};

template <typename T>
std::string listed(const std::vector<T>& items) {
    std::string out;
    for (const T& item : items) {
        out += (out.empty() ? "" : " ") + std::to_string(item);
    }
    return out;
}

std::string textOf(const Outcome& o) {
    return "counts " + listed(o.counts) + "\nstatuses " + listed(o.statuses) + "\nvolts " + listed(o.volts) +
           "\namps " + listed(o.amps) + "\ncompliance " + listed(o.compliance);
}

void readOutcome(const Channel& c, Outcome& out) {
    const char* ch = c.name.c_str();
    ViInt32 step = -1;
    ViInt32 loops = -1;
    ViInt32 engine = -1;
    out.statuses.push_back(qvAmpora_GetSequenceStep(c.vi, const_cast<char*>(ch), &step, &loops));
    out.statuses.push_back(qvAmpora_GetSequenceEngineState(c.vi, const_cast<char*>(ch), &engine));
    out.counts.insert(out.counts.end(), {step, loops, engine});
    for (ViInt32 state : {SIMPLUGIN_OUTPUT_OVER_VOLTAGE, SIMPLUGIN_OUTPUT_OVER_CURRENT}) {
        ViBoolean in = VI_FALSE;
        out.statuses.push_back(qvAmpora_QueryOutputState(c.vi, ch, state, &in));
        out.counts.push_back(in);
    }
    ViBoolean cut = VI_FALSE;
    out.statuses.push_back(qvAmpora_QueryLatchedOutputCutoffState(c.vi, ch, SIMPLUGIN_OUTPUT_CUTOFF_ALL, &cut));
    out.counts.push_back(cut);
    for (ViInt32 event = 1; event <= 6; ++event) {
        int64_t n = 0;
        while (n < 1000000 && qvAmpora_WaitForEventWithChannels(c.vi, ch, event, 0.0) == 0) {
            ++n;
        }
        out.counts.push_back(n);
    }
    ViInt32 backlog = 0;
    out.statuses.push_back(qvAmpora_GetAttributeViInt32(c.vi, ch, QVAMPORA_ATTR_FETCH_BACKLOG, &backlog));
    const size_t n = static_cast<size_t>(backlog);
    std::vector<double> volts(n);
    std::vector<double> amps(n);
    std::vector<ViBoolean> compliance(n);
    ViInt32 actual = -1;
    out.statuses.push_back(
        qvAmpora_FetchMultiple(c.vi, ch, 0.0, backlog, volts.data(), amps.data(), compliance.data(), &actual));
    out.counts.push_back(actual);
    out.volts.insert(out.volts.end(), volts.begin(), volts.end());
    out.amps.insert(out.amps.end(), amps.begin(), amps.end());
    out.compliance.insert(out.compliance.end(), compliance.begin(), compliance.end());
    errorText(c.vi);
}

// A program: its set-up (each must be taken), then calls at moments from Initiate on, each
// followed by what a program reads there; the outcome is read at `end`.
struct Timed {
    int64_t at;
    Step call;
};

struct Program {
    const char* name;
    std::vector<Step> setup;
    std::vector<Timed> calls;
    int64_t end;
    // Whether every other call fetches; else the buffer is fetched whole at the end alone.
    bool fetchBetween = true;
    // Whether the run takes measurements by itself; else it must take none.
    bool measures = true;
};

Outcome play(StoppedClock& clock, const Channel& c, const Program& p, bool stepByStep, int64_t start) {
    clock.at(start);
    clock.stepByStep(stepByStep);
    Outcome out;
    EXPECT_EQ(qvAmpora_ResetWithChannels(c.vi, c.name.c_str()), 0);
    for (const Step& step : p.setup) {
        EXPECT_EQ(step(c), 0) << errorText(c.vi);
    }
    out.statuses.push_back(qvAmpora_InitiateWithChannels(c.vi, c.name.c_str()));
    bool fetch = false;
    for (const Timed& t : p.calls) {
        clock.at(start + t.at);
        out.statuses.push_back(t.call(c));
        errorText(c.vi);
        ViInt32 step = -1;
        ViInt32 loops = -1;
        out.statuses.push_back(qvAmpora_GetSequenceStep(c.vi, const_cast<char*>(c.name.c_str()), &step, &loops));
        ViInt32 backlog = -1;
        out.statuses.push_back(
            qvAmpora_GetAttributeViInt32(c.vi, c.name.c_str(), QVAMPORA_ATTR_FETCH_BACKLOG, &backlog));
        out.counts.insert(out.counts.end(), {step, loops, backlog});
        // Every other call fetches what the buffer holds, so that the measurements of every pass
        // are compared; the others leave them, for the next pass to add its own to.
        fetch = !fetch;
        if (fetch && p.fetchBetween && backlog > 0) {
            const size_t n = static_cast<size_t>(backlog);
            std::vector<double> volts(n);
            std::vector<double> amps(n);
            std::vector<ViBoolean> compliance(n);
            ViInt32 actual = -1;
            out.statuses.push_back(qvAmpora_FetchMultiple(c.vi, c.name.c_str(), 0.0, backlog, volts.data(),
                                                          amps.data(), compliance.data(), &actual));
            out.counts.push_back(actual);
            out.volts.insert(out.volts.end(), volts.begin(), volts.end());
            out.amps.insert(out.amps.end(), amps.begin(), amps.end());
            out.compliance.insert(out.compliance.end(), compliance.begin(), compliance.end());
        }
    }
    clock.at(start + p.end);
    readOutcome(c, out);
    qvAmpora_AbortWithChannels(c.vi, c.name.c_str());
    clock.stepByStep(false);
    return out;
}

// The set-up every program begins with: the output on, a measurement after each step kept in a
// buffer of `buffer`, a sequence run `loops` times (0: endlessly) with each step `delay` long
// where the sequence gives none.
std::vector<Step> runSetup(ViInt32 buffer, ViInt32 loops, double delay) {
    std::vector<Step> setup = {
        [](const Channel& c) { return qvAmpora_ConfigureOutputEnabled(c.vi, c.name.c_str(), VI_TRUE); },
        integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE),
        integer(QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, buffer),
        real(QVAMPORA_ATTR_SOURCE_DELAY, delay),
        integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE),
        boolean(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, loops > 0),
    };
    if (loops > 0) {
        setup.push_back(integer(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, loops));
    }
    return setup;
}

std::vector<Step> with(std::vector<Step> setup, std::initializer_list<Step> more) {
    setup.insert(setup.end(), more.begin(), more.end());
    return setup;
}

// A call that only looks at each of `times`.
std::vector<Timed> passes(const std::vector<int64_t>& times) {
    std::vector<Timed> calls;
    for (int64_t at : times) {
        calls.push_back({at, kLook});
    }
    return calls;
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

// A step of the running sequence rewritten between two passes: the next pass measures it as it
// now is, and the measurements the buffer kept from before the write keep the step as it was
// (buffers smaller than an iteration and larger than one).
std::vector<Program> rewrittenPrograms() {
    const std::vector<double> levels = distinctLevels(1000);
    std::vector<Program> programs;
    for (bool limits : {false, true}) {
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
            programs.push_back({limits ? "advanced levels and limits, a step rewritten between passes"
                                       : "advanced levels, a step rewritten between passes",
                                with(runSetup(buffer, 0, 0.001),
                                     {advancedSequence(levels, limits ? someLimits(1000) : std::vector<double>())}),
                                calls, 4000 * kMs});
        }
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

// A SetSequence written while a step is under way: the step ends as it was to, and the steps
// after it follow the new delays; and the same of a write of the advanced step under way.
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
    return programs;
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
// continue the step where the last pass's kept ones ended. The steps take 0.2 ms, so that an
// iteration's three take less than the spacing of iterations and the calls come between two of
// them: nothing is measured between the two passes.
std::vector<Program> repeatedIterationPrograms() {
    const std::vector<double> levels = {1.5, 4.0, 7.5};
    const std::vector<double> limits = {0.1, 0.003, 0.1};
    const int64_t between = kMs - kMs / 5;
    std::vector<Program> programs;
    for (ViInt32 buffer : {20, 23}) {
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

// Each program, with and without the shortcuts, on both kinds of session, ends the same.
void expectTheSameStepByStep(const std::vector<Program>& programs) {
    qvtest::runBounded(std::chrono::seconds(240), [&programs] {
        StoppedClock clock;
        int64_t start = 0;
        for (bool independent : {false, true}) {
            SCOPED_TRACE(independent ? "independent channels" : "ordinary");
            const Channel channels[2] = {openChannel(independent, independent ? 2 : 0),
                                         openChannel(independent, independent ? 3 : 1)};
            for (const Program& p : programs) {
                SCOPED_TRACE(p.name);
                start += 100000 * kMs;
                const Outcome passed = play(clock, channels[0], p, false, start);
                const Outcome made = play(clock, channels[1], p, true, start);
                EXPECT_EQ(made.volts.empty(), !p.measures) << "the run measured nothing to compare, or took some";
                EXPECT_TRUE(passed == made) << "with the shortcuts:\n"
                                            << textOf(passed) << "\n-- step by step:\n"
                                            << textOf(made);
            }
            for (const Channel& c : channels) {
                EXPECT_EQ(qvAmpora_close(c.vi), 0);
            }
        }
    });
}

TEST(SimulatedRunPasses, LongSequencesOfDistinctLevelsMeasureAsStepByStep) {
    expectTheSameStepByStep(longPrograms());
}

TEST(SimulatedRunPasses, WholeIterationsPassedAtOnceKeepTheirLastMeasurements) {
    expectTheSameStepByStep(iterationPrograms());
}

TEST(SimulatedRunPasses, AStepRewrittenBetweenTwoPassesIsMeasuredAsRewritten) {
    expectTheSameStepByStep(rewrittenPrograms());
}

TEST(SimulatedRunPasses, StepsWrittenUnderKeptSpansAreMeasuredAsTheyWereWhenTaken) {
    expectTheSameStepByStep(heldStepPrograms());
}

TEST(SimulatedRunPasses, StepsChosenAndWrittenInTurnAreMeasuredAsTheyWereWhenTaken) {
    expectTheSameStepByStep(chosenStepPrograms());
}

TEST(SimulatedRunPasses, CallsAtTheEdgesOfSteps) {
    expectTheSameStepByStep(edgePrograms());
}

TEST(SimulatedRunPasses, ASequenceWrittenInTheMiddleOfAStep) {
    expectTheSameStepByStep(rewrittenDelayPrograms());
}

TEST(SimulatedRunPasses, RunsThatProtectionsWatch) {
    expectTheSameStepByStep(guardedPrograms());
}


TEST(SimulatedRunPasses, StepsThatSetTheLevelAndTheLimitKeepTheLimitsWindow) {
    expectTheSameStepByStep(limitWindowPrograms());
}

TEST(SimulatedRunPasses, RepeatedIterationsPassedTwiceBetweenFetchesKeepTheirNewestMeasurements) {
    expectTheSameStepByStep(repeatedIterationPrograms());
}

TEST(SimulatedRunPasses, AStepRewrittenBesideItsLevelIsMeasuredAsRewritten) {
    expectTheSameStepByStep(besideLevelPrograms());
}

TEST(SimulatedRunPasses, ALoadChangedMidRunShowsInTheIterationsPassedAfterIt) {
    expectTheSameStepByStep(changedLoadPrograms());
}

}  // namespace
