// Records are made, found and taken from many threads at once.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "driver/dvl/session.h"
#include "support/exception.h"

namespace {

// Stresses the process-wide session registry with sixteen threads at once. One test lets all
// threads race to take the same handle, the other gives each thread handles of its own and runs
// creation, look-up and taking side by side. The threads report through atomic counters, which the
// main thread reads after joining them. The suite setup has to load the library first, because no
// record can be made without it.
class PublicSessionConcurrency : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_NE(dlopen(QV_LIBQVAMPORA_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    }
};

TEST_F(PublicSessionConcurrency, OfThreadsTakingOneHandleExactlyOneGetsIt) {
    constexpr int kThreads = 16;
    for (ViSession vi = 5000; vi < 5020; ++vi) {
        dvl::createSession(std::make_unique<koivi::IviWrapper>(vi), 0, false, nullptr, "Dev");
        std::atomic<int> winners{0};
        std::atomic<int> refused{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                // Threads wait here until the last one is started, so that the takes overlap
                // instead of following the order of creation.
                while (!go.load()) {
                    std::this_thread::yield();
                }
                try {
                    if (dvl::takeSession(vi)) {
                        ++winners;
                    }
                } catch (const qverr::ExceptionBase&) {
                    ++refused;
                }
            });
        }
        go = true;
        for (auto& t : threads) {
            t.join();
        }
        // A thread handed an empty record would count in neither total, so both are checked.
        EXPECT_EQ(winners, 1) << vi;
        EXPECT_EQ(refused, kThreads - 1) << vi;
    }
}

TEST_F(PublicSessionConcurrency, RecordsAreMadeFoundAndTakenOnManyThreads) {
    constexpr int kThreads = 16;
    constexpr int kRounds = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // The ranges do not overlap: thread 3 in round 7 uses 10000 + 150 + 7 = 10157, and
                // thread 4 starts at 10200.
                const ViSession vi = 10000 + t * kRounds + r;
                try {
                    dvl::createSession(std::make_unique<koivi::IviWrapper>(vi), t, false, nullptr, "Dev");
                    // The thread number doubles as the language, so a record mixed up with another
                    // thread's would show here.
                    if (dvl::lookUpSession(vi)->getLanguage() != t) {
                        ++failures;
                    }
                    dvl::takeSession(vi);
                } catch (...) {
                    // An exception leaving a thread function would end the whole program, so it is
                    // counted instead.
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
