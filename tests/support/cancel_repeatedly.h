// Threads cancelled at moments spread over their work: each runs one step over and over (with a
// cancellation point after each step) until it is cancelled, one thread after another.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <functional>
#include <thread>

namespace qvtest {

// Runs `rounds` threads in turn, each repeating `step`, and cancels round r's thread
// `pace` × (r mod `paces`) after its start; every thread must end cancelled. `afterEach`, where
// given, runs after each thread ended.
inline void cancelRepeatedly(int rounds, std::chrono::microseconds pace, int paces,
                             const std::function<void()>& step, const std::function<void()>& afterEach = {}) {
    for (int round = 0; round < rounds; ++round) {
        pthread_t thread{};
        ASSERT_EQ(pthread_create(
                      &thread, nullptr,
                      [](void* argument) -> void* {
                          const auto& repeated = *static_cast<const std::function<void()>*>(argument);
                          for (;;) {
                              repeated();
                              pthread_testcancel();
                          }
                          return nullptr;
                      },
                      const_cast<std::function<void()>*>(&step)),
                  0);
        std::this_thread::sleep_for(pace * (round % paces));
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
