// The simulated instrument and the independent-channels plug-in, loaded once for a benchmark
// program, with the instrument's call journal switched off.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace benchsupport {

// Loads the simulated instrument and the plug-in. The instrument journals every call it
// answers and keeps the lines until cleared: a benchmark would measure the journal's text
// building and growth, which no user of a real instrument pays, so it is switched off.
inline void loadPlugins() {
    static const bool loaded = [] {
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
        using SetJournallingFn = void (*)(int32_t);
        const auto setJournalling =
            reinterpret_cast<SetJournallingFn>(dlsym(instrument, "simplugin_SetJournalling"));
        if (setJournalling == nullptr) {
            std::fprintf(stderr, "the simulated instrument cannot switch its journal off\n");
            std::abort();
        }
        setJournalling(0);
        return true;
    }();
    (void)loaded;
}

}  // namespace benchsupport
