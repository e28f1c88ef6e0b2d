// The simulated instrument, the runs of its channel and the timing against the same call with
// nothing running that the benchmarks of runs share (simulated_runs.cpp, simulated_run_steps.cpp).
#pragma once

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/simulated_plugins.h"
#include "qvAmpora.h"
#include "standins/simplugin/include/simplugin/simplugin_control.h"

namespace simruns {

// A simulated instrument of the plug-in loadPlugins() loads: the channel that runs and the one
// beside it on an ordinary session (one session of the instrument holds both), and the channel
// of an independent-channels session over another.
constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K442";
constexpr const char* kRunning = "0";
constexpr const char* kIdle = "1";
constexpr const char* kIdleRunning = "BenchIdle/0";

using benchsupport::loadPlugins;

inline std::vector<double> levels(size_t steps) {
    std::vector<double> out(steps);
    for (size_t k = 0; k < steps; ++k) {
        out[k] = 1.0 + static_cast<double>(k % 5);
    }
    return out;
}

// How the running channel's run is made: its steps by SetSequence or as an advanced sequence,
// with what guards its output, and in time or on a software source trigger.
enum class RunKind {
    kPlain,
    kAdvanced,
    kOverVoltage,
    kCurrentTrip,
    kOutputCutoff,
    kOverrangeCutoff,
    kSourceTrigger,
    // Runs that a guard watches closely and no step trips (Measuring only).
    kRiseCutoffRamp,
    kTripAtOneAndAHalf,
    kOverVoltageStepRewritten,
    // The cutoff on a current beyond its range while the range follows each step (Measuring only).
    kOverrangeFollowed,
    // A direct and a pulsed voltage source in turn, under over-voltage protection at 10 V, which
    // no step reaches: made step by step, no step passed at once (Measuring only).
    kPulsedAndDirect,
    // The same whose steps also set that the output is on (every step), or on for two steps and
    // off for two in turn, or the sense (local and remote in turn): settings beside the output
    // function, levels and limits (Measuring only).
    kPulsedAndDirectEnabled,
    kPulsedAndDirectOnAndOff,
    kPulsedAndDirectSensed
};

inline void check(ViStatus status, const char* what) {
    if (status != 0) {
        std::fprintf(stderr, "cannot start the benchmark's run: %s answers 0x%08X\n", what,
                     static_cast<unsigned>(status));
        std::abort();
    }
}

// An advanced sequence on the running channel whose steps set `attributes`, the output function
// and four numbers, each step of `sequence` a direct voltage source and `other` in turn: `numbers`
// gives a step's four from its value and whether it is the voltage source.
template <typename Numbers>
void writeFunctionSteps(ViSession vi, const std::vector<double>& sequence, const ViInt32 (&attributes)[5],
                        ViInt32 other, Numbers numbers) {
    check(qvAmpora_CreateAdvancedSequenceWithChannels(vi, kRunning, "BenchSequence", 5, attributes, VI_TRUE),
          "CreateAdvancedSequence");
    bool voltage = false;
    for (double value : sequence) {
        voltage = !voltage;
        check(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, kRunning, VI_TRUE),
              "CreateAdvancedSequenceStep");
        check(qvAmpora_SetAttributeViInt32(vi, kRunning, QVAMPORA_ATTR_OUTPUT_FUNCTION,
                                           voltage ? QVAMPORA_VAL_DC_VOLTAGE : other),
              "a step's output function");
        const std::array<double, 4> values = numbers(value, voltage);
        for (size_t k = 0; k < values.size(); ++k) {
            check(qvAmpora_SetAttributeViReal64(vi, kRunning, attributes[k + 1], values[k]),
                  "a step's number");
        }
    }
}

// An advanced sequence of `steps` voltage levels, active on the running channel; with `limits`,
// each step sets the current limit too (10 and 20 mA in turn), with `enabled` also that the
// output is enabled (a setting beside level and limit). With `current`, the levels are currents
// (as mA) and the limits voltages (10 and 20 V in turn), for a current source. With `ranges`, the
// steps set the current limit's range too (100 mA). With `functions`, the steps set the output
// function too, a voltage and a current source in turn, each with the level and limit of both
// (the current level as mA, the voltage limits 10 and 20 V in turn).
inline void writeAdvancedSequence(ViSession vi, const std::vector<double>& sequence, bool limits = false,
                                  bool enabled = false, bool current = false, bool ranges = false,
                                  bool functions = false) {
    if (functions) {
        const ViInt32 attributes[] = {QVAMPORA_ATTR_OUTPUT_FUNCTION, IVIDCPWR_ATTR_VOLTAGE_LEVEL,
                                      IVIDCPWR_ATTR_CURRENT_LIMIT, QVAMPORA_ATTR_CURRENT_LEVEL,
                                      QVAMPORA_ATTR_VOLTAGE_LIMIT};
        writeFunctionSteps(vi, sequence, attributes, QVAMPORA_VAL_DC_CURRENT, [](double value, bool voltage) {
            return std::array<double, 4>{value, voltage ? 0.02 : 0.01, value * 0.001, voltage ? 10.0 : 20.0};
        });
        return;
    }
    const ViInt32 level = current ? QVAMPORA_ATTR_CURRENT_LEVEL : IVIDCPWR_ATTR_VOLTAGE_LEVEL;
    const ViInt32 limit = current ? QVAMPORA_ATTR_VOLTAGE_LIMIT : IVIDCPWR_ATTR_CURRENT_LIMIT;
    const double scale = current ? 0.001 : 1.0;
    const double lowLimit = current ? 10.0 : 0.01;
    const ViInt32 attributes[] = {level, limit, IVIDCPWR_ATTR_OUTPUT_ENABLED,
                                  QVAMPORA_ATTR_CURRENT_LIMIT_RANGE};
    const ViInt32 count = ranges ? 4 : enabled ? 3 : limits ? 2 : 1;
    check(qvAmpora_CreateAdvancedSequenceWithChannels(vi, kRunning, "BenchSequence", count, attributes,
                                                      VI_TRUE),
          "CreateAdvancedSequence");
    bool high = false;
    for (double value : sequence) {
        check(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, kRunning, VI_TRUE),
              "CreateAdvancedSequenceStep");
        check(qvAmpora_SetAttributeViReal64(vi, kRunning, level, value * scale), "a step's level");
        if (limits) {
            high = !high;
            check(qvAmpora_SetAttributeViReal64(vi, kRunning, limit, high ? 2 * lowLimit : lowLimit),
                  "a step's limit");
        }
        if (enabled) {
            check(qvAmpora_SetAttributeViBoolean(vi, kRunning, IVIDCPWR_ATTR_OUTPUT_ENABLED, VI_TRUE),
                  "a step's output enabled");
        }
        if (ranges) {
            check(qvAmpora_SetAttributeViReal64(vi, kRunning, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.1),
                  "a step's current limit range");
        }
    }
}

// An advanced sequence of `sequence` voltage levels (1 to 5 V) on the running channel whose steps
// are a direct and a pulsed voltage source in turn, each with a current limit of 20 mA; with
// `kind` one of the kPulsedAndDirect... kinds that set more, each step sets that too.
inline void writePulsedAndDirectSteps(ViSession vi, const std::vector<double>& sequence,
                                      RunKind kind = RunKind::kPulsedAndDirect) {
    const ViInt32 attributes[] = {QVAMPORA_ATTR_OUTPUT_FUNCTION, IVIDCPWR_ATTR_VOLTAGE_LEVEL,
                                  IVIDCPWR_ATTR_CURRENT_LIMIT, QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL,
                                  QVAMPORA_ATTR_PULSE_CURRENT_LIMIT};
    if (kind == RunKind::kPulsedAndDirect) {
        writeFunctionSteps(vi, sequence, attributes, QVAMPORA_VAL_PULSE_VOLTAGE, [](double value, bool) {
            return std::array<double, 4>{value, 0.02, value, 0.02};
        });
        return;
    }
    const ViInt32 beside =
        kind == RunKind::kPulsedAndDirectSensed ? QVAMPORA_ATTR_SENSE : IVIDCPWR_ATTR_OUTPUT_ENABLED;
    const ViInt32 all[] = {attributes[0], attributes[1], attributes[2], attributes[3], attributes[4], beside};
    check(qvAmpora_CreateAdvancedSequenceWithChannels(vi, kRunning, "BenchSequence", 6, all, VI_TRUE),
          "CreateAdvancedSequence");
    for (size_t k = 0; k < sequence.size(); ++k) {
        const double value = sequence[k];
        check(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, kRunning, VI_TRUE),
              "CreateAdvancedSequenceStep");
        check(qvAmpora_SetAttributeViInt32(vi, kRunning, QVAMPORA_ATTR_OUTPUT_FUNCTION,
                                           k % 2 == 0 ? QVAMPORA_VAL_DC_VOLTAGE : QVAMPORA_VAL_PULSE_VOLTAGE),
              "a step's output function");
        const double numbers[] = {value, 0.02, value, 0.02};
        for (size_t n = 0; n < 4; ++n) {
            check(qvAmpora_SetAttributeViReal64(vi, kRunning, attributes[n + 1], numbers[n]),
                  "a step's number");
        }
        if (kind == RunKind::kPulsedAndDirectSensed) {
            check(qvAmpora_SetAttributeViInt32(vi, kRunning, QVAMPORA_ATTR_SENSE,
                                               k % 2 == 0 ? QVAMPORA_VAL_LOCAL : QVAMPORA_VAL_REMOTE),
                  "a step's sense");
        } else {
            // On and off by twos, so that both functions are sourced on and off.
            const bool on = kind == RunKind::kPulsedAndDirectEnabled || (k / 2) % 2 == 0;
            check(qvAmpora_SetAttributeViBoolean(vi, kRunning, IVIDCPWR_ATTR_OUTPUT_ENABLED,
                                                 on ? VI_TRUE : VI_FALSE),
                  "a step's output enabled");
        }
    }
}

// The steps of runs in time that calls on the simulated instruments made one by one so far
// (simplugin_StepsMadeOneByOne).
inline int64_t stepsMadeOneByOne() {
    using CountFn = int64_t (*)();
    loadPlugins();
    static const auto count = reinterpret_cast<CountFn>(dlsym(RTLD_DEFAULT, "simplugin_StepsMadeOneByOne"));
    if (count == nullptr) {
        std::fprintf(stderr, "the simulated instrument does not count the steps it makes\n");
        std::abort();
    }
    return count();
}

// `count` levels from -4 V to 5 V, evenly apart.
inline std::vector<double> ramp(size_t count) {
    std::vector<double> out(count);
    for (size_t k = 0; k < count; ++k) {
        out[k] = -4.0 + 9.0 * static_cast<double>(k) / static_cast<double>(count - 1);
    }
    return out;
}

// An advanced sequence of `sequence` voltage levels, each step setting the current limit to 1.5 x
// what its level draws from the 1 kOhm load: no step is held.
inline void writeLevelsWithRoomyLimits(ViSession vi, const std::vector<double>& sequence) {
    const ViInt32 attributes[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
    check(qvAmpora_CreateAdvancedSequenceWithChannels(vi, kRunning, "BenchSequence", 2, attributes, VI_TRUE),
          "CreateAdvancedSequence");
    for (double value : sequence) {
        check(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, kRunning, VI_TRUE),
              "CreateAdvancedSequenceStep");
        check(qvAmpora_SetAttributeViReal64(vi, kRunning, IVIDCPWR_ATTR_VOLTAGE_LEVEL, value),
              "a step's level");
        check(qvAmpora_SetAttributeViReal64(vi, kRunning, IVIDCPWR_ATTR_CURRENT_LIMIT, 1.5 * value / 1000.0),
              "a step's limit");
    }
}

// The level of step `step` of the channel's advanced sequence written through a choice of the
// active step, which is given back (-1) after.
inline ViStatus writeChosenStep(ViSession vi, ViInt64 step, double level) {
    ViStatus s =
        qvAmpora_SetAttributeViInt64(vi, kRunning, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, step);
    s = s != 0 ? s : qvAmpora_SetAttributeViReal64(vi, kRunning, IVIDCPWR_ATTR_VOLTAGE_LEVEL, level);
    return s != 0
               ? s
               : qvAmpora_SetAttributeViInt64(vi, kRunning, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, -1);
}

// What guards the running channel's output, or what steps its run, as `kind` says.
inline void prepareRun(ViSession vi, RunKind kind) {
    switch (kind) {
        case RunKind::kOverVoltage:
            check(qvAmpora_ConfigureOVP(vi, kRunning, VI_TRUE, 10.0), "ConfigureOVP");
            break;
        case RunKind::kCurrentTrip:
            check(qvAmpora_ConfigureCurrentLimit(vi, kRunning, QVAMPORA_VAL_CURRENT_TRIP, 0.01),
                  "ConfigureCurrentLimit");
            break;
        case RunKind::kOutputCutoff:
            check(qvAmpora_SetAttributeViReal64(vi, kRunning,
                                                QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 10.0),
                  "the cutoff's voltage limit");
            check(qvAmpora_SetAttributeViBoolean(vi, kRunning, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE),
                  "the output cutoff");
            break;
        case RunKind::kOverrangeCutoff:
            // Fixed ranges that hold every step: 10 mA for a current source's levels (1 to 5 mA),
            // 100 mA for a voltage source's limits (10 and 20 mA).
            check(qvAmpora_SetAttributeViInt32(vi, kRunning, QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE, 0),
                  "the current level's autorange");
            check(qvAmpora_SetAttributeViReal64(vi, kRunning, QVAMPORA_ATTR_CURRENT_LEVEL_RANGE, 0.01),
                  "the current level range");
            check(qvAmpora_SetAttributeViInt32(vi, kRunning, QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0),
                  "the current limit's autorange");
            check(qvAmpora_SetAttributeViReal64(vi, kRunning, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.1),
                  "the current limit range");
            check(qvAmpora_SetAttributeViBoolean(
                      vi, kRunning, QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, VI_TRUE),
                  "the overrange cutoff");
            check(qvAmpora_SetAttributeViBoolean(vi, kRunning, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE),
                  "the output cutoff");
            break;
        case RunKind::kSourceTrigger:
            check(qvAmpora_ConfigureSoftwareEdgeSourceTriggerWithChannels(vi, kRunning),
                  "ConfigureSoftwareEdgeSourceTrigger");
            break;
        case RunKind::kRiseCutoffRamp:
            check(qvAmpora_SetAttributeViReal64(vi, kRunning,
                                                QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.0),
                  "the cutoff's voltage rise limit");
            check(qvAmpora_SetAttributeViBoolean(vi, kRunning, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE),
                  "the output cutoff");
            break;
        case RunKind::kTripAtOneAndAHalf:
            check(qvAmpora_SetAttributeViInt32(vi, kRunning, IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR,
                                               QVAMPORA_VAL_CURRENT_TRIP),
                  "the current trip");
            break;
        case RunKind::kOverVoltageStepRewritten:
        case RunKind::kPulsedAndDirect:
        case RunKind::kPulsedAndDirectEnabled:
        case RunKind::kPulsedAndDirectOnAndOff:
        case RunKind::kPulsedAndDirectSensed:
            check(qvAmpora_ConfigureOVP(vi, kRunning, VI_TRUE, 10.0), "ConfigureOVP");
            break;
        case RunKind::kOverrangeFollowed:
            check(qvAmpora_SetAttributeViInt32(vi, kRunning, QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1),
                  "the current limit's autorange");
            check(qvAmpora_SetAttributeViBoolean(
                      vi, kRunning, QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, VI_TRUE),
                  "the overrange cutoff");
            check(qvAmpora_SetAttributeViBoolean(vi, kRunning, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE),
                  "the output cutoff");
            break;
        default:
            break;
    }
}

// Calls beside and on a run that measures every step into a buffer of `buffer`, against the same
// call with nothing running (the "ratio" counter: goal at most 3), whatever the buffer and the
// steps' source delay (range(1), microseconds): an endless SetSequence of 100,000 levels.
struct Measuring {
    // `limits`: an advanced sequence of the same levels whose steps set the current limit too;
    // `enabled`: and whether the output is enabled; `steps` of them.
    // `advancedLevels`: an advanced sequence whose steps set the level alone; `guard`, what
    // guards the output; `current`: the channel sources current; `ranges`: the steps set the
    // current limit's range too.
    Measuring(const char* name, int64_t buffer, double delaySeconds, bool run, bool limits = false,
              bool enabled = false, size_t steps = kMeasuredSteps, bool advancedLevels = false,
              RunKind guard = RunKind::kPlain, bool current = false, bool ranges = false,
              bool functions = false) {
        loadPlugins();
        const std::vector<double> sequence = levels(steps);
        check(qvAmpora_InitializeWithChannels(name, "", VI_FALSE, kOptions, &vi), "Initialize");
        check(qvAmpora_ConfigureOutputEnabled(vi, kRunning, VI_TRUE), "ConfigureOutputEnabled");
        check(qvAmpora_SetAttributeViInt32(vi, kRunning, QVAMPORA_ATTR_MEASURE_WHEN,
                                           QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE),
              "the measure when");
        check(qvAmpora_SetAttributeViInt32(vi, kRunning, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE,
                                           static_cast<ViInt32>(buffer)),
              "the measure buffer size");
        check(qvAmpora_SetAttributeViReal64(vi, kRunning, QVAMPORA_ATTR_SOURCE_DELAY, delaySeconds),
              "the source delay");
        check(qvAmpora_ConfigureSourceModeWithChannels(vi, kRunning, QVAMPORA_VAL_SEQUENCE),
              "ConfigureSourceMode");
        check(qvAmpora_SetAttributeViBoolean(vi, kRunning, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE,
                                             VI_FALSE),
              "the loop count's finiteness");
        if (current) {
            check(qvAmpora_SetAttributeViInt32(vi, kRunning, QVAMPORA_ATTR_OUTPUT_FUNCTION,
                                               QVAMPORA_VAL_DC_CURRENT),
                  "the output function");
        }
        prepareRun(vi, guard);
        if (guard == RunKind::kRiseCutoffRamp) {
            const std::vector<double> levels = ramp(steps);
            check(qvAmpora_SetSequence(vi, kRunning, levels.data(), nullptr, static_cast<ViUInt32>(steps)),
                  "SetSequence");
        } else if (guard == RunKind::kTripAtOneAndAHalf) {
            writeLevelsWithRoomyLimits(vi, sequence);
        } else if (guard == RunKind::kPulsedAndDirect || guard == RunKind::kPulsedAndDirectEnabled ||
                   guard == RunKind::kPulsedAndDirectOnAndOff || guard == RunKind::kPulsedAndDirectSensed) {
            writePulsedAndDirectSteps(vi, sequence, guard);
        } else if (limits || advancedLevels) {
            writeAdvancedSequence(vi, sequence, limits, enabled, current, ranges, functions);
        } else {
            check(qvAmpora_SetSequence(vi, kRunning, sequence.data(), nullptr, static_cast<ViUInt32>(steps)),
                  "SetSequence");
        }
        if (run) {
            check(qvAmpora_InitiateWithChannels(vi, kRunning), "Initiate");
        }
        if (guard == RunKind::kOverVoltageStepRewritten) {
            // Step 5 passes the protection for a moment, where no step runs: it never sources it.
            check(writeChosenStep(vi, 5, 20.0), "the write of step 5 to 20 V");
            check(writeChosenStep(vi, 5, 1.0), "the write of step 5 back to 1 V");
        }
    }
    ~Measuring() {
        qvAmpora_AbortWithChannels(vi, kRunning);
        qvAmpora_close(vi);
    }
    static constexpr size_t kMeasuredSteps = 100000;
    ViSession vi = 0;
};

using Call = ViStatus (*)(ViSession vi, bool flip);

inline ViStatus measureIdleChannel(ViSession vi, bool) {
    ViReal64 volts = 0.0;
    return qvAmpora_Measure(vi, kIdle, 1, &volts);
}

inline ViStatus measureRunningChannel(ViSession vi, bool) {
    ViReal64 volts = 0.0;
    return qvAmpora_Measure(vi, kRunning, 1, &volts);
}

inline ViStatus writeCurrentLimit(ViSession vi, bool flip) {
    return qvAmpora_SetAttributeViReal64(vi, kRunning, IVIDCPWR_ATTR_CURRENT_LIMIT, flip ? 0.02 : 0.01);
}

// Times `call` on the session whose channel runs and on the one where nothing runs, one after the
// other; the time of the first is the row's. The steps' source delay is range(1) x `delayUnit`
// seconds.
inline void againstIdle(benchmark::State& state, Call call, std::chrono::milliseconds pause,
                        bool limits = false, bool enabled = false, size_t steps = Measuring::kMeasuredSteps,
                        bool advancedLevels = false, RunKind guard = RunKind::kPlain, bool current = false,
                        bool ranges = false, bool functions = false, double delayUnit = 1e-6) {
    const int64_t buffer = state.range(0);
    const double delay = static_cast<double>(state.range(1)) * delayUnit;
    Measuring running("BenchMeasuring", buffer, delay, true, limits, enabled, steps, advancedLevels, guard,
                      current, ranges, functions);
    Measuring idle("BenchNothingRuns", buffer, delay, false, limits, enabled, steps, advancedLevels, guard,
                   current, ranges, functions);
    double onRun = 0.0;
    double onIdle = 0.0;
    bool flip = false;
    using Clock = std::chrono::steady_clock;
    // Each call comes `pause` after the one before it, so that the call with nothing running
    // finds the caches as cold as the one beside the run.
    const auto timed = [&](ViSession vi, double& total) {
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
        const auto t0 = Clock::now();
        const ViStatus status = call(vi, flip);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        total += seconds;
        return status != 0 ? -1.0 : seconds;
    };
    for (auto _ : state) {
        flip = !flip;
        const double run = timed(running.vi, onRun);
        if (run < 0.0 || timed(idle.vi, onIdle) < 0.0) {
            state.SkipWithError("the call failed");
            break;
        }
        state.SetIterationTime(run);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["idle_us"] = n > 0 ? onIdle / n * 1e6 : 0.0;
    state.counters["ratio"] = onIdle > 0.0 ? onRun / onIdle : 0.0;
}

}  // namespace simruns
