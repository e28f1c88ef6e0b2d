// A configuration export, a configuration import and a reset of a session with a large block work
// on the instrument's state in short steps: a fork that meets one of them between two of its steps
// goes through at once instead of waiting for the whole call, and its child finds the session whole
// (an import not begun, a reset done, an export's session as it was) and free for a device reset.
// The simulated instrument holds the call between two of its steps once asked to
// (simplugin_HoldBetweenSteps), and the test forks only once the call is there: the fork meets it
// there every time. A fork that waited for the call would wait for ever, which the bounded run
// turns into a failure.
//
// An export in steps writes the one state its session had as it began: a device reset through
// another session of the instrument waits for it, and a block that spans many steps reads back as
// the session it came from.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/forked_child.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kOptions = "Simulate=1,DriverSetup=Model:K411";
constexpr std::chrono::seconds kDeadline(120);
constexpr std::chrono::seconds kChildDeadline(20);
// Steps of the SetSequence sequence: a block of several hundred kilobytes, many steps of an export.
constexpr ViUInt32 kSteps = 40000;

ViStatus levelOf(ViSession vi, ViReal64& level) {
    return qvAmpora_GetAttributeViReal64(vi, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level);
}

std::vector<ViInt8> exported(ViSession vi) {
    const ViStatus size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    std::vector<ViInt8> block(size > 0 ? static_cast<size_t>(size) : 0);
    if (size <= 0 || qvAmpora_ExportAttributeConfigurationBuffer(vi, size, block.data()) != 0) {
        block.clear();
    }
    return block;
}

// The long sequence and the level 3.25 on channel 0.
bool configure(ViSession vi) {
    std::vector<ViReal64> levels(kSteps);
    std::vector<ViReal64> delays(kSteps);
    for (ViUInt32 k = 0; k < kSteps; ++k) {
        levels[k] = 0.001 * (k % 1000);
        delays[k] = 0.0001 * (k % 7);
    }
    return qvAmpora_SetSequence(vi, "0", levels.data(), delays.data(), kSteps) == 0 &&
           qvAmpora_ConfigureVoltageLevel(vi, "0", 3.25) == 0;
}

std::string writeFile(const std::string& path, const std::vector<ViInt8>& block) {
    FILE* file = std::fopen(path.c_str(), "we");
    if (file == nullptr) {
        return "cannot write " + path;
    }
    const bool written = std::fwrite(block.data(), 1, block.size(), file) == block.size();
    return std::fclose(file) == 0 && written ? std::string() : "cannot write " + path;
}

std::vector<ViInt8> readFile(const std::string& path) {
    std::vector<ViInt8> block;
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        return block;
    }
    char buffer[65536];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        block.insert(block.end(), buffer, buffer + read);
    }
    std::fclose(file);
    return block;
}

// The simulated instrument's hold of a call between two of its steps, and the two sessions of one
// instrument each test opens.
struct HeldSteps {
    explicit HeldSteps(const char* resource)
        : hold(pal.fn<void (*)(ViSession)>("simplugin_HoldBetweenSteps")),
          held(pal.fn<int32_t (*)()>("simplugin_HeldBetweenSteps")) {
        opened = hold != nullptr && held != nullptr &&
                 qvAmpora_InitWithOptions(resource, VI_FALSE, VI_FALSE, kOptions, &vi) == 0 &&
                 qvAmpora_InitWithOptions(resource, VI_FALSE, VI_FALSE, kOptions, &sibling) == 0;
    }
    // Holds the next call of `vi` that comes between two steps; `start` starts it. False when it
    // never came there.
    bool holdWhile(const std::function<void()>& start) const {
        const int32_t before = held();
        hold(vi);
        start();
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (held() == before && Clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        return held() != before;
    }

    const qvtest::SimulatedPlugin pal{"pal"};
    void (*const hold)(ViSession);
    int32_t (*const held)();
    ViSession vi = 0;
    ViSession sibling = 0;
    bool opened = false;
};

enum class Call {
    exportBuffer,
    exportFile,
    importBuffer,
    importFile,
    reset,
    resetWithDefaults,
    resetDevice,
    iviInitWithReset
};

struct StepsCase {
    const char* name;
    Call call;
    // The level of channel 0 the child finds, and the session's block after the call: that of
    // the configured session (export), of the one imported (import), or of a reset one.
    ViReal64 childLevel;
    // An export of a reset session, a block of one step: the fork meets it after that step, as it
    // makes the block's checksum, which a fork never waits for either.
    bool oneStep = false;
};

void PrintTo(const StepsCase& c, std::ostream* os) {
    *os << c.name;
}

// The session starts configured (level 3.25, the long sequence) for an export and a reset; for an
// import it starts reset, and imports the configured block (level 3.25).
const StepsCase kCases[] = {
    {"ExportBuffer", Call::exportBuffer, 3.25},
    {"ExportFile", Call::exportFile, 3.25},
    {"ExportBufferOfOneStep", Call::exportBuffer, 0.0, true},
    {"ExportFileOfOneStep", Call::exportFile, 0.0, true},
    {"ImportBuffer", Call::importBuffer, 0.0},
    {"ImportFile", Call::importFile, 0.0},
    {"Reset", Call::reset, 0.0},
    {"ResetWithDefaults", Call::resetWithDefaults, 0.0},
    {"ResetDeviceThroughAnotherSession", Call::resetDevice, 0.0},
    // The reset the engine's initialisation asks of the instrument.
    {"IviInitWithReset", Call::iviInitWithReset, 0.0},
};

class ConfigurationSteps : public ::testing::TestWithParam<StepsCase> {};

TEST_P(ConfigurationSteps, AForkBetweenTwoStepsGoesThroughAndItsChildFindsTheSessionWhole) {
    const StepsCase c = GetParam();
    qvtest::runBounded(kDeadline, [&] {
        constexpr const char* kResource = "StepsF";
        const HeldSteps steps(kResource);
        ASSERT_TRUE(steps.opened);
        const ViSession vi = steps.vi;
        const ViSession sibling = steps.sibling;
        const bool imports = c.call == Call::importBuffer || c.call == Call::importFile;
        const std::vector<ViInt8> reset = exported(vi);
        ASSERT_LT(reset.size(), 16u * 1024u) << "a reset session's block spans several steps";
        if (!c.oneStep) {
            ASSERT_TRUE(configure(vi));
        }
        const std::vector<ViInt8> configured = exported(vi);
        ASSERT_GT(configured.size(), c.oneStep ? 0u : 100000u);
        if (imports) {
            ASSERT_EQ(qvAmpora_reset(vi), 0);
        }
        char folder[] = "/tmp/configuration_steps_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string file = std::string(folder) + "/configuration";
        ASSERT_EQ(writeFile(file, configured), "");

        std::vector<ViInt8> out(configured.size());
        std::function<ViStatus()> call;
        switch (c.call) {
            case Call::exportBuffer:
                call = [&] {
                    return qvAmpora_ExportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(out.size()),
                                                                       out.data());
                };
                break;
            case Call::exportFile:
                call = [&] { return qvAmpora_ExportAttributeConfigurationFile(vi, (file + ".out").c_str()); };
                break;
            case Call::importBuffer:
                call = [&] {
                    return qvAmpora_ImportAttributeConfigurationBuffer(
                        vi, static_cast<ViInt32>(configured.size()), configured.data());
                };
                break;
            case Call::importFile:
                call = [&] { return qvAmpora_ImportAttributeConfigurationFile(vi, file.c_str()); };
                break;
            case Call::reset:
                call = [&] { return qvAmpora_reset(vi); };
                break;
            case Call::resetWithDefaults:
                call = [&] { return qvAmpora_ResetWithDefaults(vi); };
                break;
            case Call::resetDevice:
                call = [&] { return qvAmpora_ResetDevice(sibling); };
                break;
            case Call::iviInitWithReset:
                call = [&] { return qvAmpora_IviInit(kResource, VI_FALSE, VI_TRUE, vi); };
                break;
        }

        ViStatus outcome = -1;
        std::thread caller;
        ASSERT_TRUE(steps.holdWhile([&] { caller = std::thread([&] { outcome = call(); }); }))
            << "the call never came between two of its steps";

        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            ViReal64 level = -1.0;
            if (levelOf(vi, level) != 0) {
                _exit(10);
            }
            if (level != c.childLevel) {
                _exit(11);
            }
            // The parent's call stays counted nowhere in the child: an export there would keep a
            // device reset waiting for a thread the child does not have.
            if (qvAmpora_ResetDevice(vi) != 0 || levelOf(vi, level) != 0 || level != 0.0) {
                _exit(12);
            }
            _exit(qvAmpora_close(vi) == 0 ? 0 : 13);
        }
        ASSERT_GE(child, 0);
        const std::string fault = qvtest::awaitChild(child, kChildDeadline);
        EXPECT_TRUE(fault.empty()) << "the child " << fault;
        steps.hold(0);
        caller.join();
        EXPECT_EQ(outcome, 0);

        // The call did all it does, as if no fork had come.
        switch (c.call) {
            case Call::exportBuffer:
                EXPECT_TRUE(out == configured) << "the export in steps wrote another block";
                break;
            case Call::exportFile:
                EXPECT_TRUE(readFile(file + ".out") == configured)
                    << "the export in steps wrote another block";
                break;
            case Call::importBuffer:
            case Call::importFile:
                EXPECT_TRUE(exported(vi) == configured) << "the import did not apply the whole block";
                break;
            case Call::reset:
            case Call::resetWithDefaults:
            case Call::resetDevice:
            case Call::iviInitWithReset:
                EXPECT_TRUE(exported(vi) == reset) << "the session is not reset";
                break;
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(qvAmpora_close(sibling), 0);
        (void)std::remove((file + ".out").c_str());
        (void)std::remove(file.c_str());
        (void)rmdir(folder);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationSteps, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StepsCase>& info) { return info.param.name; });

// A device reset through another session of the instrument, asked while an export is between two
// of its steps, waits for the export: the block is the session before the reset, whole, and the
// reset comes after it.
TEST(ConfigurationSteps, AnExportInStepsWritesOneStateWhileADeviceResetComes) {
    qvtest::runBounded(kDeadline, [&] {
        const HeldSteps steps("StepsR");
        ASSERT_TRUE(steps.opened);
        const ViSession vi = steps.vi;
        const ViSession sibling = steps.sibling;
        const std::vector<ViInt8> reset = exported(vi);
        ASSERT_TRUE(configure(vi));
        const std::vector<ViInt8> configured = exported(vi);

        std::vector<ViInt8> out(configured.size());
        ViStatus exportOutcome = -1;
        std::thread exporter;
        ASSERT_TRUE(steps.holdWhile([&] {
            exporter = std::thread([&] {
                exportOutcome = qvAmpora_ExportAttributeConfigurationBuffer(
                    vi, static_cast<ViInt32>(out.size()), out.data());
            });
        }));
        ViStatus resetOutcome = -1;
        std::thread resetter([&] { resetOutcome = qvAmpora_ResetDevice(sibling); });
        // Time for a reset that did not wait to reset the session under the export.
        std::this_thread::sleep_for(milliseconds(200));
        steps.hold(0);
        exporter.join();
        resetter.join();
        EXPECT_EQ(exportOutcome, 0);
        EXPECT_EQ(resetOutcome, 0);
        EXPECT_TRUE(out == configured) << "the export wrote part of the session as the reset left it";
        EXPECT_TRUE(exported(vi) == reset) << "the reset did not come after the export";
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(qvAmpora_close(sibling), 0);
    });
}

// A block of many steps of an export (advanced sequences of many steps, some deleted among them,
// SetSequence sequences with and without delays, on several channels) reads back into another
// session as the session it came from: the other session's export is the same, byte for byte.
TEST(ConfigurationSteps, ABlockOfManyStepsReadsBackAsItsSession) {
    qvtest::runBounded(kDeadline, [&] {
        const qvtest::SimulatedPlugin pal("pal");
        ViSession vi = 0;
        ASSERT_EQ(qvAmpora_InitWithOptions("StepsA", VI_FALSE, VI_FALSE, kOptions, &vi), 0);
        ViSession other = 0;
        ASSERT_EQ(qvAmpora_InitWithOptions("StepsB", VI_FALSE, VI_FALSE, kOptions, &other), 0);
        const ViInt32 ids[] = {static_cast<ViInt32>(IVIDCPWR_ATTR_VOLTAGE_LEVEL)};
        ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "1", QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE), 0);
        for (int s = 0; s < 12; ++s) {
            const std::string name = "s" + std::to_string(s);
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "1", name.c_str(), 1, ids, VI_TRUE), 0);
            for (int k = 0; k < 300 * (s % 3); ++k) {
                ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "1", VI_TRUE), 0);
                ASSERT_EQ(
                    qvAmpora_SetAttributeViReal64(vi, "1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0.01 * (k % 100)), 0);
            }
        }
        for (int s = 1; s < 12; s += 4) {
            const std::string name = "s" + std::to_string(s);
            ASSERT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, "1", name.c_str()), 0);
        }
        std::vector<ViReal64> levels(20000);
        std::vector<ViReal64> delays(levels.size());
        for (size_t k = 0; k < levels.size(); ++k) {
            levels[k] = 0.5 + 0.001 * static_cast<double>(k % 997);
            delays[k] = 0.00001 * static_cast<double>(k % 13);
        }
        const auto size = static_cast<ViUInt32>(levels.size());
        ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels.data(), delays.data(), size), 0);
        ASSERT_EQ(qvAmpora_SetSequence(vi, "2", levels.data(), nullptr, size), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "3", 1.75), 0);

        const std::vector<ViInt8> block = exported(vi);
        ASSERT_GT(block.size(), 200000u);
        ASSERT_EQ(qvAmpora_ImportAttributeConfigurationBuffer(other, static_cast<ViInt32>(block.size()),
                                                              block.data()),
                  0);
        EXPECT_TRUE(exported(other) == block);
        ViReal64 level = 0.0;
        EXPECT_EQ(qvAmpora_GetAttributeViReal64(other, "3", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
        EXPECT_EQ(level, 1.75);
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(qvAmpora_close(other), 0);
    });
}

}  // namespace
