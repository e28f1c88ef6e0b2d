// What an independent-channels session costs over ordinary sessions, in one run:
// - opening and closing 32 channels on 4 simulated instruments as one session, against 32
//   ordinary openings and closings of one channel each (goal: at most 1.25 x);
// - a configuration of all 8 channels of a session and a read of all 8 whose answers are
//   merged, against the same call on one ordinary session plus a bare fan-out of 8 tasks
//   that do nothing (goal: at most 1.5 x that sum).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "bench/simulated_plugins.h"
#include "qvAmpora.h"

namespace {

constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K442";
constexpr ViAttr kVoltageLevel = 1250001;

using benchsupport::loadPlugins;

void OpenIndependentChannels32(benchmark::State& state) {
    loadPlugins();
    for (auto _ : state) {
        ViSession vi = 0;
        if (qvAmpora_InitializeWithIndependentChannels("S0/0-7,S1/0-7,S2/0-7,S3/0-7", VI_FALSE, kOptions,
                                                       &vi) != 0 ||
            qvAmpora_close(vi) != 0) {
            state.SkipWithError("opening or closing failed");
            break;
        }
    }
}
BENCHMARK(OpenIndependentChannels32)->Unit(benchmark::kMillisecond)->UseRealTime();

void OpenOrdinary32(benchmark::State& state) {
    loadPlugins();
    std::vector<ViSession> sessions(32);
    for (auto _ : state) {
        for (int i = 0; i < 32; ++i) {
            const std::string device = "S" + std::to_string(i / 8);
            const std::string channel = std::to_string(i % 8);
            if (qvAmpora_InitializeWithChannels(device.c_str(), channel.c_str(), VI_FALSE, kOptions,
                                                &sessions[static_cast<size_t>(i)]) != 0) {
                state.SkipWithError("opening failed");
                return;
            }
        }
        for (ViSession vi : sessions) {
            qvAmpora_close(vi);
        }
    }
}
BENCHMARK(OpenOrdinary32)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Sessions {
    Sessions() {
        loadPlugins();
        if (qvAmpora_InitializeWithIndependentChannels("S0/0-3,S1/0-3", VI_FALSE, kOptions, &parent) != 0 ||
            qvAmpora_InitializeWithChannels("S2", "0", VI_FALSE, kOptions, &ordinary) != 0) {
            std::fprintf(stderr, "cannot open the benchmark's sessions\n");
            std::abort();
        }
    }
    ViSession parent = 0;
    ViSession ordinary = 0;
};

Sessions& sessions() {
    static Sessions s;
    return s;
}

void Configure8Channels(benchmark::State& state) {
    const ViSession vi = sessions().parent;
    for (auto _ : state) {
        if (qvAmpora_ConfigureVoltageLevel(vi, "", 1.0) != 0) {
            state.SkipWithError("the call failed");
            break;
        }
    }
}
BENCHMARK(Configure8Channels)->Unit(benchmark::kMicrosecond)->UseRealTime();

void Read8ChannelsMerged(benchmark::State& state) {
    const ViSession vi = sessions().parent;
    qvAmpora_ConfigureVoltageLevel(vi, "", 1.0);
    for (auto _ : state) {
        ViReal64 level = 0.0;
        if (qvAmpora_GetAttributeViReal64(vi, "", kVoltageLevel, &level) != 0) {
            state.SkipWithError("the read failed");
            break;
        }
        benchmark::DoNotOptimize(level);
    }
}
BENCHMARK(Read8ChannelsMerged)->Unit(benchmark::kMicrosecond)->UseRealTime();

void ConfigureOrdinary(benchmark::State& state) {
    const ViSession vi = sessions().ordinary;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0));
    }
}
BENCHMARK(ConfigureOrdinary)->Unit(benchmark::kMicrosecond)->UseRealTime();

void ReadOrdinary(benchmark::State& state) {
    const ViSession vi = sessions().ordinary;
    for (auto _ : state) {
        ViReal64 level = 0.0;
        benchmark::DoNotOptimize(qvAmpora_GetAttributeViReal64(vi, "0", kVoltageLevel, &level));
    }
}
BENCHMARK(ReadOrdinary)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Eight tasks started at once on threads of their own and joined: the least a parallel
// call of eight children costs.
void BareFanOut8(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::future<int>> tasks;
        tasks.reserve(8);
        for (int i = 0; i < 8; ++i) {
            tasks.push_back(std::async(std::launch::async, [i] { return i; }));
        }
        int sum = 0;
        for (auto& t : tasks) {
            sum += t.get();
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BareFanOut8)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
