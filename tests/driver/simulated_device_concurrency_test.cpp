// Whole-instrument calls of a simulated instrument from several threads: device resets on two
// sessions of one instrument cross each other and the calls on those sessions without a
// deadlock, and the session lock an application takes keeps two threads out of each other's
// bracket of calls. Threads here wait for each other: every case runs in a process of its own
// with a deadline, so that a hang fails it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::runBounded;
using qvtest::SimulatedPlugin;

constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";
constexpr int kRounds = 200;
// Far beyond what the rounds take on a loaded machine under the sanitizers.
constexpr std::chrono::seconds kDeadline(120);

ViSession open(const char* device) {
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitializeWithChannels(device, "", VI_FALSE, kK411, &vi), 0);
    return vi;
}

TEST(SimulatedDeviceConcurrency, DeviceResetsCrossCallsOnTheSameInstrument) {
    runBounded(kDeadline, [] {
        const SimulatedPlugin pal("pal");
        const ViSession first = open("Dev1");
        const ViSession second = open("Dev1");
        std::atomic<int> failures{0};
        const auto check = [&](ViStatus status) {
            if (status != 0) {
                ++failures;
            }
        };
        std::vector<std::thread> threads;
        for (ViSession vi : {first, second}) {
            threads.emplace_back([&, vi] {
                for (int k = 0; k < kRounds; ++k) {
                    check(qvAmpora_ResetDevice(vi));
                }
            });
            threads.emplace_back([&, vi] {
                for (int k = 0; k < kRounds; ++k) {
                    ViReal64 value = 0.0;
                    check(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.0));
                    check(qvAmpora_Measure(vi, "0", 1, &value));
                    ViUInt16 word = 0;
                    check(qvAmpora_WriteRegister(vi, 0, static_cast<ViUInt16>(k % 256), 1));
                    check(qvAmpora_ReadRegister(vi, 0, static_cast<ViUInt16>(k % 256), &word));
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(qvAmpora_ResetDevice(first), 0);
        ViReal64 level = -1.0;
        EXPECT_EQ(qvAmpora_GetAttributeViReal64(second, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
        EXPECT_EQ(level, 0.0);
        EXPECT_EQ(qvAmpora_close(first), 0);
        EXPECT_EQ(qvAmpora_close(second), 0);
    });
}

// Each thread reads, then writes back one more, between LockSession and UnlockSession: no
// increment is lost only if the brackets never overlap.
TEST(SimulatedDeviceConcurrency, TheSessionLockKeepsBracketsApart) {
    runBounded(kDeadline, [] {
        const SimulatedPlugin pal("pal");
        const ViSession vi = open("Dev1");
        long counter = 0;
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int k = 0; k < kRounds; ++k) {
                    ViBoolean held = VI_FALSE;
                    if (qvAmpora_LockSession(vi, &held) != 0) {
                        ++failures;
                        continue;
                    }
                    const long seen = counter;
                    std::this_thread::yield();
                    counter = seen + 1;
                    if (qvAmpora_UnlockSession(vi, &held) != 0) {
                        ++failures;
                    }
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(counter, 4L * kRounds);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
