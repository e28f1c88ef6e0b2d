// Many threads on sessions of several simulated instruments at once, as the children of an
// independent-channels session call them: each call meets exactly the fault its instrument and
// channel were given, latencies and identity changes run beside the calls, and every session
// closes; sessions open and close while calls run on others.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

// The cast is needed because 0xBFFA2001 does not fit a signed 32-bit ViStatus; with its top bit
// set the value becomes negative, which marks an error and not a warning.
constexpr ViStatus kFault = static_cast<ViStatus>(0xBFFA2001u);
constexpr int kThreads = 8;
constexpr int kRounds = 40;

TEST(SimulatedInstrumentConcurrency, CallsOnSeveralInstrumentsMeetTheirOwnFaults) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        // Zero calls pass first and -1 sets no limit, so the fault must hit in all 40 rounds of
        // both sessions on Dev2. A finite count would be shared out between two threads in an
        // unpredictable order.
        pal.injectFault("Dev2", "1", "ConfigureVoltageLevel", kFault, 0, -1);
        pal.setLatency("Dev1", "Commit", 200);
        std::vector<ViSession> sessions(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            // With eight threads over four devices, t = 0 and t = 4 both get Dev1, t = 1 and t = 5
            // both get Dev2, and so on. Each instrument thus has two sessions that are called at
            // the same time.
            const std::string device = "Dev" + std::to_string(1 + t % 4);
            // A failed ASSERT returns from the lambda, so the openings come before any thread
            // starts; leaving with a joinable std::thread would end the process through
            // std::terminate.
            ASSERT_EQ(qvAmpora_InitializeWithChannels(device.c_str(), "", VI_FALSE,
                                                      "Simulate=1,DriverSetup=Model:K411", &sessions[t]),
                      0);
        }
        // The workers only count mismatches here; the total is checked once, after all of them
        // have been joined.
        std::atomic<int> wrong{0};
        std::atomic<bool> done{false};
        // Changes the firmware text of Dev3 without pause while the sessions with t = 2 and t = 6
        // query it. The workers check only the status of that query, since either text may be
        // current.
        std::thread identities([&] {
            for (int k = 0; !done.load(); ++k) {
                pal.setIdentity("Dev3", IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, k % 2 == 0 ? "A" : "B");
            }
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The index is captured by value because the loop variable moves on while the thread
            // runs; everything else is captured by reference and outlives the joins below.
            threads.emplace_back([&, t] {
                const ViSession vi = sessions[t];
                const bool faulty = t % 4 == 1;  // the sessions on Dev2
                for (int k = 0; k < kRounds; ++k) {
                    // The range includes channel 1, so on Dev2 this call must return the fault,
                    // and on the other instruments 0.
                    const ViStatus both = qvAmpora_ConfigureVoltageLevel(vi, "0-1", 1.0 + k % 3);
                    // Channel 0 alone carries no fault, so this succeeds on Dev2 too. It also
                    // fixes the level the measurement must return: 2.0, whatever the range call
                    // before it set, and whatever the other session on the same instrument is
                    // setting meanwhile.
                    const ViStatus first = qvAmpora_ConfigureVoltageLevel(vi, "0", 2.0);
                    ViReal64 volts = 0.0;
                    const ViStatus measured = qvAmpora_Measure(vi, "0", 1, &volts);
                    char firmware[256] = "";
                    char driver[256] = "";
                    const ViStatus revision = qvAmpora_revision_query(vi, driver, firmware);
                    // The chain stops at the first mismatch, so Commit, Initiate and Abort run
                    // only when the earlier results were right, and a bad round counts once.
                    const bool ok = both == (faulty ? kFault : 0) && first == 0 && measured == 0 &&
                                    volts == 2.0 && revision == 0 && qvAmpora_Commit(vi) == 0 &&
                                    qvAmpora_Initiate(vi) == 0 && qvAmpora_Abort(vi) == 0;
                    if (!ok) {
                        ++wrong;
                    }
                    if (faulty) {
                        qvAmpora_ClearError(vi);
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Set only after the workers are joined, so identity changes accompany their calls to the
        // end; the join below would never return without it.
        done = true;
        identities.join();
        EXPECT_EQ(wrong.load(), 0);
        for (ViSession vi : sessions) {
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
        EXPECT_EQ(pal.sessionCount(), 0);
    });
}

// Calls on their own sessions never see another session's values, whatever opens and closes
// beside them; every session opened closes again.
TEST(SimulatedInstrumentConcurrency, SessionsOpenAndCloseBesideCallsOnOtherSessions) {
    runIsolated([] {
        const SimulatedPlugin pal("pal");
        constexpr int kCallers = 4;
        constexpr int kOpeners = 3;
        std::vector<ViSession> sessions(kCallers);
        // The callers hold Dev1 to Dev4, one session each, while the openers further down use
        // Dev10 to Dev12, so the two groups share no instrument.
        for (int t = 0; t < kCallers; ++t) {
            const std::string device = "Dev" + std::to_string(1 + t);
            ASSERT_EQ(qvAmpora_InitWithOptions(device.c_str(), VI_FALSE, VI_FALSE,
                                               "Simulate=1,DriverSetup=Model:K411", &sessions[t]),
                      0);
        }
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kCallers; ++t) {
            threads.emplace_back([&, t] {
                for (int k = 0; k < kRounds * 5; ++k) {
                    // Caller 2 cycles through 2.0, 2.25, 2.5 and 2.75. The ranges of the callers
                    // do not overlap and stay below the 9.0 of the openers, so a value from
                    // another session shows up as a mismatch. Quarters are exact in binary, which
                    // makes the plain comparison with the value read back sound.
                    const double level = t + 0.25 * (k % 4);
                    // No caller ever sets -1.0, so a read that leaves the variable untouched is
                    // noticed.
                    ViReal64 read = -1.0;
                    if (qvAmpora_ConfigureVoltageLevel(sessions[t], "0", level) != 0 ||
                        qvAmpora_GetAttributeViReal64(sessions[t], "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &read) !=
                            0 ||
                        read != level) {
                        ++wrong;
                    }
                }
            });
        }
        for (int t = 0; t < kOpeners; ++t) {
            threads.emplace_back([&, t] {
                const std::string device = "Dev" + std::to_string(10 + t);
                for (int k = 0; k < kRounds; ++k) {
                    ViSession vi = 0;
                    if (qvAmpora_InitWithOptions(device.c_str(), VI_FALSE, VI_FALSE,
                                                 "Simulate=1,DriverSetup=Model:K411", &vi) != 0 ||
                        qvAmpora_ConfigureVoltageLevel(vi, "0", 9.0) != 0 || qvAmpora_close(vi) != 0) {
                        ++wrong;
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(wrong.load(), 0);
        for (ViSession vi : sessions) {
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
        // Covers the four callers' sessions and the 120 that the openers went through, three
        // threads with 40 rounds each.
        EXPECT_EQ(pal.sessionCount(), 0);
    });
}

}  // namespace
