// What steps, starts and fetches of a long run of a simulated channel cost, in one run:
// - Measure of an idle channel 100 ms after the last call beside runs that a guard watches closely
//   and no step trips, against the same with nothing running ("ratio", goal at most 3): an endless
//   SetSequence ramp of 100,000 levels from -4 V to 5 V under the cutoff on a voltage rise of 1 V;
//   an advanced sequence of 100,000 steps whose limits are each 1.5 x the current its level draws,
//   under the current trip; and one of levels under over-voltage protection at 10 V whose step 5
//   was written to 20 V and at once back to 1 V while it ran; and, on the last, a write of one
//   step's level through a choice of the active step and back (to -1), against the same writes
//   with nothing running;
// - Measure of an idle channel 100 ms after the last call beside a run made step by step (a
//   direct and a pulsed voltage source in turn under over-voltage protection, which no step
//   reaches), against the same with nothing running, and the cost
//   of each step the calls made one by one, as the plug-in counts them ("ns_per_step", goal at
//   most 50); the same cost on the plug-in's stopped clock, moved on by 100,000 steps before each
//   call, for sequences of 1,000 to 1,000,000 steps and buffers of 1,000 and 1,000,000, once the
//   buffer is full (the calls that fill it apart), in wall and processor time;
// - the same two for runs whose steps also set that the output is on (every step, or two on and two
//   off in turn) or the sense, the Measure beside them with steps 100 ns and 1 us apart;
// - Initiate of a run of 100,000 steps, against the SetSequence that wrote them (goal: at most
//   3 x), also where SetSequence gave the delays, all 0 but the last step's: Initiate finds the
//   run at its last step's beginning and passes the steps before it at once;
// - Initiate of a run that measures each of 100,000 or 1,000,000 steps into a buffer of 1,000 or
//   1,000,000, the first on its channel and the next after an Abort (no goal: figures);
// - FetchMultiple of 10 and 100,000 points from a full buffer of 1,000,000, against the same from
//   a buffer of that many (goal at most 3), with its cost per point.
// - the cheapest calls (a Get and a Measure of the idle channel, a Measure of the running one)
//   beside an endless run of 100,000 levels under over-voltage protection passed at once, on the
//   plug-in's clock moved on by 1,000 to 1,000,000,000 steps before each call, against the same
//   call with nothing running (goal at most 3 x, whatever the steps due), back to back and 100 ms
//   apart.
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

// Steps made one by one in the calls timed so far (measureIdleChannelCountingSteps).
int64_t madeInTimedCalls = 0;

ViStatus measureIdleChannelCountingSteps(ViSession vi, bool flip) {
    const int64_t before = stepsMadeOneByOne();
    const ViStatus status = measureIdleChannel(vi, flip);
    madeInTimedCalls += stepsMadeOneByOne() - before;
    return status;
}

// Measure of the idle channel 100 ms after the last call beside a run of 100,000 steps 1 us apart
// that is made step by step (a direct and a pulsed voltage source in turn under over-voltage
// protection, which no step reaches), against the same with nothing running; the steps the calls
// made one by one ("made_per_call", as the plug-in counts them: the row fails where none was), and
// what the call cost for each ("ns_per_step", goal at most 50).
// The counters of a row that timed calls beside a run made step by step, from the steps those calls
// made (madeInTimedCalls).
void countMadeSteps(benchmark::State& state) {
    const double n = static_cast<double>(state.iterations());
    if (madeInTimedCalls == 0) {
        state.SkipWithError("the run passed its steps at once: no step was made one by one");
        return;
    }
    const double made = static_cast<double>(madeInTimedCalls);
    const double runUs = state.counters["idle_us"] * state.counters["ratio"];
    state.counters["made_per_call"] = made / n;
    state.counters["ns_per_step"] = runUs * n / made * 1000.0;
}

void MeasureIdleChannelBesideRunMadeStepByStep(benchmark::State& state) {
    madeInTimedCalls = 0;
    againstIdle(state, measureIdleChannelCountingSteps, std::chrono::milliseconds(100), false, false,
                Measuring::kMeasuredSteps, false, RunKind::kPulsedAndDirect);
    countMadeSteps(state);
}
BENCHMARK(MeasureIdleChannelBesideRunMadeStepByStep)
    ->ArgNames({"buffer", "delay_us"})
    ->Args({1000, 1})
    ->Args({1000000, 1})
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The runs made step by step whose steps set more than the output function, levels and limits
// (range(2)): that the output is on (0), on for two steps and off for two in turn (1), or the sense
// (2).
constexpr RunKind kSettingMore[] = {RunKind::kPulsedAndDirectEnabled, RunKind::kPulsedAndDirectOnAndOff,
                                    RunKind::kPulsedAndDirectSensed};

// The same Measure beside such runs, their steps 100 ns and 1 us apart (range(1), nanoseconds).
void MeasureIdleChannelBesideRunSettingMore(benchmark::State& state) {
    madeInTimedCalls = 0;
    againstIdle(state, measureIdleChannelCountingSteps, std::chrono::milliseconds(100), false, false,
                Measuring::kMeasuredSteps, false, kSettingMore[state.range(2)], false, false, false, 1e-9);
    countMadeSteps(state);
}
BENCHMARK(MeasureIdleChannelBesideRunSettingMore)
    ->ArgNames({"buffer", "delay_ns", "sets"})
    ->Args({1000, 1000, 0})
    ->Args({1000, 100, 0})
    ->Args({1000, 1000, 1})
    ->Args({1000, 100, 1})
    ->Args({1000, 1000, 2})
    ->Args({1000, 100, 2})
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

// The cost of each step of the run made step by step above (steps 1 us apart), on the plug-in's clock stopped
// and moved on by 100,000 steps before each Measure of the idle channel, so that every call has the same
// steps due whatever the machine's load, and an instruction count per step (callgrind) is repeatable:
// sequences of 1,000 to 1,000,000 steps (range(1)), buffers of 1,000 and 1,000,000 measurements (range(0)).
// Only the steps made one by one count, as the plug-in counts them ("made_share" of those due; the row fails
// where none was): "ns_per_step" (goal at most 50) is the calls' time over them, and so holds what passing
// the others at once cost (iterations of a short sequence repeat the one made before them).
void timeStepsMadeOneByOne(benchmark::State& state, RunKind kind) {
    constexpr int64_t kStepsPerCall = 100000;
    int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    setPluginClock(true, at);
    {
        Measuring running("BenchStepByStep", state.range(0), 1e-6, true, false, false,
                          static_cast<size_t>(state.range(1)), false, kind);
        // The calls after Initiate until the buffer is full also pay for the memory the
        // measurements take (counted apart: "filling_ns_per_step", the first of them alone
        // "first_call_ns_per_step"); the row's calls come after them.
        const auto timedCall = [&](double& seconds, int64_t& made) {
            at += kStepsPerCall * 1000;
            setPluginClock(true, at);
            const int64_t before = stepsMadeOneByOne();
            const auto t0 = std::chrono::steady_clock::now();
            const ViStatus status = measureIdleChannel(running.vi, false);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            made = stepsMadeOneByOne() - before;
            return status == 0;
        };
        const auto perStep = [](double seconds, int64_t made) {
            return made > 0 ? seconds / static_cast<double>(made) * 1e9 : 0.0;
        };
        const int64_t filling = state.range(0) / kStepsPerCall + 1;
        double filled = 0.0;
        int64_t filledSteps = 0;
        for (int64_t k = 0; k < filling; ++k) {
            double seconds = 0.0;
            int64_t made = 0;
            if (!timedCall(seconds, made)) {
                state.SkipWithError("Measure failed");
            }
            if (k == 0) {
                state.counters["first_call_ns_per_step"] = perStep(seconds, made);
            }
            filled += seconds;
            filledSteps += made;
        }
        state.counters["filling_ns_per_step"] = perStep(filled, filledSteps);
        double total = 0.0;
        double cpu = 0.0;
        int64_t madeSteps = 0;
        for (auto _ : state) {
            const double cpu0 = threadCpuSeconds();
            double seconds = 0.0;
            int64_t made = 0;
            const bool ok = timedCall(seconds, made);
            cpu += threadCpuSeconds() - cpu0;
            if (!ok) {
                state.SkipWithError("Measure failed");
                break;
            }
            total += seconds;
            madeSteps += made;
            state.SetIterationTime(seconds);
        }
        const double n = static_cast<double>(state.iterations());
        if (n > 0 && madeSteps == 0) {
            state.SkipWithError("the run passed its steps at once: no step was made one by one");
        }
        state.counters["made_share"] = n > 0 ? static_cast<double>(madeSteps) / (n * kStepsPerCall) : 0.0;
        state.counters["ns_per_step"] = perStep(total, madeSteps);
        // The same of the thread's processor time, which a loaded machine's waits do not swell.
        state.counters["cpu_ns_per_step"] = perStep(cpu, madeSteps);
        // The run is aborted on the clock it was started on.
    }
    setPluginClock(false, 0);
}
void StepsMadeOneByOne(benchmark::State& state) {
    timeStepsMadeOneByOne(state, RunKind::kPulsedAndDirect);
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

// The same for the runs whose steps set more (kSettingMore, range(2)), 1,000 and 100,000 steps.
void StepsMadeOneByOneSettingMore(benchmark::State& state) {
    timeStepsMadeOneByOne(state, kSettingMore[state.range(2)]);
}
BENCHMARK(StepsMadeOneByOneSettingMore)
    ->ArgNames({"buffer", "steps", "sets"})
    ->Args({1000, 1000, 0})
    ->Args({1000, 100000, 0})
    ->Args({1000, 1000, 1})
    ->Args({1000, 100000, 1})
    ->Args({1000, 1000, 2})
    ->Args({1000, 100000, 2})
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

// The cheapest calls beside a run passed at once, on the plug-in's clock stopped and moved on by
// `steps_due` steps (1 us each) before each call, against the same call with nothing running
// ("ratio" of the medians, goal at most 3, whatever the steps due: a call passes whole iterations
// by their summary and finds the partial ones at the ends by the steps' offsets): an endless
// SetSequence of 100,000 levels under over-voltage protection at 10 V, which no level reaches,
// measuring each step into a buffer of 1,000. The calls (range(1)): a Get of the idle channel's
// level (0), a Measure of the idle channel (1), a Measure of the running channel (2). The running
// session's call and the idle one's alternate, each `pause` after the call before it: with a
// pause, both find the caches as cold as a program that calls now and then does, which costs
// either call far more than the steps due do.
void timeCheapCall(benchmark::State& state, std::chrono::milliseconds pause) {
    const int64_t due = state.range(0);
    const int64_t call = state.range(1);
    int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    setPluginClock(true, at);
    {
        Measuring running("BenchPassedAtOnce", 1000, 1e-6, true, false, false, Measuring::kMeasuredSteps,
                          false, RunKind::kOverVoltage);
        Measuring idle("BenchPassedAtOnceIdle", 1000, 1e-6, false, false, false, Measuring::kMeasuredSteps,
                       false, RunKind::kOverVoltage);
        std::vector<double> onRun;
        std::vector<double> onIdle;
        const auto timed = [call, pause](ViSession vi, std::vector<double>& times) {
            if (pause.count() > 0) {
                std::this_thread::sleep_for(pause);
            }
            ViReal64 value = 0.0;
            const auto t0 = std::chrono::steady_clock::now();
            const ViStatus status =
                call == 0   ? qvAmpora_GetAttributeViReal64(vi, kIdle, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &value)
                : call == 1 ? qvAmpora_Measure(vi, kIdle, 1, &value)
                            : qvAmpora_Measure(vi, kRunning, 1, &value);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            times.push_back(seconds);
            return status != 0 ? -1.0 : seconds;
        };
        for (auto _ : state) {
            at += due * 1000;
            setPluginClock(true, at);
            const double run = timed(running.vi, onRun);
            if (run < 0.0 || timed(idle.vi, onIdle) < 0.0) {
                state.SkipWithError("the call failed");
                break;
            }
            state.SetIterationTime(run);
        }
        // Medians: on a shared machine a few calls wait for the processor far longer than any costs.
        const auto median = [](std::vector<double> times) {
            if (times.empty()) {
                return 0.0;
            }
            std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2),
                             times.end());
            return times[times.size() / 2];
        };
        const double runMedian = median(onRun);
        const double idleMedian = median(onIdle);
        state.counters["run_us"] = runMedian * 1e6;
        state.counters["idle_us"] = idleMedian * 1e6;
        state.counters["ratio"] = idleMedian > 0.0 ? runMedian / idleMedian : 0.0;
        // The run is aborted on the clock it was started on.
    }
    setPluginClock(false, 0);
}
void CheapCallBesideRunPassedAtOnce(benchmark::State& state) {
    timeCheapCall(state, std::chrono::milliseconds(0));
}
BENCHMARK(CheapCallBesideRunPassedAtOnce)
    ->ArgNames({"steps_due", "call"})
    ->ArgsProduct({{1000, 100000, 10000000, 1000000000}, {0, 1, 2}})
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The same, each call 100 ms after the one before it.
void CheapCallAfterAPauseBesideRunPassedAtOnce(benchmark::State& state) {
    timeCheapCall(state, std::chrono::milliseconds(100));
}
BENCHMARK(CheapCallAfterAPauseBesideRunPassedAtOnce)
    ->ArgNames({"steps_due", "call"})
    ->ArgsProduct({{1000, 100000, 10000000}, {0, 1, 2}})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
