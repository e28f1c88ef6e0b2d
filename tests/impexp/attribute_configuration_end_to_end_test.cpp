// Attribute configurations through the public functions on simulated instruments: a configured
// independent-channels session saved to a buffer and to a file and loaded into sessions over
// other instruments and channel names, every attribute and the advanced sequence with its
// commit step read back equal; the refusals that
// leave the target session or the target file as they were.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

using qvtest::runIsolated;
using qvtest::SimulatedPlugin;

constexpr const char* kSimulated = "Simulate=1,DriverSetup=Model:K442";
// The last channel of each holds an advanced sequence, whose steps the channel's plain reads
// show while it is active.
constexpr const char* kSource = "SimA/0-1,SimB/0-1";
// The same shape on other instruments and other channels.
constexpr const char* kTarget = "SimC/2-3,SimD/3-4";
const std::vector<std::string> kSourceChannels = {"SimA/0", "SimA/1", "SimB/0"};
const std::vector<std::string> kTargetChannels = {"SimC/2", "SimC/3", "SimD/3"};

void loadIndependentChannelsPlugin() {
    ASSERT_NE(dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
}

ViSession open(const char* resource) {
    ViSession vi = 0;
    EXPECT_EQ(qvAmpora_InitializeWithIndependentChannels(resource, VI_FALSE, kSimulated, &vi), 0) << resource;
    return vi;
}

// What one channel is configured with.
struct ChannelSettings {
    ViReal64 voltageLevel;
    ViReal64 currentLimit;
    ViInt32 outputFunction;
    ViBoolean outputEnabled;
    ViInt32 sense;
};

const ChannelSettings kSettings[] = {
    {1.25, 0.02, QVAMPORA_VAL_DC_VOLTAGE, VI_TRUE, QVAMPORA_VAL_REMOTE},
    {2.5, 0.005, QVAMPORA_VAL_DC_CURRENT, VI_FALSE, QVAMPORA_VAL_LOCAL},
    {-3.75, 0.1, QVAMPORA_VAL_DC_VOLTAGE, VI_FALSE, QVAMPORA_VAL_REMOTE},
};

// The advanced sequence of the second channel: two steps of voltage levels and a commit step
// that sets the current limit.
constexpr const char* kSequence = "ramp";
const ViReal64 kStepLevels[] = {0.5, 1.5};
constexpr ViReal64 kCommitLimit = 0.04;

void configureSequence(ViSession vi, const char* channel) {
    const ViInt32 ids[] = {static_cast<ViInt32>(IVIDCPWR_ATTR_VOLTAGE_LEVEL),
                           static_cast<ViInt32>(IVIDCPWR_ATTR_CURRENT_LIMIT)};
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, channel, kSequence, 2, ids, VI_TRUE), 0);
    for (const ViReal64 level : kStepLevels) {
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, channel, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, level), 0);
    }
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, channel, VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, channel, IVIDCPWR_ATTR_CURRENT_LIMIT, kCommitLimit), 0);
}

void expectSequence(ViSession vi, const char* channel, const char* how) {
    ViUInt32 count = 0;
    EXPECT_EQ(qvAmpora_GetNumberOfAdvancedSequences(vi, channel, &count), 0);
    ASSERT_EQ(count, 1u) << how;
    char name[32] = {};
    EXPECT_EQ(qvAmpora_GetAdvancedSequenceName(vi, channel, 0, sizeof name, name), 0);
    EXPECT_STREQ(name, kSequence) << how;
    ViUInt64 steps = 0;
    EXPECT_EQ(qvAmpora_GetNumberOfStepsInAdvancedSequence(vi, channel, kSequence, &steps), 0);
    EXPECT_EQ(steps, 2u) << how;
    for (ViInt64 step = 0; step < 2; ++step) {
        ViReal64 level = -1;
        EXPECT_EQ(qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(
                      vi, channel, kSequence, step, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1, &level),
                  0);
        EXPECT_EQ(level, kStepLevels[step]) << how << " step " << step;
    }
    ViBoolean commit = VI_FALSE;
    EXPECT_EQ(qvAmpora_DoesCommitStepExistForAdvancedSequence(vi, channel, kSequence, &commit), 0);
    EXPECT_EQ(commit, VI_TRUE) << how;
}

void configure(ViSession vi) {
    for (size_t i = 0; i < kSourceChannels.size(); ++i) {
        const char* ch = kSourceChannels[i].c_str();
        const ChannelSettings& s = kSettings[i];
        EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, ch, QVAMPORA_ATTR_OUTPUT_FUNCTION, s.outputFunction), 0);
        EXPECT_EQ(qvAmpora_SetAttributeViReal64(vi, ch, IVIDCPWR_ATTR_VOLTAGE_LEVEL, s.voltageLevel), 0);
        EXPECT_EQ(qvAmpora_SetAttributeViReal64(vi, ch, IVIDCPWR_ATTR_CURRENT_LIMIT, s.currentLimit), 0);
        EXPECT_EQ(qvAmpora_SetAttributeViBoolean(vi, ch, IVIDCPWR_ATTR_OUTPUT_ENABLED, s.outputEnabled), 0);
        EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, ch, QVAMPORA_ATTR_SENSE, s.sense), 0);
    }
}

ChannelSettings read(ViSession vi, const std::string& channel) {
    ChannelSettings s{};
    const char* ch = channel.c_str();
    EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, ch, IVIDCPWR_ATTR_VOLTAGE_LEVEL, &s.voltageLevel), 0);
    EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, ch, IVIDCPWR_ATTR_CURRENT_LIMIT, &s.currentLimit), 0);
    EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, ch, QVAMPORA_ATTR_OUTPUT_FUNCTION, &s.outputFunction), 0);
    EXPECT_EQ(qvAmpora_GetAttributeViBoolean(vi, ch, IVIDCPWR_ATTR_OUTPUT_ENABLED, &s.outputEnabled), 0);
    EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, ch, QVAMPORA_ATTR_SENSE, &s.sense), 0);
    return s;
}

// Each channel reads what the corresponding channel of the source read.
void expectConfigured(ViSession vi, const std::vector<std::string>& channels,
                      const std::vector<ChannelSettings>& expected, const char* how) {
    for (size_t i = 0; i < channels.size(); ++i) {
        const ChannelSettings s = read(vi, channels[i]);
        EXPECT_EQ(s.voltageLevel, expected[i].voltageLevel) << how << " " << channels[i];
        EXPECT_EQ(s.currentLimit, expected[i].currentLimit) << how << " " << channels[i];
        EXPECT_EQ(s.outputFunction, expected[i].outputFunction) << how << " " << channels[i];
        EXPECT_EQ(s.outputEnabled, expected[i].outputEnabled) << how << " " << channels[i];
        EXPECT_EQ(s.sense, expected[i].sense) << how << " " << channels[i];
    }
}

// The session's error description, for the messages of failed expectations.
std::string errorOf(ViSession vi) {
    ViStatus code = 0;
    char text[4096] = {};
    const ViStatus got = qvAmpora_GetError(vi, &code, sizeof text, text);
    return "error " + std::to_string(code) + " (" + std::to_string(got) + "): " + text;
}

std::string exportBuffer(ViSession vi) {
    const ViInt32 needed = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    EXPECT_GT(needed, 1) << errorOf(vi);
    std::vector<ViInt8> buffer(static_cast<size_t>(std::max<ViInt32>(needed, 1)), 'x');
    EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, needed, buffer.data()), 0);
    EXPECT_EQ(buffer.back(), '\0');
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

ViStatus importBuffer(ViSession vi, const std::string& document) {
    return qvAmpora_ImportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(document.size()),
                                                       reinterpret_cast<const ViInt8*>(document.data()));
}

// The document with its first instrument's model number changed.
std::string otherModel(std::string document) {
    const size_t key = document.find("\"modelNumber\"");
    EXPECT_NE(key, std::string::npos);
    const size_t digits = document.find_first_of("0123456789", key);
    const size_t end = document.find_first_not_of("0123456789", digits);
    return document.replace(digits, end - digits, "1");
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TemporaryFolder {
  public:
    TemporaryFolder() {
        char pattern[] = "/tmp/qv_configuration_XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        path_ = pattern;
    }
    ~TemporaryFolder() {
        for (const std::string& f : files_) {
            std::remove(f.c_str());
        }
        rmdir(path_.c_str());
    }
    std::string file(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

  private:
    std::string path_;
    std::vector<std::string> files_;
};

TEST(AttributeConfigurationEndToEnd, ASessionsConfigurationMovesToOtherInstrumentsByBufferAndFile) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        TemporaryFolder folder;
        const std::string path = folder.file("configuration.json");

        const ViSession source = open(kSource);
        configure(source);
        configureSequence(source, "SimB/1");
        std::vector<ChannelSettings> configured;
        for (const std::string& channel : kSourceChannels) {
            configured.push_back(read(source, channel));
        }
        EXPECT_EQ(configured[0].voltageLevel, kSettings[0].voltageLevel);
        const std::string document = exportBuffer(source);
        EXPECT_NE(document.find("SimA/0"), std::string::npos);
        ASSERT_EQ(qvAmpora_ExportAttributeConfigurationFile(source, path.c_str()), 0);
        const std::string written = fileText(path);
        EXPECT_NE(written.find("SimB/0"), std::string::npos) << written;
        EXPECT_EQ(written.find('\0'), std::string::npos) << "the file holds no terminating zero";
        EXPECT_EQ(qvAmpora_close(source), 0);

        const ViSession byBuffer = open(kTarget);
        EXPECT_EQ(importBuffer(byBuffer, document), 0);
        expectConfigured(byBuffer, kTargetChannels, configured, "buffer");
        expectSequence(byBuffer, "SimD/4", "buffer");
        // What was imported exports again under the target's own names.
        const std::string again = exportBuffer(byBuffer);
        EXPECT_NE(again.find("SimC/2"), std::string::npos);
        EXPECT_EQ(again.find("SimA/0"), std::string::npos);
        EXPECT_EQ(qvAmpora_close(byBuffer), 0);

        const ViSession byFile = open(kTarget);
        EXPECT_EQ(qvAmpora_ImportAttributeConfigurationFile(byFile, path.c_str()), 0);
        expectConfigured(byFile, kTargetChannels, configured, "file");
        expectSequence(byFile, "SimD/4", "file");
        EXPECT_EQ(qvAmpora_close(byFile), 0);
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

TEST(AttributeConfigurationEndToEnd, RefusedImportsLeaveTheSessionsAttributes) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        const ViSession source = open(kSource);
        configure(source);
        const std::string good = exportBuffer(source);
        EXPECT_EQ(qvAmpora_close(source), 0);

        const struct {
            const char* name;
            std::function<ViStatus(ViSession)> run;
            ViStatus code;
        } cases[] = {
            {"missing file",
             [](ViSession vi) {
                 return qvAmpora_ImportAttributeConfigurationFile(vi, "/nonexistent/qv/configuration.json");
             },
             static_cast<ViStatus>(0xBFFA0003u)},
            {"malformed document",
             [&](ViSession vi) { return importBuffer(vi, good.substr(0, good.size() / 2)); },
             static_cast<ViStatus>(0xBFFA87B6u)},
            {"other model", [&](ViSession vi) { return importBuffer(vi, otherModel(good)); },
             static_cast<ViStatus>(0xBFFA87B4u)},
            {"running channel",
             [&](ViSession vi) {
                 EXPECT_EQ(qvAmpora_InitiateWithChannels(vi, "SimD/3"), 0);
                 return importBuffer(vi, good);
             },
             static_cast<ViStatus>(0xBFFA4085u)},
        };
        for (const auto& c : cases) {
            const ViSession target = open(kTarget);
            EXPECT_EQ(qvAmpora_SetAttributeViReal64(target, "SimC/3", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 7.0), 0);
            EXPECT_EQ(c.run(target), c.code) << c.name;
            ViReal64 level = 0;
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(target, "SimC/3", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level),
                      0);
            EXPECT_EQ(level, 7.0) << c.name << ": the session keeps its attributes";
            ViBoolean set = VI_FALSE;
            EXPECT_EQ(qvAmpora_AttributeWasSetByUser(target, "SimD/3", IVIDCPWR_ATTR_CURRENT_LIMIT, &set), 0);
            EXPECT_EQ(set, VI_FALSE) << c.name << ": nothing of the document was applied";
            EXPECT_EQ(qvAmpora_close(target), 0);
        }
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// Channels are paired by position, so a document over another number of channels than the
// session is refused whichever side has more.
TEST(AttributeConfigurationEndToEnd, DocumentsOverAnotherNumberOfChannelsAreRefused) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        const struct {
            const char* what;
            const char* exported;  // the session the document comes from
            const char* importing;
        } cases[] = {
            {"fewer channels than the session", "SimA/0-1", "SimC/2-3,SimD/3"},
            {"more channels than the session", "SimA/0-1,SimB/0", "SimC/2-3"},
        };
        for (const auto& c : cases) {
            const ViSession source = open(c.exported);
            const std::string document = exportBuffer(source);
            EXPECT_EQ(qvAmpora_close(source), 0);
            const ViSession target = open(c.importing);
            EXPECT_EQ(importBuffer(target, document), static_cast<ViStatus>(0xBFFA87B0u)) << c.what;
            EXPECT_EQ(qvAmpora_close(target), 0);
        }
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

TEST(AttributeConfigurationEndToEnd, ARefusedExportLeavesTheFileAsItWas) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        TemporaryFolder folder;
        const std::string path = folder.file("configuration.json");
        const std::string before = "an earlier configuration\n";
        std::ofstream(path, std::ios::binary) << before;

        const ViSession vi = open(kSource);
        configure(vi);
        // A sequence set without a name cannot be written as an advanced sequence.
        const ViReal64 levels[] = {1.0, 2.0};
        const ViReal64 delays[] = {0.001, 0.001};
        EXPECT_EQ(qvAmpora_SetSequence(vi, "SimA/1", levels, delays, 2), 0);
        EXPECT_EQ(
            qvAmpora_SetAttributeViInt32(vi, "SimA/1", QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE), 0);
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, path.c_str()),
                  static_cast<ViStatus>(0xBFFA4093u));
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr),
                  static_cast<ViStatus>(0xBFFA4093u));
        EXPECT_EQ(fileText(path), before);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
