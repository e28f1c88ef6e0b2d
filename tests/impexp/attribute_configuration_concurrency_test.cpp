// Attribute configurations of one independent-channels session used from several threads at
// once: an export is the session's state at one moment, whatever another thread imports
// meanwhile. Each case holds one call inside a child call of one instrument (a latency of the
// simulated instrument) and starts the other call while it waits there; the call that came
// second must wait for the first and see its whole effect, or none of it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::SimulatedPlugin;

constexpr const char* kSimulated = "Simulate=1,DriverSetup=Model:K442";
const char* const kChannels[] = {"SimA/0", "SimA/1", "SimB/0"};
// Long enough that the other thread's call surely starts while the first one waits.
constexpr int32_t kHeld = 400000;

std::string errorOf(ViSession vi) {
    ViStatus code = 0;
    char text[2048] = {};
    qvAmpora_GetError(vi, &code, sizeof text, text);
    return std::to_string(code) + ": " + text;
}

std::string withoutTimeStamp(std::string document) {
    const size_t key = document.find("\"timeStamp\"");
    return key == std::string::npos ? document : document.erase(key, document.find('\n', key) - key);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string exportBuffer(ViSession vi) {
    const ViInt32 needed = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    EXPECT_GT(needed, 1) << errorOf(vi);
    std::vector<ViInt8> buffer(static_cast<size_t>(std::max<ViInt32>(needed, 1)));
    EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, needed, buffer.data()), 0) << errorOf(vi);
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

ViStatus importBuffer(ViSession vi, const std::string& document) {
    return qvAmpora_ImportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(document.size()),
                                                       reinterpret_cast<const ViInt8*>(document.data()));
}

// Every channel sources `level` and holds the advanced sequence "ramp" of `steps` steps; the
// sequences keep their names, so that each document replaces the other's whole.
void configure(ViSession vi, double level, int steps) {
    const ViInt32 ids[] = {static_cast<ViInt32>(IVIDCPWR_ATTR_VOLTAGE_LEVEL)};
    for (const char* channel : kChannels) {
        ViUInt32 sequences = 0;
        ASSERT_EQ(qvAmpora_GetNumberOfAdvancedSequences(vi, channel, &sequences), 0);
        if (sequences != 0) {
            ASSERT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, channel, "ramp"), 0) << errorOf(vi);
        }
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, channel, "ramp", 1, ids, VI_TRUE), 0);
        for (int step = 0; step < steps; ++step) {
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, channel, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, level + step),
                      0);
        }
        ASSERT_EQ(qvAmpora_SetAttributeViString(vi, channel, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE, ""), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, level), 0);
    }
}

// Two documents and the state each leaves the session in, as its export shows it.
struct States {
    std::string before;  // imported first in every case
    std::string after;   // imported by the other thread
    std::string exportedBefore;
    std::string exportedAfter;
};

States makeStates(ViSession vi) {
    States s;
    configure(vi, 1.5, 2);
    s.before = exportBuffer(vi);
    configure(vi, 2.5, 4);
    s.after = exportBuffer(vi);
    EXPECT_EQ(importBuffer(vi, s.after), 0) << errorOf(vi);
    s.exportedAfter = withoutTimeStamp(exportBuffer(vi));
    EXPECT_EQ(importBuffer(vi, s.before), 0) << errorOf(vi);
    s.exportedBefore = withoutTimeStamp(exportBuffer(vi));
    EXPECT_NE(s.exportedBefore, s.exportedAfter);
    // The import of the document the other thread brings sets SimB/0's source mode (it holds a
    // sequence there): the item an export taken half-way through it would miss.
    EXPECT_NE(s.exportedAfter.find("\"QVAMPORA_ATTR_SOURCE_MODE\",\n         \"channel\": \"SimB/0\""),
              std::string::npos);
    return s;
}

enum class Export { kBuffer, kFile };

// The export of the calling thread, by `how`.
std::string exportBy(ViSession vi, Export how, const std::string& path) {
    if (how == Export::kFile) {
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, path.c_str()), 0) << errorOf(vi);
        return fileText(path);
    }
    std::vector<ViInt8> buffer(8 << 20);
    EXPECT_EQ(
        qvAmpora_ExportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(buffer.size()), buffer.data()),
        0)
        << errorOf(vi);
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

// Waits until the journal holds `count` calls of `call`: the last of them is then inside its
// latency (a call is journalled before it waits). False when they did not come.
bool awaitCalls(const SimulatedPlugin& plugin, const char* call, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (plugin.calls(call).size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Case {
    const char* what;
    // The call of SimB's child that holds the first thread, and how many such calls of all
    // children have begun once SimB's waits (the children are asked in channel order, or all
    // at once).
    const char* heldCall;
    size_t callsWhenHeld;
    bool importFirst;  // else the export is first
    Export exportBy;
};

TEST(AttributeConfigurationConcurrency, AnExportIsOneWholeStateWhateverAnImportOnAnotherThreadDoes) {
    const Case cases[] = {
        {"export to a buffer while an import resets the instruments", "ResetAllAttributes", 3, true,
         Export::kBuffer},
        {"export to a file while an import resets the instruments", "ResetAllAttributes", 3, true,
         Export::kFile},
        {"import while an export to a buffer reads the sequences", "GetNumberOfAdvancedSequences", 3, false,
         Export::kBuffer},
        {"import while an export to a file reads the sequences", "GetNumberOfAdvancedSequences", 3, false,
         Export::kFile},
    };
    qvtest::runBounded(std::chrono::seconds(120), [&] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitializeWithIndependentChannels("SimA/0-1,SimB/0", VI_FALSE, kSimulated, &vi),
                  0);
        const States states = makeStates(vi);
        char folder[] = "/tmp/qv_concurrent_export_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string path = std::string(folder) + "/configuration.json";
        plugin.journalOn();

        for (const Case& c : cases) {
            ASSERT_EQ(importBuffer(vi, states.before), 0) << c.what << ": " << errorOf(vi);
            plugin.clearJournal();
            plugin.setLatency("SimB", c.heldCall, kHeld);
            // When each call returned. The first call gives the session's lock back before it
            // returns, so the order in which the two return says nothing; but the second can
            // return only after the held child call ended, and that began after the first thread.
            using Clock = std::chrono::steady_clock;
            Clock::time_point importReturned;
            Clock::time_point exportReturned;
            std::string exported;
            const auto runImport = [&] {
                EXPECT_EQ(importBuffer(vi, states.after), 0) << c.what << ": " << errorOf(vi);
                importReturned = Clock::now();
            };
            const auto runExport = [&] {
                exported = withoutTimeStamp(exportBy(vi, c.exportBy, path));
                exportReturned = Clock::now();
            };
            const Clock::time_point firstBegan = Clock::now();
            std::thread first(c.importFirst ? std::function<void()>(runImport) : runExport);
            EXPECT_TRUE(awaitCalls(plugin, c.heldCall, c.callsWhenHeld)) << c.what;
            std::thread second(c.importFirst ? std::function<void()>(runExport) : runImport);
            first.join();
            second.join();
            plugin.setLatency("SimB", c.heldCall, 0);

            const Clock::time_point secondReturned = c.importFirst ? exportReturned : importReturned;
            EXPECT_GE(secondReturned - firstBegan, std::chrono::microseconds(kHeld))
                << c.what << ": the second call waits";
            const std::string& expected = c.importFirst ? states.exportedAfter : states.exportedBefore;
            EXPECT_TRUE(exported == expected)
                << c.what << ": " << exported.size() << " bytes exported, " << expected.size() << " expected";
            EXPECT_TRUE(withoutTimeStamp(exportBuffer(vi)) == states.exportedAfter) << c.what;
        }
        std::remove(path.c_str());
        rmdir(folder);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
