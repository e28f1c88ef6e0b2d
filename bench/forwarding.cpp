// What the public library adds to a plug-in call: a generated export on a simulated session
// with logging off, against a direct call of the same plug-in function in the same run, and
// the same export from several threads on separate sessions. An indirect call through a
// function pointer gives the machine's floor. Read the overhead as
// (Forwarded - Direct) / IndirectCall and the scaling as items_per_second at n threads over
// n times the single-thread figure.
// Built twice: on the simulated instrument (forwarding_bench), with its journal switched
// off, and on a plug-in that answers at once (forwarding_lean_bench), where what is left is
// the driver's own cost and scaling.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qvAmpora.h"

namespace {

using ConfigureVoltageLevelFn = ViStatus (*)(ViSession, ViConstString, ViReal64);

constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";

// Loads the plug-in by path with global binding, so the driver's load by name finds this
// copy. The simulated instrument's journal is a test's record of every call: off here, so
// that calls on separate sessions share nothing.
void* simulatedPlugin() {
    static void* handle = [] {
        const std::string path = QV_PLUGIN_PATH;
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (h == nullptr) {
            std::fprintf(stderr, "cannot load the simulated plug-in: %s\n", dlerror());
            std::abort();
        }
        using SetJournallingFn = void (*)(int32_t);
        if (const auto setJournalling =
                reinterpret_cast<SetJournallingFn>(dlsym(h, "simplugin_SetJournalling"))) {
            setJournalling(0);
        }
        return h;
    }();
    return handle;
}

ViSession openSession(benchmark::State& state) {
    simulatedPlugin();
    ViSession vi = 0;
    const std::string name = "Dev" + std::to_string(state.thread_index());
    if (qvAmpora_InitWithOptions(name.c_str(), VI_FALSE, VI_FALSE, kOptions, &vi) != 0) {
        state.SkipWithError("cannot open a simulated session");
    }
    return vi;
}

__attribute__((noinline)) ViStatus emptyCall(ViSession vi, ViConstString, ViReal64 level) {
    benchmark::DoNotOptimize(level);
    return vi == 0 ? -1 : 0;
}

void IndirectCall(benchmark::State& state) {
    ConfigureVoltageLevelFn volatile fn = &emptyCall;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(1, "0", 1.0));
    }
}
BENCHMARK(IndirectCall);

void Direct(benchmark::State& state) {
    const ViSession vi = openSession(state);
    const auto fn = reinterpret_cast<ConfigureVoltageLevelFn>(
        dlsym(simulatedPlugin(), "qvAmporaPAL_ConfigureVoltageLevel"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(vi, "0", 1.0));
    }
    state.SetItemsProcessed(state.iterations());
    qvAmpora_close(vi);
}
BENCHMARK(Direct);

void Forwarded(benchmark::State& state) {
    const ViSession vi = openSession(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0));
    }
    state.SetItemsProcessed(state.iterations());
    qvAmpora_close(vi);
}
BENCHMARK(Forwarded)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// The plug-in alone from several threads on separate sessions: how far it scales by itself.
void DirectThreads(benchmark::State& state) {
    const ViSession vi = openSession(state);
    const auto fn = reinterpret_cast<ConfigureVoltageLevelFn>(
        dlsym(simulatedPlugin(), "qvAmporaPAL_ConfigureVoltageLevel"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(vi, "0", 1.0));
    }
    state.SetItemsProcessed(state.iterations());
    qvAmpora_close(vi);
}
BENCHMARK(DirectThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
