// A call of the public library on a thread of its own, for tests of what one thread's call
// does while another thread holds or changes the session: whether it returned yet, its
// status and when it returned.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "qvAmpora.h"

namespace qvtest {

class BackgroundCall {
  public:
    using Clock = std::chrono::steady_clock;

    // Returns once the thread runs.
    template <typename Call>
    explicit BackgroundCall(Call call)
        : thread_([this, call] {
              started_ = true;
              status_ = call();
              returnedAt_ = Clock::now();
              returned_ = true;
          }) {
        while (!started_.load()) {
            std::this_thread::yield();
        }
    }
    ~BackgroundCall() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;

    bool returned() const { return returned_.load(); }
    // Waits for the call to return.
    ViStatus status() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return status_;
    }
    // Valid once status() returned.
    Clock::time_point returnedAt() const { return returnedAt_; }

  private:
    std::atomic<bool> started_{false};
    std::atomic<bool> returned_{false};
    ViStatus status_ = -1;
    Clock::time_point returnedAt_;
    std::thread thread_;
};

}  // namespace qvtest
