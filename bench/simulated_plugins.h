// The simulated instrument and the independent-channels plug-in, loaded once for a benchmark
// program, and the clearing of the instrument's call journal between iterations.
#pragma once

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace benchsupport {

using ClearJournal = void (*)();

// Loads the simulated instrument and the plug-in; answers the instrument's journal clearing.
inline ClearJournal loadPlugins() {
    static const ClearJournal clear = [] {
        const std::string simulated = std::string(QV_SIMPLUGIN_DIR) + "/boreal/libqvamporaboreal.so";
        void* instrument = nullptr;
        for (const std::string& path : {simulated, std::string(QV_LIBQVAMPORAZEL_PATH)}) {
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
            if (handle == nullptr) {
                std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
                std::abort();
            }
            instrument = instrument != nullptr ? instrument : handle;
        }
        const auto fn = reinterpret_cast<ClearJournal>(dlsym(instrument, "simplugin_JournalClear"));
        if (fn == nullptr) {
            std::fprintf(stderr, "the simulated instrument has no journal clearing\n");
            std::abort();
        }
        return fn;
    }();
    return clear;
}

// The simulated instrument journals every call it answers and keeps the lines until cleared:
// cleared after each iteration, outside the measured time, so that no benchmark pays for the
// growing record of all calls made before it.
inline void clearJournal(benchmark::State& state) {
    state.PauseTiming();
    loadPlugins()();
    state.ResumeTiming();
}

}  // namespace benchsupport
