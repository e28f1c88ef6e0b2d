// One call of an independent-channels session over 1 to 32 children, against a direct
// call of the child function and against a bare fan-out (n std::async tasks doing nothing,
// started and awaited), all in the same run. The children are an in-process fake whose
// call is either trivial or takes 1 ms. Reported per call: latency (real time), threads
// created and heap allocations.
//
// Goals, as ratios within one run: a trivial call over n children at most 1.5 x the bare
// fan-out of n; n children doing 1 ms each at most 1 ms + 1.5 x the bare fan-out of n.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/zel/fake_library.h"
#include "zel/dispatchStatusesHandler.h"
#include "zel/dispatchTargetSelectors.h"
#include "zel/dispatcher.h"

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_threads{0};

}  // namespace

// Every heap allocation and every thread of the process is counted.
// GCC takes the replaced operators for the library's own and sees free() meet operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    ++g_threads;
    return real(thread, attr, start, arg);
}

namespace {

// The child function: nothing, or 1 ms of waiting for an instrument.
struct BenchDriver {
    std::chrono::microseconds work{0};
    ViStatus qvAmpora_ConfigureVoltageLevel(ViSession, ViConstString, ViReal64) const {
        if (work.count() > 0) {
            std::this_thread::sleep_for(work);
        }
        return 0;
    }
    // Named the failing child in a report; never reached here, every child succeeds.
    ViStatus qvAmpora_GetAttributeViString(ViSession, ViConstString, ViAttr, ViInt32, ViChar*) const {
        return 0;
    }
    ViStatus qvAmpora_GetChannelName(ViSession, ViInt32, ViInt32, ViChar*) const { return 0; }
};

// Latency, threads and allocations per iteration.
class PerCall {
  public:
    explicit PerCall(benchmark::State& state)
        : state_(state), threads_(g_threads.load()), allocations_(g_allocations.load()) {}
    ~PerCall() {
        const double n = static_cast<double>(state_.iterations());
        state_.counters["threads_per_call"] = static_cast<double>(g_threads.load() - threads_) / n;
        state_.counters["allocs_per_call"] = static_cast<double>(g_allocations.load() - allocations_) / n;
    }

  private:
    benchmark::State& state_;
    long threads_;
    long allocations_;
};

std::chrono::microseconds workOf(const benchmark::State& state, int index) {
    return std::chrono::microseconds(state.range(index));
}

// The whole path of a generated operation: select, allocate, dispatch, handle statuses.
void BM_Dispatch(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    BenchDriver driver{workOf(state, 1)};
    zeltest::FakeIvi ivi;
    zel::DispatchStatusesHandler<zeltest::FakeIvi, BenchDriver> handler(ivi, driver, 1);
    zel::ChildSessions children;
    for (int i = 0; i < n; ++i) {
        children.push_back({static_cast<ViSession>(100 + i), "dev" + std::to_string(i), "0", ""});
    }
    zel::AllDispatchTargetSelector<zel::ChildIterator> all;
    PerCall perCall(state);
    for (auto _ : state) {
        const zel::DispatchTargets targets = all.select(children.cbegin(), children.cend(), "");
        auto tuples = zel::allocateChildParams(targets, zel::RepeatedCapabilityParam(""),
                                               zel::InputScalarParam<double>{1.5});
        const std::vector<int> statuses =
            zel::dispatch(driver, &BenchDriver::qvAmpora_ConfigureVoltageLevel, tuples, targets);
        handler.handleErrorsAndWarnings(statuses.begin(), statuses.end(), targets.begin(), targets.end(),
                                        false);
        benchmark::DoNotOptimize(statuses.data());
    }
}
BENCHMARK(BM_Dispatch)
    ->ArgNames({"children", "work_us"})
    ->ArgsProduct({{1, 2, 4, 8, 16, 32}, {0, 1000}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The child function called directly, once.
void BM_DirectCall(benchmark::State& state) {
    BenchDriver driver{workOf(state, 0)};
    PerCall perCall(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(driver.qvAmpora_ConfigureVoltageLevel(100, "", 1.5));
    }
}
BENCHMARK(BM_DirectCall)
    ->ArgNames({"work_us"})
    ->Arg(0)
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// n tasks that do nothing, each on a thread of its own, started and then awaited.
void BM_BareFanOut(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::future<int>> futures;
    futures.reserve(static_cast<size_t>(n));
    PerCall perCall(state);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            futures.push_back(std::async(std::launch::async, [] { return 0; }));
        }
        for (auto& f : futures) {
            benchmark::DoNotOptimize(f.get());
        }
        futures.clear();
    }
}
BENCHMARK(BM_BareFanOut)
    ->ArgNames({"children"})
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
