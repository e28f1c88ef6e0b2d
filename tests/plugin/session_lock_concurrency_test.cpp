// The session lock of an independent-channels session across two threads: a thread that took
// it with LockSession still calls on the session, while another thread's call waits until the
// lock is given back with UnlockSession.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "qvAmpora.h"
#include "tests/support/simulated_plugin.h"

namespace {

TEST(IndependentChannelsSessionLock, ACallOfAnotherThreadWaitsForTheUnlock) {
    qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
    ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    ViSession vi = 0;
    ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0,SimB/0", VI_FALSE,
                                                         "Simulate=1,DriverSetup=Model:K442", &vi),
              0);

    ViBoolean held = VI_FALSE;
    ASSERT_EQ(qvAmpora_LockSession(vi, &held), 0);
    EXPECT_EQ(held, VI_TRUE);
    // Taken once more on the same thread: the lock is recursive for its holder.
    ViBoolean again = VI_FALSE;
    EXPECT_EQ(qvAmpora_LockSession(vi, &again), 0);
    EXPECT_EQ(qvAmpora_ConfigureSoftwareEdgeStartTrigger(vi), 0) << "the holder's own calls go on";

    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    ViStatus other = -1;
    std::thread second([&] {
        started = true;
        other = qvAmpora_ConfigureSoftwareEdgeStartTrigger(vi);
        returned = true;
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    // Give the second thread every chance to run into the lock; it must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(qvAmpora_UnlockSession(vi, &again), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load()) << "one level is still held";
    EXPECT_EQ(qvAmpora_UnlockSession(vi, &held), 0);
    second.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(other, 0);
    EXPECT_EQ(qvAmpora_close(vi), 0);
}

}  // namespace
