// A thread cancelled while the simulated instrument holds it inside its lookup of a session (the
// part of the table of sessions that holds the handle taken for reading) is not unwound there:
// the lookup cannot unwind, and would take the process down. The lookup finishes once released,
// and the process and the session live on.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using std::chrono::milliseconds;

constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";
constexpr std::chrono::seconds kDeadline(60);

TEST(CancelledLookup, AThreadCancelledInsideALookupFinishesItOnceReleased) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "cancellation is not checked under the undefined-behaviour sanitizer";
#endif
    qvtest::runBounded(kDeadline, [&] {
        const qvtest::SimulatedPlugin pal("pal");
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitWithOptions("CancelledF", VI_FALSE, VI_FALSE, kOptions, &vi), 0);
        const auto holdLookup = pal.fn<void (*)(ViSession)>("simplugin_HoldLookup");
        const auto heldLookups = pal.fn<int32_t (*)()>("simplugin_HeldLookups");
        ASSERT_TRUE(holdLookup && heldLookups);
        const int32_t heldBefore = heldLookups();
        holdLookup(vi);
        pthread_t caller{};
        ASSERT_EQ(pthread_create(
                      &caller, nullptr,
                      [](void* p) -> void* {
                          (void)qvAmpora_ConfigureVoltageLevel(*static_cast<ViSession*>(p), "0", 3.25);
                          return nullptr;
                      },
                      &vi),
                  0);
        while (heldLookups() == heldBefore) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_EQ(pthread_cancel(caller), 0);
        // The held lookup sleeps a millisecond at a time: long enough for a cancellation that
        // could act there to have acted.
        std::this_thread::sleep_for(milliseconds(100));
        holdLookup(0);
        ASSERT_EQ(pthread_join(caller, nullptr), 0);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.5), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A hold released before any lookup came disarms it: a later call on the handle goes straight
// through, and no lookup counts as held, or a test waiting on that count would be misled.
TEST(CancelledLookup, AHoldReleasedBeforeAnyLookupHoldsNone) {
    qvtest::runBounded(kDeadline, [&] {
        const qvtest::SimulatedPlugin pal("pal");
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitWithOptions("CancelledG", VI_FALSE, VI_FALSE, kOptions, &vi), 0);
        const auto holdLookup = pal.fn<void (*)(ViSession)>("simplugin_HoldLookup");
        const auto heldLookups = pal.fn<int32_t (*)()>("simplugin_HeldLookups");
        ASSERT_TRUE(holdLookup && heldLookups);
        const int32_t heldBefore = heldLookups();
        holdLookup(vi);
        holdLookup(0);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.5), 0);
        EXPECT_EQ(heldLookups(), heldBefore);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
