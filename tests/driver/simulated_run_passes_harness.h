// The harness of the tests that compare steps a simulated run passes at once with the same run
// made step by step (simplugin_SetShortcuts): a channel on a session of each kind, the steps of a
// program's set-up and of its calls at moments of the run, the run's set-up every program begins
// with, and everything a program can read at the end (where the run stands, its events, the
// output's protection and every measurement), compared bit for bit. The plug-in's clock is
// stopped and moved by the test (simplugin_SetClock).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/driver/simulated_run_channel.h"
#include "tests/support/isolated.h"
#include "tests/support/stopped_clock.h"

namespace qvtest {
namespace runpasses {

constexpr int64_t kMs = 1000000;  // nanoseconds

// Whether the tests run under a sanitizer, which looks for memory and thread faults, not for more
// cases: tables of programs that only compute are smaller there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

using namespace simchannel;

inline Channel openChannel(bool independent, int index) {
    return simchannel::openNamedChannel("Pass", independent, index);
}

// An advanced sequence whose steps set `level`, and `limit` where `limits` is given.
inline Step sequenceOf(ViAttr level, ViAttr limit, std::vector<double> levels, std::vector<double> limits) {
    return [=](const Channel& c) {
        const char* ch = c.name.c_str();
        const ViInt32 attributes[] = {static_cast<ViInt32>(level), static_cast<ViInt32>(limit)};
        ViStatus s = qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Passed", limits.empty() ? 1 : 2,
                                                                 attributes, VI_TRUE);
        for (size_t k = 0; s == 0 && k < levels.size(); ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE);
            s = s != 0 ? s : real(level, levels[k])(c);
            s = s != 0 || limits.empty() ? s : real(limit, limits[k])(c);
        }
        return s;
    };
}

// An advanced sequence whose steps set the level, and the current limit where `limits` is given.
inline Step advancedSequence(std::vector<double> levels, std::vector<double> limits) {
    return sequenceOf(IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT, std::move(levels),
                      std::move(limits));
}

// Over-voltage protection at `limit`.
inline Step overVoltage(double limit) {
    return [=](const Channel& c) {
        const ViStatus s = real(IVIDCPWR_ATTR_OVP_LIMIT, limit)(c);
        return s != 0 ? s : boolean(IVIDCPWR_ATTR_OVP_ENABLED, true)(c);
    };
}

inline const Step kCurrentTrip = integer(IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR, QVAMPORA_VAL_CURRENT_TRIP);

// The output cutoff on, with its `limit` at `value`.
inline Step cutoff(ViAttr limit, double value) {
    return [=](const Channel& c) {
        const ViStatus s = real(limit, value)(c);
        return s != 0 ? s : boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true)(c);
    };
}

// What each step of an advanced sequence sets beside its voltage level, a column per attribute
// (empty: the steps leave it): the current limit, whether the output is on, the current limit's
// range, where `inert` a resistance, sense and voltage range that no look at the output reads, and
// where `function` the output function (a voltage source's). Where `sourcesCurrent` is given, each
// step sets the output function (a current source where true, else a voltage source) and the
// current source's level and voltage limit (`currentLevels`, `voltageLimits`) beside the voltage
// source's.
struct StepColumns {
    std::vector<double> levels;
    std::vector<double> limits;
    std::vector<bool> on;
    std::vector<double> ranges;
    bool inert = false;
    bool function = false;
    std::vector<bool> sourcesCurrent = {};
    std::vector<double> currentLevels = {};
    std::vector<double> voltageLimits = {};
};

inline Step sequenceOfColumns(StepColumns columns) {
    return [=](const Channel& c) {
        const char* ch = c.name.c_str();
        std::vector<ViInt32> attributes = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        std::vector<std::function<Step(size_t)>> writes = {
            [&](size_t k) { return real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, columns.levels[k]); }};
        const auto column = [&](bool set, ViInt32 attribute, std::function<Step(size_t)> write) {
            if (set) {
                attributes.push_back(attribute);
                writes.push_back(std::move(write));
            }
        };
        column(!columns.limits.empty(), IVIDCPWR_ATTR_CURRENT_LIMIT,
               [&](size_t k) { return real(IVIDCPWR_ATTR_CURRENT_LIMIT, columns.limits[k]); });
        column(!columns.on.empty(), IVIDCPWR_ATTR_OUTPUT_ENABLED,
               [&](size_t k) { return boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, columns.on[k]); });
        column(!columns.ranges.empty(), QVAMPORA_ATTR_CURRENT_LIMIT_RANGE,
               [&](size_t k) { return real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, columns.ranges[k]); });
        column(columns.inert, QVAMPORA_ATTR_OUTPUT_RESISTANCE, [](size_t k) {
            return real(QVAMPORA_ATTR_OUTPUT_RESISTANCE, 0.25 * static_cast<double>(k % 3));
        });
        column(columns.inert, QVAMPORA_ATTR_SENSE, [](size_t k) {
            return integer(QVAMPORA_ATTR_SENSE, k % 2 == 0 ? QVAMPORA_VAL_LOCAL : QVAMPORA_VAL_REMOTE);
        });
        column(columns.inert, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE,
               [](size_t) { return real(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 60.0); });
        column(columns.function, QVAMPORA_ATTR_OUTPUT_FUNCTION,
               [](size_t) { return integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_DC_VOLTAGE); });
        const bool functions = !columns.sourcesCurrent.empty();
        column(functions, QVAMPORA_ATTR_OUTPUT_FUNCTION, [&](size_t k) {
            return integer(QVAMPORA_ATTR_OUTPUT_FUNCTION,
                           columns.sourcesCurrent[k] ? QVAMPORA_VAL_DC_CURRENT : QVAMPORA_VAL_DC_VOLTAGE);
        });
        column(functions, QVAMPORA_ATTR_CURRENT_LEVEL,
               [&](size_t k) { return real(QVAMPORA_ATTR_CURRENT_LEVEL, columns.currentLevels[k]); });
        column(functions, QVAMPORA_ATTR_VOLTAGE_LIMIT,
               [&](size_t k) { return real(QVAMPORA_ATTR_VOLTAGE_LIMIT, columns.voltageLimits[k]); });
        ViStatus s = qvAmpora_CreateAdvancedSequenceWithChannels(
            c.vi, ch, "Passed", static_cast<ViInt32>(attributes.size()), attributes.data(), VI_TRUE);
        for (size_t k = 0; s == 0 && k < columns.levels.size(); ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE);
            for (size_t w = 0; s == 0 && w < writes.size(); ++w) {
                s = writes[w](k)(c);
            }
        }
        return s;
    };
}

// Whether the output is on at each of `count` steps: off at every seventh.
inline std::vector<bool> offEverySeventh(size_t count) {
    std::vector<bool> on(count);
    for (size_t k = 0; k < count; ++k) {
        on[k] = k % 7 != 3;
    }
    return on;
}

// The level of step `step` of the running advanced sequence, written while it runs.
inline Step rewriteStep(ViInt64 step, double level) {
    return [=](const Channel& c) {
        const ViStatus s = qvAmpora_SetAttributeViInt64(c.vi, c.name.c_str(),
                                                        QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, step);
        return s != 0 ? s : real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, level)(c);
    };
}

// The ranges a running channel reads while its steps' levels and limits move them (autoranges
// on), read after each call into `ranges`: a range the steps passed at once left where it was, or
// moved for a value the step does not set, reads otherwise than step by step.
inline Step readRanges(std::vector<double>& ranges) {
    return [&ranges](const Channel& c) {
        ViStatus s = 0;
        for (ViAttr range : {QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE,
                             QVAMPORA_ATTR_CURRENT_LEVEL_RANGE, QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE}) {
            ViReal64 value = -1.0;
            const ViStatus read = qvAmpora_GetAttributeViReal64(c.vi, c.name.c_str(), range, &value);
            s = s != 0 ? s : read;
            ranges.push_back(value);
        }
        return s;
    };
}
// A call that only brings the run up to the moment it is made.
inline const Step kLook = [](const Channel& c) {
    ViInt32 step = -1;
    ViInt32 loops = -1;
    return qvAmpora_GetSequenceStep(c.vi, const_cast<char*>(c.name.c_str()), &step, &loops);
};

// `count` levels, no two alike, between 0.5 and 9 V.
inline std::vector<double> distinctLevels(size_t count) {
    std::vector<double> levels;
    for (size_t k = 0; k < count; ++k) {
        levels.push_back(0.5 + 8.5 * static_cast<double>((k * 389) % count) / static_cast<double>(count));
    }
    return levels;
}
// Current limits that put some steps in compliance (1 kOhm load: 1 mA is 1 V).
inline std::vector<double> someLimits(size_t count) {
    std::vector<double> limits;
    for (size_t k = 0; k < count; ++k) {
        limits.push_back(k % 3 == 0 ? 0.003 : k % 3 == 1 ? 0.1 : 0.0065);
    }
    return limits;
}

inline std::vector<double> repeatedDelay(double delay, size_t count) {
    return std::vector<double>(count, delay);
}

// What a program can read of a channel once it is over, every status among it.
struct Outcome {
    std::vector<int64_t> counts;
    std::vector<ViStatus> statuses;
    std::vector<double> volts;
    std::vector<double> amps;
    std::vector<int> compliance;
    // What a Measure at the end said of an output that tripped or was cut off (Program::readsTripText).
    std::string tripText;

    bool operator==(const Outcome& o) const {
        return counts == o.counts && statuses == o.statuses && volts == o.volts && amps == o.amps &&
               compliance == o.compliance && tripText == o.tripText;
    }
};

inline std::string textOf(const Outcome& o) {
    return "counts " + listed(o.counts) + "\nstatuses " + listed(o.statuses) + "\nvolts " + listed(o.volts) +
           "\namps " + listed(o.amps) + "\ncompliance " + listed(o.compliance) + "\ntrip text " + o.tripText;
}

inline void readOutcome(const Channel& c, Outcome& out) {
    const char* ch = c.name.c_str();
    readStanding(c, out.statuses, out.counts);
    ViBoolean cut = VI_FALSE;
    out.statuses.push_back(
        qvAmpora_QueryLatchedOutputCutoffState(c.vi, ch, SIMPLUGIN_OUTPUT_CUTOFF_ALL, &cut));
    out.counts.push_back(cut);
    countEvents(c, 1000000, out.counts);
    ViInt32 backlog = 0;
    out.statuses.push_back(qvAmpora_GetAttributeViInt32(c.vi, ch, QVAMPORA_ATTR_FETCH_BACKLOG, &backlog));
    const size_t n = static_cast<size_t>(backlog);
    std::vector<double> volts(n);
    std::vector<double> amps(n);
    std::vector<ViBoolean> compliance(n);
    ViInt32 actual = -1;
    out.statuses.push_back(qvAmpora_FetchMultiple(c.vi, ch, 0.0, backlog, volts.data(), amps.data(),
                                                  compliance.data(), &actual));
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
    // Whether a Measure follows the outcome, and what it says of a tripped output is compared too.
    bool readsTripText = false;
};

inline Outcome play(StoppedClock& clock, const Channel& c, const Program& p, bool stepByStep, int64_t start) {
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
        out.statuses.push_back(
            qvAmpora_GetSequenceStep(c.vi, const_cast<char*>(c.name.c_str()), &step, &loops));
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
    if (p.readsTripText) {
        ViReal64 volts = 0.0;
        const ViStatus measured = qvAmpora_Measure(c.vi, c.name.c_str(), 1, &volts);
        out.statuses.push_back(measured);
        out.tripText = measured != 0 ? errorText(c.vi) : std::string();
    }
    qvAmpora_AbortWithChannels(c.vi, c.name.c_str());
    clock.stepByStep(false);
    return out;
}

// The set-up every program begins with: the output on, a measurement after each step kept in a
// buffer of `buffer`, a sequence run `loops` times (0: endlessly) with each step `delay` long
// where the sequence gives none.
inline std::vector<Step> runSetup(ViInt32 buffer, ViInt32 loops, double delay) {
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

inline std::vector<Step> with(std::vector<Step> setup, std::initializer_list<Step> more) {
    setup.insert(setup.end(), more.begin(), more.end());
    return setup;
}

// A call that only looks at each of `times`.
inline std::vector<Timed> passes(const std::vector<int64_t>& times) {
    std::vector<Timed> calls;
    for (int64_t at : times) {
        calls.push_back({at, kLook});
    }
    return calls;
}

// Plays `p` on one channel with the shortcuts and then step by step, each from a start of its
// own, and expects both alike: what the run answers and what the program's reads gathered into
// `side`, which holds the step-by-step play's afterwards.
template <typename T>
inline void expectAlikeOnOneChannel(StoppedClock& clock, const Channel& c, const Program& p, int64_t& start,
                                    std::vector<T>& side) {
    start += 100000 * kMs;
    side.clear();
    const Outcome passed = play(clock, c, p, false, start);
    const std::vector<T> passedSide = side;
    start += 100000 * kMs;
    side.clear();
    const Outcome made = play(clock, c, p, true, start);
    EXPECT_TRUE(passed == made) << "with the shortcuts:\n"
                                << textOf(passed) << "\n-- step by step:\n"
                                << textOf(made);
    EXPECT_EQ(passedSide, side) << "with the shortcuts: " << listed(passedSide)
                                << "\n-- step by step: " << listed(side);
}

// Each program, with and without the shortcuts, on both kinds of session, ends the same. Under a
// sanitizer only one program in `sanitizedStride` runs (qvtest::caseRunsHere): a third by
// default, as the whole tables took up to 404 s of their 800 s there at load 30. A table too long
// for one bounded body on a busy machine is dealt over `shards` tests of its own, this one playing
// program k where k modulo `shards` is `shard`.
inline void expectTheSameStepByStep(const std::vector<Program>& all, size_t sanitizedStride = 3,
                                    size_t shard = 0, size_t shards = 1) {
    std::vector<Program> programs;
    for (size_t k = 0; k < all.size(); ++k) {
        if (k % shards == shard && qvtest::caseRunsHere(k, sanitizedStride)) {
            programs.push_back(all[k]);
        }
    }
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
                EXPECT_EQ(made.volts.empty(), !p.measures)
                    << "the run measured nothing to compare, or took some";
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

}  // namespace runpasses
}  // namespace qvtest
