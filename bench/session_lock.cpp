// The pace of one session shared by threads, and how long a thread waits for its lock, on an
// ordinary session ("Dev1", a simulated K411) and on an independent-channels session
// ("SimA/0-1,SimB/0"):
// - SharedSessionPace: calls per second of 8 threads on the one session over those of one
//   thread alone (counter "ratio"; goal: at least 0.25), each thread looping a read of one
//   channel's voltage level;
// - LongestLockWait: 16 threads each locking the session, reading, unlocking, for
//   kWaitRun (1.5 s, where the program that found long waits ran 10 s; a wait beyond the
//   goal shows within far fewer turns): the longest any LockSession waited (counter
//   "longest_wait_ms"; goal: at most 100 ms).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/simulated_plugins.h"
#include "qvAmpora.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPaceRun = std::chrono::milliseconds(700);
constexpr auto kWaitRun = std::chrono::milliseconds(1500);

struct Kind {
    const char* channel;
    ViSession vi = 0;
};

// 0: ordinary, 1: independent channels; opened once for the program.
Kind& session(int64_t kind) {
    static Kind kinds[2] = {{"0"}, {"SimA/0"}};
    static const bool opened = [] {
        benchsupport::loadPlugins();
        const std::string pal = std::string(QV_SIMPLUGIN_DIR) + "/pal/libqvamporapal.so";
        if (dlopen(pal.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr ||
            qvAmpora_InitWithOptions("Dev1", VI_FALSE, VI_FALSE, "Simulate=1,DriverSetup=Model:K411",
                                     &kinds[0].vi) != 0 ||
            qvAmpora_InitializeWithIndependentChannels(
                "SimA/0-1,SimB/0", VI_FALSE, "Simulate=1,DriverSetup=Model:K411", &kinds[1].vi) != 0) {
            std::fprintf(stderr, "cannot open the benchmark's sessions\n");
            std::abort();
        }
        return true;
    }();
    (void)opened;
    return kinds[kind];
}

// Calls per second of `threads` threads looping the read on one session for `run`; false when
// a call failed.
bool paceOf(const Kind& k, int threads, Clock::duration run, double& perSecond) {
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<long long> calls{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            long long mine = 0;
            ViReal64 v = 0.0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (qvAmpora_GetAttributeViReal64(k.vi, k.channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &v) != 0) {
                    failed = true;
                    break;
                }
                ++mine;
            }
            calls += mine;
        });
    }
    const auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(run);
    stop = true;
    for (std::thread& t : pool) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    perSecond = static_cast<double>(calls.load()) / seconds;
    return !failed.load();
}

void SharedSessionPace(benchmark::State& state) {
    const Kind& k = session(state.range(0));
    double one = 0.0;
    double eight = 0.0;
    for (auto _ : state) {
        if (!paceOf(k, 1, kPaceRun, one) || !paceOf(k, 8, kPaceRun, eight)) {
            state.SkipWithError("a call failed");
            return;
        }
    }
    state.counters["calls_per_s_1"] = one;
    state.counters["calls_per_s_8"] = eight;
    state.counters["ratio"] = one > 0.0 ? eight / one : 0.0;
}
BENCHMARK(SharedSessionPace)
    ->ArgName("independent")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void LongestLockWait(benchmark::State& state) {
    const Kind& k = session(state.range(0));
    constexpr int kThreads = 16;
    for (auto _ : state) {
        std::atomic<bool> go{false};
        std::atomic<bool> stop{false};
        std::atomic<bool> failed{false};
        std::atomic<long long> calls{0};
        std::atomic<long long> longestNs{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < kThreads; ++t) {
            pool.emplace_back([&] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                long long mine = 0;
                long long longest = 0;
                ViReal64 v = 0.0;
                while (!stop.load(std::memory_order_relaxed)) {
                    const auto asked = Clock::now();
                    if (qvAmpora_LockSession(k.vi, VI_NULL) != 0) {
                        failed = true;
                        break;
                    }
                    longest = std::max<long long>(
                        longest,
                        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - asked).count());
                    const bool read =
                        qvAmpora_GetAttributeViReal64(k.vi, k.channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &v) == 0;
                    if (qvAmpora_UnlockSession(k.vi, VI_NULL) != 0 || !read) {
                        failed = true;
                        break;
                    }
                    ++mine;
                }
                calls += mine;
                long long seen = longestNs.load();
                while (seen < longest && !longestNs.compare_exchange_weak(seen, longest)) {
                }
            });
        }
        const auto start = Clock::now();
        go = true;
        std::this_thread::sleep_for(kWaitRun);
        stop = true;
        for (std::thread& t : pool) {
            t.join();
        }
        if (failed.load()) {
            state.SkipWithError("a lock, read or unlock failed");
            return;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["longest_wait_ms"] = static_cast<double>(longestNs.load()) / 1e6;
        state.counters["calls_per_s"] = static_cast<double>(calls.load()) / seconds;
    }
}
BENCHMARK(LongestLockWait)
    ->ArgName("independent")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
