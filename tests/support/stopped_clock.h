// The simulated plug-in's clock in a test: stopped at a time the test moves, or that the waits
// move, and runs made step by step on request; running again, with its shortcuts, once the test is
// done.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/simulated_plugin.h"

namespace qvtest {

// The plug-in's clock, stopped at a time the test moves; running again once the test is done.
class StoppedClock {
  public:
    StoppedClock()
        : plugin_("pal"),
          set_(plugin_.fn<void (*)(int32_t, int64_t)>("simplugin_SetClock")),
          shortcuts_(plugin_.fn<void (*)(int32_t)>("simplugin_SetShortcuts")),
          now_(plugin_.fn<int64_t (*)()>("simplugin_ClockNow")) {
        EXPECT_NE(set_, nullptr);
        EXPECT_NE(shortcuts_, nullptr);
        EXPECT_NE(now_, nullptr);
        at(0);
    }
    ~StoppedClock() {
        if (set_ != nullptr) {
            set_(0, 0);
        }
        stepByStep(false);
    }
    StoppedClock(const StoppedClock&) = delete;
    StoppedClock& operator=(const StoppedClock&) = delete;
    // Far from the steady clock's own times, so that nothing started before mixes in.
    void at(int64_t nanoseconds) {
        if (set_ != nullptr) {
            set_(1, kBase + nanoseconds);
        }
    }
    // Stopped at `nanoseconds`, and moved on by each wait to the time it would wake at, as though
    // it had slept until then.
    void drivenFrom(int64_t nanoseconds) {
        if (set_ != nullptr) {
            set_(2, kBase + nanoseconds);
        }
    }
    // Where the clock stands, on the scale of at().
    int64_t now() const { return now_ != nullptr ? now_() - kBase : -1; }

    // Runs make every step one by one, passing none at once (the plain way the shortcuts must
    // agree with), until asked again.
    void stepByStep(bool on) {
        if (shortcuts_ != nullptr) {
            shortcuts_(on ? 0 : 1);
        }
    }

  private:
    static constexpr int64_t kBase = int64_t{1} << 60;
    SimulatedPlugin plugin_;
    void (*set_)(int32_t, int64_t);
    void (*shortcuts_)(int32_t);
    int64_t (*now_)();
};

}  // namespace qvtest
