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
//   of levels and limits (1,000 and 100,000 steps) on the run that measures them;
// - a write of the over-voltage protection's limit, of the current limit and of the voltage level
//   range on a run of 1,000 or 1,000,000 SetSequence levels under that protection, against the same
//   write with nothing running ("ratio", goal at most 3);
// - a write of the voltage level range, or of its autorange off, refused on a run of 1,000 or
//   1,000,000 SetSequence levels for the last level, against the same write, taken, with nothing
//   running; a step of an advanced sequence of as many levels written past over-voltage protection
//   and back after a write of the current limit, against the same writes with nothing running;
// - Measure of an idle channel beside a run of 1,000 or 100,000 steps (SetSequence or advanced), the first
//   call after the run passed its first iteration, against the same with nothing running;
// - 1,000 writes of a step's level, each of another step 1 ms after the last, on an endless run
//   of an advanced sequence of 1,000,000 levels 1 us apart that measures every step into a buffer
//   of 1,000,000, against the same writes with nothing running: the median and the most of each,
//   and the most against the idle median ("max_ratio", goal at most 3).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "bench/simulated_runs.h"
#include "qvAmpora.h"
#include "standins/simplugin/include/simplugin/simplugin_control.h"

namespace {

using namespace simruns;

constexpr ViStatus kRefused = static_cast<ViStatus>(0xBFFA0010u);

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

void MeasureIdleChannelBesideMeasuringRun(benchmark::State& state) {
    againstIdle(state, measureIdleChannel, std::chrono::milliseconds(0));
}
void CurrentLimitWriteOnMeasuringRun(benchmark::State& state) {
    againstIdle(state, writeCurrentLimit, std::chrono::milliseconds(0));
}
void MeasureRunningChannel100msAfterTheLastCall(benchmark::State& state) {
    againstIdle(state, measureRunningChannel, std::chrono::milliseconds(100));
}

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

// A write on a run of an advanced sequence whose output function changes from one step to the next
// (writeAdvancedSequence's `functions`), 1,000 or 1,000,000 steps (range(2)) 1 us apart, measuring
// into a buffer of 1,000: of the aperture time, which no judgement of the run reads (range(3) 0),
// and of the current limit of the active step, the last (range(3) 1), against the same write with
// nothing running. Neither costs in proportion to the steps.
ViStatus writeApertureTime(ViSession vi, bool flip) {
    return qvAmpora_SetAttributeViReal64(vi, kRunning, QVAMPORA_ATTR_APERTURE_TIME, flip ? 2e-4 : 1e-4);
}
void WriteOnFunctionSwitchingRun(benchmark::State& state) {
    againstIdle(state, state.range(3) == 0 ? writeApertureTime : writeCurrentLimit,
                std::chrono::milliseconds(0), false, false, static_cast<size_t>(state.range(2)), true,
                RunKind::kPlain, false, false, true);
}
void functionSwitchingWrites(benchmark::internal::Benchmark* b) {
    b->ArgNames({"buffer", "delay_us", "steps", "write"});
    for (int64_t write : {0, 1}) {
        for (int64_t steps : {1000, 1000000}) {
            b->Args({1000, 1, steps, write});
        }
    }
    b->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(WriteOnFunctionSwitchingRun)->Apply(functionSwitchingWrites);

// GetSequenceStep on the running channel 10 ms (10,000 steps) after the last call, beside a run of
// 1,000,000 such steps 1 us apart that measures each into a buffer of 1,000 or 1,000,000 (range(0)),
// against the same with nothing running: two seconds of calls, so that the run comes round to the
// steps it passed before, whose readings it has made already.
ViStatus lookAtRunningChannel(ViSession vi, bool) {
    ViInt32 step = -1;
    ViInt32 loops = -1;
    return qvAmpora_GetSequenceStep(vi, const_cast<char*>(kRunning), &step, &loops);
}
void LookAtMeasuringFunctionSwitchingRun10msAfterTheLastCall(benchmark::State& state) {
    againstIdle(state, lookAtRunningChannel, std::chrono::milliseconds(10), false, false,
                static_cast<size_t>(state.range(2)), true, RunKind::kPlain, false, false, true);
}
BENCHMARK(LookAtMeasuringFunctionSwitchingRun10msAfterTheLastCall)
    ->ArgNames({"buffer", "delay_us", "steps"})
    ->Args({1000, 1, 1000000})
    ->Args({1000000, 1, 1000000})
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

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

// Times `timed` on the session whose channel runs (which answers `onRun`, or 0 where `runMayTake`)
// and on the one where nothing runs (which answers 0), `before` and `after` each untimed around it
// on both; the time of the first is the row's, the "ratio" counter against the second (goal at
// most 3).
template <typename Before, typename Timed, typename After>
void timedAgainstIdle(benchmark::State& state, const Measuring& running, const Measuring& idle, ViStatus onRun,
                      const Before& before, const Timed& timed, const After& after, bool runMayTake = false) {
    using Clock = std::chrono::steady_clock;
    double onRunTotal = 0.0;
    double onIdleTotal = 0.0;
    for (auto _ : state) {
        double seconds[2] = {};
        bool answered = true;
        for (int k = 0; k < 2; ++k) {
            const ViSession vi = k == 0 ? running.vi : idle.vi;
            before(vi);
            const auto t0 = Clock::now();
            const ViStatus status = timed(vi);
            seconds[k] = std::chrono::duration<double>(Clock::now() - t0).count();
            after(vi);
            answered = answered && (status == (k == 0 ? onRun : 0) || (k == 0 && runMayTake && status == 0));
        }
        if (!answered) {
            state.SkipWithError("a call answered otherwise");
            break;
        }
        onRunTotal += seconds[0];
        onIdleTotal += seconds[1];
        state.SetIterationTime(seconds[0]);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["idle_us"] = n > 0 ? onIdleTotal / n * 1e6 : 0.0;
    state.counters["ratio"] = onIdleTotal > 0.0 ? onRunTotal / onIdleTotal : 0.0;
}

// A write refused on a run of SetSequence levels (1,000 or 1,000,000 steps 1 us apart, measured
// into a buffer of 1,000), 0.5 V but the last, 5 V, for that level beyond the voltage level range
// it would leave, against the same write, taken, with nothing running: the 0.6 V range on the 20 V
// one (range(3) 0), or the range's autorange turned off where it followed the output to 0.6 V (1;
// taken, and timed as refused, where the run stands at the last step).
void RefusedRangeWriteOnSetSequenceRun(benchmark::State& state) {
    const bool autorange = state.range(3) == 1;
    const size_t steps = static_cast<size_t>(state.range(2));
    const double delay = static_cast<double>(state.range(1)) * 1e-6;
    const Measuring running("BenchRefusedOnRun", state.range(0), delay, true, false, false, steps);
    const Measuring idle("BenchRefusedBesideNone", state.range(0), delay, false, false, false, steps);
    std::vector<double> low(steps, 0.5);
    low.back() = 5.0;
    for (ViSession vi : {running.vi, idle.vi}) {
        check(qvAmpora_SetAttributeViInt32(vi, kRunning, QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 0),
              "the voltage level's autorange");
        check(qvAmpora_ConfigureVoltageLevelRange(vi, kRunning, 20.0), "the 20 V range");
        check(qvAmpora_SetSequence(vi, kRunning, low.data(), nullptr, static_cast<ViUInt32>(steps)),
              "SetSequence");
    }
    const auto setAutorange = [](ViSession vi, ViInt32 on) {
        return qvAmpora_SetAttributeViInt32(vi, kRunning, QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, on);
    };
    if (autorange) {
        timedAgainstIdle(
            state, running, idle, kRefused, [&](ViSession vi) { setAutorange(vi, 1); },
            [&](ViSession vi) { return setAutorange(vi, 0); }, [](ViSession) {}, true);
    } else {
        timedAgainstIdle(
            state, running, idle, kRefused, [](ViSession) {},
            [](ViSession vi) { return qvAmpora_ConfigureVoltageLevelRange(vi, kRunning, 0.6); },
            [](ViSession vi) { qvAmpora_ConfigureVoltageLevelRange(vi, kRunning, 20.0); });
    }
}
void refusedRangeWrites(benchmark::internal::Benchmark* b) {
    b->ArgNames({"buffer", "delay_us", "steps", "autorange"});
    for (int64_t autorange : {0, 1}) {
        for (int64_t steps : {1000, 1000000}) {
            b->Args({1000, 1, steps, autorange});
        }
    }
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(RefusedRangeWriteOnSetSequenceRun)->Apply(refusedRangeWrites);

// A step of an advanced sequence of levels (1 to 5 V; 1,000 or 1,000,000 steps 1 us apart,
// measured into a buffer of 1,000) under over-voltage protection at 10 V, half an iteration ahead
// of the run, written to 20 V and back to 1 V, each time after a write of the current limit (10 and
// 20 mA in turn), so that what the run keeps of its steps' readings is to be made again; against the
// same two writes with nothing running.
void StepWrittenPastTheGuardAndBack(benchmark::State& state) {
    const size_t steps = static_cast<size_t>(state.range(2));
    const double delay = static_cast<double>(state.range(1)) * 1e-6;
    const Measuring running("BenchWrittenBackOnRun", state.range(0), delay, true, false, false, steps, true,
                            RunKind::kOverVoltage);
    const Measuring idle("BenchWrittenBackBesideNone", state.range(0), delay, false, false, false, steps, true,
                         RunKind::kOverVoltage);
    ViInt64 chosen = 0;
    bool high = false;
    const auto before = [&](ViSession vi) {
        if (vi == running.vi) {
            ViInt32 step = 0;
            ViInt32 loops = 0;
            qvAmpora_GetSequenceStep(vi, const_cast<char*>(kRunning), &step, &loops);
            chosen = static_cast<ViInt64>((static_cast<size_t>(std::max(step, 0)) + steps / 2) % steps);
            high = !high;
        }
        qvAmpora_SetAttributeViReal64(vi, kRunning, IVIDCPWR_ATTR_CURRENT_LIMIT, high ? 0.02 : 0.01);
        qvAmpora_SetAttributeViInt64(vi, kRunning, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, chosen);
    };
    const auto timed = [](ViSession vi) {
        const ViStatus s = qvAmpora_SetAttributeViReal64(vi, kRunning, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 20.0);
        return s != 0 ? s : qvAmpora_SetAttributeViReal64(vi, kRunning, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.0);
    };
    const auto after = [](ViSession vi) {
        qvAmpora_SetAttributeViInt64(vi, kRunning, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, -1);
    };
    timedAgainstIdle(state, running, idle, 0, before, timed, after);
}
void writtenBack(benchmark::internal::Benchmark* b) {
    b->ArgNames({"buffer", "delay_us", "steps"});
    for (int64_t steps : {1000, 1000000}) {
        b->Args({1000, 1, steps});
    }
    b->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(StepWrittenPastTheGuardAndBack)->Apply(writtenBack);

}  // namespace
