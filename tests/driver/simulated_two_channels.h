// A session of the simulated two-channel model and the quick looks at it that the operation and
// sequence tests share.
#pragma once

#include <gtest/gtest.h>

#include "qvAmpora.h"
#include "tests/support/simulated_plugin.h"

namespace qvtest {

inline ViSession openK411() {
    return openSimulated("Dev1");
}

inline double measured(ViSession vi, const char* channel, ViInt32 type) {
    ViReal64 value = -99.0;
    EXPECT_EQ(qvAmpora_Measure(vi, channel, type, &value), 0);
    return value;
}

// An event channel 0 of a running session can still raise on a software trigger is waited for
// up to a short timeout, since no other thread sends one here.
inline ViStatus wait(ViSession vi, ViInt32 event) {
    return qvAmpora_WaitForEventWithChannels(vi, "0", event, 0.1);
}

}  // namespace qvtest
