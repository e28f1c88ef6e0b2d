// What a fork of a process that uses the driver costs, by the sessions it has open, and how long
// it holds up calls of other threads. Each benchmark opens its sessions, then forks kForks times
// while kCallers threads loop a quick call (a read of one channel's voltage level, each on an
// ordinary session of its own); each child ends at once (_exit), and the parent waits for it.
// - ForkWithSessions/independent:0/sessions:N: N ordinary sessions (0, 10, 1,024);
// - ForkWithSessions/independent:1/sessions:N: N independent-channels sessions of 64 channels
//   each (16 instruments of 4; 16 such sessions have 1,024 children).
// - ForkWithMemory/mib:22: no more sessions, but as much memory as 1,024 of them held before
//   sessions shared their attribute definitions (about 6 MiB now).
// Between two forks the callers go on alone for a while, so that a call meets one fork at most.
// Counters: "fork_ms" (fork, _exit and waitpid, mean), "longest_fork_ms", "shortest_fork_ms" (the
// one the machine's load disturbed least: on a busy machine, the fork's own cost), "median_fork_ms"
// (steadier than the mean on a busy machine), "x_none" and "x_none_median" (fork_ms and
// median_fork_ms against those of the run with no session, which runs before those with sessions),
// "longest_stall_ms" (the longest quick call of another thread that met a fork), "longest_beyond_ms" (the
// longest time such a call took beyond the span of the fork it met: waking up after it, or the load),
// "longest_apart_ms" (the longest call that met no fork: what the machine's load alone does), "resident_mib"
// (the memory the fork maps into the child, whose page tables the kernel copies) and "child_faults" (the
// pages a child touched before its _exit, fork handlers included: none of them may grow with the
// sessions). Goals: fork_ms with 1,024 sessions of either kind at most 2 x fork_ms with none
// (x_none <= 2; on a busy machine, x_none_median); longest_beyond_ms no longer than longest_apart_ms: a call
// waits for the fork it meets, and no longer.
// - ForkBesideLongCall/call:N: one session with a configuration block of 30 MB, and a thread that
//   loops an export of it (1), an import (2), or a reset and an import (3), or nothing (0): a fork
//   waits for one short step of such a call, not for the call (goal: x_none at most 2 against 0).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>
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
// How long the callers go on alone after each fork, at least.
constexpr std::chrono::milliseconds kGap{5};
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

// When a fork began and when its child was reaped.
struct ForkSpan {
    Clock::time_point start;
    Clock::time_point end;
};

// A quick call that ran while a fork did.
struct MetCall {
    Clock::time_point asked;
    Clock::time_point answered;
};

// The time of `call` beyond the forks it overlapped: what the call lost to something other
// than a fork's own span (waking up after it, or the machine's load).
long long nanosBeyondForks(const MetCall& call, const std::vector<ForkSpan>& forks) {
    long long forksNs = 0;
    for (const ForkSpan& fork : forks) {
        const Clock::time_point from = std::max(fork.start, call.asked);
        const Clock::time_point to = std::min(fork.end, call.answered);
        if (from < to) {
            forksNs += std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
        }
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(call.answered - call.asked).count() - forksNs;
}

// Forks kForks times while kCallers threads make quick calls; the counters as above. Between two
// forks the callers go on alone for a while (kGap, and never less than the fork before took), so
// that a call meets one fork at most, and calls that meet none show what the load alone does.
// fork_ms and median_fork_ms of the run with no session beyond the callers'.
double gNoneForkMs = 0.0;
double gNoneMedianMs = 0.0;

void forkAmidCalls(benchmark::State& state, bool none) {
    std::vector<ViSession> quick(kCallers);
    for (int t = 0; t < kCallers; ++t) {
        const std::string resource = "FkQuick" + std::to_string(t);
        if (qvAmpora_InitWithOptions(resource.c_str(), VI_FALSE, VI_FALSE, kOptions, &quick[t]) != 0) {
            fail("cannot open a caller's session");
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    // Odd while a fork (with its _exit and waitpid) runs: a call that saw it odd or saw it change
    // met a fork; the others met none.
    std::atomic<unsigned> forkPhase{0};
    std::vector<std::vector<MetCall>> met(kCallers);
    std::vector<long long> longestApartNs(kCallers, 0);
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([&, t, vi = quick[t]] {
            ViReal64 v = 0.0;
            met[t].reserve(4096);
            while (!stop.load(std::memory_order_relaxed)) {
                const unsigned before = forkPhase.load();
                const auto asked = Clock::now();
                if (qvAmpora_GetAttributeViReal64(vi, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &v) != 0) {
                    failed = true;
                    break;
                }
                const auto answered = Clock::now();
                if ((before & 1u) != 0 || forkPhase.load() != before) {
                    if (met[t].size() < met[t].capacity()) {
                        met[t].push_back({asked, answered});
                    }
                } else {
                    longestApartNs[t] = std::max<long long>(
                        longestApartNs[t],
                        std::chrono::duration_cast<std::chrono::nanoseconds>(answered - asked).count());
                }
            }
        });
    }
    std::vector<ForkSpan> forks;
    forks.reserve(kForks);
    long childFaults = 0;
    for (auto _ : state) {
        forkPhase.fetch_add(1);
        const auto start = Clock::now();
        const pid_t child = fork();
        if (child == 0) {
            _exit(0);
        }
        int status = 0;
        rusage usage{};
        if (child < 0 || wait4(child, &status, 0, &usage) != child) {
            failed = true;
        }
        const auto end = Clock::now();
        childFaults += usage.ru_minflt;
        forkPhase.fetch_add(1);
        forks.push_back({start, end});
        state.PauseTiming();
        std::this_thread::sleep_for(std::max<Clock::duration>(kGap, end - start));
        state.ResumeTiming();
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
    std::vector<long long> tookNs;
    for (const ForkSpan& fork : forks) {
        tookNs.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(fork.end - fork.start).count());
    }
    std::sort(tookNs.begin(), tookNs.end());
    long long totalNs = 0;
    for (long long took : tookNs) {
        totalNs += took;
    }
    const long long longestForkNs = tookNs.back();
    const long long shortestForkNs = tookNs.front();
    const size_t half = tookNs.size() / 2;
    const double medianMs =
        static_cast<double>(tookNs.size() % 2 != 0 ? 2 * tookNs[half] : tookNs[half - 1] + tookNs[half]) /
        2e6;
    long long longestStallNs = 0;
    long long longestBeyondNs = 0;
    for (const std::vector<MetCall>& calls : met) {
        for (const MetCall& call : calls) {
            longestStallNs = std::max<long long>(
                longestStallNs,
                std::chrono::duration_cast<std::chrono::nanoseconds>(call.answered - call.asked).count());
            longestBeyondNs = std::max(longestBeyondNs, nanosBeyondForks(call, forks));
        }
    }
    const double forkMs = static_cast<double>(totalNs) / static_cast<double>(forks.size()) / 1e6;
    state.counters["fork_ms"] = forkMs;
    state.counters["median_fork_ms"] = medianMs;
    if (none) {
        gNoneForkMs = forkMs;
        gNoneMedianMs = medianMs;
    }
    if (gNoneForkMs > 0.0) {
        state.counters["x_none"] = forkMs / gNoneForkMs;
        state.counters["x_none_median"] = medianMs / gNoneMedianMs;
    }
    state.counters["longest_fork_ms"] = static_cast<double>(longestForkNs) / 1e6;
    state.counters["shortest_fork_ms"] = static_cast<double>(shortestForkNs) / 1e6;
    state.counters["longest_stall_ms"] = static_cast<double>(longestStallNs) / 1e6;
    state.counters["longest_beyond_ms"] = static_cast<double>(longestBeyondNs) / 1e6;
    state.counters["longest_apart_ms"] =
        static_cast<double>(*std::max_element(longestApartNs.begin(), longestApartNs.end())) / 1e6;
    state.counters["resident_mib"] = residentMiB();
    state.counters["child_faults"] = static_cast<double>(childFaults) / static_cast<double>(forks.size());
}
// No session beyond the callers', but as much memory written as 1,024 sessions once held (22 MiB;
// run first, before sessions take their memory):
// what the kernel's copy of the page tables costs a fork of any program of that size.
void ForkWithMemory(benchmark::State& state) {
    loadOnce();
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    std::vector<char> ballast(bytes, 1);
    forkAmidCalls(state, false);
    benchmark::DoNotOptimize(ballast.data());
}
BENCHMARK(ForkWithMemory)->ArgName("mib")->Arg(22)->Iterations(kForks)->Unit(benchmark::kMillisecond);

void ForkWithSessions(benchmark::State& state) {
    loadOnce();
    const OpenSessions open(state.range(0) != 0, static_cast<int>(state.range(1)));
    forkAmidCalls(state, state.range(1) == 0);
}
BENCHMARK(ForkWithSessions)
    ->ArgNames({"independent", "sessions"})
    ->Args({0, 0})
    ->Args({0, 10})
    ->Args({0, 1024})
    ->Args({1, 16})
    ->Iterations(kForks)
    ->Unit(benchmark::kMillisecond);

// A session whose configuration block is large (24 channels of 100,000 SetSequence steps each,
// about 30 MB), and a thread that loops one call on it while the benchmark forks: nothing
// (idle), an export of the block to a buffer, an import of it, or a reset followed by the
// import that fills the session again.
enum BesideCall { kIdle, kExport, kImport, kReset };
constexpr int kLongChannels = 24;
constexpr ViUInt32 kLongSteps = 100000;

class LongSession {
  public:
    LongSession() {
        if (qvAmpora_InitWithOptions("FkLong", VI_FALSE, VI_FALSE, "Simulate=1,DriverSetup=Model:K443",
                                     &vi_) != 0) {
            fail("cannot open the session of the large block");
        }
        for (ViUInt32 k = 0; k < kLongSteps; ++k) {
            levels_.push_back(0.001 * (k % 1000));
            delays_.push_back(0.001);
        }
        if (!fill()) {
            fail("cannot give the session its sequences");
        }
        const ViInt32 needed = qvAmpora_ExportAttributeConfigurationBuffer(vi_, 0, nullptr);
        block_.assign(static_cast<size_t>(needed > 0 ? needed : 1), 0);
        if (needed <= 0 || qvAmpora_ExportAttributeConfigurationBuffer(vi_, needed, block_.data()) != 0) {
            fail("cannot export the large block");
        }
        out_.assign(block_.size(), 0);
    }
    ~LongSession() { (void)qvAmpora_close(vi_); }
    LongSession(const LongSession&) = delete;
    LongSession& operator=(const LongSession&) = delete;

    size_t blockBytes() const { return block_.size(); }

    // One round of `call`; false when it failed.
    bool once(BesideCall call) {
        const auto size = static_cast<ViInt32>(block_.size());
        switch (call) {
            case kIdle:
                return true;
            case kExport:
                return qvAmpora_ExportAttributeConfigurationBuffer(vi_, size, out_.data()) == 0;
            case kImport:
                return qvAmpora_ImportAttributeConfigurationBuffer(vi_, size, block_.data()) == 0;
            case kReset:
                return qvAmpora_reset(vi_) == 0 &&
                       qvAmpora_ImportAttributeConfigurationBuffer(vi_, size, block_.data()) == 0;
        }
        return false;
    }

  private:
    bool fill() {
        bool ok = true;
        for (int c = 0; ok && c < kLongChannels; ++c) {
            const std::string channel = std::to_string(c);
            ok = qvAmpora_SetSequence(vi_, channel.c_str(), levels_.data(), delays_.data(), kLongSteps) == 0;
        }
        return ok;
    }

    ViSession vi_ = 0;
    std::vector<ViReal64> levels_;
    std::vector<ViReal64> delays_;
    std::vector<ViInt8> block_;
    std::vector<ViInt8> out_;
};

// Forks as ForkWithSessions does while another thread loops a call on the large block; x_none
// compares each with the fork beside an idle session (the first row). Goal: x_none at most 2
// (on a busy machine, x_none_median); "longest_stall_ms" no longer than longest_fork_ms. Counter
// "call_ms": the looped call's mean time, "block_mib" the block's size.
double gIdleForkMs = 0.0;
double gIdleMedianMs = 0.0;

void ForkBesideLongCall(benchmark::State& state) {
    loadOnce();
    const auto call = static_cast<BesideCall>(state.range(0));
    LongSession session;
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<long long> rounds{0};
    std::atomic<long long> busyNs{0};
    std::thread busy([&] {
        while (call != kIdle && !stop.load()) {
            const auto start = Clock::now();
            if (!session.once(call)) {
                failed = true;
                return;
            }
            busyNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            ++rounds;
        }
    });
    // The loop under way before the first fork.
    std::this_thread::sleep_for(std::chrono::milliseconds(call == kIdle ? 0 : 200));
    forkAmidCalls(state, false);
    stop = true;
    busy.join();
    if (failed.load()) {
        state.SkipWithError("the looped call failed");
        return;
    }
    if (call == kIdle) {
        gIdleForkMs = state.counters["fork_ms"];
        gIdleMedianMs = state.counters["median_fork_ms"];
    }
    if (gIdleForkMs > 0.0) {
        state.counters["x_none"] = state.counters["fork_ms"] / gIdleForkMs;
        state.counters["x_none_median"] = state.counters["median_fork_ms"] / gIdleMedianMs;
    }
    state.counters["call_ms"] =
        rounds.load() > 0 ? static_cast<double>(busyNs.load()) / rounds.load() / 1e6 : 0.0;
    state.counters["block_mib"] = static_cast<double>(session.blockBytes()) / (1024.0 * 1024.0);
}
BENCHMARK(ForkBesideLongCall)
    ->ArgName("call")
    ->Arg(kIdle)
    ->Arg(kExport)
    ->Arg(kImport)
    ->Arg(kReset)
    ->Iterations(kForks)
    ->Unit(benchmark::kMillisecond);

}  // namespace
