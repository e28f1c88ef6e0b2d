// The two kinds of session a test opens on simulated instruments: an ordinary session "Dev1" on a
// K411, and an independent-channels session over "SimA/0-1,SimB/0". The test names
// QV_SIMPLUGIN_DIR and QV_LIBQVAMPORAZEL_PATH.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "qvAmpora.h"
#include "tests/support/simulated_plugin.h"

namespace qvtest {

enum class Kind { ordinary, independentChannels };

// Loads the simulated instrument and the independent-channels plug-in, and opens a session of
// the kind.
inline ViSession openSession(Kind kind) {
    static const SimulatedPlugin pal("pal");
    static const SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
    EXPECT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    ViSession vi = 0;
    const ViStatus opened =
        kind == Kind::ordinary
            ? qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, "Simulate=1,DriverSetup=Model:K411", &vi)
            : qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE,
                                                         "Simulate=1,DriverSetup=Model:K411", &vi);
    EXPECT_EQ(opened, 0);
    return vi;
}

// The session's error as its code and description, for messages; asserts nothing, so fork
// handlers and forked children may call it.
inline std::string codeAndErrorOf(ViSession vi) {
    ViStatus code = 0;
    char text[1024] = {};
    (void)qvAmpora_GetError(vi, &code, sizeof text, text);
    return std::to_string(code) + " " + text;
}

// The channel's voltage level, -1 where the read fails; asserts nothing, as codeAndErrorOf.
inline ViReal64 levelOrNoneOf(ViSession vi, const char* channel) {
    ViReal64 level = -1.0;
    return qvAmpora_GetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level) == 0 ? level
                                                                                                : -1.0;
}

}  // namespace qvtest
