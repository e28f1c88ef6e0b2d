// Threads cancelled at moments spread over their work: each runs one step over and over (with a
// cancellation point after each step) until it is cancelled, one thread after another.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace qvtest {

// Runs `rounds` threads in turn, each repeating `step`, and cancels round r's thread r / rounds of
// the way through one and a quarter steps after it began its first: the cancellations fall evenly
// over the whole step and into the next, however long the step takes on this machine at the
// moment (a step's length is measured first, the middle one of five on this thread). Every thread
// must end cancelled. `afterEach`, where given, runs after each thread ended.
inline void cancelAcrossStep(int rounds, const std::function<void()>& step,
                             const std::function<void()>& afterEach = {}) {
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::duration> lengths;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        step();
        lengths.push_back(Clock::now() - start);
    }
    std::sort(lengths.begin(), lengths.end());
    const Clock::duration span = lengths[2] + lengths[2] / 4;
    struct Work {
        const std::function<void()>* step;
        std::atomic<bool> started{false};
    };
    for (int round = 0; round < rounds; ++round) {
        Work work;
        work.step = &step;
        pthread_t thread{};
        ASSERT_EQ(pthread_create(
                      &thread, nullptr,
                      [](void* argument) -> void* {
                          auto& w = *static_cast<Work*>(argument);
                          w.started.store(true);
                          for (;;) {
                              (*w.step)();
                              pthread_testcancel();
                          }
                          return nullptr;
                      },
                      &work),
                  0);
        while (!work.started.load()) {
            std::this_thread::yield();
        }
        // Waited out by looking at the clock: a sleep lands tens of microseconds late.
        const auto at = Clock::now() + span * round / rounds;
        while (Clock::now() < at) {
        }
        ASSERT_EQ(pthread_cancel(thread), 0);
        void* ended = nullptr;
        ASSERT_EQ(pthread_join(thread, &ended), 0);
        EXPECT_EQ(ended, PTHREAD_CANCELED);
        if (afterEach) {
            afterEach();
        }
    }
}

}  // namespace qvtest
