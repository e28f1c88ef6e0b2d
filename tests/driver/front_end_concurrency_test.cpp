// Sessions opened, used and closed on many threads at once through the public library, on
// the simulated instrument plug-in: the registry hands each close of a handle to the plug-in
// exactly once, and a plug-in may call its close hook from inside any of its functions.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::SimulatedPlugin;

constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190u);
constexpr const char* kK411 = "Simulate=1,DriverSetup=Model:K411";

// One plug-in object serves every test in this file, because these tests share a process. It is
// built on first use, and the journal and the sessions carry over from one test to the next.
const SimulatedPlugin& plugin() {
    static const SimulatedPlugin pal = SimulatedPlugin("pal").journalOn();
    return pal;
}

// Releases every waiting thread at once.
class StartLine {
  public:
    // The count must equal the number of threads that will arrive. With fewer arrivals the others
    // spin forever, and a used line cannot be reset.
    explicit StartLine(int parties) : waiting_(parties) {}
    void arriveAndWait() {
        // Each thread counts itself in before it looks. With two parties the value goes 2, 1, 0,
        // and both loops end at 0.
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0) {
            std::this_thread::yield();
        }
    }

  private:
    std::atomic<int> waiting_;
};

TEST(FrontEndConcurrency, SixteenThreadsOpenUseAndCloseTheirOwnSessions) {
    ASSERT_TRUE(plugin().loaded());
    // These two functions are taken straight from the plug-in and given the handle that the public
    // library returned. The opening, the error functions and the close still go through the
    // library.
    const auto level =
        plugin().entry<ViStatus (*)(ViSession, ViConstString, ViReal64)>("ConfigureVoltageLevel");
    const auto measure =
        plugin().entry<ViStatus (*)(ViSession, ViConstString, ViInt32, ViReal64*)>("Measure");
    constexpr int kThreads = 16;
    constexpr int kRounds = 10;
    // The threads only count their failures, and the main thread judges the total after the joins.
    std::atomic<int> failures{0};
    StartLine start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while earlier threads are
        // still running.
        threads.emplace_back([&, t] {
            start.arriveAndWait();
            for (int round = 0; round < kRounds; ++round) {
                ViSession vi = 0;
                const std::string name = "Dev" + std::to_string(t);
                if (qvAmpora_InitializeWithChannels(name.c_str(), "", VI_FALSE, kK411, &vi) != 0) {
                    ++failures;
                    continue;
                }
                // Each thread has a level of its own, from 0.5 V for thread 0 to 8 V for thread
                // 15, so a reading from another thread's session would differ. Multiples of 0.5
                // are exact in binary, which allows the plain comparison below.
                const double volts = 0.5 * (t + 1);
                ViReal64 measured = 0.0;
                ViStatus code = 0;
                // The chain stops at the first failure, so a failed round also skips its close and
                // shows up again in the session count at the end.
                if (level(vi, "1", volts) != 0 || measure(vi, "1", 1, &measured) != 0 || measured != volts ||
                    qvAmpora_GetError(vi, &code, 0, nullptr) != 0 || qvAmpora_ClearError(vi) != 0 ||
                    qvAmpora_close(vi) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(plugin().sessionCount(), 0);
}

TEST(FrontEndConcurrency, OfTwoThreadsClosingOneHandleExactlyOneReachesThePlugin) {
    ASSERT_TRUE(plugin().loaded());
    // Which thread wins varies from run to run, so the race is repeated.
    for (int round = 0; round < 25; ++round) {
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithChannels("Dev1", "", VI_FALSE, kK411, &vi), 0);
        // The value 1 is neither of the two accepted answers, so a result that was never written
        // fails the check. Each thread writes its own element, and both are read only after the
        // joins.
        ViStatus results[2] = {1, 1};
        StartLine start(2);
        std::thread first([&] {
            start.arriveAndWait();
            results[0] = qvAmpora_close(vi);
        });
        std::thread second([&] {
            start.arriveAndWait();
            results[1] = qvAmpora_close(vi);
        });
        first.join();
        second.join();
        EXPECT_TRUE((results[0] == 0 && results[1] == kInvalidSession) ||
                    (results[1] == 0 && results[0] == kInvalidSession))
            << results[0] << " " << results[1];
        size_t closes = 0;
        // The journal is not emptied between rounds, so only lines with this round's handle count.
        // That relies on a handle number not coming back in a later round.
        for (const std::string& line : plugin().calls("close")) {
            closes += line == "close(vi=" + std::to_string(vi) + ")" ? 1 : 0;
        }
        EXPECT_EQ(closes, 1u);
    }
}

TEST(FrontEndConcurrency, APluginCallingItsCloseHookFromInsideACallDoesNotDeadlock) {
    ASSERT_TRUE(plugin().loaded());
    ViSession a = 0;
    ViSession b = 0;
    ASSERT_EQ(qvAmpora_InitializeWithChannels("DevA", "", VI_FALSE, kK411, &a), 0);
    ASSERT_EQ(qvAmpora_InitializeWithChannels("DevB", "", VI_FALSE, kK411, &b), 0);
    // Another session, closed while the plug-in serves a call on the first one.
    plugin().closeInsideCall("GetError", b);
    ViStatus code = 0;
    // The plug-in closes b while it serves this call on a. A front end that held its registry lock
    // across the plug-in call would hang here instead of failing an expectation.
    EXPECT_EQ(qvAmpora_GetError(a, &code, 0, nullptr), 0);
    EXPECT_EQ(plugin().insideCloseResult(), 0);
    // The close from inside already took b out, so the ordinary close finds nothing.
    EXPECT_EQ(qvAmpora_close(b), kInvalidSession);
    // The session being closed: it left the registry before the plug-in's close ran.
    plugin().closeInsideCall("close", a);
    EXPECT_EQ(qvAmpora_close(a), 0);
    EXPECT_EQ(plugin().insideCloseResult(), kInvalidSession);
}

}  // namespace
