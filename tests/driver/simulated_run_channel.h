// What the harnesses of the simulated-run tests share: a channel on a session of each kind, the
// error text read after a call, a list written out for a failure's message, and the steps that
// set an attribute or a sequence on a channel.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/simulated_plugin.h"

namespace qvtest {
namespace simchannel {

// One channel on a session of its own: channel 0 of an ordinary session, or the one channel of an
// independent-channels session over an instrument of its own. Each harness names its instruments
// after `prefix`, so that two harnesses never open the same one.
struct Channel {
    ViSession vi = 0;
    std::string name;
};

inline Channel openNamedChannel(const std::string& prefix, bool independent, int index) {
    static const qvtest::SimulatedPlugin pal("pal");
    static void* const zel = dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL);
    EXPECT_NE(zel, nullptr);
    const char* options = "Simulate=1,DriverSetup=Model:K411";
    Channel c;
    if (independent) {
        c.name = prefix + std::to_string(index) + "/0";
        EXPECT_EQ(qvAmpora_InitializeWithIndependentChannels(c.name.c_str(), VI_FALSE, options, &c.vi), 0);
    } else {
        c.name = "0";
        const std::string device = prefix + "Dev" + std::to_string(index);
        EXPECT_EQ(qvAmpora_InitializeWithChannels(device.c_str(), "", VI_FALSE, options, &c.vi), 0);
    }
    return c;
}

inline std::string errorText(ViSession vi) {
    ViStatus code = 0;
    ViChar text[2048] = {};
    qvAmpora_GetError(vi, &code, static_cast<ViInt32>(sizeof text), text);
    return text;
}

template <typename T>
inline std::string listed(const std::vector<T>& items) {
    std::string out;
    for (const T& item : items) {
        out += (out.empty() ? "" : " ") + std::to_string(item);
    }
    return out;
}

using Step = std::function<ViStatus(const Channel&)>;

inline Step real(ViAttr attribute, double value) {
    return [=](const Channel& c) {
        return qvAmpora_SetAttributeViReal64(c.vi, c.name.c_str(), attribute, value);
    };
}
inline Step integer(ViAttr attribute, ViInt32 value) {
    return [=](const Channel& c) {
        return qvAmpora_SetAttributeViInt32(c.vi, c.name.c_str(), attribute, value);
    };
}
inline Step boolean(ViAttr attribute, bool value) {
    return [=](const Channel& c) {
        return qvAmpora_SetAttributeViBoolean(c.vi, c.name.c_str(), attribute, value ? VI_TRUE : VI_FALSE);
    };
}
inline Step setSequence(std::vector<double> levels, std::vector<double> delays) {
    return [=](const Channel& c) {
        return qvAmpora_SetSequence(c.vi, c.name.c_str(), levels.data(),
                                    delays.empty() ? nullptr : delays.data(),
                                    static_cast<ViUInt32>(levels.size()));
    };
}

// Where the channel's run stands (step, loop, engine) and whether its output is over its voltage
// or its current, every status and value in the order read.
inline void readStanding(const Channel& c, std::vector<ViStatus>& statuses, std::vector<int64_t>& counts) {
    const char* ch = c.name.c_str();
    ViInt32 step = -1;
    ViInt32 loops = -1;
    ViInt32 engine = -1;
    statuses.push_back(qvAmpora_GetSequenceStep(c.vi, const_cast<char*>(ch), &step, &loops));
    statuses.push_back(qvAmpora_GetSequenceEngineState(c.vi, const_cast<char*>(ch), &engine));
    counts.insert(counts.end(), {step, loops, engine});
    for (ViInt32 state : {SIMPLUGIN_OUTPUT_OVER_VOLTAGE, SIMPLUGIN_OUTPUT_OVER_CURRENT}) {
        ViBoolean in = VI_FALSE;
        statuses.push_back(qvAmpora_QueryOutputState(c.vi, ch, state, &in));
        counts.push_back(in);
    }
}

// How many of each of the six events wait on the channel, taken as they are counted; a count
// stops at `most`, so that a run that signals without end fails the comparison, not the test's
// time.
inline void countEvents(const Channel& c, int64_t most, std::vector<int64_t>& counts) {
    for (ViInt32 event = 1; event <= 6; ++event) {
        int64_t n = 0;
        while (n < most && qvAmpora_WaitForEventWithChannels(c.vi, c.name.c_str(), event, 0.0) == 0) {
            ++n;
        }
        counts.push_back(n);
    }
}

}  // namespace simchannel
}  // namespace qvtest
