// What a call costs beside a long run of a simulated channel, in one run:
// - Measure of an idle channel and a CURRENT_LIMIT write on the running channel, beside an
//   endless run of 100,000 steps without source delay, against the same call beside a run of 10
//   steps (goal: at most 3 x each);
// - Initiate of a run of 100,000 steps, against the SetSequence that wrote them (goal: at most
//   3 x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/simulated_plugins.h"
#include "qvAmpora.h"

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

// A session whose channel 0 runs an endless sequence of `steps` zero-delay levels.
struct Running {
    explicit Running(size_t steps) {
        loadPlugins();
        const std::vector<double> sequence = levels(steps);
        const ViStatus status[] = {
            qvAmpora_InitializeWithChannels("BenchRun", "", VI_FALSE, kOptions, &vi),
            qvAmpora_ConfigureOutputEnabled(vi, kRunning, VI_TRUE),
            qvAmpora_ConfigureSourceModeWithChannels(vi, kRunning, QVAMPORA_VAL_SEQUENCE),
            qvAmpora_SetAttributeViBoolean(vi, kRunning, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, VI_FALSE),
            qvAmpora_SetSequence(vi, kRunning, sequence.data(), nullptr, static_cast<ViUInt32>(steps)),
            qvAmpora_InitiateWithChannels(vi, kRunning)};
        for (size_t k = 0; k < sizeof status / sizeof status[0]; ++k) {
            if (status[k] != 0) {
                std::fprintf(stderr, "cannot start the benchmark's run: call %zu answers 0x%08X\n", k,
                             static_cast<unsigned>(status[k]));
                std::abort();
            }
        }
    }
    ~Running() {
        qvAmpora_AbortWithChannels(vi, kRunning);
        qvAmpora_close(vi);
    }
    ViSession vi = 0;
};

void MeasureIdleChannelBesideRun(benchmark::State& state) {
    Running running(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        ViReal64 volts = 0.0;
        if (qvAmpora_Measure(running.vi, kIdle, 1, &volts) != 0) {
            state.SkipWithError("Measure failed");
            break;
        }
        benchmark::DoNotOptimize(volts);
    }
}
BENCHMARK(MeasureIdleChannelBesideRun)->Arg(10)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void CurrentLimitWriteOnRunningChannel(benchmark::State& state) {
    Running running(static_cast<size_t>(state.range(0)));
    bool high = false;
    for (auto _ : state) {
        high = !high;
        if (qvAmpora_SetAttributeViReal64(running.vi, kRunning, IVIDCPWR_ATTR_CURRENT_LIMIT, high ? 0.02 : 0.01) !=
            0) {
            state.SkipWithError("the write failed");
            break;
        }
    }
}
BENCHMARK(CurrentLimitWriteOnRunningChannel)
    ->Arg(10)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

struct Idle {
    Idle() {
        loadPlugins();
        if (qvAmpora_InitializeWithIndependentChannels("BenchIdle/0", VI_FALSE, kOptions, &vi) != 0 ||
            qvAmpora_ConfigureOutputEnabled(vi, kIdleRunning, VI_TRUE) != 0 ||
            qvAmpora_ConfigureSourceModeWithChannels(vi, kIdleRunning, QVAMPORA_VAL_SEQUENCE) != 0 ||
            qvAmpora_SetAttributeViBoolean(vi, kIdleRunning, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, VI_FALSE) !=
                0) {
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

void Initiate100000Steps(benchmark::State& state) {
    Idle idle;
    const std::vector<double> sequence = levels(kLongSequence);
    if (qvAmpora_SetSequence(idle.vi, kIdleRunning, sequence.data(), nullptr, kLongSequence) != 0) {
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
BENCHMARK(Initiate100000Steps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
