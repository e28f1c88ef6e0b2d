// Many threads calling on several independent-channels sessions while another thread closes
// one of them: every call returns a status, calls on the closed session end with the unknown
// handle once it is gone, the other sessions keep working and nothing is left open.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ivi/ivistandin_hooks.h"
#include "qvAmpora.h"
#include "tests/support/simulated_plugin.h"

namespace {

constexpr ViStatus kUnknownSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr int kThreads = 16;
constexpr int kRounds = 40;

struct Opened {
    const char* resourceName;
    // Has to name a single channel of `resourceName`, because the measurement below passes room
    // for one value.
    const char* oneChannel;
    ViSession vi = 0;
};

TEST(IndependentChannelsConcurrency, CallsOnSeveralSessionsWhileOneIsClosed) {
    qvtest::SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
    ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    std::vector<Opened> sessions = {
        {"SimA/0-1,SimB/0", "SimB/0"}, {"SimC/0,SimD/0-1", "SimD/1"}, {"SimE/0-2", "SimE/2"}};
    for (Opened& s : sessions) {
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels(s.resourceName, VI_FALSE,
                                                             "Simulate=1,DriverSetup=Model:K442", &s.vi),
                  0);
    }
    // One child is expected per channel: 2 + 1 for the first session, 1 + 2 for the second and 3
    // for the third make 9.
    const int children = plugin.sessionCount();
    EXPECT_EQ(children, 9);

    std::atomic<int> started{0};
    std::atomic<bool> closed{false};
    std::atomic<int> unexpected{0};
    std::atomic<int> afterClose{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop goes on changing it; the rest is captured by reference,
        // so these locals must outlive the threads.
        threads.emplace_back([&, t] {
            ++started;
            for (int round = 0; round < kRounds; ++round) {
                // Threads start on different sessions and move on each round: thread 4 uses
                // session 1, then 2, then 0.
                const Opened& s = sessions[static_cast<size_t>((t + round) % 3)];
                const bool closable = &s == &sessions[0];
                // Read before the calls: if true, the close had already returned and success is
                // wrong. Read afterwards, it would also condemn a call that finished just before
                // the close.
                const bool wasClosed = closed.load();
                ViReal64 volts = -1.0;
                const ViStatus statuses[] = {
                    qvAmpora_ConfigureVoltageLevel(s.vi, "", 1.0 + t),
                    qvAmpora_Measure(s.vi, s.oneChannel, 1, &volts),
                };
                for (const ViStatus status : statuses) {
                    if (status == kUnknownSession && closable) {
                        ++afterClose;
                    } else if (status != 0 || (closable && wasClosed)) {
                        // Counts any other error, an unknown handle on a session that stays open,
                        // and success on a session already seen closed.
                        ++unexpected;
                    }
                }
            }
        });
    }
    std::thread closer([&] {
        // Waits until all 16 threads are running, so that the close can overlap their calls.
        while (started.load() < kThreads) {
            std::this_thread::yield();
        }
        EXPECT_EQ(qvAmpora_close(sessions[0].vi), 0);
        // Set only after the close returns; until then a racing call may either succeed or find
        // the handle unknown.
        closed = true;
    });
    for (std::thread& t : threads) {
        t.join();
    }
    closer.join();

    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(sessions[0].vi, "", 1.0), kUnknownSession);
    // The first session had three channels, so 6 of the 9 children remain.
    EXPECT_EQ(plugin.sessionCount(), children - 3) << "the closed session's children are closed";
    EXPECT_EQ(qvAmpora_close(sessions[1].vi), 0);
    EXPECT_EQ(qvAmpora_close(sessions[2].vi), 0);
    EXPECT_EQ(plugin.sessionCount(), 0);
}

}  // namespace
