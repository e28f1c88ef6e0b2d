// What the tests of waits across threads share: the simulated instrument's answers to a wait that
// cannot be met or whose session was closed, the plug-ins that serve the sessions, and how many
// threads sleep in a wait on one instrument.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/simulated_plugin.h"

namespace qvtest {
namespace waits {

constexpr ViStatus kTimeout = SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED;
constexpr ViStatus kNoSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr ViInt32 kSourced = SIMPLUGIN_EVENT_SOURCE_COMPLETE;

// The plug-in copy that serves simulated sessions.
inline const SimulatedPlugin& palPlugin() {
    static const SimulatedPlugin pal("pal");
    return pal;
}

inline const SimulatedPlugin& borealPlugin() {
    static const SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
    return boreal;
}

inline void loadPlugins() {
    palPlugin();
    borealPlugin();
    EXPECT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
}

// The threads asleep in a wait of a session on `device`, having given its lock back.
inline int32_t waitingOn(const char* device) {
    return palPlugin().fn<int32_t (*)(const char*)>("simplugin_WaitingCallsOf")(device);
}

}  // namespace waits
}  // namespace qvtest
