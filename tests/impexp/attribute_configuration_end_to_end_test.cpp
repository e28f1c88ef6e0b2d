// Attribute configurations through the public functions on simulated instruments: a configured
// independent-channels session saved to a buffer and to a file and loaded into sessions over
// other instruments and channel names, every attribute and the advanced sequence with its
// commit step read back equal; the refusals that
// leave the target session or the target file as they were.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/translator_provider.h"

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

// The document without its time stamp, which tells two exports of the same session apart.
std::string withoutTimeStamp(std::string document) {
    const size_t key = document.find("\"timeStamp\"");
    EXPECT_NE(key, std::string::npos);
    const size_t end = document.find('\n', key);
    return key == std::string::npos ? document : document.erase(key, end - key);
}

// The document with the first `from` at or after the first `after` replaced by `to`.
std::string replaced(std::string document, const std::string& after, const std::string& from,
                     const std::string& to) {
    const size_t start = document.find(after);
    EXPECT_NE(start, std::string::npos) << after;
    const size_t at = document.find(from, start);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? document : document.replace(at, from.size(), to);
}

// The document with every `from` at or after the first `after` replaced by `to`.
std::string replacedAll(std::string document, const std::string& after, const std::string& from,
                        const std::string& to) {
    size_t at = document.find(after);
    EXPECT_NE(at, std::string::npos) << after;
    for (at = document.find(from, at); at != std::string::npos; at = document.find(from, at + to.size())) {
        document.replace(at, from.size(), to);
    }
    return document;
}

// The document with `item` as the first attribute item; the document has at least one.
std::string withFirstItem(const std::string& document, const std::string& item) {
    EXPECT_EQ(document.find("\"attributes\": []"), std::string::npos);
    return replaced(document, "", "\"attributes\": [", "\"attributes\": [" + item + ",");
}

// The document with the value of the first attribute item of `id` written as `value`.
std::string withValue(const std::string& document, ViAttr id, const std::string& value) {
    const std::string item = "\"id\": " + std::to_string(id) + ",";
    const size_t at = document.find("\"value\": ", document.find(item));
    const size_t end = document.find_first_of("\n}", at);
    std::string changed = document;
    return changed.replace(at, end - at, "\"value\": " + value);
}

// The document with one more section before its closing brace.
std::string withSection(std::string document, const std::string& section) {
    return document.insert(document.rfind('}'), ",\n   " + section + "\n");
}

// The document of a session over kSource as configure() leaves it, with the advanced sequence
// on SimB/1.
std::string configuredDocument() {
    const ViSession source = open(kSource);
    configure(source);
    configureSequence(source, "SimB/1");
    std::string document = exportBuffer(source);
    EXPECT_EQ(qvAmpora_close(source), 0);
    return document;
}

// A document the import refuses, with the code it answers.
struct RefusedDocument {
    const char* name;
    std::string document;
    ViStatus code;
};

// Each document refused by a configured session over kTarget, which exports the same whole
// document afterwards as before.
template <size_t n>
void expectRefusedWithTheSessionWhole(const RefusedDocument (&cases)[n]) {
    for (const RefusedDocument& c : cases) {
        const ViSession target = open(kTarget);
        EXPECT_EQ(qvAmpora_SetAttributeViReal64(target, "SimC/2", IVIDCPWR_ATTR_CURRENT_LIMIT, 0.03), 0);
        EXPECT_EQ(qvAmpora_SetAttributeViReal64(target, "SimD/3", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.5), 0);
        configureSequence(target, "SimD/4");
        const std::string before = withoutTimeStamp(exportBuffer(target));
        EXPECT_EQ(importBuffer(target, c.document), c.code) << c.name << ": " << errorOf(target);
        EXPECT_EQ(withoutTimeStamp(exportBuffer(target)), before) << c.name;
        ViReal64 level = 0;
        EXPECT_EQ(qvAmpora_GetAttributeViReal64(target, "SimD/3", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
        EXPECT_EQ(level, 2.5) << c.name;
        EXPECT_EQ(qvAmpora_close(target), 0);
    }
}

// What the README tells those who keep documents under version control: the first export after
// an import may add items the import set (the source mode, the active sequence and step), and
// from the second round trip on an import of an export exports the same document again.
TEST(AttributeConfigurationEndToEnd, ExportImportExportIsAFixedPointFromTheSecondRoundTrip) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        const ViSession vi = open(kSource);
        configure(vi);
        configureSequence(vi, "SimB/1");
        const std::string first = exportBuffer(vi);
        ASSERT_EQ(importBuffer(vi, first), 0) << errorOf(vi);
        const std::string second = exportBuffer(vi);
        ASSERT_EQ(importBuffer(vi, second), 0) << errorOf(vi);
        EXPECT_EQ(withoutTimeStamp(exportBuffer(vi)), withoutTimeStamp(second));
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

TEST(AttributeConfigurationEndToEnd, DocumentRefusalsLeaveEveryAttributeAndSequenceOfTheSession) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        const std::string good = configuredDocument();

        const RefusedDocument cases[] = {
            {"unknown attribute id", replaced(good, "\"attributes\"", "\"id\": 1250001,", "\"id\": 1999999,"),
             static_cast<ViStatus>(0xBFFA000Cu)},
            // A copied item renamed by hand and left with its id: which of the two was meant?
            {"an item named as another attribute than its id",
             replaced(good, "\"attributes\"", "\"name\": \"QVAMPORA_ATTR_VOLTAGE_LEVEL\"",
                      "\"name\": \"QVAMPORA_ATTR_OVP_LIMIT\""),
             static_cast<ViStatus>(0xBFFA000Cu)},
            {"an item named by the header as another attribute than its id",
             replaced(good, "\"attributes\"", "\"name\": \"QVAMPORA_ATTR_VOLTAGE_LEVEL\"",
                      "\"name\": \"IVIDCPWR_ATTR_OVP_LIMIT\""),
             static_cast<ViStatus>(0xBFFA000Cu)},
            // The IVI inherent attributes are the session's too, though its documents carry none.
            {"an item named as an IVI inherent attribute",
             replaced(good, "\"attributes\"", "\"name\": \"QVAMPORA_ATTR_VOLTAGE_LEVEL\"",
                      "\"name\": \"IVI_ATTR_RANGE_CHECK\""),
             static_cast<ViStatus>(0xBFFA000Cu)},
            {"an item named as an IVI inherent attribute in the document form",
             replaced(good, "\"attributes\"", "\"name\": \"QVAMPORA_ATTR_VOLTAGE_LEVEL\"",
                      "\"name\": \"QVAMPORA_ATTR_SIMULATE\""),
             static_cast<ViStatus>(0xBFFA000Cu)},
            {"an item named as an attribute no document carries",
             replaced(good, "\"attributes\"", "\"name\": \"QVAMPORA_ATTR_VOLTAGE_LEVEL\"",
                      "\"name\": \"IVI_ATTR_INSTRUMENT_MODEL\""),
             static_cast<ViStatus>(0xBFFA000Cu)},
            // A step value is an item of its own.
            {"a step value named as another attribute than its id",
             replaced(good, "\"steps\"", "\"name\": \"QVAMPORA_ATTR_VOLTAGE_LEVEL\"",
                      "\"name\": \"QVAMPORA_ATTR_CURRENT_LIMIT\""),
             static_cast<ViStatus>(0xBFFA000Cu)},
            {"a string for a real", withValue(good, IVIDCPWR_ATTR_VOLTAGE_LEVEL, "\"1.25\""),
             static_cast<ViStatus>(0xBFFA0010u)},
            {"an integer beyond 32 bits", withValue(good, QVAMPORA_ATTR_OUTPUT_FUNCTION, "99999999999"),
             static_cast<ViStatus>(0xBFFA0010u)},
            {"a real for an integer", withValue(good, QVAMPORA_ATTR_SENSE, "1.5"),
             static_cast<ViStatus>(0xBFFA0010u)},
            // A boolean is true or false: 1 or "true" for "enabled" would be read as false.
            {"1 for a boolean", withValue(good, IVIDCPWR_ATTR_OUTPUT_ENABLED, "1"),
             static_cast<ViStatus>(0xBFFA0010u)},
            {"a text for a boolean", withValue(good, IVIDCPWR_ATTR_OUTPUT_ENABLED, "\"true\""),
             static_cast<ViStatus>(0xBFFA0010u)},
            {"null for a boolean", withValue(good, IVIDCPWR_ATTR_OUTPUT_ENABLED, "null"),
             static_cast<ViStatus>(0xBFFA0010u)},
            {"a channel the session does not have",
             replaced(good, "\"attributes\"", "\"channel\": \"SimA/0\"", "\"channel\": \"SimA/7\""),
             static_cast<ViStatus>(0xBFFA0020u)},
            {"an empty LCR section", withSection(good, "\"lcrCompensationData\": []"),
             static_cast<ViStatus>(0xBFFA40F6u)},
            {"an LCR block that is no Base64",
             withSection(good, R"("lcrCompensationData": [{"channel": "SimA/0", "data": "!"}])"),
             static_cast<ViStatus>(0xBFFA40F6u)},
            {"an LCR block of a channel the session does not have",
             withSection(good, R"("lcrCompensationData": [{"channel": "SimA/9", "data": "YWI="}])"),
             static_cast<ViStatus>(0xBFFA0020u)},
            {"a sequence step on another channel",
             replaced(good, "\"steps\"", "\"channel\": \"SimB/1\"", "\"channel\": \"SimA/0\""),
             static_cast<ViStatus>(0xBFFA0020u)},
            {"a sequence on a channel the session does not have",
             replaced(good, "\"advancedSequences\"", "\"channel\": \"SimB/1\"", "\"channel\": \"SimB/8\""),
             static_cast<ViStatus>(0xBFFA0020u)},
            // Which of the two was meant nobody can tell; a lookup by name would take the first.
            {"a value written twice in an item",
             replaced(good, "\"attributes\"", "\"value\": ", "\"value\": 0.25, \"value\": "),
             static_cast<ViStatus>(0xBFFA87B6u)},
            {"a channel written twice in a step value",
             replaced(good, "\"steps\"", "\"value\": 0.5", "\"value\": 0.5, \"channel\": \"SimA/0\""),
             static_cast<ViStatus>(0xBFFA87B6u)},
            {"a step value of the wrong type",
             replaced(good, "\"steps\"", "\"value\": 0.5", "\"value\": \"0.5\""),
             static_cast<ViStatus>(0xBFFA0010u)},
            // A document reaches the session only through its own channel list: a name outside it
            // would reach the session channel or instrument of that name, past the positions.
            {"an item for a session channel outside the document's list",
             replaced(good, "\"attributes\"", "\"channel\": \"SimA/0\"", "\"channel\": \"SimC/2\""),
             static_cast<ViStatus>(0xBFFA0020u)},
            {"an instrument item for a session instrument outside the document's list",
             withFirstItem(good, "{\"id\": " + std::to_string(QVAMPORA_ATTR_SELF_CALIBRATION_PERSISTENCE) +
                                     ", \"channel\": \"SimD\", \"value\": " +
                                     std::to_string(QVAMPORA_VAL_SELF_CALIBRATION_WRITE_TO_EEPROM) + "}"),
             static_cast<ViStatus>(0xBFFA0020u)},
            {"a sequence on a session channel outside the document's list",
             replacedAll(good, "\"advancedSequences\"", "\"SimB/1\"", "\"SimD/4\""),
             static_cast<ViStatus>(0xBFFA0020u)},
            {"a channel list naming a channel twice", replaced(good, "\"channels\"", "SimA/1", "SimA/0"),
             static_cast<ViStatus>(0xBFFA0010u)},
            // The session reads these as SimA/0 again: SimA/1's session channel would get nothing.
            {"a channel list naming a channel twice, once with a blank",
             replaced(good, "\"channels\"", "SimA/1", "SimA/0 "), static_cast<ViStatus>(0xBFFA0010u)},
            {"a channel list naming a channel twice, once with a tab",
             replaced(good, "\"channels\"", "SimA/1", "SimA/0\\t"), static_cast<ViStatus>(0xBFFA0010u)},
            {"a channel list naming a channel twice, once in another case",
             replaced(good, "\"channels\"", "SimA/1", "sima/0"), static_cast<ViStatus>(0xBFFA0010u)},
            // Its low 32 bits would be the voltage level.
            {"an id of 2^32 + 1250001",
             replaced(good, "\"attributes\"", "\"id\": 1250001,", "\"id\": 4296217297,"),
             static_cast<ViStatus>(0xBFFA000Cu)},
            {"an id of -1", replaced(good, "\"attributes\"", "\"id\": 1250001,", "\"id\": -1,"),
             static_cast<ViStatus>(0xBFFA000Cu)},
            {"a step value's id of 2^32 + 1250001",
             replaced(good, "\"steps\"", "\"id\": 1250001", "\"id\": 4296217297"),
             static_cast<ViStatus>(0xBFFA000Cu)},
            // Past 64 bits the document holds the id as a real, still no attribute id.
            {"an id of 2^64",
             replaced(good, "\"attributes\"", "\"id\": 1250001,", "\"id\": 18446744073709551616,"),
             static_cast<ViStatus>(0xBFFA000Cu)},
            {"an id of -2^63 - 1",
             replaced(good, "\"attributes\"", "\"id\": 1250001,", "\"id\": -9223372036854775809,"),
             static_cast<ViStatus>(0xBFFA000Cu)},
            {"a sequence attribute id of 2^64",
             replaced(good, "\"attributeIds\"", "1250001", "18446744073709551616"),
             static_cast<ViStatus>(0xBFFA000Cu)},
            {"a step value's id of 2^64",
             replaced(good, "\"steps\"", "\"id\": 1250001", "\"id\": 18446744073709551616"),
             static_cast<ViStatus>(0xBFFA000Cu)},
            // The target holds a sequence of the document's name on the same channel, which an
            // import that went ahead would replace.
            {"a sequence of no name",
             replaced(good, "\"advancedSequences\"", "\"name\": \"ramp\"", "\"name\": \"\""),
             static_cast<ViStatus>(0xBFFA0010u)},
            {"a sequence attribute of no row", replaced(good, "\"attributeIds\"", "1250001", "1999999"),
             static_cast<ViStatus>(0xBFFA000Cu)},
            {"a session-wide attribute in a sequence",
             replaced(good, "\"attributeIds\"", "1250001", "1050002"), static_cast<ViStatus>(0xBFFA0010u)},
            {"a step value of no attribute",
             replaced(good, "\"steps\"", "\"id\": 1250001", "\"id\": 1999999"),
             static_cast<ViStatus>(0xBFFA000Cu)},
            // Output off, in a step of a sequence that holds only levels and limits: applied, it
            // would switch the channel's own output off.
            {"a step value outside its sequence",
             replaced(replaced(good, "\"steps\"", "\"id\": 1250001", "\"id\": 1250006"), "\"steps\"",
                      "\"value\": 0.5", "\"value\": false"),
             static_cast<ViStatus>(0xBFFA0010u)},
        };
        expectRefusedWithTheSessionWhole(cases);
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// An item of a channel's attribute written on an instrument is refused before the session changes,
// naming the instrument as the item writes it (not another instrument of the session, nor the
// session instrument it stands for) and saying why.
TEST(AttributeConfigurationEndToEnd, AChannelAttributeOnAnInstrumentIsRefusedNamingTheItemsInstrument) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        qvtest::registerQvAmporaTranslator();
        const std::string good = configuredDocument();
        const struct {
            ViAttr id;
            const char* written;
        } cases[] = {
            {IVIDCPWR_ATTR_VOLTAGE_LEVEL, "SimB"},
            {IVIDCPWR_ATTR_VOLTAGE_LEVEL, "simb"},
            {IVIDCPWR_ATTR_CURRENT_LIMIT, " SimB "},
            {IVIDCPWR_ATTR_VOLTAGE_LEVEL, "SimA"},
        };
        for (const auto& c : cases) {
            const std::string what = std::to_string(c.id) + " on '" + c.written + "'";
            const std::string document =
                withFirstItem(good, "{\"id\": " + std::to_string(c.id) + ", \"channel\": \"" + c.written +
                                        "\", \"value\": 0.5}");
            const ViSession target = open(kTarget);
            EXPECT_EQ(qvAmpora_SetAttributeViReal64(target, "SimD/3", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.5), 0);
            const std::string before = withoutTimeStamp(exportBuffer(target));
            EXPECT_EQ(importBuffer(target, document), static_cast<ViStatus>(0xBFFA0020u)) << what;
            ViStatus code = 0;
            char text[4096] = {};
            EXPECT_EQ(qvAmpora_GetError(target, &code, sizeof text, text), 0);
            const std::string description = text;
            EXPECT_NE(description.find("The item of attribute id " + std::to_string(c.id) +
                                       " names the instrument " + c.written +
                                       ", and the attribute is one of each channel, not of an instrument"),
                      std::string::npos)
                << what << ": " << description;
            EXPECT_NE(description.find(std::string("Channel Name: ") + c.written), std::string::npos)
                << what << ": " << description;
            for (const char* other : {"SimC", "SimD"}) {
                EXPECT_EQ(description.find(other), std::string::npos) << what << ": " << description;
            }
            EXPECT_EQ(withoutTimeStamp(exportBuffer(target)), before) << what;
            EXPECT_EQ(qvAmpora_close(target), 0);
        }
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// A document without a channel list reads an item's name as a session does, and refuses what a
// session has no channel or instrument for just as a document with the list refuses it: the same
// code and the same opening of the sentence (the instrument as the item writes it, and that the
// attribute is one of each channel; or the channel the item names), the reason said in full, and
// the session left as it was.
TEST(AttributeConfigurationEndToEnd, AnItemNoChannelTakesIsRefusedAlikeWithAndWithoutTheList) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        qvtest::registerQvAmporaTranslator();
        const std::string listed = configuredDocument();
        const std::string unlisted = replaced(listed, "\"channels\"", "SimA/0,SimA/1,SimB/0,SimB/1", "");
        constexpr const char* kOfEachChannel =
            ", and the attribute is one of each channel, not of an instrument: an item of it names a "
            "channel.";
        const struct {
            ViAttr id;
            const char* written;
            std::string value;
            // What follows "The item of attribute id <id> names the " in both texts.
            std::string opening;
            // What the text without a list says after the opening.
            std::string why;
        } cases[] = {
            {IVIDCPWR_ATTR_VOLTAGE_LEVEL, "SimB", "4.0", "instrument SimB" + std::string(kOfEachChannel), ""},
            {IVIDCPWR_ATTR_CURRENT_LIMIT, "SimB", "0.02", "instrument SimB" + std::string(kOfEachChannel),
             ""},
            {IVIDCPWR_ATTR_VOLTAGE_LEVEL, " SimB ", "4.0", "instrument  SimB " + std::string(kOfEachChannel),
             ""},
            {IVIDCPWR_ATTR_VOLTAGE_LEVEL, "SIMB", "4.0", "instrument SIMB" + std::string(kOfEachChannel), ""},
            {IVIDCPWR_ATTR_CURRENT_LIMIT, "simb ", "0.02", "instrument simb " + std::string(kOfEachChannel),
             ""},
            {IVIDCPWR_ATTR_VOLTAGE_LEVEL, "SimC", "4.0", "channel SimC",
             ", which this session does not have"},
            {QVAMPORA_ATTR_SELF_CALIBRATION_PERSISTENCE, "SimC",
             std::to_string(QVAMPORA_VAL_SELF_CALIBRATION_WRITE_TO_EEPROM), "channel SimC",
             ", which this session does not have"},
            {IVIDCPWR_ATTR_VOLTAGE_LEVEL, "SimB/", "4.0", "channel SimB/",
             ", which this session does not have"},
            {IVIDCPWR_ATTR_VOLTAGE_LEVEL, "SimB/0/", "4.0", "channel SimB/0/",
             ", which this session does not have"},
            {IVIDCPWR_ATTR_VOLTAGE_LEVEL, "SimB/7", "4.0", "channel SimB/7",
             ", which this session does not have"},
        };
        for (const auto& c : cases) {
            const std::string item = "{\"id\": " + std::to_string(c.id) + ", \"channel\": \"" + c.written +
                                     "\", \"value\": " + c.value + "}";
            const std::string opening =
                "The item of attribute id " + std::to_string(c.id) + " names the " + c.opening;
            std::string texts[2];
            for (const bool withList : {true, false}) {
                const std::string what = std::to_string(c.id) + " on '" + c.written + "'" +
                                         (withList ? " with the list" : " without a list");
                const ViSession target = open(kSource);
                EXPECT_EQ(qvAmpora_SetAttributeViReal64(target, "SimB/0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.5),
                          0);
                const std::string before = withoutTimeStamp(exportBuffer(target));
                EXPECT_EQ(importBuffer(target, withFirstItem(withList ? listed : unlisted, item)),
                          static_cast<ViStatus>(0xBFFA0020u))
                    << what;
                std::string& text = texts[withList ? 0 : 1];
                text = errorOf(target);
                EXPECT_NE(text.find(opening), std::string::npos) << what << ": " << text;
                EXPECT_NE(text.find("Nothing was changed."), std::string::npos) << what << ": " << text;
                if (!withList && !c.why.empty()) {
                    EXPECT_NE(text.find(opening + c.why), std::string::npos) << what << ": " << text;
                    EXPECT_NE(text.find("SimA/0, SimA/1, SimB/0, SimB/1"), std::string::npos)
                        << what << ": " << text;
                }
                EXPECT_EQ(withoutTimeStamp(exportBuffer(target)), before) << what;
                EXPECT_EQ(qvAmpora_close(target), 0);
            }
            if (c.why.empty()) {
                EXPECT_EQ(texts[0], texts[1]) << c.written;
            }
        }
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// A name the session reads as one of the document's list (the instrument in another case, blanks
// around it) stands for that channel or instrument of the list: the import is the document's own.
TEST(AttributeConfigurationEndToEnd, NamesReadAsTheListsOwnImportAsThem) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        const std::string good = configuredDocument();
        const auto importedInto = [](const std::string& document, const char* resource) {
            const ViSession target = open(resource);
            EXPECT_EQ(importBuffer(target, document), 0) << errorOf(target);
            std::string exported = withoutTimeStamp(exportBuffer(target));
            EXPECT_EQ(qvAmpora_close(target), 0);
            return exported;
        };
        const std::string persistence =
            "{\"id\": " + std::to_string(QVAMPORA_ATTR_SELF_CALIBRATION_PERSISTENCE) +
            ", \"channel\": \"SimB\", \"value\": " +
            std::to_string(QVAMPORA_VAL_SELF_CALIBRATION_WRITE_TO_EEPROM) + "}";
        const std::string withInstrumentItem = withFirstItem(good, persistence);
        // Without a list, the items go to the channels of their names: into a session over the
        // source's own channels.
        const std::string noList = replaced(good, "\"channels\"", "SimA/0,SimA/1,SimB/0,SimB/1", "");
        const struct {
            const char* what;
            std::string written;  // as the exporter writes it
            std::string respelled;
            const char* into = kTarget;
        } cases[] = {
            {"channel items in another case", good,
             replacedAll(good, "\"attributes\"", "\"SimA/0\"", "\"sima/0\"")},
            {"channel items with blanks", good,
             replacedAll(good, "\"attributes\"", "\"SimB/0\"", "\" SimB / 0\\t\"")},
            {"an instrument item in another case with blanks", withInstrumentItem,
             replaced(withInstrumentItem, "\"attributes\"", "\"SimB\"", "\"simb \"")},
            {"a sequence's channel in another case", good,
             replacedAll(good, "\"advancedSequences\"", "\"SimB/1\"", "\"simb/1\"")},
            {"a list in other cases", good,
             replaced(good, "\"channels\"", "SimA/0,SimA/1,SimB/0,SimB/1", "sima/0,SIMA/1,simB/0,SimB/1")},
            {"a list with a blank before each name after the first", good,
             replaced(good, "\"channels\"", "SimA/0,SimA/1,SimB/0,SimB/1", "SimA/0, SimA/1, SimB/0, SimB/1")},
            {"a list with a blank before its first name", good,
             replaced(good, "\"channels\"", "SimA/0,SimA/1,SimB/0,SimB/1", " SimA/0,SimA/1,SimB/0,SimB/1")},
            {"an instrument item beside a list with blanks before the instruments' \"/\"", withInstrumentItem,
             replaced(withInstrumentItem, "\"channels\"", "SimA/0,SimA/1,SimB/0,SimB/1",
                      "SimA/0,SimA /1,SimB /0, SimB\\t/ 1")},
            {"a list with blanks and tabs around the names and their parts", good,
             replaced(good, "\"channels\"", "SimA/0,SimA/1,SimB/0,SimB/1",
                      "\\t SimA / 0 ,SimA/1\\t, simB/0 , SimB/ 1 ")},
            {"no list, channel items in another case", noList,
             replacedAll(noList, "\"attributes\"", "\"SimB/0\"", "\"simb/0\""), kSource},
            {"no list, channel items in upper case", noList,
             replacedAll(noList, "\"attributes\"", "\"SimB/0\"", "\"SIMB/0\""), kSource},
            {"no list, channel items with blanks", noList,
             replacedAll(noList, "\"attributes\"", "\"SimB/0\"", "\" SimB/0 \""), kSource},
            {"no list, channel items with blanks around the parts", noList,
             replacedAll(noList, "\"attributes\"", "\"SimA/1\"", "\"sima / 1\\t\""), kSource},
            // A sequence reads its channel as an item does.
            {"no list, a sequence's channel in another case", noList,
             replacedAll(noList, "\"advancedSequences\"", "\"SimB/1\"", "\"simb/1\""), kSource},
            {"no list, a sequence's channel with a blank before it", noList,
             replacedAll(noList, "\"advancedSequences\"", "\"SimB/1\"", "\" SimB/1\""), kSource},
            {"no list, the items and the sequence of a channel on one odd spelling", noList,
             replacedAll(replacedAll(noList, "\"advancedSequences\"", "\"SimB/1\"", "\" simb / 1\""),
                         "\"attributes\"", "\"SimB/1\"", "\" simb / 1\""),
             kSource},
        };
        for (const auto& c : cases) {
            EXPECT_NE(c.respelled, c.written) << c.what;
            EXPECT_EQ(importedInto(c.respelled, c.into), importedInto(c.written, c.into)) << c.what;
        }
        // The session of the document's own list takes the document without a list alike.
        EXPECT_EQ(importedInto(noList, kSource), importedInto(good, kSource));
        // So it takes an instrument's item, which goes to its instrument by the name as a session
        // reads it, as the list's instrument of that name takes it.
        const std::string listed = importedInto(withInstrumentItem, kSource);
        EXPECT_NE(listed, importedInto(good, kSource));
        for (const char* written : {"SimB", "simb ", " SIMB"}) {
            const std::string unlisted =
                replaced(replaced(withInstrumentItem, "\"channels\"", "SimA/0,SimA/1,SimB/0,SimB/1", ""),
                         "\"attributes\"", "\"SimB\"", std::string("\"") + written + "\"");
            EXPECT_EQ(importedInto(unlisted, kSource), listed) << written;
        }
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// After an import the session holds the document's sequences and no other: a sequence the session
// made before, on a channel the document gives none or beside the document's on its channel, is
// gone, so that the session exports what a fresh session exports after the same import, and an
// import of that export exports it again.
TEST(AttributeConfigurationEndToEnd, AnImportLeavesTheDocumentsSequencesAndNoOther) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        const std::string document = configuredDocument();
        const ViSession fresh = open(kSource);
        ASSERT_EQ(importBuffer(fresh, document), 0) << errorOf(fresh);
        const std::string expected = withoutTimeStamp(exportBuffer(fresh));

        const ViSession used = open(kSource);
        const ViInt32 level[] = {static_cast<ViInt32>(IVIDCPWR_ATTR_VOLTAGE_LEVEL)};
        for (const char* channel : {"SimA/0", "SimB/1"}) {
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(used, channel, "stale", 1, level, VI_TRUE),
                      0);
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(used, channel, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(used, channel, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 3.5), 0);
        }
        ASSERT_EQ(importBuffer(used, document), 0) << errorOf(used);
        ViUInt32 count = 9;
        EXPECT_EQ(qvAmpora_GetNumberOfAdvancedSequences(used, "SimA/0", &count), 0);
        EXPECT_EQ(count, 0u);
        expectSequence(used, "SimB/1", "beside the document's sequence");
        const std::string after = withoutTimeStamp(exportBuffer(used));
        EXPECT_EQ(after, expected);
        EXPECT_EQ(after.find("stale"), std::string::npos);

        ASSERT_EQ(importBuffer(used, exportBuffer(used)), 0) << errorOf(used);
        EXPECT_EQ(withoutTimeStamp(exportBuffer(used)), after);
        for (ViSession vi : {fresh, used}) {
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// The session takes names and texts as C strings, which end at U+0000: "ra\u0000a" and
// "ra\u0000b" are one sequence "ra" there, "\u0000ramp" one of no name. A document holding such
// a text is refused before anything of the session changes.
TEST(AttributeConfigurationEndToEnd, TextsHoldingNulAreRefusedBeforeTheSessionChanges) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        const std::string good = configuredDocument();
        const auto sequence = [](const std::string& name) {
            return R"({"name": ")" + name + R"(", "channel": "SimB/0", "attributeIds": [1250001],
                "steps": [[{"id": 1250001, "channel": "SimB/0", "value": 1.5}]]}, )";
        };
        const std::string activeSequence =
            R"({"id": 1150074, "channel": "SimB/1", "value": "ramp\u0000x"}, )";
        const ViStatus invalid = static_cast<ViStatus>(0xBFFA0010u);
        const RefusedDocument cases[] = {
            {"two sequences one name before U+0000",
             replaced(good, "\"advancedSequences\"", "[",
                      "[" + sequence("ra\\u0000a") + sequence("ra\\u0000b")),
             invalid},
            {"a sequence of no name before U+0000",
             replaced(good, "\"advancedSequences\"", "\"name\": \"ramp\"", "\"name\": \"\\u0000ramp\""),
             invalid},
            {"a sequence on a channel holding U+0000",
             replaced(good, "\"advancedSequences\"", "\"channel\": \"SimB/1\"",
                      "\"channel\": \"SimB/1\\u0000\""),
             invalid},
            {"a step on a channel holding U+0000",
             replaced(good, "\"steps\"", "\"channel\": \"SimB/1\"", "\"channel\": \"SimB/1\\u0000\""),
             invalid},
            {"a text value holding U+0000", replaced(good, "\"attributes\"", "[", "[" + activeSequence),
             invalid},
            {"a step text value holding U+0000",
             replaced(good, "\"advancedSequences\"", "[",
                      R"([{"name": "text", "channel": "SimB/0", "attributeIds": [1150074],
                          "steps": [[{"id": 1150074, "channel": "SimB/0", "value": "s\u0000"}]]}, )"),
             invalid},
            {"an attribute of a channel holding U+0000",
             replaced(good, "\"attributes\"", "\"channel\": \"SimA/0\"", "\"channel\": \"SimA/0\\u0000\""),
             invalid},
            {"an instrument holding U+0000", replaced(good, "\"devices\"", "\"SimA\"", "\"SimA\\u0000\""),
             invalid},
            {"a channel list holding U+0000", replaced(good, "\"channels\"", "SimA/0", "SimA/0\\u0000"),
             invalid},
            {"an LCR block of a channel holding U+0000",
             withSection(good, R"("lcrCompensationData": [{"channel": "SimA/0\u0000", "data": "YWI="}])"),
             invalid},
        };
        expectRefusedWithTheSessionWhole(cases);
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// Every number text of JSON's grammar that denotes a finite double comes in as the double nearest
// to it, however long it is written, the sign of zero included: for an attribute and for a step.
TEST(AttributeConfigurationEndToEnd, NumbersComeInAsWritten) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        const std::string good = configuredDocument();
        const std::string zeros(400, '0');
        const double above = std::nextafter(1.0, 2.0);
        const struct {
            std::string text;
            ViReal64 expected;
        } cases[] = {
            {"-0", -0.0},
            {"-0.0e5", -0.0},
            {"-0e400", -0.0},
            {"0e400", 0.0},
            {"1" + zeros + "e-400", 1.0},
            {"-25" + zeros + "e-401", -2.5},
            {"0." + zeros + "1e400", 0.1},
            {"1.00000000000000011102230246251565404236316680908203125", 1.0},
            {"1.00000000000000011102230246251565404236316680908203125" + zeros + "1", above},
            {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
            {"-2.2250738585072014e-308", -std::numeric_limits<double>::min()},
        };
        for (const auto& c : cases) {
            const std::string document = replaced(withValue(good, IVIDCPWR_ATTR_VOLTAGE_LEVEL, c.text),
                                                  "\"steps\"", "\"value\": 0.5", "\"value\": " + c.text);
            const std::string label =
                c.text.substr(0, 40) + " (" + std::to_string(c.text.size()) + " characters)";
            const ViSession target = open(kTarget);
            ASSERT_EQ(importBuffer(target, document), 0) << label << ": " << errorOf(target);
            ViReal64 level = 1;
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(target, "SimC/2", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level),
                      0);
            EXPECT_EQ(std::memcmp(&level, &c.expected, sizeof level), 0) << label << ": " << level;
            ViReal64 step = 1;
            EXPECT_EQ(qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(
                          target, "SimD/4", kSequence, 0, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1, &step),
                      0);
            EXPECT_EQ(std::memcmp(&step, &c.expected, sizeof step), 0) << label << ": " << step;
            EXPECT_EQ(qvAmpora_close(target), 0);
        }
        // Only what lies beyond the largest double is refused, as a corrupted document.
        for (const std::string& tooLarge : {"1" + zeros, "1" + zeros + "e-91", std::string("-1e309")}) {
            const ViSession target = open(kTarget);
            EXPECT_EQ(importBuffer(target, withValue(good, IVIDCPWR_ATTR_VOLTAGE_LEVEL, tooLarge)),
                      static_cast<ViStatus>(0xBFFA87B6u))
                << tooLarge.substr(0, 20);
            EXPECT_EQ(qvAmpora_close(target), 0);
        }
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// (The items naming the refused value are pinned where the report is read, import_export_test,
// and in the description of simulated instruments' refusals, independent_channels_get_error_test.)
TEST(AttributeConfigurationEndToEnd, AValueTheInstrumentRefusesLeavesTheSessionReset) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        const ViSession source = open(kSource);
        configure(source);
        // 100 V is beyond what the simulated instrument sources.
        const std::string document = withValue(exportBuffer(source), IVIDCPWR_ATTR_VOLTAGE_LEVEL, "100.5");
        EXPECT_EQ(qvAmpora_close(source), 0);

        const ViSession target = open(kTarget);
        EXPECT_EQ(qvAmpora_SetAttributeViReal64(target, "SimD/3", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.5), 0);
        EXPECT_EQ(importBuffer(target, document), static_cast<ViStatus>(0xBFFA0010u));
        ViBoolean set = VI_TRUE;
        EXPECT_EQ(qvAmpora_AttributeWasSetByUser(target, "SimD/3", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &set), 0);
        EXPECT_EQ(set, VI_FALSE) << "the session was reset before the document was applied";
        EXPECT_EQ(qvAmpora_close(target), 0);
    });
}

// What the instrument itself refuses once the document passed its checks: the session is left
// as a reset leaves it, without advanced sequences, and exports as it does after a reset by hand.
TEST(AttributeConfigurationEndToEnd, AnInstrumentsRefusalLeavesTheSessionAsAResetLeavesIt) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        std::string document = configuredDocument();
        // The sequence names the source delay in place of the current limit, by id and name: an
        // attribute of a channel, which the simulated instrument cannot sequence.
        const std::pair<std::string, std::string> renames[] = {
            {std::to_string(IVIDCPWR_ATTR_CURRENT_LIMIT), std::to_string(QVAMPORA_ATTR_SOURCE_DELAY)},
            {"QVAMPORA_ATTR_CURRENT_LIMIT\"", "QVAMPORA_ATTR_SOURCE_DELAY\""}};
        for (const auto& [from, to] : renames) {
            for (size_t at = document.find(from, document.find("\"advancedSequences\""));
                 at != std::string::npos; at = document.find(from, at)) {
                document.replace(at, from.size(), to);
            }
        }

        const ViSession target = open(kTarget);
        configureSequence(target, "SimD/3");
        EXPECT_EQ(qvAmpora_SetAttributeViReal64(target, "SimC/2", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 2.5), 0);
        EXPECT_EQ(importBuffer(target, document), static_cast<ViStatus>(0xBFFA0010u)) << errorOf(target);
        // The sequence's channel was put in sequence mode before the instrument refused it.
        ViBoolean set = VI_TRUE;
        EXPECT_EQ(qvAmpora_AttributeWasSetByUser(target, "SimD/3", QVAMPORA_ATTR_SOURCE_MODE, &set), 0);
        EXPECT_EQ(set, VI_FALSE);
        ViUInt32 sequences = 9;
        EXPECT_EQ(qvAmpora_GetNumberOfAdvancedSequences(target, "SimD/3", &sequences), 0);
        EXPECT_EQ(sequences, 0u);
        const std::string refused = withoutTimeStamp(exportBuffer(target));
        EXPECT_EQ(qvAmpora_ResetAllAttributes(target), 0);
        EXPECT_EQ(withoutTimeStamp(exportBuffer(target)), refused);
        EXPECT_EQ(qvAmpora_close(target), 0);
    });
}

// Reals are written with as many digits as tell them apart and read back to the nearest
// double: every level comes back bit for bit, a thousand of them in the steps of a sequence.
TEST(AttributeConfigurationEndToEnd, RealsComeBackBitForBit) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        std::mt19937_64 random(20240611);
        std::uniform_real_distribution<double> level(-59.9, 59.9);
        const ViSession source = open(kSource);
        std::vector<ViReal64> levels;
        for (const std::string& channel : kSourceChannels) {
            levels.push_back(level(random));
            EXPECT_EQ(qvAmpora_SetAttributeViReal64(source, channel.c_str(), IVIDCPWR_ATTR_VOLTAGE_LEVEL,
                                                    levels.back()),
                      0);
        }
        const ViInt32 ids[] = {static_cast<ViInt32>(IVIDCPWR_ATTR_VOLTAGE_LEVEL)};
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(source, "SimB/1", "levels", 1, ids, VI_TRUE),
                  0);
        std::vector<ViReal64> steps;
        for (int step = 0; step < 1000; ++step) {
            steps.push_back(level(random));
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(source, "SimB/1", VI_TRUE), 0);
            ASSERT_EQ(
                qvAmpora_SetAttributeViReal64(source, "SimB/1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, steps.back()),
                0);
        }
        const std::string document = exportBuffer(source);
        EXPECT_EQ(qvAmpora_close(source), 0);

        const ViSession target = open(kTarget);
        ASSERT_EQ(importBuffer(target, document), 0) << errorOf(target);
        size_t changed = 0;
        for (size_t i = 0; i < kTargetChannels.size(); ++i) {
            ViReal64 read = 0;
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(target, kTargetChannels[i].c_str(),
                                                    IVIDCPWR_ATTR_VOLTAGE_LEVEL, &read),
                      0);
            changed += std::memcmp(&read, &levels[i], sizeof read) != 0 ? 1 : 0;
        }
        for (size_t step = 0; step < steps.size(); ++step) {
            ViReal64 read = 0;
            EXPECT_EQ(qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(
                          target, "SimD/4", "levels", static_cast<ViInt64>(step), IVIDCPWR_ATTR_VOLTAGE_LEVEL,
                          1, &read),
                      0);
            changed += std::memcmp(&read, &steps[step], sizeof read) != 0 ? 1 : 0;
        }
        EXPECT_EQ(changed, 0u) << "of " << levels.size() + steps.size() << " reals";
        EXPECT_EQ(qvAmpora_close(target), 0);
    });
}

TEST(AttributeConfigurationEndToEnd, ASessionsOwnExportImportsBackIntoIt) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        for (const bool withSequence : {false, true}) {
            const ViSession vi = open(kSource);
            configure(vi);
            if (withSequence) {
                configureSequence(vi, "SimB/1");
                // As the user runs it: the channel sources its active sequence. (Importing a
                // sequence sets its channel's source mode, so a channel whose mode the user never
                // set exports that mode as well after the import.)
                EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, "SimB/1", QVAMPORA_ATTR_SOURCE_MODE,
                                                       QVAMPORA_VAL_SEQUENCE),
                          0);
            }
            const std::string first = exportBuffer(vi);
            EXPECT_NE(first.find("\"sessionType\""), std::string::npos);
            EXPECT_EQ(importBuffer(vi, first), 0) << withSequence << ": " << errorOf(vi);
            EXPECT_EQ(withoutTimeStamp(exportBuffer(vi)), withoutTimeStamp(first)) << withSequence;
            if (withSequence) {
                expectSequence(vi, "SimB/1", "imported into its own session");
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

// Channels pair by position: SimD of the importing session stands for SimA and SimB of the
// exporting one, which must agree on their instrument attribute. An instrument without the item
// stands for the value after a reset. Whether they agree the document alone decides, so a refusal
// leaves the importing session as it was.
TEST(AttributeConfigurationEndToEnd, InstrumentsThatStandForOneInstrumentMustAgreeBeforeTheReset) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        constexpr ViInt32 kMemory = QVAMPORA_VAL_SELF_CALIBRATION_KEEP_IN_MEMORY;  // after a reset
        constexpr ViInt32 kEeprom = QVAMPORA_VAL_SELF_CALIBRATION_WRITE_TO_EEPROM;
        const struct {
            const char* what;
            std::vector<std::pair<const char*, ViInt32>> exported;  // set on the exporting session
            ViStatus code;
            ViInt32 simD;  // what SimD holds after an accepted import
        } cases[] = {
            {"SimA sets it, SimB has no item", {{"SimA", kEeprom}}, static_cast<ViStatus>(0xBFFA87B8u), 0},
            {"both set it alike", {{"SimA", kEeprom}, {"SimB", kEeprom}}, 0, kEeprom},
            {"SimA sets the value after a reset, SimB has no item", {{"SimA", kMemory}}, 0, kMemory},
        };
        for (const auto& c : cases) {
            const ViSession source = open("SimA/0-1,SimB/0");
            for (const auto& [instrument, value] : c.exported) {
                EXPECT_EQ(qvAmpora_SetAttributeViInt32(source, instrument,
                                                       QVAMPORA_ATTR_SELF_CALIBRATION_PERSISTENCE, value),
                          0)
                    << c.what;
            }
            const std::string document = exportBuffer(source);
            EXPECT_EQ(qvAmpora_close(source), 0);

            const ViSession target = open("SimC/0,SimD/0-1");
            EXPECT_EQ(qvAmpora_SetAttributeViReal64(target, "SimC/0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.5), 0);
            const ViInt32 ids[] = {static_cast<ViInt32>(IVIDCPWR_ATTR_VOLTAGE_LEVEL)};
            EXPECT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(target, "SimD/1", "mine", 1, ids, VI_FALSE),
                      0);
            const std::string before = withoutTimeStamp(exportBuffer(target));
            EXPECT_EQ(importBuffer(target, document), c.code) << c.what << ": " << errorOf(target);
            if (c.code != 0) {
                EXPECT_EQ(withoutTimeStamp(exportBuffer(target)), before) << c.what;
                ViReal64 level = 0;
                EXPECT_EQ(
                    qvAmpora_GetAttributeViReal64(target, "SimC/0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0);
                EXPECT_EQ(level, 5.5) << c.what;
                ViUInt32 sequences = 0;
                EXPECT_EQ(qvAmpora_GetNumberOfAdvancedSequences(target, "SimD/1", &sequences), 0);
                EXPECT_EQ(sequences, 1u) << c.what << ": \"mine\" stays";
            } else {
                ViInt32 persistence = -1;
                EXPECT_EQ(qvAmpora_GetAttributeViInt32(
                              target, "SimD", QVAMPORA_ATTR_SELF_CALIBRATION_PERSISTENCE, &persistence),
                          0);
                EXPECT_EQ(persistence, c.simD) << c.what;
            }
            EXPECT_EQ(qvAmpora_close(target), 0);
        }
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

// An export keeps the children it asked until it ends; a reset of the instruments reopens the
// children, and what the first export kept must not reach the second or any later call.
TEST(AttributeConfigurationEndToEnd, ExportsAroundAnInstrumentResetAnswerAlike) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        const ViSession vi = open("SimA/0-1,SimB/0");
        const std::string first = exportBuffer(vi);
        ASSERT_EQ(qvAmpora_ResetDevice(vi), 0) << errorOf(vi);
        const std::string second = exportBuffer(vi);
        EXPECT_EQ(withoutTimeStamp(second), withoutTimeStamp(first)) << errorOf(vi);
        ViReal64 level = -1;
        EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, "SimB/0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &level), 0)
            << errorOf(vi);
        ViBoolean set = VI_TRUE;
        EXPECT_EQ(qvAmpora_AttributeWasSetByUser(vi, "SimA/1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &set), 0)
            << errorOf(vi);
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(plugin.sessionCount(), 0);
    });
}

TEST(AttributeConfigurationEndToEnd, ExportsWriteIntoWhatThePathNames) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        TemporaryFolder folder;
        const ViSession vi = open(kSource);
        configure(vi);
        const std::string document = exportBuffer(vi);

        // A symbolic link stays and the file it names gets the document.
        const std::string linked = folder.file("linked.json");
        const std::string viaLink = folder.file("link.json");
        std::ofstream(linked, std::ios::binary) << "old";
        ASSERT_EQ(symlink("linked.json", viaLink.c_str()), 0);  // relative to its folder
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, viaLink.c_str()), 0) << errorOf(vi);
        struct stat info {};
        ASSERT_EQ(lstat(viaLink.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_EQ(withoutTimeStamp(fileText(linked)), withoutTimeStamp(document));

        // A file with two names stays one file: both names read the document.
        const std::string first = folder.file("first.json");
        const std::string second = folder.file("second.json");
        std::ofstream(first, std::ios::binary) << "an earlier configuration that is longer than nothing";
        ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, second.c_str()), 0) << errorOf(vi);
        EXPECT_EQ(withoutTimeStamp(fileText(first)), withoutTimeStamp(document));
        ASSERT_EQ(stat(first.c_str(), &info), 0);
        EXPECT_EQ(info.st_nlink, 2u);

        // A replaced file keeps its mode, owner and group, and its extended attributes where its
        // file system keeps them.
        const std::string owned = folder.file("owned.json");
        std::ofstream(owned, std::ios::binary) << "old";
        const gid_t group = getegid() == 0 ? 1 : getegid();  // another group where the process may
        ASSERT_EQ(chown(owned.c_str(), static_cast<uid_t>(-1), group), 0);
        ASSERT_EQ(chmod(owned.c_str(), 0640), 0);
        const bool noted = setxattr(owned.c_str(), "user.note", "bench 3", 7, 0) == 0;
        ASSERT_EQ(stat(owned.c_str(), &info), 0);
        const ino_t replaced = info.st_ino;
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, owned.c_str()), 0) << errorOf(vi);
        ASSERT_EQ(stat(owned.c_str(), &info), 0);
        EXPECT_NE(info.st_ino, replaced) << "a new file in its place";
        EXPECT_EQ(info.st_gid, group);
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        if (noted) {
            char note[16] = {};
            EXPECT_EQ(getxattr(owned.c_str(), "user.note", note, sizeof note), 7);
            EXPECT_STREQ(note, "bench 3");
        }
        EXPECT_EQ(withoutTimeStamp(fileText(owned)), withoutTimeStamp(document));

        // A pipe is written as it is, to whoever reads it.
        const std::string pipe = folder.file("pipe");
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        std::string received;
        std::thread reader([&] { received = fileText(pipe); });
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, pipe.c_str()), 0) << errorOf(vi);
        reader.join();
        EXPECT_EQ(withoutTimeStamp(received), withoutTimeStamp(document));
        ASSERT_EQ(lstat(pipe.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));

        // Devices stay devices: /dev/null, and a null device made here where that is allowed.
        EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, "/dev/null"), 0) << errorOf(vi);
        ASSERT_EQ(stat("/dev/null", &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
        const std::string node = folder.file("null");
        if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
            EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, node.c_str()), 0) << errorOf(vi);
            ASSERT_EQ(lstat(node.c_str(), &info), 0);
            EXPECT_TRUE(S_ISCHR(info.st_mode));
        }

        // Standard output redirected to a file, as `program > log.txt` runs: the document goes
        // between what the program printed before and after it, in the file the program writes.
        const std::string log = folder.file("log.txt");
        std::fflush(stdout);
        const int saved = dup(1);
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(output, 0);
        ASSERT_EQ(dup2(output, 1), 1);
        close(output);
        struct stat printed {};
        ASSERT_EQ(fstat(1, &printed), 0);
        std::printf("before\n");
        std::fflush(stdout);
        const ViStatus toOutput = qvAmpora_ExportAttributeConfigurationFile(vi, "/dev/stdout");
        std::printf("after\n");
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        EXPECT_EQ(toOutput, 0) << errorOf(vi);
        const std::string text = fileText(log);
        ASSERT_GT(text.size(), 13u);
        EXPECT_EQ(text.substr(0, 7), "before\n");
        EXPECT_EQ(text.substr(text.size() - 6), "after\n");
        EXPECT_EQ(withoutTimeStamp(text.substr(7, text.size() - 13)), withoutTimeStamp(document));
        ASSERT_EQ(stat(log.c_str(), &info), 0);
        EXPECT_EQ(info.st_ino, printed.st_ino) << "the same file, not a new one in its place";
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Who exports: the test's own user, and an ordinary one where the test runs as root.
struct Identity {
    const char* name;
    uid_t uid;
    gid_t gid;
};

constexpr uid_t kOrdinaryUser = 65534;  // nobody

std::vector<Identity> identities() {
    std::vector<Identity> all{{"the test's user", geteuid(), getegid()}};
    if (geteuid() == 0) {
        all.push_back({"an ordinary user", kOrdinaryUser, kOrdinaryUser});
    }
    return all;
}

// Runs `prepare` and then the body in a child process, `prepare` as the test's user and the body
// as the identity: true when it ran and passed. Fails the test when it ran and failed; skips it
// (false, with a message) when the identity cannot be taken. What the body needs from the build
// tree (the plug-ins, a session opened through them) is loaded by `prepare`: the identity may
// not be allowed to read the checkout (a clone in a private folder), and the child keeps what is
// loaded when it drops privileges.
bool runAs(const Identity& who, const std::function<void()>& prepare, const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The child ends here whatever the body does: it never runs the tests after this one.
        try {
            prepare();
            if (!::testing::Test::HasFailure() && who.uid != geteuid() &&
                (setgroups(0, nullptr) != 0 || setgid(who.gid) != 0 || setuid(who.uid) != 0)) {
                std::fflush(nullptr);
                _exit(2);
            }
            if (!::testing::Test::HasFailure()) {
                body();
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        } catch (...) {
            ADD_FAILURE() << "an exception";
        }
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << who.name;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
        std::printf("Not run as %s: the process may not take that user.\n", who.name);
        return false;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "as " << who.name << " (its messages are above)";
    return true;
}

// What a folder holds, entry by entry (also in its sub-folders): kind, mode, owner and group,
// and the text of a file or the target of a link.
struct Entry {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    std::string text;
    bool operator==(const Entry& o) const {
        return mode == o.mode && uid == o.uid && gid == o.gid && text == o.text;
    }
};
using Snapshot = std::map<std::string, Entry>;

void takeSnapshot(const std::string& folder, const std::string& prefix, Snapshot& into) {
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << folder;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = folder + "/" + name;
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
        Entry entry{info.st_mode, info.st_uid, info.st_gid, std::string()};
        if (S_ISLNK(info.st_mode)) {
            char target[4096] = {};
            entry.text =
                std::string(target, static_cast<size_t>(readlink(path.c_str(), target, sizeof target)));
        } else if (S_ISREG(info.st_mode)) {
            entry.text = fileText(path);
        }
        into[prefix + name] = entry;
        if (S_ISDIR(info.st_mode)) {
            takeSnapshot(path, prefix + name + "/", into);
        }
    }
    closedir(dir);
}

Snapshot snapshot(const std::string& folder) {
    Snapshot all;
    takeSnapshot(folder, "", all);
    return all;
}

// One case of the file system's rules: what the folder of the case holds before the export,
// the path the export names, and what may change.
struct FileCase {
    const char* what;
    // Makes the case in its folder, which belongs to the exporting user; `other` is another
    // user. Answers the path to export to, relative to the folder.
    std::function<std::string(const std::string& folder, const Identity& exporter, uid_t other)> make;
    bool needsOtherUser;
    bool refusedForRoot;
    bool refusedForOthers;
    // The file that takes the document when the export is not refused, relative to the folder.
    std::string written;
};

void put(const std::string& path, const std::string& text, mode_t mode, uid_t uid, gid_t gid) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Links l0 to l<links - 1>, each naming the next, the last the user's file real.json.
void linkChain(const std::string& folder, int links, const Identity& owner) {
    for (int i = 0; i < links; ++i) {
        const std::string next = i + 1 < links ? "l" + std::to_string(i + 1) : "real.json";
        ASSERT_EQ(symlink(next.c_str(), (folder + "/l" + std::to_string(i)).c_str()), 0);
    }
    put(folder + "/real.json", "the file at the end of the links", 0644, owner.uid, owner.gid);
}

const std::string kLongest(255, 'n');
const std::string kLongestExisting(255, 'e');

std::vector<FileCase> fileCases() {
    // The file doc.json of the mode, the exporter's or another user's, in the case's folder of
    // the mode, the exporter's or another user's.
    const auto existing = [](bool othersFile, mode_t fileMode, bool othersFolder, mode_t folderMode) {
        return [=](const std::string& f, const Identity& me, uid_t other) {
            put(f + "/doc.json", "an earlier configuration", fileMode, othersFile ? other : me.uid,
                othersFile ? other : me.gid);
            EXPECT_EQ(chown(f.c_str(), othersFolder ? other : me.uid, othersFolder ? other : me.gid), 0);
            EXPECT_EQ(chmod(f.c_str(), folderMode), 0);
            return std::string("doc.json");
        };
    };
    return {
        {"over the user's own read-only file", existing(false, 0444, false, 0755), false, false, true,
         "doc.json"},
        {"over another user's file in a folder every user may write", existing(true, 0644, true, 0777), true,
         false, true, "doc.json"},
        {"over the user's own file in a folder the user may not write", existing(false, 0644, false, 0555),
         false, false, false, "doc.json"},
        {"over another user's writable file in a shared folder with the sticky bit",
         existing(true, 0666, true, 01777), true, false, false, "doc.json"},
        {"a new file in a folder the user may not write",
         [=](const std::string& f, const Identity&, uid_t) {
             EXPECT_EQ(chmod(f.c_str(), 0555), 0);
             return "new.json";
         },
         false, false, true, "new.json"},
        {"through a loop of links",
         [=](const std::string& f, const Identity&, uid_t) {
             EXPECT_EQ(symlink("b", (f + "/a").c_str()), 0);
             EXPECT_EQ(symlink("a", (f + "/b").c_str()), 0);
             return "a";
         },
         false, true, true, ""},
        {"through more links than the system follows",
         [=](const std::string& f, const Identity& me, uid_t) {
             linkChain(f, 41, me);
             return "l0";
         },
         false, true, true, ""},
        {"through as many links as the system follows",
         [=](const std::string& f, const Identity& me, uid_t) {
             linkChain(f, 40, me);
             return "l0";
         },
         false, false, false, "real.json"},
        {"a new file of the longest name",
         [=](const std::string&, const Identity&, uid_t) { return kLongest; }, false, false, false, kLongest},
        {"over a file of the longest name",
         [=](const std::string& f, const Identity& me, uid_t) {
             put(f + "/" + kLongestExisting, "an earlier configuration", 0644, me.uid, me.gid);
             return kLongestExisting;
         },
         false, false, false, kLongestExisting},
        {"a name longer than a folder takes",
         [=](const std::string&, const Identity&, uid_t) { return kLongest + "n"; }, false, true, true, ""},
    };
}

// The export follows the rules of the file system as opening the file for writing does: the
// rights of the file itself, links as the system follows them, every name it accepts. A refused
// export leaves everything as it was; one that is not refused changes the text of one file
// only, which keeps its mode, owner and group.
TEST(AttributeConfigurationEndToEnd, FileExportsFollowTheFileSystemsRules) {
    const std::vector<FileCase> cases = fileCases();
    for (const Identity& exporter : identities()) {
        const bool root = exporter.uid == 0;
        const uid_t other = root ? kOrdinaryUser : 0;
        char pattern[] = "/tmp/qv_file_rules_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::string base = pattern;
        ASSERT_EQ(chmod(base.c_str(), 0755), 0);
        std::vector<std::string> paths;
        std::vector<Snapshot> before;
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::string folder = base + "/" + std::to_string(i);
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
            ASSERT_EQ(chown(folder.c_str(), exporter.uid, exporter.gid), 0);
            const bool possible = !cases[i].needsOtherUser || geteuid() == 0;
            paths.push_back(possible ? folder + "/" + cases[i].make(folder, exporter, other) : std::string());
            before.push_back(snapshot(folder));
        }
        ViSession vi = 0;
        std::string document;
        const auto prepare = [&] {
            SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
            loadIndependentChannelsPlugin();
            vi = open(kSource);
            configure(vi);
            document = withoutTimeStamp(exportBuffer(vi));
            // A refused export and the description of its error, so that whatever these load
            // on first use is loaded.
            EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, "/nonexistent/qv/doc.json"),
                      static_cast<ViStatus>(0xBFFA0004u));
            errorOf(vi);
        };
        const bool ran = runAs(exporter, prepare, [&] {
            for (size_t i = 0; i < cases.size(); ++i) {
                if (paths[i].empty()) {
                    continue;
                }
                const FileCase& c = cases[i];
                const bool refused = root ? c.refusedForRoot : c.refusedForOthers;
                EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, paths[i].c_str()),
                          refused ? static_cast<ViStatus>(0xBFFA0004u) : 0)
                    << c.what << ", as " << exporter.name << ": " << errorOf(vi);
                if (!refused) {
                    const std::string written = base + "/" + std::to_string(i) + "/" + c.written;
                    EXPECT_EQ(withoutTimeStamp(fileText(written)), document)
                        << c.what << ", as " << exporter.name;
                }
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
        for (size_t i = 0; ran && i < cases.size(); ++i) {
            const FileCase& c = cases[i];
            if (paths[i].empty()) {
                std::printf("Not run as %s: %s needs another user's file.\n", exporter.name, c.what);
                continue;
            }
            const bool refused = root ? c.refusedForRoot : c.refusedForOthers;
            Snapshot after = snapshot(base + "/" + std::to_string(i));
            if (!refused) {
                ASSERT_EQ(after.count(c.written), 1u) << c.what << ", as " << exporter.name;
                Entry& written = after.at(c.written);
                if (before[i].count(c.written) != 0) {
                    written.text = before[i].at(c.written).text;
                } else {
                    EXPECT_EQ(written.uid, exporter.uid) << c.what;
                    after.erase(c.written);
                }
            }
            EXPECT_EQ(after, before[i])
                << c.what << ", as " << exporter.name
                << (refused ? ": refused, nothing changes" : ": only the text of the written file changes");
        }
        std::system(("chmod -R u+w '" + base + "' 2>/dev/null; rm -rf '" + base + "'").c_str());
    }
}

TEST(AttributeConfigurationEndToEnd, AFailedExportLeavesAnExistingFileByteForByte) {
    runIsolated([] {
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        TemporaryFolder folder;
        const std::string single = folder.file("single.json");
        const std::string first = folder.file("first.json");
        const std::string second = folder.file("second.json");
        const std::string before = std::string("an earlier configuration\n") + '\0' + "with a zero";
        std::ofstream(single, std::ios::binary) << before;
        std::ofstream(first, std::ios::binary) << before;
        ASSERT_EQ(link(first.c_str(), second.c_str()), 0);

        const ViSession vi = open(kSource);
        configure(vi);
        // A read of the document fails once the checks before it passed.
        const auto inject =
            plugin.fn<void (*)(const char*, const char*, const char*, ViStatus, int32_t, int32_t)>(
                "simplugin_InjectFault");
        ASSERT_NE(inject, nullptr);
        inject("SimB", "0", "AttributeWasSetByUser", static_cast<ViStatus>(0xBFFA0012u), 0, -1);
        for (const std::string& path : {single, second}) {
            EXPECT_NE(qvAmpora_ExportAttributeConfigurationFile(vi, path.c_str()), 0) << path;
            EXPECT_EQ(fileText(path), before) << path;
        }
        EXPECT_EQ(fileText(first), before);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Whether SIGPIPE is pending for the calling thread (or the process).
bool pipeSignalPending() {
    sigset_t pending;
    EXPECT_EQ(sigpending(&pending), 0);
    return sigismember(&pending, SIGPIPE) == 1;
}

bool pipeSignalBlocked() {
    sigset_t mask;
    EXPECT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
    return sigismember(&mask, SIGPIPE) == 1;
}

// An export into a pipe whose reader reads the start of the document and goes: the export is
// refused and the program lives, with SIGPIPE at its default disposition, as most programs keep
// it. The calling thread's mask and the disposition are as they were after the call; a SIGPIPE
// the program had pending under its own mask stays pending, and the one the write raised is
// gone. The document is far larger than what a pipe holds, so the writer is still writing when
// the reader goes.
TEST(AttributeConfigurationEndToEnd, AnExportIntoAPipeWhoseReaderHasGoneIsRefusedAndTheProgramLives) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        ASSERT_NE(signal(SIGPIPE, SIG_DFL), SIG_ERR);
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        TemporaryFolder folder;
        const ViSession vi = open(kSource);
        configure(vi);
        const ViInt32 ids[] = {static_cast<ViInt32>(IVIDCPWR_ATTR_VOLTAGE_LEVEL)};
        for (int i = 0; i < 1200; ++i) {
            const std::string name = "s" + std::to_string(i);
            ASSERT_EQ(
                qvAmpora_CreateAdvancedSequenceWithChannels(vi, "SimB/0", name.c_str(), 1, ids, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "SimB/0", VI_TRUE), 0);
        }
        const std::string document = exportBuffer(vi);
        ASSERT_GT(document.size(), 2u * 65536u) << "more than a pipe holds";

        const struct {
            const char* what;
            bool pendingBefore;  // SIGPIPE blocked by the program, with one pending
        } cases[] = {{"nothing blocked", false}, {"blocked with one pending", true}};
        for (const auto& c : cases) {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            if (c.pendingBefore) {
                ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr), 0);
                ASSERT_EQ(pthread_kill(pthread_self(), SIGPIPE), 0);
                ASSERT_TRUE(pipeSignalPending());
            }
            const std::string pipe = folder.file(std::string("pipe") + (c.pendingBefore ? "1" : "0"));
            ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
            std::string start(16, '\0');
            std::thread reader([&] {
                const int fd = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
                size_t got = 0;
                while (fd >= 0 && got < start.size()) {
                    const ssize_t n = ::read(fd, &start[got], start.size() - got);
                    if (n <= 0) {
                        break;
                    }
                    got += static_cast<size_t>(n);
                }
                start.resize(got);
                ::close(fd);
            });
            EXPECT_EQ(qvAmpora_ExportAttributeConfigurationFile(vi, pipe.c_str()),
                      static_cast<ViStatus>(0xBFFA0004u))
                << c.what;
            reader.join();
            EXPECT_EQ(start, document.substr(0, 16)) << c.what;
            struct sigaction disposition {};
            ASSERT_EQ(sigaction(SIGPIPE, nullptr, &disposition), 0);
            EXPECT_EQ(disposition.sa_handler, SIG_DFL) << c.what;
            EXPECT_EQ(pipeSignalBlocked(), c.pendingBefore) << c.what << ": the thread's mask is restored";
            EXPECT_EQ(pipeSignalPending(), c.pendingBefore)
                << c.what << ": the program's own signal stays, the write's is taken";
            if (c.pendingBefore) {
                const timespec now{0, 0};
                EXPECT_EQ(sigtimedwait(&pipeSignal, nullptr, &now), SIGPIPE);
                EXPECT_FALSE(pipeSignalPending()) << c.what << ": one signal only, the program's";
                ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr), 0);
            }
        }
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A file written in place (one of several hard links, or the user's own file in a folder the
// user may not write) takes room for the whole document before a byte of it changes: where the
// room runs out (a file size limit below the document's size) the export is refused and the
// file keeps its bytes. (As root, the folder does not stop a new file beside it, which runs out
// of room as well.)
TEST(AttributeConfigurationEndToEnd, AnInPlaceExportThatRunsOutOfRoomLeavesTheFileByteForByte) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        // The limit raises SIGXFSZ, whose default ends the process.
        ASSERT_NE(signal(SIGXFSZ, SIG_IGN), SIG_ERR);
        SimulatedPlugin plugin("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
        loadIndependentChannelsPlugin();
        TemporaryFolder folder;
        char pattern[] = "/tmp/qv_locked_folder_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::string locked = pattern;
        const std::string before = std::string("an earlier configuration\n") + '\0' + "with a zero";
        const std::string first = folder.file("first.json");
        const std::string second = folder.file("second.json");
        std::ofstream(first, std::ios::binary) << before;
        ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
        const std::string own = locked + "/own.json";
        std::ofstream(own, std::ios::binary) << before;
        ASSERT_EQ(chmod(locked.c_str(), 0555), 0);

        const ViSession vi = open(kSource);
        configure(vi);
        const std::string document = exportBuffer(vi);
        const rlim_t limit = static_cast<rlim_t>(document.size() / 2);
        ASSERT_GT(limit, before.size());
        rlimit previous{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
        for (const std::string& path : {second, own}) {
            rlimit lowered = previous;
            lowered.rlim_cur = limit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
            const ViStatus status = qvAmpora_ExportAttributeConfigurationFile(vi, path.c_str());
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
            EXPECT_EQ(status, static_cast<ViStatus>(0xBFFA0004u)) << path;
            EXPECT_EQ(fileText(path), before) << path;
        }
        EXPECT_EQ(fileText(first), before);
        ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
        DIR* dir = opendir(locked.c_str());
        ASSERT_NE(dir, nullptr);
        std::vector<std::string> left;
        while (const dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                left.push_back(e->d_name);
            }
        }
        closedir(dir);
        EXPECT_EQ(left, std::vector<std::string>{"own.json"}) << "no new file is left beside it";
        std::remove(own.c_str());
        rmdir(locked.c_str());
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

}  // namespace
