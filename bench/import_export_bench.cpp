// Export and import of a whole session configuration against reading and writing the
// same attributes one by one through the session's typed attribute operations, on an
// in-memory session of 32 and 64 channels with every channel attribute set. Goals: each
// of export and import at most twice the one-by-one calls, and 64 channels at most 2.5
// times 32 channels.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/unit/impexp/fake_session.h"
#include "zel/session/import_export_operations.h"

namespace {

// Four channels go to each device, with names grouped by device: index 5 gives "Dev2/1", and a
// count of 32 runs from "Dev1/0" to "Dev8/3".
std::vector<std::string> channelNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back("Dev" + std::to_string(i / 4 + 1) + "/" + std::to_string(i % 4));
    }
    return names;
}

// Holds one session with its channel attributes set, the factory that export and import need for
// it, and the list of attributes that were set. Building it is costly, so each benchmark does that
// before its timed loop.
struct Configured {
    explicit Configured(int channels) : session(channelNames(channels)) {
        std::string joined;
        std::vector<impexp::DeviceEntry> devices;
        for (const auto& name : session.allChannels()) {
            joined += (joined.empty() ? "" : ",") + name;
            const std::string device = name.substr(0, name.find('/'));
            // Comparing with the last entry alone is enough to keep each device once, because the
            // channels of one device follow each other: 32 channels give 8 entries.
            if (devices.empty() || devices.back().alias != device) {
                devices.push_back({device, 4139});
            }
        }
        // The factory's header takes the full channel list and device list, so it can only be made
        // once the loop above has finished.
        factory = qvtest::makeFakeSessionFactory(
            session,
            std::make_unique<impexp::ConfigurationHeader>(joined.c_str(), joined.c_str(), "", devices, 3, 3),
            false);
        // The row index also serves as the source of the values, so neighbouring attributes
        // differ: a real attribute in row 10 gets 2.5, an integer one in row 7 gets 1.
        for (size_t r = 0; r < qvamporazel::kIviAttributeCount; ++r) {
            const auto& row = qvamporazel::kIviAttributes[r];
            if (row.kind != qvamporazel::kChannelAttribute || row.id == qvamporazel::kAttrSourceMode ||
                row.id == qvamporazel::kAttrActiveAdvancedSequence ||
                row.id == qvamporazel::kAttrActiveAdvancedSequenceStep) {
                continue;
            }
            // Only attributes that are set below are kept, so the one-by-one benchmarks touch
            // exactly the attributes configured here.
            rows.push_back(row);
            for (const auto& name : session.allChannels()) {
                if (row.iviType == impexp::kViReal64) {
                    session.set(name, row.id, 0.25 * static_cast<double>(r));
                } else if (row.iviType == impexp::kViString) {
                    session.set(name, row.id, std::string("/Dev1/PXI_Trig0"));
                } else {
                    session.set(name, row.id, static_cast<int64_t>(r % 2));
                }
            }
        }
    }
    // Takes two calls: the first, with no buffer, returns the size, and the second fills a string
    // of that size. The time of BM_Export therefore covers both calls and the string's allocation.
    std::string exported() {
        const int32_t size =
            qvamporazel::exportAttributeConfigurationBuffer(session, session, *factory, 0, nullptr);
        std::string text(static_cast<size_t>(size), '\0');
        qvamporazel::exportAttributeConfigurationBuffer(session, session, *factory, size, &text[0]);
        return text;
    }
    // Declared before the factory that is built from it, so it is constructed first and destroyed
    // last.
    qvtest::FakeSession session;
    std::unique_ptr<qvtest::FakeSessionFactory> factory;
    std::vector<qvamporazel::IviAttributeRecord> rows;
};

void BM_Export(benchmark::State& state) {
    Configured configured(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(configured.exported());
    }
}

void BM_Import(benchmark::State& state) {
    Configured source(static_cast<int>(state.range(0)));
    const std::string text = source.exported();
    // The target has the same channel names as the source, so the names in the text match its own.
    // It is already configured, so even the first import meets attributes that are set.
    Configured target(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        qvamporazel::importAttributeConfigurationBuffer(target.session, target.session, *target.factory,
                                                        static_cast<int32_t>(text.size()), text.c_str());
    }
}

// What an export asks of each attribute: was it set, and its value.
void BM_ReadOneByOne(benchmark::State& state) {
    Configured configured(static_cast<int>(state.range(0)));
    auto& s = configured.session;
    // Allocated once outside the timed loop; the strings set by Configured have 15 characters and
    // fit easily.
    std::vector<char> text(256);
    for (auto _ : state) {
        for (const auto& row : configured.rows) {
            for (const auto& name : s.allChannels()) {
                // Two calls are made per channel and attribute, so one pass over 32 channels makes
                // 64 calls for each row.
                ViBoolean set = 0;
                s.AttributeWasSetByUser(name.c_str(), row.id, &set);
                if (row.iviType == impexp::kViReal64) {
                    ViReal64 v = 0;
                    s.GetAttributeWithOptionsViReal64(name.c_str(), row.id, 1, &v);
                } else if (row.iviType == impexp::kViString) {
                    s.GetAttributeWithOptionsViString(name.c_str(), row.id, 1,
                                                      static_cast<int32_t>(text.size()), text.data());
                } else {
                    // Every type other than real and string takes this path, matching the branch
                    // in Configured that stores those values as integers.
                    ViInt32 v = 0;
                    s.GetAttributeWithOptionsViInt32(name.c_str(), row.id, 1, &v);
                }
            }
        }
    }
}

// What an import asks of each attribute: one write.
void BM_WriteOneByOne(benchmark::State& state) {
    Configured configured(static_cast<int>(state.range(0)));
    auto& s = configured.session;
    for (auto _ : state) {
        // Goes attribute by attribute with the channels inside, the same order as the reading
        // benchmark, but with one call where that one makes two.
        for (const auto& row : configured.rows) {
            for (const auto& name : s.allChannels()) {
                if (row.iviType == impexp::kViReal64) {
                    s.SetAttributeViReal64(name.c_str(), row.id, 1.5);
                } else if (row.iviType == impexp::kViString) {
                    s.SetAttributeViString(name.c_str(), row.id, "/Dev1/PXI_Trig0");
                } else {
                    s.SetAttributeViInt32(name.c_str(), row.id, 1);
                }
            }
        }
    }
}

// The argument is the channel count read through state.range(0). Each whole-configuration
// benchmark is followed by its one-by-one counterpart, so the two times to compare stand together.
BENCHMARK(BM_Export)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOneByOne)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteOneByOne)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
