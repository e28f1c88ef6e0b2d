// The stand-in engine's session lock and per-thread error information under real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"

namespace {

class StandinLockConcurrency : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &vi_), VI_SUCCESS); }
    void TearDown() override { Ivi_Dispose(vi_); }
    ViSession vi_ = 0;
};

TEST_F(StandinLockConcurrency, NestedLocksSerialiseThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    long long unguarded = 0;  // only ever touched under the session lock
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (Ivi_LockSession(vi_, nullptr) != VI_SUCCESS) {
                    ++failures;
                    continue;
                }
                if (inside.fetch_add(1) != 0) {
                    ++overlaps;
                }
                // A lock taken inside a locked call nests; its unlock keeps the outer lock.
                if (Ivi_LockSession(vi_, nullptr) != VI_SUCCESS ||
                    Ivi_UnlockSession(vi_, nullptr) != VI_SUCCESS) {
                    ++failures;
                }
                ++unguarded;
                inside.fetch_sub(1);
                if (Ivi_UnlockSession(vi_, nullptr) != VI_SUCCESS) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(unguarded, static_cast<long long>(kThreads) * kRounds);
    EXPECT_EQ(ivistandin_IsLocked(vi_), 0);
}

TEST_F(StandinLockConcurrency, ThreadWaitingForADisposedSessionFails) {
    ViSession other = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &other), VI_SUCCESS);
    ASSERT_EQ(Ivi_LockSession(other, nullptr), VI_SUCCESS);
    std::atomic<ViStatus> waiterStatus{0};
    std::thread waiter([&] { waiterStatus = Ivi_LockSession(other, nullptr); });
    EXPECT_EQ(Ivi_Dispose(other), VI_SUCCESS);
    waiter.join();
    EXPECT_EQ(waiterStatus.load(), IVI_ERROR_INVALID_SESSION_HANDLE);
}

TEST_F(StandinLockConcurrency, DisposeWaitsForTheHolderOnAnotherThread) {
    ViSession other = 0;
    ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "", &other), VI_SUCCESS);
    std::atomic<bool> locked{false};
    std::atomic<bool> holderDone{false};
    std::atomic<bool> disposedWhileHeld{false};
    std::thread holder([&] {
        Ivi_LockSession(other, nullptr);
        locked = true;
        for (int i = 0; i < 1000; ++i) {
            // The session stays usable by its holder until the holder lets go.
            if (Ivi_ValidateSession(other) != VI_SUCCESS) {
                disposedWhileHeld = true;
            }
        }
        holderDone = true;
        Ivi_UnlockSession(other, nullptr);
    });
    while (!locked) {
        std::this_thread::yield();
    }
    EXPECT_EQ(Ivi_Dispose(other), VI_SUCCESS);
    EXPECT_TRUE(holderDone.load());
    holder.join();
    EXPECT_FALSE(disposedWhileHeld.load());
}

TEST(StandinErrorInfoConcurrency, HandleZeroRecordsStayWithTheirThreads) {
    constexpr int kThreads = 8;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 1; t <= kThreads; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < 500; ++i) {
                Ivi_SetErrorInfo(0, VI_TRUE, -t, i, nullptr);
                ViStatus primary = 0;
                ViStatus secondary = 0;
                Ivi_GetAttributeViInt32(0, nullptr, IVI_ATTR_PRIMARY_ERROR, 0, &primary);
                Ivi_GetErrorInfo(0, nullptr, &secondary, nullptr);
                if (primary != -t || secondary != i) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
