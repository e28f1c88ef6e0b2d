// A long run on simulated instruments stays in flat memory: after a warm-up, many more opens
// and closes of ordinary and independent-channels sessions, each with a few calls, leave the
// heap where it was. The simulated instrument keeps no journal of these calls, since no test
// here switched it on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "qvAmpora.h"
#include "tests/support/heap_in_use.h"
#include "tests/support/simulated_plugin.h"

namespace {

constexpr const char* kOrdinary = "Simulate=1,DriverSetup=Model:K411";
constexpr const char* kIndependent = "Simulate=1,DriverSetup=Model:K442";
constexpr int kWarmUpCycles = 20;
constexpr int kCycles = 150;
// What the heap may gain over kCycles after the warm-up: about 110 bytes a cycle, far below what
// the calls' journal alone used to keep (about 3.6 kB a cycle). The sanitizers' count stays
// exactly flat; malloc's moves by a few kilobytes with its caches.
constexpr size_t kAllowedGrowth = 16 * 1024;

// One of each session kind, opened, used a little and closed.
void cycle() {
    ViSession vi = 0;
    ViReal64 volts = 0.0;
    ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kOrdinary, &vi), 0);
    EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0-1", 1.5), 0);
    EXPECT_EQ(qvAmpora_Measure(vi, "1", 1, &volts), 0);
    EXPECT_EQ(qvAmpora_close(vi), 0);

    ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, kIndependent, &vi), 0);
    EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "", 2.0), 0);
    EXPECT_EQ(qvAmpora_Measure(vi, "SimB/0", 1, &volts), 0);
    EXPECT_EQ(qvAmpora_close(vi), 0);
}

int32_t journalLines(const qvtest::SimulatedPlugin& plugin) {
    const auto count = plugin.fn<int32_t (*)()>("simplugin_JournalCount");
    return count != nullptr ? count() : -1;
}

TEST(SimulatedLongRun, OpeningAndClosingManySessionsKeepsTheHeapFlat) {
    const qvtest::SimulatedPlugin pal("pal");
    const qvtest::SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
    ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();

    for (int k = 0; k < kWarmUpCycles; ++k) {
        ASSERT_NO_FATAL_FAILURE(cycle());
    }
    const size_t before = qvtest::heapInUse();
    for (int k = 0; k < kCycles; ++k) {
        ASSERT_NO_FATAL_FAILURE(cycle());
    }
    const size_t after = qvtest::heapInUse();

    EXPECT_LE(after, before + kAllowedGrowth)
        << "the heap grew by " << (after - before) << " bytes over " << kCycles << " cycles";
    EXPECT_EQ(pal.sessionCount(), 0);
    EXPECT_EQ(boreal.sessionCount(), 0);
    EXPECT_EQ(journalLines(pal), 0) << "the journal is off until a test switches it on";
    EXPECT_EQ(journalLines(boreal), 0) << "the journal is off until a test switches it on";
}

}  // namespace
