// Concurrent calls on one independent-channels session: the exports serialise them with the
// parent's lock (a mutex stands in for it here); inside each call the children run on threads
// of their own. The selectors' lazily built map and the resolver's memory of the last text are
// shared between calls and rely on that lock.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/zel/session/session_fixture.h"

namespace {

TEST(SessionConcurrency, CallsFromSeveralThreadsUnderTheParentLockEachReachTheirChildren) {
    sessiontest::SessionUnderTest t({{"A", "0,1,2,3"}, {"B", "0,1,2,3"}});
    t.children.agree = true;
    std::mutex parentLock;
    constexpr int kThreads = 4;
    constexpr int kCalls = 25;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
            const char* texts[] = {"", "A/0,B/3", "B/1", "A/2,A/1,B/0"};
            for (int i = 0; i < kCalls; ++i) {
                std::lock_guard<std::mutex> lock(parentLock);
                try {
                    ViReal64 voltages[8] = {};
                    t.session->MeasureMultipleWithCompliance(texts[(k + i) % 4], voltages, nullptr, nullptr,
                                                             VI_FALSE);
                    ViInt32 state = 0;
                    t.session->GetSessionState(texts[(k + i + 1) % 4], &state);
                    t.session->ConfigureVoltageLevel(texts[i % 4], 1.5);
                    t.session->Commit();
                } catch (...) {
                    ++failures[static_cast<size_t>(k)];
                }
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    size_t commits = 0;
    for (const sessiontest::Call& c : t.children.calls()) {
        commits += c.function == "qvAmpora_Commit" ? 1 : 0;
    }
    EXPECT_EQ(commits, static_cast<size_t>(kThreads * kCalls * 8));
}

}  // namespace
