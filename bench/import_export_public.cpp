// Export and import of an independent-channels session's configuration through the public
// functions, against reading and writing the same attributes one by one through the public
// typed-attribute functions, in one run, on sessions of 32 and 64 channels over simulated
// instruments (8 channels each) with every attribute the instruments keep set on every
// channel. Goals: export and import each at most twice the one-by-one calls; 64 channels at
// most 2.5 times 32 channels.
//
// References beside the goals: the writes in the document's order (attribute by attribute,
// so every call names another channel than the one before, as the import's writes do); the
// attribute reset followed by those writes (what an import does to the session); and the
// least the reset costs: it goes to every instrument session of the channels at once, one
// new thread each, so starting and joining that many threads with nothing to do is a floor
// no import goes below.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/simulated_plugins.h"
#include "qvAmpora.h"
#include "zel/workQueue.h"

namespace {

constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K442";

enum class Kind { kInt32, kReal64, kBoolean };

struct Attribute {
    ViAttr id;
    Kind kind;
};

// The attributes a simulated instrument keeps for every channel.
const std::vector<Attribute> kAttributes = {
    {QVAMPORA_ATTR_OUTPUT_FUNCTION, Kind::kInt32},
    {IVIDCPWR_ATTR_OUTPUT_ENABLED, Kind::kBoolean},
    {IVIDCPWR_ATTR_VOLTAGE_LEVEL, Kind::kReal64},
    {IVIDCPWR_ATTR_CURRENT_LIMIT, Kind::kReal64},
    {IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR, Kind::kInt32},
    {QVAMPORA_ATTR_CURRENT_LEVEL, Kind::kReal64},
    {QVAMPORA_ATTR_VOLTAGE_LIMIT, Kind::kReal64},
    {QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, Kind::kReal64},
    {QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, Kind::kReal64},
    {QVAMPORA_ATTR_CURRENT_LEVEL_RANGE, Kind::kReal64},
    {QVAMPORA_ATTR_VOLTAGE_LIMIT_RANGE, Kind::kReal64},
    {QVAMPORA_ATTR_OUTPUT_RESISTANCE, Kind::kReal64},
    {QVAMPORA_ATTR_SENSE, Kind::kInt32},
    {QVAMPORA_ATTR_APERTURE_TIME, Kind::kReal64},
    {QVAMPORA_ATTR_APERTURE_TIME_UNITS, Kind::kInt32},
    {QVAMPORA_ATTR_POWER_LINE_FREQUENCY, Kind::kReal64},
    {QVAMPORA_ATTR_SOURCE_MODE, Kind::kInt32},
    {QVAMPORA_ATTR_MEASURE_WHEN, Kind::kInt32},
    {QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, Kind::kInt32},
    {QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, Kind::kBoolean},
    {QVAMPORA_ATTR_START_TRIGGER_TYPE, Kind::kInt32},
    {QVAMPORA_ATTR_SOURCE_TRIGGER_TYPE, Kind::kInt32},
    {QVAMPORA_ATTR_MEASURE_TRIGGER_TYPE, Kind::kInt32},
    {QVAMPORA_ATTR_SEQUENCE_ADVANCE_TRIGGER_TYPE, Kind::kInt32},
    {QVAMPORA_ATTR_PULSE_TRIGGER_TYPE, Kind::kInt32},
    {QVAMPORA_ATTR_SHUTDOWN_TRIGGER_TYPE, Kind::kInt32},
    {QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL, Kind::kReal64},
    {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT, Kind::kReal64},
    {QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LEVEL, Kind::kReal64},
    {QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LIMIT, Kind::kReal64},
    {QVAMPORA_ATTR_PULSE_CURRENT_LEVEL, Kind::kReal64},
    {QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT, Kind::kReal64},
    {QVAMPORA_ATTR_PULSE_BIAS_CURRENT_LEVEL, Kind::kReal64},
    {QVAMPORA_ATTR_PULSE_BIAS_VOLTAGE_LIMIT, Kind::kReal64},
    {QVAMPORA_ATTR_PULSE_VOLTAGE_LEVEL_RANGE, Kind::kReal64},
    {QVAMPORA_ATTR_PULSE_CURRENT_LIMIT_RANGE, Kind::kReal64},
    {QVAMPORA_ATTR_PULSE_CURRENT_LEVEL_RANGE, Kind::kReal64},
    {QVAMPORA_ATTR_PULSE_VOLTAGE_LIMIT_RANGE, Kind::kReal64},
};

using benchsupport::loadPlugins;

// One configured session per channel count, kept for the whole run.
struct Configured {
    explicit Configured(int channels) {
        loadPlugins();
        std::string resource;
        for (int d = 0; d < channels / 8; ++d) {
            resource += (resource.empty() ? "" : ",") + std::string("S") + std::to_string(d) + "/0-7";
            for (int c = 0; c < 8; ++c) {
                names.push_back("S" + std::to_string(d) + "/" + std::to_string(c));
            }
        }
        if (qvAmpora_InitializeWithIndependentChannels(resource.c_str(), VI_FALSE, kOptions, &vi) != 0) {
            std::fprintf(stderr, "cannot open %s\n", resource.c_str());
            std::abort();
        }
        // Every attribute set to the value it holds, so that each counts as set by the application.
        if (!writeAll() || !readAll()) {
            std::fprintf(stderr, "cannot configure the session\n");
            std::abort();
        }
        const ViInt32 needed = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
        document.assign(static_cast<size_t>(needed > 0 ? needed : 1), 0);
        if (needed <= 0 || qvAmpora_ExportAttributeConfigurationBuffer(vi, needed, document.data()) != 0) {
            std::fprintf(stderr, "cannot export the configuration (%d)\n", static_cast<int>(needed));
            std::abort();
        }
    }

    // What an export asks of each channel and attribute: whether it was set, then its value.
    bool readAll() {
        bool ok = true;
        for (const std::string& name : names) {
            for (const Attribute& a : kAttributes) {
                ViBoolean set = VI_FALSE;
                ok = ok && qvAmpora_AttributeWasSetByUser(vi, name.c_str(), a.id, &set) == 0;
                ok = ok && read(name, a);
            }
        }
        return ok;
    }
    // What an import asks: one write of each channel and attribute.
    bool writeAll() {
        bool ok = true;
        for (const std::string& name : names) {
            for (const Attribute& a : kAttributes) {
                ok = ok && read(name, a) && write(name, a);
            }
        }
        return ok;
    }
    // The same writes as the document orders them: attribute by attribute, each on every
    // channel in turn, so that every call names another channel than the call before.
    bool writeInDocumentOrder() {
        bool ok = true;
        for (const Attribute& a : kAttributes) {
            for (const std::string& name : names) {
                ok = ok && write(name, a);
            }
        }
        return ok;
    }
    bool read(const std::string& name, const Attribute& a) {
        Value& v = values[name + "#" + std::to_string(a.id)];
        switch (a.kind) {
            case Kind::kInt32:
                return qvAmpora_GetAttributeViInt32(vi, name.c_str(), a.id, &v.i) == 0;
            case Kind::kReal64:
                return qvAmpora_GetAttributeViReal64(vi, name.c_str(), a.id, &v.d) == 0;
            default:
                return qvAmpora_GetAttributeViBoolean(vi, name.c_str(), a.id, &v.b) == 0;
        }
    }
    bool write(const std::string& name, const Attribute& a) {
        const Value& v = values[name + "#" + std::to_string(a.id)];
        switch (a.kind) {
            case Kind::kInt32:
                return qvAmpora_SetAttributeViInt32(vi, name.c_str(), a.id, v.i) == 0;
            case Kind::kReal64:
                return qvAmpora_SetAttributeViReal64(vi, name.c_str(), a.id, v.d) == 0;
            default:
                return qvAmpora_SetAttributeViBoolean(vi, name.c_str(), a.id, v.b) == 0;
        }
    }

    struct Value {
        ViInt32 i = 0;
        ViReal64 d = 0;
        ViBoolean b = VI_FALSE;
    };
    ViSession vi = 0;
    std::vector<std::string> names;
    std::map<std::string, Value> values;
    std::vector<ViInt8> document;
};

Configured& session(int channels) {
    static Configured s32(32);
    static Configured s64(64);
    return channels == 32 ? s32 : s64;
}

void Export(benchmark::State& state) {
    Configured& s = session(static_cast<int>(state.range(0)));
    std::vector<ViInt8> buffer(s.document.size());
    for (auto _ : state) {
        if (qvAmpora_ExportAttributeConfigurationBuffer(s.vi, static_cast<ViInt32>(buffer.size()),
                                                        buffer.data()) != 0) {
            state.SkipWithError("export failed");
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(s.document.size());
}
BENCHMARK(Export)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

void Import(benchmark::State& state) {
    Configured& s = session(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (qvAmpora_ImportAttributeConfigurationBuffer(s.vi, static_cast<ViInt32>(s.document.size()),
                                                        s.document.data()) != 0) {
            state.SkipWithError("import failed");
            break;
        }
    }
}
BENCHMARK(Import)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

void ReadOneByOne(benchmark::State& state) {
    Configured& s = session(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!s.readAll()) {
            state.SkipWithError("a read failed");
            break;
        }
    }
    state.counters["calls"] = static_cast<double>(2 * s.names.size() * kAttributes.size());
}
BENCHMARK(ReadOneByOne)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

void WriteOneByOne(benchmark::State& state) {
    Configured& s = session(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        bool ok = true;
        for (const std::string& name : s.names) {
            for (const Attribute& a : kAttributes) {
                ok = ok && s.write(name, a);
            }
        }
        if (!ok) {
            state.SkipWithError("a write failed");
            break;
        }
    }
    state.counters["calls"] = static_cast<double>(s.names.size() * kAttributes.size());
}
BENCHMARK(WriteOneByOne)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

// The same writes attribute by attribute, each attribute on every channel in turn.
void WriteInDocumentOrder(benchmark::State& state) {
    Configured& s = session(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!s.writeInDocumentOrder()) {
            state.SkipWithError("a write failed");
            break;
        }
    }
    state.counters["calls"] = static_cast<double>(s.names.size() * kAttributes.size());
}
BENCHMARK(WriteInDocumentOrder)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

// What an import does to the session once the document is read and checked: the
// attribute reset through the public function, then the same writes in the document's
// order. The import costs this plus reading, checking and retargeting the document.
void ResetThenWriteInDocumentOrder(benchmark::State& state) {
    Configured& s = session(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (qvAmpora_ResetAllAttributes(s.vi) != 0 || !s.writeInDocumentOrder()) {
            state.SkipWithError("the reset or a write failed");
            break;
        }
    }
    state.counters["calls"] = static_cast<double>(1 + s.names.size() * kAttributes.size());
}
BENCHMARK(ResetThenWriteInDocumentOrder)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

// One empty task per channel (one instrument session each) on the session's own work
// queue, which starts a thread per task and joins them all: what the reset costs before
// any instrument does anything.
void ResetThreadsOnly(benchmark::State& state) {
    const auto tasks = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        zel::ParallelWorkQueue<int> queue(tasks);
        for (size_t i = 0; i < tasks; ++i) {
            queue.add([] { return 0; });
        }
        queue.run();
        benchmark::DoNotOptimize(queue.results());
    }
}
BENCHMARK(ResetThreadsOnly)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
