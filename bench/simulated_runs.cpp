// What a call costs beside a long run of a simulated channel, in one run:
// - Measure of an idle channel and a CURRENT_LIMIT write on the running channel, beside an
//   endless run of 100,000 steps without source delay, against the same call beside a run of 10
//   steps (goal: at most 3 x each); the same beside runs of an advanced sequence, runs with
//   over-voltage protection, current trip or output cutoff enabled, and a run stepped by a
//   software source trigger, which also measures the trigger's step; and a write of a step of
//   the advanced sequence that runs;
// - calls beside and on an endless run of 100,000 steps that measures each into a buffer of
//   1,000 or 1,000,000, with source delays of 0, 1 us and 1 ms, against the same call with
//   nothing running, in one run ("ratio", goal at most 3): Measure of an idle channel, a
//   CURRENT_LIMIT write on the running channel, Measure of the running channel 100 ms after the
//   last call, also on an advanced sequence whose steps set the current limit beside the level
//   (1 us delays), and where they set whether the output is enabled too (sequences of 1,000 and
//   100,000 steps); Measure of an idle channel 100 ms after the last call beside such a sequence
//   of 1,000 or 100,000 steps guarded by over-voltage protection, current trip or output cutoff
//   that no step reaches, of a voltage source and of a current source, and by the cutoff on a
//   current beyond its fixed range, which no step passes; the same beside a sequence whose steps set
//   whether the output is enabled and the current limit's range beside the level and the limit
//   (1,000 to 1,000,000 steps), under each guard, the overrange cutoff judging each step's own
//   range; the same beside 100,000 or 1,000,000 steps that switch the output function (a voltage
//   and a current source in turn) under over-voltage protection, and beside steps of a voltage source
//   whose current limit range follows each step's limit under autorange, under the cutoff on a
//   current beyond that range; a write of the active step of an advanced sequence of levels alone (10 and
//   100,000 steps) on the run that measures them, and the same write 100 ms after the last call
//   (sequences of 1,000 to 1,000,000 steps); a choice of the active step of an advanced sequence
//   of levels and limits (1,000 and 100,000 steps) on the run that measures them; and FetchMultiple of 10 and
//   100,000 points from a full buffer of 1,000,000, against the same from a buffer of that many (goal at most
//   3), with its cost per point;
// - Measure of an idle channel 100 ms after the last call beside runs that a guard watches closely
//   and no step trips, against the same with nothing running ("ratio", goal at most 3): an endless
//   SetSequence ramp of 100,000 levels from -4 V to 5 V under the cutoff on a voltage rise of 1 V;
//   an advanced sequence of 100,000 steps whose limits are each 1.5 x the current its level draws,
//   under the current trip; and one of levels under over-voltage protection at 10 V whose step 5
//   was written to 20 V and at once back to 1 V while it ran; and, on the last, a write of one
//   step's level through a choice of the active step and back (to -1), against the same writes
//   with nothing running;
// - a write of the over-voltage protection's limit, of the current limit and of the voltage level
//   range on a run of 1,000 or 1,000,000 SetSequence levels under that protection, against the same
//   write with nothing running ("ratio", goal at most 3);
// - Measure of an idle channel 100 ms after the last call beside a run made step by step (under
//   the cutoff on a current beyond a range that follows each step), against the same with nothing
//   running, and the cost of each step made ("ns_per_step", goal at most 50); the same cost on the
//   plug-in's stopped clock, moved on by 100,000 steps before each call, for sequences of 1,000 to
//   1,000,000 steps and buffers of 1,000 and 1,000,000, once the buffer is full (the calls that
//   fill it apart), in wall and processor time;
// - Measure of an idle channel beside a run of 1,000 or 100,000 steps (SetSequence or advanced), the first
//   call after the run passed its first iteration, against the same with nothing running;
// - 1,000 writes of a step's level, each of another step 1 ms after the last, on an endless run
//   of an advanced sequence of 1,000,000 levels 1 us apart that measures every step into a buffer
//   of 1,000,000, against the same writes with nothing running: the median and the most of each,
//   and the most against the idle median ("max_ratio", goal at most 3);
// - Initiate of a run of 100,000 steps, against the SetSequence that wrote them (goal: at most
//   3 x), also where SetSequence gave the delays, all 0 but the last step's: Initiate finds the
//   run at its last step's beginning and passes the steps before it at once;
// - Initiate of a run that measures each of 100,000 or 1,000,000 steps into a buffer of 1,000 or
//   1,000,000, the first on its channel and the next after an Abort (no goal: figures).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "bench/simulated_plugins.h"
#include "qvAmpora.h"
#include "standins/simplugin/include/simplugin/simplugin_control.h"

namespace {

// A simulated instrument of the plug-in loadPlugins() loads: the channel that runs and the one
// beside it on an ordinary session (one session of the instrument holds both), and the channel
// of an independent-channels session over another.
constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K442";
constexpr const char* kRunning = "0";
constexpr const char* kIdle = "1";
constexpr const char* kIdleRunning = "BenchIdle/0";

using benchsupport::loadPlugins;

std::vector<double> levels(size_t steps) {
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
    // The cutoff on a current beyond its range while the range follows each step: made step by
    // step (Measuring only).
    kOverrangeFollowed
};

void check(ViStatus status, const char* what) {
    if (status != 0) {
        std::fprintf(stderr, "cannot start the benchmark's run: %s answers 0x%08X\n", what,
                     static_cast<unsigned>(status));
        std::abort();
    }
}

// An advanced sequence of `steps` voltage levels, active on the running channel; with `limits`,
// each step sets the current limit too (10 and 20 mA in turn), with `enabled` also that the
// output is enabled (a setting beside level and limit). With `current`, the levels are currents
// (as mA) and the limits voltages (10 and 20 V in turn), for a current source. With `ranges`, the
// steps set the current limit's range too (100 mA). With `functions`, the steps set the output
// function too, a voltage and a current source in turn, each with the level and limit of both
// (the current level as mA, the voltage limits 10 and 20 V in turn).
void writeAdvancedSequence(ViSession vi, const std::vector<double>& sequence, bool limits = false,
                           bool enabled = false, bool current = false, bool ranges = false,
                           bool functions = false) {
    if (functions) {
        const ViInt32 attributes[] = {QVAMPORA_ATTR_OUTPUT_FUNCTION, IVIDCPWR_ATTR_VOLTAGE_LEVEL,
                                      IVIDCPWR_ATTR_CURRENT_LIMIT, QVAMPORA_ATTR_CURRENT_LEVEL,
                                      QVAMPORA_ATTR_VOLTAGE_LIMIT};
        check(qvAmpora_CreateAdvancedSequenceWithChannels(vi, kRunning, "BenchSequence", 5, attributes,
                                                          VI_TRUE),
              "CreateAdvancedSequence");
        bool voltage = false;
        for (double value : sequence) {
            voltage = !voltage;
            check(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, kRunning, VI_TRUE),
                  "CreateAdvancedSequenceStep");
            check(qvAmpora_SetAttributeViInt32(vi, kRunning, QVAMPORA_ATTR_OUTPUT_FUNCTION,
                                               voltage ? QVAMPORA_VAL_DC_VOLTAGE : QVAMPORA_VAL_DC_CURRENT),
                  "a step's output function");
            check(qvAmpora_SetAttributeViReal64(vi, kRunning, IVIDCPWR_ATTR_VOLTAGE_LEVEL, value),
                  "a step's level");
            check(qvAmpora_SetAttributeViReal64(vi, kRunning, IVIDCPWR_ATTR_CURRENT_LIMIT,
                                                voltage ? 0.02 : 0.01),
                  "a step's limit");
            check(qvAmpora_SetAttributeViReal64(vi, kRunning, QVAMPORA_ATTR_CURRENT_LEVEL, value * 0.001),
                  "a step's current level");
            check(qvAmpora_SetAttributeViReal64(vi, kRunning, QVAMPORA_ATTR_VOLTAGE_LIMIT,
                                                voltage ? 10.0 : 20.0),
                  "a step's voltage limit");
        }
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

// `count` levels from -4 V to 5 V, evenly apart.
std::vector<double> ramp(size_t count) {
    std::vector<double> out(count);
    for (size_t k = 0; k < count; ++k) {
        out[k] = -4.0 + 9.0 * static_cast<double>(k) / static_cast<double>(count - 1);
    }
    return out;
}

// An advanced sequence of `sequence` voltage levels, each step setting the current limit to 1.5 x
// what its level draws from the 1 kOhm load: no step is held.
void writeLevelsWithRoomyLimits(ViSession vi, const std::vector<double>& sequence) {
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
ViStatus writeChosenStep(ViSession vi, ViInt64 step, double level) {
    ViStatus s =
        qvAmpora_SetAttributeViInt64(vi, kRunning, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, step);
    s = s != 0 ? s : qvAmpora_SetAttributeViReal64(vi, kRunning, IVIDCPWR_ATTR_VOLTAGE_LEVEL, level);
    return s != 0
               ? s
               : qvAmpora_SetAttributeViInt64(vi, kRunning, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, -1);
}

// What guards the running channel's output, or what steps its run, as `kind` says.
void prepareRun(ViSession vi, RunKind kind) {
    switch (kind) {
        case RunKind::kOverVoltage:
            check(qvAmpora_ConfigureOVP(vi, kRunning, VI_TRUE, 10.0), "ConfigureOVP");
            break;
        case RunKind::kCurrentTrip:
            check(qvAmpora_ConfigureCurrentLimit(vi, kRunning, QVAMPORA_VAL_CURRENT_TRIP, 0.01),
                  "ConfigureCurrentLimit");
            break;
        case RunKind::kOutputCutoff:
            check(qvAmpora_SetAttributeViReal64(
                      vi, kRunning, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 10.0),
                  "the cutoff's voltage limit");
            check(qvAmpora_SetAttributeViBoolean(vi, kRunning, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED,
                                                 VI_TRUE),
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
            check(qvAmpora_SetAttributeViBoolean(vi, kRunning, QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED,
                                                 VI_TRUE),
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

// A session whose channel 0 runs an endless sequence of `steps` zero-delay levels.
struct Running {
    explicit Running(size_t steps, RunKind kind = RunKind::kPlain) {
        loadPlugins();
        const std::vector<double> sequence = levels(steps);
        check(qvAmpora_InitializeWithChannels("BenchRun", "", VI_FALSE, kOptions, &vi), "Initialize");
        check(qvAmpora_ConfigureOutputEnabled(vi, kRunning, VI_TRUE), "ConfigureOutputEnabled");
        check(qvAmpora_ConfigureSourceModeWithChannels(vi, kRunning, QVAMPORA_VAL_SEQUENCE),
              "ConfigureSourceMode");
        check(qvAmpora_SetAttributeViBoolean(vi, kRunning, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE,
                                             VI_FALSE),
              "the loop count's finiteness");
        prepareRun(vi, kind);
        if (kind == RunKind::kAdvanced) {
            writeAdvancedSequence(vi, sequence);
        } else {
            check(qvAmpora_SetSequence(vi, kRunning, sequence.data(), nullptr, static_cast<ViUInt32>(steps)),
                  "SetSequence");
        }
        check(qvAmpora_InitiateWithChannels(vi, kRunning), "Initiate");
        if (kind == RunKind::kSourceTrigger) {
            check(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, kRunning, SIMPLUGIN_TRIGGER_SOURCE),
                  "the first source trigger");
        }
    }
    ~Running() {
        qvAmpora_AbortWithChannels(vi, kRunning);
        qvAmpora_close(vi);
    }
    ViSession vi = 0;
};

void MeasureIdleChannelBesideRun(benchmark::State& state, RunKind kind) {
    Running running(static_cast<size_t>(state.range(0)), kind);
    for (auto _ : state) {
        ViReal64 volts = 0.0;
        if (qvAmpora_Measure(running.vi, kIdle, 1, &volts) != 0) {
            state.SkipWithError("Measure failed");
            break;
        }
        benchmark::DoNotOptimize(volts);
    }
}

void CurrentLimitWriteOnRunningChannel(benchmark::State& state, RunKind kind) {
    Running running(static_cast<size_t>(state.range(0)), kind);
    bool high = false;
    for (auto _ : state) {
        high = !high;
        if (qvAmpora_SetAttributeViReal64(running.vi, kRunning, IVIDCPWR_ATTR_CURRENT_LIMIT,
                                          high ? 0.02 : 0.01) != 0) {
            state.SkipWithError("the write failed");
            break;
        }
    }
}

// A write of the level of the advanced sequence's active step (its last) on the running channel.
void StepWriteOnRunningChannel(benchmark::State& state) {
    Running running(static_cast<size_t>(state.range(0)), RunKind::kAdvanced);
    bool high = false;
    for (auto _ : state) {
        high = !high;
        if (qvAmpora_SetAttributeViReal64(running.vi, kRunning, IVIDCPWR_ATTR_VOLTAGE_LEVEL,
                                          high ? 2.0 : 1.0) != 0) {
            state.SkipWithError("the write failed");
            break;
        }
    }
}

// A source trigger's step of the running channel, then a write of that channel: the first call
// after a change of what the run sources.
void SourceTriggerThenWrite(benchmark::State& state) {
    Running running(static_cast<size_t>(state.range(0)), RunKind::kSourceTrigger);
    bool high = false;
    for (auto _ : state) {
        high = !high;
        if (qvAmpora_SendSoftwareEdgeTriggerWithChannels(running.vi, kRunning, SIMPLUGIN_TRIGGER_SOURCE) !=
                0 ||
            qvAmpora_SetAttributeViReal64(running.vi, kRunning, IVIDCPWR_ATTR_CURRENT_LIMIT,
                                          high ? 0.02 : 0.01) != 0) {
            state.SkipWithError("the trigger or the write failed");
            break;
        }
    }
}

#define QV_BESIDE_RUN(function, name, kind) \
    BENCHMARK_CAPTURE(function, name, kind) \
        ->Arg(10)                           \
        ->Arg(100000)                       \
        ->Unit(benchmark::kMicrosecond)     \
        ->UseRealTime()

QV_BESIDE_RUN(MeasureIdleChannelBesideRun, plain, RunKind::kPlain);
QV_BESIDE_RUN(CurrentLimitWriteOnRunningChannel, plain, RunKind::kPlain);
QV_BESIDE_RUN(MeasureIdleChannelBesideRun, advanced, RunKind::kAdvanced);
QV_BESIDE_RUN(CurrentLimitWriteOnRunningChannel, advanced, RunKind::kAdvanced);
QV_BESIDE_RUN(MeasureIdleChannelBesideRun, over_voltage, RunKind::kOverVoltage);
QV_BESIDE_RUN(CurrentLimitWriteOnRunningChannel, over_voltage, RunKind::kOverVoltage);
QV_BESIDE_RUN(MeasureIdleChannelBesideRun, current_trip, RunKind::kCurrentTrip);
QV_BESIDE_RUN(CurrentLimitWriteOnRunningChannel, current_trip, RunKind::kCurrentTrip);
QV_BESIDE_RUN(MeasureIdleChannelBesideRun, output_cutoff, RunKind::kOutputCutoff);
QV_BESIDE_RUN(CurrentLimitWriteOnRunningChannel, output_cutoff, RunKind::kOutputCutoff);
QV_BESIDE_RUN(MeasureIdleChannelBesideRun, source_trigger, RunKind::kSourceTrigger);
QV_BESIDE_RUN(CurrentLimitWriteOnRunningChannel, source_trigger, RunKind::kSourceTrigger);
BENCHMARK(StepWriteOnRunningChannel)->Arg(10)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(SourceTriggerThenWrite)->Arg(10)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct Idle {
    Idle() {
        loadPlugins();
        if (qvAmpora_InitializeWithIndependentChannels("BenchIdle/0", VI_FALSE, kOptions, &vi) != 0 ||
            qvAmpora_ConfigureOutputEnabled(vi, kIdleRunning, VI_TRUE) != 0 ||
            qvAmpora_ConfigureSourceModeWithChannels(vi, kIdleRunning, QVAMPORA_VAL_SEQUENCE) != 0 ||
            qvAmpora_SetAttributeViBoolean(vi, kIdleRunning, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE,
                                           VI_FALSE) != 0) {
            std::fprintf(stderr, "cannot open the benchmark's session\n");
            std::abort();
        }
    }
    ~Idle() { qvAmpora_close(vi); }
    ViSession vi = 0;
};

constexpr size_t kLongSequence = 100000;

void SetSequence100000Steps(benchmark::State& state) {
    Idle idle;
    const std::vector<double> sequence = levels(kLongSequence);
    for (auto _ : state) {
        if (qvAmpora_SetSequence(idle.vi, kIdleRunning, sequence.data(), nullptr, kLongSequence) != 0) {
            state.SkipWithError("SetSequence failed");
            break;
        }
    }
}
BENCHMARK(SetSequence100000Steps)->Unit(benchmark::kMillisecond)->UseRealTime();

// Initiate, again and again, of the long sequence SetSequence wrote with these delays (none: the
// source delay's).
void initiateLongSequence(benchmark::State& state, const double* delays) {
    Idle idle;
    const std::vector<double> sequence = levels(kLongSequence);
    if (qvAmpora_SetSequence(idle.vi, kIdleRunning, sequence.data(), delays, kLongSequence) != 0) {
        state.SkipWithError("SetSequence failed");
        return;
    }
    for (auto _ : state) {
        if (qvAmpora_InitiateWithChannels(idle.vi, kIdleRunning) != 0) {
            state.SkipWithError("Initiate failed");
            break;
        }
        state.PauseTiming();
        qvAmpora_AbortWithChannels(idle.vi, kIdleRunning);
        state.ResumeTiming();
    }
}

void Initiate100000Steps(benchmark::State& state) {
    initiateLongSequence(state, nullptr);
}
BENCHMARK(Initiate100000Steps)->Unit(benchmark::kMillisecond)->UseRealTime();

void Initiate100000StepsGivenDelays(benchmark::State& state) {
    std::vector<double> delays(kLongSequence, 0.0);
    delays.back() = 1.0;
    initiateLongSequence(state, delays.data());
}
BENCHMARK(Initiate100000StepsGivenDelays)->Unit(benchmark::kMillisecond)->UseRealTime();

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
            check(qvAmpora_SetAttributeViInt32(vi, kRunning, QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_VAL_DC_CURRENT),
                  "the output function");
        }
        prepareRun(vi, guard);
        if (guard == RunKind::kRiseCutoffRamp) {
            const std::vector<double> levels = ramp(steps);
            check(qvAmpora_SetSequence(vi, kRunning, levels.data(), nullptr, static_cast<ViUInt32>(steps)),
                  "SetSequence");
        } else if (guard == RunKind::kTripAtOneAndAHalf) {
            writeLevelsWithRoomyLimits(vi, sequence);
        } else if (limits || advancedLevels) {
            writeAdvancedSequence(vi, sequence, limits, enabled, current, ranges, functions);
        } else {
            check(qvAmpora_SetSequence(vi, kRunning, sequence.data(), nullptr,
                                       static_cast<ViUInt32>(steps)),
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

ViStatus measureIdleChannel(ViSession vi, bool) {
    ViReal64 volts = 0.0;
    return qvAmpora_Measure(vi, kIdle, 1, &volts);
}

ViStatus measureRunningChannel(ViSession vi, bool) {
    ViReal64 volts = 0.0;
    return qvAmpora_Measure(vi, kRunning, 1, &volts);
}

ViStatus writeCurrentLimit(ViSession vi, bool flip) {
    return qvAmpora_SetAttributeViReal64(vi, kRunning, IVIDCPWR_ATTR_CURRENT_LIMIT, flip ? 0.02 : 0.01);
}

// Times `call` on the session whose channel runs and on the one where nothing runs, one after the
// other; the time of the first is the row's.
void againstIdle(benchmark::State& state, Call call, std::chrono::milliseconds pause, bool limits = false,
                 bool enabled = false, size_t steps = Measuring::kMeasuredSteps, bool advancedLevels = false,
                 RunKind guard = RunKind::kPlain, bool current = false, bool ranges = false,
                 bool functions = false) {
    const int64_t buffer = state.range(0);
    const double delay = static_cast<double>(state.range(1)) * 1e-6;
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

void MeasureIdleChannelBesideMeasuringRun(benchmark::State& state) {
    againstIdle(state, measureIdleChannel, std::chrono::milliseconds(0));
}
void CurrentLimitWriteOnMeasuringRun(benchmark::State& state) {
    againstIdle(state, writeCurrentLimit, std::chrono::milliseconds(0));
}
void MeasureRunningChannel100msAfterTheLastCall(benchmark::State& state) {
    againstIdle(state, measureRunningChannel, std::chrono::milliseconds(100));
}

// Initiate of a run that measures each of its steps (an endless SetSequence of 100,000 or
// 1,000,000 levels, 1 us apart) into a buffer of 1,000 or 1,000,000: the first on the channel
// ("first_ms", which makes the readings' memory ready) and the next after an Abort ("again_ms",
// which takes the memory over).
void InitiateMeasuringRun(benchmark::State& state) {
    const int64_t buffer = state.range(0);
    const size_t steps = static_cast<size_t>(state.range(1));
    double first = 0.0;
    double again = 0.0;
    using Clock = std::chrono::steady_clock;
    const auto timedInitiate = [](ViSession vi) {
        const auto t0 = Clock::now();
        const ViStatus status = qvAmpora_InitiateWithChannels(vi, kRunning);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        return status != 0 ? -1.0 : seconds;
    };
    for (auto _ : state) {
        Measuring run("BenchInitiateMeasuring", buffer, 1e-6, false, false, false, steps);
        const double once = timedInitiate(run.vi);
        check(qvAmpora_AbortWithChannels(run.vi, kRunning), "Abort");
        const double twice = timedInitiate(run.vi);
        if (once < 0.0 || twice < 0.0) {
            state.SkipWithError("Initiate failed");
            break;
        }
        first += once;
        again += twice;
        state.SetIterationTime(once);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_ms"] = n > 0 ? first / n * 1e3 : 0.0;
    state.counters["again_ms"] = n > 0 ? again / n * 1e3 : 0.0;
}
BENCHMARK(InitiateMeasuringRun)
    ->ArgNames({"buffer", "steps"})
    ->Args({1000, 100000})
    ->Args({1000000, 100000})
    ->Args({1000000, 1000000})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Buffers of 1,000 and 1,000,000 measurements; source delays of 0, 1 us and 1 ms.
void buffersAndDelays(benchmark::internal::Benchmark* b) {
    b->ArgNames({"buffer", "delay_us"});
    for (int64_t buffer : {1000, 1000000}) {
        for (int64_t delay : {0, 1, 1000}) {
            b->Args({buffer, delay});
        }
    }
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(MeasureIdleChannelBesideMeasuringRun)->Apply(buffersAndDelays);
BENCHMARK(CurrentLimitWriteOnMeasuringRun)->Apply(buffersAndDelays);
BENCHMARK(MeasureRunningChannel100msAfterTheLastCall)->Apply(buffersAndDelays)->Iterations(6);

// The same on an advanced sequence of 100,000 steps that set the current limit beside the level,
// 1 us apart, against the same sequence not running.
void CurrentLimitWriteOnAdvancedRunWithLimits(benchmark::State& state) {
    againstIdle(state, writeCurrentLimit, std::chrono::milliseconds(0), true);
}
void MeasureAdvancedRunWithLimits100msAfterTheLastCall(benchmark::State& state) {
    againstIdle(state, measureRunningChannel, std::chrono::milliseconds(100), true);
}

void buffersAt1us(benchmark::internal::Benchmark* b) {
    b->ArgNames({"buffer", "delay_us"})->Args({1000, 1})->Args({1000000, 1});
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(CurrentLimitWriteOnAdvancedRunWithLimits)->Apply(buffersAt1us);
BENCHMARK(MeasureAdvancedRunWithLimits100msAfterTheLastCall)->Apply(buffersAt1us)->Iterations(6);

// The same Measure where the steps also set whether the output is enabled, on sequences of 1,000
// and 100,000 steps (range(2)).
void MeasureAdvancedRunWithOtherSettings100msAfterTheLastCall(benchmark::State& state) {
    againstIdle(state, measureRunningChannel, std::chrono::milliseconds(100), true, true,
                static_cast<size_t>(state.range(2)));
}
BENCHMARK(MeasureAdvancedRunWithOtherSettings100msAfterTheLastCall)
    ->ArgNames({"buffer", "delay_us", "steps"})
    ->Args({1000, 1, 1000})
    ->Args({1000000, 1, 1000})
    ->Args({1000, 1, 100000})
    ->Args({1000000, 1, 100000})
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Measure of the idle channel 100 ms after the last call beside an advanced sequence of 1,000 or
// 100,000 steps (range(2)) 1 us apart that set the current limit beside the level, with
// over-voltage protection, the current trip or the output cutoff on (range(3): 0, 1, 2) at
// limits no step reaches, against the same with nothing running.
void MeasureIdleChannelBesideGuardedRunWithLimits(benchmark::State& state) {
    const RunKind guards[] = {RunKind::kOverVoltage, RunKind::kCurrentTrip, RunKind::kOutputCutoff};
    againstIdle(state, measureIdleChannel, std::chrono::milliseconds(100), true, false,
                static_cast<size_t>(state.range(2)), false, guards[state.range(3)]);
}
void guardedRuns(benchmark::internal::Benchmark* b) {
    b->ArgNames({"buffer", "delay_us", "steps", "guard"});
    for (int64_t guard : {0, 1, 2}) {
        for (int64_t steps : {1000, 100000}) {
            for (int64_t buffer : {1000, 1000000}) {
                b->Args({buffer, 1, steps, guard});
            }
        }
    }
    b->Iterations(6)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(MeasureIdleChannelBesideGuardedRunWithLimits)->Apply(guardedRuns);

// The same beside a current source whose steps set the current level (1 to 5 mA) and the voltage
// limit (10 and 20 V in turn), guarded as above at limits no step reaches.
void MeasureIdleChannelBesideGuardedCurrentRunWithLimits(benchmark::State& state) {
    const RunKind guards[] = {RunKind::kOverVoltage, RunKind::kCurrentTrip, RunKind::kOutputCutoff};
    againstIdle(state, measureIdleChannel, std::chrono::milliseconds(100), true, false,
                static_cast<size_t>(state.range(2)), false, guards[state.range(3)], true);
}
BENCHMARK(MeasureIdleChannelBesideGuardedCurrentRunWithLimits)->Apply(guardedRuns);

// The same beside a run guarded by the cutoff on a current beyond its range, on a fixed range
// that holds every step: of a current source (range(3) 1, as above) and of a voltage source
// (range(3) 0, steps as in MeasureIdleChannelBesideGuardedRunWithLimits); range(4) 1 where the
// steps set the limit beside the level, 0 where they set the level alone.
void MeasureIdleChannelBesideOverrangeGuardedRun(benchmark::State& state) {
    againstIdle(state, measureIdleChannel, std::chrono::milliseconds(100), state.range(4) != 0, false,
                static_cast<size_t>(state.range(2)), state.range(4) == 0, RunKind::kOverrangeCutoff,
                state.range(3) != 0);
}
void overrangeGuardedRuns(benchmark::internal::Benchmark* b) {
    b->ArgNames({"buffer", "delay_us", "steps", "current", "limits"});
    for (int64_t current : {1, 0}) {
        for (int64_t steps : {1000, 100000}) {
            for (int64_t buffer : {1000, 1000000}) {
                b->Args({buffer, 1, steps, current, 1});
            }
        }
    }
    for (int64_t buffer : {1000, 1000000}) {
        b->Args({buffer, 1, 100000, 1, 0});
    }
    b->Iterations(6)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(MeasureIdleChannelBesideOverrangeGuardedRun)->Apply(overrangeGuardedRuns);

// The same beside a voltage source whose steps set whether the output is enabled and the current
// limit's range (100 mA, fixed) beside the level and the limit, 1,000, 100,000 or 1,000,000 steps
// (range(2)), under over-voltage protection, the current trip, the output cutoff on a voltage, or
// the cutoff on a current beyond the range each step sets (range(3): 0 to 3), which no step reaches.
void MeasureIdleChannelBesideGuardedRunWithOtherSettings(benchmark::State& state) {
    const RunKind guards[] = {RunKind::kOverVoltage, RunKind::kCurrentTrip, RunKind::kOutputCutoff,
                              RunKind::kOverrangeCutoff};
    againstIdle(state, measureIdleChannel, std::chrono::milliseconds(100), true, true,
                static_cast<size_t>(state.range(2)), false, guards[state.range(3)], false, true);
}
void guardedRunsWithOtherSettings(benchmark::internal::Benchmark* b) {
    b->ArgNames({"buffer", "delay_us", "steps", "guard"});
    for (int64_t guard : {0, 1, 2, 3}) {
        for (int64_t steps : {1000, 100000}) {
            b->Args({1000, 1, steps, guard});
        }
    }
    b->Args({1000, 1, 1000000, 0});
    b->Iterations(6)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(MeasureIdleChannelBesideGuardedRunWithOtherSettings)->Apply(guardedRunsWithOtherSettings);

// The same beside steps whose output function changes from one to the next (a voltage and a
// current source in turn, writeAdvancedSequence's `functions`) under over-voltage protection
// (range(3) 0), and beside a voltage source whose steps set the level and the current limit, the
// current limit's range following each limit under autorange, under the cutoff on a current beyond
// that range (range(3) 1); 100,000 or 1,000,000 steps (range(2)), none reaching the guard.
void MeasureIdleChannelBesideGuardedRunFollowingEachStep(benchmark::State& state) {
    const bool functions = state.range(3) == 0;
    againstIdle(state, measureIdleChannel, std::chrono::milliseconds(100), true, false,
                static_cast<size_t>(state.range(2)), false,
                functions ? RunKind::kOverVoltage : RunKind::kOverrangeFollowed, false, false, functions);
}
void guardedRunsFollowingEachStep(benchmark::internal::Benchmark* b) {
    b->ArgNames({"buffer", "delay_us", "steps", "steps_set"});
    for (int64_t set : {0, 1}) {
        for (int64_t steps : {100000, 1000000}) {
            b->Args({1000, 1, steps, set});
        }
    }
    b->Iterations(6)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(MeasureIdleChannelBesideGuardedRunFollowingEachStep)->Apply(guardedRunsFollowingEachStep);

// A write of the level of the active step (the last) of an advanced sequence of levels alone, 10
// or 100,000 steps (range(2)) 1 us apart, on the run that measures them, against the same write
// with nothing running.
ViStatus writeStepLevel(ViSession vi, bool flip) {
    return qvAmpora_SetAttributeViReal64(vi, kRunning, IVIDCPWR_ATTR_VOLTAGE_LEVEL, flip ? 2.0 : 1.0);
}
void StepWriteOnMeasuringRun(benchmark::State& state) {
    againstIdle(state, writeStepLevel, std::chrono::milliseconds(0), false, false,
                static_cast<size_t>(state.range(2)), true);
}
BENCHMARK(StepWriteOnMeasuringRun)
    ->ArgNames({"buffer", "delay_us", "steps"})
    ->Args({1000, 1, 10})
    ->Args({1000, 1, 100000})
    ->Args({1000000, 1, 10})
    ->Args({1000000, 1, 100000})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A choice of the active step (the first and the second in turn) of an advanced sequence whose
// steps set the current limit beside the level, 1,000 or 100,000 steps (range(2)) 1 us apart, on
// the run that measures them, against the same choice with nothing running: choosing a step
// changes no step's values.
ViStatus chooseActiveStep(ViSession vi, bool flip) {
    return qvAmpora_SetAttributeViInt64(vi, kRunning, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, flip ? 1 : 0);
}
void ActiveStepWriteOnAdvancedRunWithLimits(benchmark::State& state) {
    againstIdle(state, chooseActiveStep, std::chrono::milliseconds(0), true, false,
                static_cast<size_t>(state.range(2)));
}
BENCHMARK(ActiveStepWriteOnAdvancedRunWithLimits)
    ->ArgNames({"buffer", "delay_us", "steps"})
    ->Args({1000, 1, 1000})
    ->Args({1000, 1, 100000})
    ->Args({1000000, 1, 1000})
    ->Args({1000000, 1, 100000})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The same write 100 ms after the last call, on advanced sequences of 1,000, 100,000 and
// 1,000,000 steps (range(2)) without delay or 1 us apart: the run passed many iterations since.
void StepWriteOnMeasuringRun100msApart(benchmark::State& state) {
    againstIdle(state, writeStepLevel, std::chrono::milliseconds(100), false, false,
                static_cast<size_t>(state.range(2)), true);
}
BENCHMARK(StepWriteOnMeasuringRun100msApart)
    ->ArgNames({"buffer", "delay_us", "steps"})
    ->Args({1000, 0, 1000})
    ->Args({1000, 0, 100000})
    ->Args({1000, 1, 100000})
    ->Args({1000000, 1, 100000})
    ->Args({1000, 0, 1000000})
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// 1,000 writes of one step's level through a choice of the active step and back (-1), each 1 ms
// after the last and each of another step, on an endless run of an advanced sequence of 1,000,000
// levels 1 us apart that measures each step into a buffer of 1,000,000 (the run stays in its first
// iteration, the buffer keeps every reading since its start), against the same writes with nothing
// running: the median and the most a write takes on each ("median_us", "max_us", "idle_median_us",
// "idle_max_us") and the most against the idle median ("max_ratio", goal at most 3). However many
// of the readings a write leaves as they were, it costs the same.
ViStatus writeChosenStepOf(ViSession vi, int k) {
    const ViInt64 step = static_cast<ViInt64>(k) * 7919 % 1000000;
    return writeChosenStep(vi, step, 2.0 + (k % 5) * 0.1);
}
void ManyStepWritesOnLongMeasuringRun(benchmark::State& state) {
    constexpr size_t kSteps = 1000000;
    constexpr int kWrites = 1000;
    Measuring running("BenchManyWrites", 1000000, 1e-6, true, false, false, kSteps, true);
    Measuring idle("BenchManyWritesIdle", 1000000, 1e-6, false, false, false, kSteps, true);
    using Clock = std::chrono::steady_clock;
    std::vector<double> onRun;
    std::vector<double> onIdle;
    const auto timed = [](ViSession vi, int k, std::vector<double>& times) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t0 = Clock::now();
        const ViStatus status = writeChosenStepOf(vi, k);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        return status == 0;
    };
    for (auto _ : state) {
        onRun.clear();
        onIdle.clear();
        const auto began = Clock::now();
        for (int k = 1; k <= kWrites; ++k) {
            if (!timed(running.vi, k, onRun) || !timed(idle.vi, k, onIdle)) {
                state.SkipWithError("the write failed");
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    }
    const auto median = [](std::vector<double> times) {
        std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2),
                         times.end());
        return times[times.size() / 2];
    };
    const double idleMedian = median(onIdle);
    const double most = *std::max_element(onRun.begin(), onRun.end());
    state.counters["median_us"] = median(onRun);
    state.counters["max_us"] = most;
    state.counters["idle_median_us"] = idleMedian;
    state.counters["idle_max_us"] = *std::max_element(onIdle.begin(), onIdle.end());
    state.counters["max_ratio"] = idleMedian > 0.0 ? most / idleMedian : 0.0;
}
BENCHMARK(ManyStepWritesOnLongMeasuringRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Measure of the idle channel 100 ms after the last call beside runs of 100,000 steps 1 us apart
// that a guard watches closely and no step trips (range(2): the SetSequence ramp under the cutoff
// on a voltage rise, levels with limits 1.5 x their draw under the current trip, levels under
// over-voltage protection with a step written past it and back), against the same with nothing
// running.
void MeasureIdleChannelBesideCloselyGuardedRun(benchmark::State& state) {
    const RunKind kinds[] = {RunKind::kRiseCutoffRamp, RunKind::kTripAtOneAndAHalf,
                             RunKind::kOverVoltageStepRewritten};
    const RunKind kind = kinds[state.range(2)];
    againstIdle(state, measureIdleChannel, std::chrono::milliseconds(100), false, false,
                Measuring::kMeasuredSteps, kind == RunKind::kOverVoltageStepRewritten, kind);
}
BENCHMARK(MeasureIdleChannelBesideCloselyGuardedRun)
    ->ArgNames({"buffer", "delay_us", "guarded"})
    ->Args({1000, 1, 0})
    ->Args({1000, 1, 1})
    ->Args({1000, 1, 2})
    ->Args({1000000, 1, 0})
    ->Args({1000000, 1, 1})
    ->Args({1000000, 1, 2})
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Measure of the idle channel 100 ms after the last call beside a run of 100,000 steps 1 us apart
// that is made step by step (levels whose steps set the limit too, under the cutoff on a current
// beyond a range that follows each step's limit), against the same with nothing running; and the
// cost of each step made ("ns_per_step", goal at most 50): a call makes the steps of the time since
// the last call on that session, two pauses of 100 ms and the calls between (1 us each).
void MeasureIdleChannelBesideRunMadeStepByStep(benchmark::State& state) {
    againstIdle(state, measureIdleChannel, std::chrono::milliseconds(100), true, false,
                Measuring::kMeasuredSteps, false, RunKind::kOverrangeFollowed);
    const double idle = state.counters["idle_us"];
    const double run = idle * state.counters["ratio"];
    const double steps = 200000.0 + run + idle;
    state.counters["ns_per_step"] = run / steps * 1000.0;
}
BENCHMARK(MeasureIdleChannelBesideRunMadeStepByStep)
    ->ArgNames({"buffer", "delay_us"})
    ->Args({1000, 1})
    ->Args({1000000, 1})
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The plug-in's clock, stopped at `nanoseconds` or (`stopped` false) going by the steady clock.
void setPluginClock(bool stopped, int64_t nanoseconds) {
    using SetClockFn = void (*)(int32_t, int64_t);
    loadPlugins();
    static const auto setClock = reinterpret_cast<SetClockFn>(dlsym(RTLD_DEFAULT, "simplugin_SetClock"));
    if (setClock == nullptr) {
        std::fprintf(stderr, "the simulated instrument cannot stop its clock\n");
        std::abort();
    }
    setClock(stopped ? 1 : 0, nanoseconds);
}

// The processor time the calling thread took so far.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The cost of each step of the run made step by step above (steps 1 us apart), on the plug-in's
// clock stopped and moved on by 100,000 steps before each Measure of the idle channel, so that
// every call makes the same steps whatever the machine's load, and an instruction count per step
// (callgrind) is repeatable ("ns_per_step", goal at most 50): sequences of 1,000 and 1,000,000
// steps (range(1)), buffers of 1,000 and 1,000,000 measurements (range(0)).
void StepsMadeOneByOne(benchmark::State& state) {
    constexpr int64_t kStepsPerCall = 100000;
    int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    setPluginClock(true, at);
    {
        Measuring running("BenchStepByStep", state.range(0), 1e-6, true, true, false,
                          static_cast<size_t>(state.range(1)), false, RunKind::kOverrangeFollowed);
        // The calls after Initiate until the buffer is full also pay for the memory the
        // measurements take (counted apart: "filling_ns_per_step", the first of them alone
        // "first_call_ns_per_step"); the row's calls come after them.
        const int64_t filling = state.range(0) / kStepsPerCall + 1;
        double filled = 0.0;
        for (int64_t k = 0; k < filling; ++k) {
            at += kStepsPerCall * 1000;
            setPluginClock(true, at);
            const auto t0 = std::chrono::steady_clock::now();
            if (measureIdleChannel(running.vi, false) != 0) {
                state.SkipWithError("Measure failed");
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (k == 0) {
                state.counters["first_call_ns_per_step"] = seconds / kStepsPerCall * 1e9;
            }
            filled += seconds;
        }
        state.counters["filling_ns_per_step"] = filled / static_cast<double>(filling * kStepsPerCall) * 1e9;
        double total = 0.0;
        double cpu = 0.0;
        for (auto _ : state) {
            at += kStepsPerCall * 1000;
            setPluginClock(true, at);
            const double cpu0 = threadCpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            const ViStatus status = measureIdleChannel(running.vi, false);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            cpu += threadCpuSeconds() - cpu0;
            if (status != 0) {
                state.SkipWithError("Measure failed");
                break;
            }
            total += seconds;
            state.SetIterationTime(seconds);
        }
        const double n = static_cast<double>(state.iterations());
        state.counters["ns_per_step"] = n > 0 ? total / n / kStepsPerCall * 1e9 : 0.0;
        // The same of the thread's processor time, which a loaded machine's waits do not swell.
        state.counters["cpu_ns_per_step"] = n > 0 ? cpu / n / kStepsPerCall * 1e9 : 0.0;
        // The run is aborted on the clock it was started on.
    }
    setPluginClock(false, 0);
}
BENCHMARK(StepsMadeOneByOne)
    ->ArgNames({"buffer", "steps"})
    ->Args({1000, 1000})
    ->Args({1000000, 1000})
    ->Args({1000, 100000})
    ->Args({1000, 1000000})
    ->Args({1000000, 1000000})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A write of step 5's level through a choice of the active step, and the choice given back, on a
// run of an advanced sequence of levels (100,000 steps 1 us apart), unguarded (range(2) 0) or the
// one under over-voltage protection above (1), against the same writes with nothing running.
ViStatus writeStepFiveAndBack(ViSession vi, bool flip) {
    return writeChosenStep(vi, 5, flip ? 2.0 : 1.0);
}
void ChosenStepWriteOnRun(benchmark::State& state) {
    againstIdle(state, writeStepFiveAndBack, std::chrono::milliseconds(0), false, false,
                Measuring::kMeasuredSteps, true,
                state.range(2) != 0 ? RunKind::kOverVoltageStepRewritten : RunKind::kPlain);
}
BENCHMARK(ChosenStepWriteOnRun)
    ->ArgNames({"buffer", "delay_us", "guarded"})
    ->Args({1000, 1, 0})
    ->Args({1000, 1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A write of the over-voltage protection's limit (10 and 11 V in turn), of the current limit (10
// and 20 mA) or of the voltage level range (20 and 60 V) on a run of SetSequence levels (1 to
// 5 V, 1,000 or 1,000,000 steps 1 us apart) under over-voltage protection at 10 V that measures
// them, against the same write with nothing running (range(3): 0, 1, 2).
ViStatus writeProtectionLimit(ViSession vi, bool flip) {
    return qvAmpora_SetAttributeViReal64(vi, kRunning, IVIDCPWR_ATTR_OVP_LIMIT, flip ? 11.0 : 10.0);
}
ViStatus writeVoltageLevelRange(ViSession vi, bool flip) {
    return qvAmpora_SetAttributeViReal64(vi, kRunning, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, flip ? 60.0 : 20.0);
}
void GuardLimitOrRangeWriteOnGuardedRun(benchmark::State& state) {
    const Call writes[] = {writeProtectionLimit, writeCurrentLimit, writeVoltageLevelRange};
    againstIdle(state, writes[state.range(3)], std::chrono::milliseconds(0), false, false,
                static_cast<size_t>(state.range(2)), false, RunKind::kOverVoltage);
}
void guardLimitAndRangeWrites(benchmark::internal::Benchmark* b) {
    b->ArgNames({"buffer", "delay_us", "steps", "write"});
    for (int64_t write : {0, 1, 2}) {
        for (int64_t steps : {1000, 1000000}) {
            b->Args({1000, 1, steps, write});
        }
    }
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(GuardLimitOrRangeWriteOnGuardedRun)->Apply(guardLimitAndRangeWrites);

// Measure of the idle channel beside a run of 100,000 steps 1 us apart, the first call after the
// run passed its first iteration (150 ms after Initiate), against the same call the same pause
// after the last one with nothing running ("ratio": goal at most 3); range(0) 1 for an advanced
// sequence whose steps set the current limit beside the level, 2 for one whose steps set the
// level alone, 0 for SetSequence levels; range(1) steps.
void FirstMeasureAfterTheFirstIteration(benchmark::State& state) {
    const bool limits = state.range(0) == 1;
    const bool levels = state.range(0) == 2;
    const auto steps = static_cast<size_t>(state.range(1));
    Measuring running("BenchFirstIteration", 1000, 1e-6, false, limits, false, steps, levels);
    Measuring idle("BenchFirstIterationIdle", 1000, 1e-6, false, limits, false, steps, levels);
    double onRun = 0.0;
    double onIdle = 0.0;
    using Clock = std::chrono::steady_clock;
    const auto measure = [](ViSession vi, double& total) {
        ViReal64 volts = 0.0;
        const auto t0 = Clock::now();
        const ViStatus status = qvAmpora_Measure(vi, kIdle, 1, &volts);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        total += seconds;
        return status != 0 ? -1.0 : seconds;
    };
    for (auto _ : state) {
        if (qvAmpora_InitiateWithChannels(running.vi, kRunning) != 0) {
            state.SkipWithError("Initiate failed");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const double run = measure(running.vi, onRun);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const double alone = measure(idle.vi, onIdle);
        qvAmpora_AbortWithChannels(running.vi, kRunning);
        if (run < 0.0 || alone < 0.0) {
            state.SkipWithError("the call failed");
            break;
        }
        state.SetIterationTime(run);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["idle_us"] = n > 0 ? onIdle / n * 1e6 : 0.0;
    state.counters["ratio"] = onIdle > 0.0 ? onRun / onIdle : 0.0;
}
BENCHMARK(FirstMeasureAfterTheFirstIteration)
    ->ArgNames({"advanced", "steps"})
    ->Args({0, 100000})
    ->Args({1, 100000})
    ->Args({2, 1000})
    ->Args({2, 100000})
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// FetchMultiple of `count` (range(0)) measurements from a run of steps without delay (100,000
// every millisecond) that has filled a buffer of 1,000,000, 20 ms after the last call, against
// the same fetch from a buffer of `count` ("ratio": goal at most 3), and its cost per point
// handed out ("ns_per_point").
void FetchMultipleFromAFullBuffer(benchmark::State& state) {
    const int64_t count = state.range(0);
    Measuring big("BenchFetchBig", 1000000, 0.0, true);
    Measuring small("BenchFetchSmall", count, 0.0, true);
    std::vector<ViReal64> volts(static_cast<size_t>(count));
    std::vector<ViReal64> amps(static_cast<size_t>(count));
    double fromBig = 0.0;
    double fromSmall = 0.0;
    // Each fetch comes 20 ms after the call before it, so that both find the caches as cold.
    const auto fetch = [&](ViSession vi, double& total) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ViInt32 got = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const ViStatus status = qvAmpora_FetchMultiple(vi, kRunning, 0.0, static_cast<ViInt32>(count),
                                                       volts.data(), amps.data(), nullptr, &got);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        total += seconds;
        return status != 0 || got != count ? -1.0 : seconds;
    };
    for (auto _ : state) {
        const double run = fetch(big.vi, fromBig);
        if (run < 0.0 || fetch(small.vi, fromSmall) < 0.0) {
            state.SkipWithError("the fetch failed");
            break;
        }
        state.SetIterationTime(run);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ns_per_point"] = n > 0 ? fromBig / n / static_cast<double>(count) * 1e9 : 0.0;
    state.counters["ratio"] = fromSmall > 0.0 ? fromBig / fromSmall : 0.0;
}
BENCHMARK(FetchMultipleFromAFullBuffer)
    ->Arg(10)
    ->Arg(100000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
