// What the cases of the stand-in engine's session lock share: a session of their own, the bound
// of a case whose threads wait for each other, and a wait for the threads in line.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ivi/iviengine.h"
#include "ivi/ivistandin_hooks.h"

namespace qvtest {

// Bounds for the cases whose threads wait for each other: a hang fails the case.
constexpr std::chrono::seconds kDeadline(60);

// Waits until `count` threads wait for the session's lock.
inline void awaitWaiters(ViSession vi, ViInt32 count) {
    while (ivistandin_LockWaiters(vi) < count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class StandinLockTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(Ivi_SpecificDriverNew("qvAmpora", "Simulate=1", &vi_), VI_SUCCESS); }
    void TearDown() override { Ivi_Dispose(vi_); }
    ViSession vi_ = 0;
};

}  // namespace qvtest
