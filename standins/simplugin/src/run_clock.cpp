// The clock runs in time go by, and whether they pass steps at once: the steady clock and every
// shortcut, unless a test stopped the clock at a time it moves, or that waits move
// (simplugin_SetClock), or asked for every step one by one (simplugin_SetShortcuts), to compare
// with.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>

#include "run_signals.h"

namespace simplugin {
namespace runs {
namespace {

// Nanoseconds of the steady clock where a test stopped the clock; kClockRuns while it runs.
constexpr int64_t kClockRuns = INT64_MIN;
std::atomic<int64_t> stoppedAt{kClockRuns};
std::atomic<bool> driven{false};
std::atomic<bool> shortcuts{true};
std::atomic<uint64_t> madeOneByOne{0};
std::atomic<uint64_t> treesMade{0};

}  // namespace

Clock::time_point runClock() {
    const int64_t at = stoppedAt.load(std::memory_order_relaxed);
    return at == kClockRuns ? Clock::now() : Clock::time_point(std::chrono::nanoseconds(at));
}

bool clockStopped() {
    return stoppedAt.load(std::memory_order_relaxed) != kClockRuns;
}

bool clockDriven() {
    return clockStopped() && driven.load(std::memory_order_relaxed);
}

void stopClock(bool stopped, int64_t nanoseconds, bool drivenByWaits) {
    driven.store(stopped && drivenByWaits, std::memory_order_relaxed);
    stoppedAt.store(stopped ? nanoseconds : kClockRuns, std::memory_order_relaxed);
}

void driveClockTo(Clock::time_point until) {
    const int64_t to = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    int64_t at = stoppedAt.load(std::memory_order_relaxed);
    // Never back, and never where the test set the clock running again meanwhile.
    while (at != kClockRuns && at < to &&
           !stoppedAt.compare_exchange_weak(at, to, std::memory_order_relaxed)) {
    }
}

bool shortcutsTaken() {
    return shortcuts.load(std::memory_order_relaxed);
}

void takeShortcuts(bool taken) {
    shortcuts.store(taken, std::memory_order_relaxed);
}

void countStepsMadeOneByOne(uint64_t steps) {
    if (steps != 0) {
        madeOneByOne.fetch_add(steps, std::memory_order_relaxed);
    }
}

void countStepTreeMade() {
    treesMade.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace runs
}  // namespace simplugin

extern "C" __attribute__((visibility("default"))) void simplugin_SetClock(int32_t stopped,
                                                                          int64_t nanoseconds) {
    simplugin::runs::stopClock(stopped != 0, nanoseconds, stopped == 2);
}

extern "C" __attribute__((visibility("default"))) int64_t simplugin_ClockNow(void) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               simplugin::runs::runClock().time_since_epoch())
        .count();
}

extern "C" __attribute__((visibility("default"))) void simplugin_SetShortcuts(int32_t taken) {
    simplugin::runs::takeShortcuts(taken != 0);
}

extern "C" __attribute__((visibility("default"))) int64_t simplugin_StepsMadeOneByOne(void) {
    return static_cast<int64_t>(simplugin::runs::madeOneByOne.load(std::memory_order_relaxed));
}

extern "C" __attribute__((visibility("default"))) int64_t simplugin_StepTreesMade(void) {
    return static_cast<int64_t>(simplugin::runs::treesMade.load(std::memory_order_relaxed));
}
