// Configuration import and export of an independent-channels session whose channel holds
// thousands of advanced sequences of one step each, through the public functions on simulated
// instruments:
// - the import of 4,000 sequences against making the same sequences through the public
//   functions after an attribute reset (what the import does to the session), each on a
//   channel without sequences; goal: the counter "ratio" (import ÷ making) at most 3;
// - the import and the export of 10,000 sequences, which grow in proportion to the count
//   (compare with 4,000), and the import of a session's own export back into it, where each
//   sequence replaces the one of its name.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/simulated_plugins.h"
#include "qvAmpora.h"

namespace {

constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K442";
constexpr const char* kResource = "SimA/0-1,SimB/0";
constexpr const char* kChannel = "SimB/0";

struct Sequences {
    explicit Sequences(int count) : count(count) {
        benchsupport::loadPlugins();
        if (qvAmpora_InitializeWithIndependentChannels(kResource, VI_FALSE, kOptions, &vi) != 0 || !make()) {
            std::fprintf(stderr, "cannot make %d sequences\n", count);
            std::abort();
        }
        const ViInt32 needed = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
        document.assign(static_cast<size_t>(needed > 0 ? needed : 1), 0);
        if (needed <= 0 || qvAmpora_ExportAttributeConfigurationBuffer(vi, needed, document.data()) != 0) {
            std::fprintf(stderr, "cannot export %d sequences (%d)\n", count, static_cast<int>(needed));
            std::abort();
        }
    }
    ~Sequences() { qvAmpora_close(vi); }

    // The instruments' reset, which also deletes their sequences (an attribute reset keeps them).
    bool clear() { return qvAmpora_reset(vi) == 0; }
    // The attribute reset, then every sequence with its one step and value, as an application
    // makes them.
    bool make() {
        const ViInt32 ids[] = {static_cast<ViInt32>(IVIDCPWR_ATTR_VOLTAGE_LEVEL)};
        bool ok =
            qvAmpora_ResetAllAttributes(vi) == 0 &&
            qvAmpora_SetAttributeViInt32(vi, kChannel, QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE) == 0;
        for (int i = 0; ok && i < count; ++i) {
            const std::string name = "s" + std::to_string(i);
            const double level = 0.001 * (i % 1000);
            const char* n = name.c_str();
            ok = qvAmpora_CreateAdvancedSequenceWithChannels(vi, kChannel, n, 1, ids, VI_TRUE) == 0;
            ok = ok && qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, kChannel, VI_TRUE) == 0;
            ok = ok && qvAmpora_SetAttributeViReal64(vi, kChannel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, level) == 0;
        }
        return ok;
    }
    bool import() {
        return qvAmpora_ImportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(document.size()),
                                                           document.data()) == 0;
    }

    int count;
    ViSession vi = 0;
    std::vector<ViInt8> document;
};

double secondsOf(bool& ok, bool (Sequences::*step)(), Sequences& s) {
    const auto start = std::chrono::steady_clock::now();
    ok = (s.*step)() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The time is the import's; each turn also makes the sequences through the public functions,
// so that both see the same load.
void ImportAgainstPublicCalls(benchmark::State& state) {
    Sequences s(static_cast<int>(state.range(0)));
    double imports = 0;
    double makings = 0;
    for (auto _ : state) {
        bool ok = s.clear();
        const double imported = secondsOf(ok, &Sequences::import, s);
        ok = s.clear() && ok;
        makings += secondsOf(ok, &Sequences::make, s);
        if (!ok) {
            state.SkipWithError("the import or the public calls failed");
            break;
        }
        imports += imported;
        state.SetIterationTime(imported);
    }
    state.counters["public_ms"] = benchmark::Counter(makings * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = makings > 0 ? imports / makings : 0;
    state.counters["bytes"] = static_cast<double>(s.document.size());
}
BENCHMARK(ImportAgainstPublicCalls)->Arg(4000)->Unit(benchmark::kMillisecond)->UseManualTime();

void ImportSequences(benchmark::State& state) {
    Sequences s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        const bool cleared = s.clear();
        state.ResumeTiming();
        if (!cleared || !s.import()) {
            state.SkipWithError("the import failed");
            break;
        }
    }
}
BENCHMARK(ImportSequences)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The session's own export loaded back into it: each sequence replaces the one of its name.
void ReimportSequences(benchmark::State& state) {
    Sequences s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!s.import()) {
            state.SkipWithError("the import failed");
            break;
        }
    }
}
BENCHMARK(ReimportSequences)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void ExportSequences(benchmark::State& state) {
    Sequences s(static_cast<int>(state.range(0)));
    std::vector<ViInt8> buffer(s.document.size());
    for (auto _ : state) {
        if (qvAmpora_ExportAttributeConfigurationBuffer(s.vi, static_cast<ViInt32>(buffer.size()),
                                                        buffer.data()) != 0) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(s.document.size());
}
BENCHMARK(ExportSequences)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
