/*
 * Exercises the spin lock, the real-time kernel query and the millisecond sleep, the first two
 * from several threads at once. The threads are joined before the totals are compared, so the
 * final reads do not race.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "support/sync/wait.h"
#include "support/wareloft/realtime.h"

namespace {

TEST(SpinLock, ExcludesOtherThreads) {
    uint64_t word = 0;
    // Deliberately not atomic: only the lock protects it, so a failure to exclude would show as
    // lost increments and a total below 4 * 2000 = 8000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                qv::dsc::SpinLock::acquire(&word);
                ++counter;
                qv::dsc::SpinLock::release(&word);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 8000);
    // A free lock is a zero word, so the last release must leave zero behind.
    EXPECT_EQ(word, 0u);
}

TEST(RealtimeKernel, EveryCallerGetsTheAnswerOfTheFile) {
    bool expected = false;
    // If the file cannot be opened, the expected answer stays false.
    if (FILE* f = std::fopen("/sys/kernel/realtime", "r")) {
        expected = std::fgetc(f) == '1';
        std::fclose(f);
    }
    std::atomic<int> agreeing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            if (Wareloft::isRealtimeKernel() == expected) {
                ++agreeing;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(agreeing.load(), 8);
    EXPECT_EQ(Wareloft::isRealtimeKernel(), expected);
    EXPECT_EQ(Wareloft::noopAddRef(nullptr), 0u);
}

TEST(SleepMilliseconds, SleepsAtLeastTheTime) {
    const auto before = std::chrono::steady_clock::now();
    qv::dsc::sleepMilliseconds(20);
    // Only the lower bound is checked, since the scheduler may wake the thread later.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
    qv::dsc::sleepMilliseconds(0);
}

}  // namespace
