// What a fork of a process that uses the driver costs, by the sessions it has open, and how long
// it holds up calls of other threads. Each benchmark opens its sessions, then forks kForks times
// while kCallers threads loop a quick call (a read of one channel's voltage level, each on an
// ordinary session of its own); each child ends at once (_exit), and the parent waits for it.
// - ForkWithSessions/independent:0/sessions:N: N ordinary sessions (0, 10, 1,024);
// - ForkWithSessions/independent:1/sessions:N: N independent-channels sessions of 64 channels
//   each (16 instruments of 4; 16 such sessions have 1,024 children).
// - ForkWithMemory/mib:22: no more sessions, but as much memory as 1,024 of them hold.
// Counters: "fork_ms" (fork, _exit and waitpid, mean), "longest_fork_ms", "shortest_fork_ms" (the
// one the machine's load disturbed least: on a busy machine, the fork's own cost), "longest_stall_ms"
// (the longest quick call of another thread that met a fork), "longest_apart_ms" (the longest that
// met none: what the machine's load alone does) and "resident_mib" (the memory the fork maps into
// the child, whose page tables the kernel copies). Goals: fork_ms with 1,024 sessions of either kind
// at most 2 x fork_ms of ForkWithMemory, a process as large without them (what grows beyond that
// is the kernel's, with memory, not with sessions); longest_stall_ms no longer than
// longest_fork_ms, beyond what longest_apart_ms shows of the load.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";
constexpr int kForks = 20;
constexpr int kCallers = 4;
// Instruments of 4 channels in each independent-channels session.
constexpr int kInstrumentsPerSession = 16;

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void loadOnce() {
    static const bool loaded = [] {
        benchsupport::loadPlugins();
        const std::string pal = std::string(QV_SIMPLUGIN_DIR) + "/pal/libqvamporapal.so";
        if (dlopen(pal.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            fail("cannot load the simulated plug-in");
        }
        return true;
    }();
    (void)loaded;
}

// The sessions a benchmark keeps open while it forks; closed at its end.
class OpenSessions {
  public:
    OpenSessions(bool independent, int count) {
        static int round = 0;
        ++round;
        for (int i = 0; i < count; ++i) {
            ViSession vi = 0;
            ViStatus status = 0;
            if (independent) {
                std::string resource;
                for (int d = 0; d < kInstrumentsPerSession; ++d) {
                    resource += (d > 0 ? "," : "") + std::string("Fk") + std::to_string(round) + "x" +
                                std::to_string(i) + "d" + std::to_string(d) + "/0-3";
                }
                status =
                    qvAmpora_InitializeWithIndependentChannels(resource.c_str(), VI_FALSE, kOptions, &vi);
            } else {
                const std::string resource = "Fk" + std::to_string(round) + "n" + std::to_string(i);
                status = qvAmpora_InitWithOptions(resource.c_str(), VI_FALSE, VI_FALSE, kOptions, &vi);
            }
            if (status != 0) {
                fail("cannot open the benchmark's sessions");
            }
            sessions_.push_back(vi);
        }
    }
    ~OpenSessions() {
        for (ViSession vi : sessions_) {
            (void)qvAmpora_close(vi);
        }
    }
    OpenSessions(const OpenSessions&) = delete;
    OpenSessions& operator=(const OpenSessions&) = delete;

  private:
    std::vector<ViSession> sessions_;
};

// The process's resident memory in MiB: a fork copies the page tables that map it.
double residentMiB() {
    long pages = 0;
    long resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) {
        return 0.0;
    }
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
        resident = 0;
    }
    std::fclose(statm);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

long long nanosSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// Forks kForks times while kCallers threads make quick calls; the counters as above.
void forkAmidCalls(benchmark::State& state) {
    std::vector<ViSession> quick(kCallers);
    for (int t = 0; t < kCallers; ++t) {
        const std::string resource = "FkQuick" + std::to_string(t);
        if (qvAmpora_InitWithOptions(resource.c_str(), VI_FALSE, VI_FALSE, kOptions, &quick[t]) != 0) {
            fail("cannot open a caller's session");
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    // Odd while a fork (with its _exit and waitpid) runs: a call that met one counts as stalled
    // by it; the others show what the machine's load alone does to a quick call.
    std::atomic<unsigned> forkPhase{0};
    std::atomic<long long> longestStallNs{0};
    std::atomic<long long> longestApartNs{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([&, vi = quick[t]] {
            long long longest = 0;
            long long longestApart = 0;
            ViReal64 v = 0.0;
            while (!stop.load(std::memory_order_relaxed)) {
                const unsigned before = forkPhase.load();
                const auto asked = Clock::now();
                if (qvAmpora_GetAttributeViReal64(vi, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &v) != 0) {
                    failed = true;
                    break;
                }
                const long long took = nanosSince(asked);
                const bool metAFork = (before & 1u) != 0 || forkPhase.load() != before;
                (metAFork ? longest : longestApart) = std::max(metAFork ? longest : longestApart, took);
            }
            for (auto [all, mine] :
                 {std::pair{&longestStallNs, longest}, std::pair{&longestApartNs, longestApart}}) {
                long long seen = all->load();
                while (seen < mine && !all->compare_exchange_weak(seen, mine)) {
                }
            }
        });
    }
    long long totalNs = 0;
    long long longestForkNs = 0;
    long long shortestForkNs = -1;
    for (auto _ : state) {
        forkPhase.fetch_add(1);
        const auto start = Clock::now();
        const pid_t child = fork();
        if (child == 0) {
            _exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            failed = true;
        }
        const long long took = nanosSince(start);
        forkPhase.fetch_add(1);
        totalNs += took;
        longestForkNs = std::max(longestForkNs, took);
        shortestForkNs = shortestForkNs < 0 ? took : std::min(shortestForkNs, took);
    }
    stop = true;
    for (std::thread& t : callers) {
        t.join();
    }
    for (ViSession vi : quick) {
        (void)qvAmpora_close(vi);
    }
    if (failed.load()) {
        state.SkipWithError("a fork or a quick call failed");
        return;
    }
    state.counters["fork_ms"] = static_cast<double>(totalNs) / kForks / 1e6;
    state.counters["longest_fork_ms"] = static_cast<double>(longestForkNs) / 1e6;
    state.counters["shortest_fork_ms"] = static_cast<double>(shortestForkNs) / 1e6;
    state.counters["longest_stall_ms"] = static_cast<double>(longestStallNs.load()) / 1e6;
    state.counters["longest_apart_ms"] = static_cast<double>(longestApartNs.load()) / 1e6;
    state.counters["resident_mib"] = residentMiB();
}
// No session beyond the callers', but as much memory written as 1,024 sessions hold (22 MiB;
// run first, before sessions take their memory):
// what the kernel's copy of the page tables costs a fork of any program of that size.
void ForkWithMemory(benchmark::State& state) {
    loadOnce();
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    std::vector<char> ballast(bytes, 1);
    forkAmidCalls(state);
    benchmark::DoNotOptimize(ballast.data());
}
BENCHMARK(ForkWithMemory)->ArgName("mib")->Arg(22)->Iterations(kForks)->Unit(benchmark::kMillisecond);

void ForkWithSessions(benchmark::State& state) {
    loadOnce();
    const OpenSessions open(state.range(0) != 0, static_cast<int>(state.range(1)));
    forkAmidCalls(state);
}
BENCHMARK(ForkWithSessions)
    ->ArgNames({"independent", "sessions"})
    ->Args({0, 0})
    ->Args({0, 10})
    ->Args({0, 1024})
    ->Args({1, 16})
    ->Iterations(kForks)
    ->Unit(benchmark::kMillisecond);

}  // namespace
