// The sequences a simulated session's attribute configuration block carries, through the public
// library: the advanced sequences with their commit steps, the SetSequence sequence with its levels
// and delays bit for bit, steps that leave out a value (judged and sourced with the one the run
// sourced before them), blocks with sequences no channel holds, and blocks of the earlier versions,
// which carried fewer sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/driver/simulated_configuration_blocks.h"
#include "tests/support/isolated.h"

namespace {

using qvtest::runIsolated;

using namespace qvtest::simconfig;
// Named here, so that the C library's open never stands beside it.
using qvtest::simconfig::open;

// What the sequence functions tell about one advanced sequence of a channel: its attributes, its
// commit step, and per step each value (reals as hexadecimal, so equal texts mean equal bits)
// with whether the application set it. Booleans are read as booleans, the rest as reals.
std::string sequenceText(ViSession vi, const char* channel, const std::string& name) {
    std::string out = name + ":";
    const ViStatus count = qvAmpora_GetAdvancedSequenceAttributeIds(vi, channel, name.c_str(), 0, nullptr);
    std::vector<ViAttr> ids(static_cast<size_t>(std::max(count, 0)));
    EXPECT_EQ(qvAmpora_GetAdvancedSequenceAttributeIds(vi, channel, name.c_str(),
                                                       static_cast<ViUInt32>(ids.size()), ids.data()),
              0);
    for (ViAttr id : ids) {
        out += " " + std::to_string(id);
    }
    ViBoolean commit = VI_FALSE;
    ViUInt64 steps = 0;
    EXPECT_EQ(qvAmpora_DoesCommitStepExistForAdvancedSequence(vi, channel, name.c_str(), &commit), 0);
    EXPECT_EQ(qvAmpora_GetNumberOfStepsInAdvancedSequence(vi, channel, name.c_str(), &steps), 0);
    for (ViInt64 step = commit != VI_FALSE ? -1 : 0; step < static_cast<ViInt64>(steps); ++step) {
        out += "\n  step " + std::to_string(step) + ":";
        for (ViAttr id : ids) {
            char text[64];
            ViStatus read = 0;
            if (id == IVIDCPWR_ATTR_OUTPUT_ENABLED) {
                ViBoolean value = 9;
                read = qvAmpora_GetAdvancedSequenceAttributeWithOptionsViBoolean(vi, channel, name.c_str(),
                                                                                 step, id, 0, &value);
                std::snprintf(text, sizeof text, "%d", value);
            } else {
                ViReal64 value = -1.0;
                read = qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(vi, channel, name.c_str(),
                                                                                step, id, 0, &value);
                std::snprintf(text, sizeof text, "%a", value);
            }
            ViBoolean set = 9;
            qvAmpora_IsAdvancedSequenceAttributeUserAuthored(vi, channel, name.c_str(), step, id, &set);
            out += " " + (read == 0 ? std::string(text) : "unset") + (set == VI_TRUE ? "*" : "");
        }
    }
    return out;
}

std::vector<std::string> sequenceNames(ViSession vi, const char* channel) {
    ViUInt32 count = 0;
    EXPECT_EQ(qvAmpora_GetNumberOfAdvancedSequences(vi, channel, &count), 0);
    std::vector<std::string> names;
    for (ViUInt32 k = 0; k < count; ++k) {
        char name[64] = "";
        EXPECT_EQ(qvAmpora_GetAdvancedSequenceName(vi, channel, k, sizeof name, name), 0);
        names.push_back(name);
    }
    return names;
}

// The active sequence and step of a channel, then each of its sequences.
std::string channelSequences(ViSession vi, const char* channel) {
    char active[64] = "";
    ViInt64 step = -9;
    EXPECT_EQ(qvAmpora_GetAttributeViString(vi, channel, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE,
                                            sizeof active, active),
              0);
    EXPECT_EQ(qvAmpora_GetAttributeViInt64(vi, channel, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, &step),
              0);
    std::string out = "active '" + std::string(active) + "' step " + std::to_string(step);
    for (const std::string& name : sequenceNames(vi, channel)) {
        out += "\n" + sequenceText(vi, channel, name);
    }
    return out;
}

// Channel 2: a "ramp" as users make it (a commit step limiting the current to 0.04 A, then 0.5 V
// and 1.5 V). Channel 0: "hold" with only a commit step, and "pulse" with three steps each setting
// another attribute, left active at its last step. Channel 3: a "ramp" of its own.
void defineSequences(ViSession vi) {
    const ViInt32 ramp[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "2", "ramp", 2, ramp, VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, "2", VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, "2", QVAMPORA_VAL_CURRENT_REGULATE, 0.04), 0);
    // While the commit step takes the writes, a read finds it, not the channel's own 0.01 A.
    ViReal64 limit = -99.0;
    EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, "2", IVIDCPWR_ATTR_CURRENT_LIMIT, &limit), 0);
    EXPECT_EQ(limit, 0.04);
    for (double level : {0.5, 1.5}) {
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "2", VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "2", level), 0);
    }
    const ViInt32 hold[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "hold", 1, hold, VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, "0", VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 2.0), 0);
    const ViInt32 pulse[] = {QVAMPORA_ATTR_CURRENT_LEVEL, IVIDCPWR_ATTR_OUTPUT_ENABLED,
                             QVAMPORA_ATTR_VOLTAGE_LIMIT};
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "pulse", 3, pulse, VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "0", VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_ConfigureCurrentLevel(vi, "0", 0.001), 0);
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "0", VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, "0", VI_FALSE), 0);
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "0", VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_ConfigureVoltageLimit(vi, "0", 7.25), 0);
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "3", "ramp", 1, hold, VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "3", VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "3", 9.0), 0);
}

TEST(SimulatedConfiguration, ABlockCarriesTheAdvancedSequences) {
    runIsolated([] {
        const ViSession source = open("Dev1");
        defineSequences(source);
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(source, "2", QVAMPORA_VAL_SEQUENCE), 0);
        const std::vector<ViInt8> block = exported(source);
        const char* channels[] = {"0", "1", "2", "3"};

        const ViSession fresh = open("Dev2");
        ASSERT_EQ(import(fresh, block), 0);
        for (const char* channel : channels) {
            EXPECT_EQ(channelSequences(fresh, channel), channelSequences(source, channel)) << channel;
        }
        EXPECT_EQ(sequenceNames(fresh, "0"), (std::vector<std::string>{"hold", "pulse"}));
        EXPECT_EQ(real(fresh, "2", IVIDCPWR_ATTR_VOLTAGE_LEVEL), 1.5);
        EXPECT_EQ(real(fresh, "2", IVIDCPWR_ATTR_CURRENT_LIMIT), 0.04);
        // The sequence runs as it did where it was defined: the commit step's limit, then its steps.
        for (ViSession vi : {source, fresh}) {
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "2"), 0);
            ViReal64 volts = 0.0;
            ASSERT_EQ(qvAmpora_Measure(vi, "2", 1, &volts), 0);
            EXPECT_EQ(volts, 1.5);
            ASSERT_EQ(qvAmpora_AbortWithChannels(vi, "2"), 0);
        }

        // The block's sequences are all a channel holds afterwards: a sequence of the same name is
        // replaced, the channel's others go, as does a sequence of a channel the block gives none.
        // The session then exports the block it imported.
        const ViSession used = open("Dev3");
        const ViInt32 level[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        for (const char* name : {"ramp", "own"}) {
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(used, "2", name, 1, level, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(used, "2", VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(used, "2", 5.0), 0);
        }
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(used, "1", "spare", 1, level, VI_FALSE), 0);
        ASSERT_EQ(import(used, block), 0);
        EXPECT_EQ(sequenceNames(used, "2"), (std::vector<std::string>{"ramp"}));
        EXPECT_EQ(sequenceText(used, "2", "ramp"), sequenceText(source, "2", "ramp"));
        EXPECT_TRUE(sequenceNames(used, "1").empty());
        for (const char* channel : channels) {
            EXPECT_EQ(channelSequences(used, channel), channelSequences(source, channel)) << channel;
        }
        EXPECT_EQ(exported(used), block);
        for (ViSession vi : {source, fresh, used}) {
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

// A block exported into a buffer larger than itself, over an earlier and longer block, ends where
// the export ends it: an import given the whole buffer takes the shorter configuration alone, as a
// program that keeps one buffer for every export would hand it back.
TEST(SimulatedConfiguration, ABlockExportedOverALongerOneInTheSameBufferImportsAsItself) {
    runIsolated([] {
        const ViSession longer = open("Dev1");
        defineSequences(longer);
        std::vector<ViInt8> buffer = exported(longer);
        const ViSession shorter = open("Dev2");
        const std::vector<ViInt8> block = exported(shorter);
        ASSERT_LT(block.size(), buffer.size());
        ASSERT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(shorter, static_cast<ViInt32>(buffer.size()),
                                                              buffer.data()),
                  0);
        const ViSession fresh = open("Dev3");
        defineSequences(fresh);
        ASSERT_EQ(import(fresh, buffer), 0) << lastError(fresh);
        for (const char* channel : {"0", "2", "3"}) {
            EXPECT_TRUE(sequenceNames(fresh, channel).empty()) << channel;
        }
        EXPECT_EQ(exported(fresh), block);
        for (ViSession vi : {longer, shorter, fresh}) {
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

std::vector<ViInt8> bytesOf(const std::string& text) {
    return std::vector<ViInt8>(text.begin(), text.end());
}

// Blocks that are whole and signed but give sequences no channel can hold, or that no version of
// the simulated instrument wrote, are refused and change nothing.
TEST(SimulatedConfiguration, BlocksWithSequencesNoChannelHoldsAreRefused) {
    runIsolated([] {
        const ViSession source = open("Dev1");
        const ViInt32 ramp[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(source, "2", "ramp", 2, ramp, VI_TRUE), 0);
        for (double level : {0.5, 1.5}) {
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(source, "2", VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(source, "2", level), 0);
        }
        const std::string whole = textOf(exported(source));
        const std::string text = whole.substr(0, whole.rfind("sum "));
        const size_t from = text.find("sequence 72616d70 ");  // "ramp"
        const size_t to = text.find("setsequence ", from);
        ASSERT_NE(from, std::string::npos) << text;
        ASSERT_NE(to, std::string::npos) << text;
        const std::string sequence = text.substr(from, to - from);
        const auto replaced = [&text](const std::string& what, const std::string& with) {
            const size_t at = text.find(what);
            EXPECT_NE(at, std::string::npos) << what;
            return at == std::string::npos ? text : std::string(text).replace(at, what.size(), with);
        };
        const std::string volts = " " + std::to_string(IVIDCPWR_ATTR_VOLTAGE_LEVEL) + " ";
        const std::string amps = " " + std::to_string(IVIDCPWR_ATTR_CURRENT_LIMIT);
        const std::string lineFrequency = " " + std::to_string(QVAMPORA_ATTR_POWER_LINE_FREQUENCY);
        // Channel 2 holds "ramp" active at its step 1 (of 2); channel 0 holds nothing.
        const std::string active = std::to_string(QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE) + " 4 0 0 ";
        const std::string activeStep = std::to_string(QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP) + " 1 ";
        const auto onChannel0 = [&replaced](const std::string& line) {
            return replaced("channel 30 0\n", "channel 30 1\n" + line + "\n");
        };
        const ViStatus schema = static_cast<ViStatus>(0xBFFA87B7u);
        const std::string persistence = std::to_string(QVAMPORA_ATTR_SELF_CALIBRATION_PERSISTENCE) + " 0 " +
                                        std::to_string(QVAMPORA_VAL_SELF_CALIBRATION_WRITE_TO_EEPROM) +
                                        " 0 -";
        // Step 0 of "ramp" (of two values: the one set and the other the sequence holds) with its
        // first value given twice.
        const auto twiceInStep0 = [&text, from] {
            const size_t step = text.find("\nstep 2 ", from) + 1;
            const size_t line = text.find('\n', step) + 1;
            const size_t end = text.find('\n', line) + 1;
            EXPECT_NE(step, 0u) << text;
            std::string t = text;
            t.insert(end, t.substr(line, end - line));
            return t.replace(step, 7, "step 3 ");
        };
        struct Case {
            const char* name;
            std::string text;
            ViStatus code;
            std::string reason;
        };
        const Case cases[] = {
            {"a sequence named twice", replaced("sequences 1\n", "sequences 2\n" + sequence), schema,
             "given twice"},
            {"a sequence without a name", replaced("sequence 72616d70 ", "sequence - "), schema, "no name"},
            {"a sequence name no creation could give", replaced("sequence 72616d70 ", "sequence 730074 "),
             schema, "NUL character"},
            {"a text no write could give",
             onChannel0(std::to_string(QVAMPORA_ATTR_DIGITAL_EDGE_START_TRIGGER_INPUT_TERMINAL) +
                        " 4 0 0 610062"),
             schema, "NUL character"},
            {"an attribute no sequence holds",
             replaced(volts + std::to_string(IVIDCPWR_ATTR_CURRENT_LIMIT) + "\n",
                      volts + lineFrequency.substr(1) + "\n"),
             schema, "cannot be part of an advanced sequence"},
            {"a step value of an attribute the sequence lacks",
             replaced(" 2" + volts + std::to_string(IVIDCPWR_ATTR_CURRENT_LIMIT) + "\n",
                      " 1" + volts.substr(0, volts.size() - 1) + "\n"),
             schema, "not one of the sequence's"},
            {"a commit step taking the writes while a step is named",
             replaced(
                 "sequence 72616d70 0 0 2 2" + volts + std::to_string(IVIDCPWR_ATTR_CURRENT_LIMIT) + "\n",
                 "sequence 72616d70 1 1 2 2" + volts + std::to_string(IVIDCPWR_ATTR_CURRENT_LIMIT) +
                     "\ncommit 0\n"),
             schema, "while step 1 is named"},
            {"a range the instrument does not have",
             onChannel0(std::to_string(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE) + " 2 0 1.5 -"), schema,
             "1.5 V is no range"},
            {"a step value beyond the instrument",
             replaced(volts.substr(1) + "2 0 1.5 -", volts.substr(1) + "2 0 100.5 -"), schema, "100.5 V"},
            {"an active sequence the block does not carry",
             replaced(active + "72616d70", active + "676f6e65"), schema, "no advanced sequence named 'gone'"},
            // The block's sequences replace the channel's: one only the importing channel holds
            // is gone after the import, so it cannot be the active one.
            {"an active sequence only the importing channel holds",
             replaced(active + "72616d70", active + "6f776e"), schema, "no advanced sequence named 'own'"},
            {"an active step beyond the sequence", replaced(activeStep + "1 ", activeStep + "2 "), schema,
             "Step 2 is beyond"},
            {"an integer wider than its type",
             onChannel0(std::to_string(QVAMPORA_ATTR_SAMPLES_TO_AVERAGE) + " 0 1099511627776 0 -"), schema,
             "1099511627776 does not fit a ViInt32"},
            {"a boolean neither 0 nor 1",
             onChannel0(std::to_string(IVIDCPWR_ATTR_OUTPUT_ENABLED) + " 3 2 0 -"), schema,
             "2 does not fit a ViBoolean"},
            {"LCR mode on a model that does not measure LCR",
             onChannel0(std::to_string(QVAMPORA_ATTR_INSTRUMENT_MODE) + " 0 " +
                        std::to_string(QVAMPORA_VAL_INSTRUMENT_MODE_LCR) + " 0 -"),
             schema, "has no LCR mode"},
            {"a channel attribute among the instrument's",
             replaced("instrument 0\n", "instrument 1\n" + volts.substr(1) + "2 0 1.5 -\n"), schema,
             "is no instrument attribute"},
            // A value the instrument takes after (by id) a refused one does not make the refusal go away.
            {"an instrument value it cannot set, before one it takes",
             replaced("instrument 0\n",
                      "instrument 2\n" + std::to_string(IVI_ATTR_INSTRUMENT_MODEL) + " 4 0 0 4b343131\n" +
                          std::to_string(QVAMPORA_ATTR_SELF_CALIBRATION_PERSISTENCE) + " 0 " +
                          std::to_string(QVAMPORA_VAL_SELF_CALIBRATION_WRITE_TO_EEPROM) + " 0 -\n"),
             schema, "is no instrument attribute"},
            {"bytes after the instrument's attributes", text + "more\n", static_cast<ViStatus>(0xBFFA87B6u),
             "cannot be read"},
            // Which of the two was meant nobody can tell: the text names the attribute and where.
            {"an attribute given twice on a channel",
             replaced("channel 30 0\n",
                      "channel 30 2\n" + volts.substr(1) + "2 0 1.5 -\n" + volts.substr(1) + "2 0 2.5 -\n"),
             static_cast<ViStatus>(0xBFFA87B6u),
             "cannot be read: channel 0 gives attribute 1250001 twice, and which of the two was meant"},
            {"an attribute given twice on the instrument",
             replaced("instrument 0\n", "instrument 2\n" + persistence + "\n" + persistence + "\n"),
             static_cast<ViStatus>(0xBFFA87B6u),
             "cannot be read: the instrument gives attribute " +
                 std::to_string(QVAMPORA_ATTR_SELF_CALIBRATION_PERSISTENCE) + " twice"},
            {"an attribute given twice in a step", twiceInStep0(), static_cast<ViStatus>(0xBFFA87B6u),
             "cannot be read: step 0 of the advanced sequence 'ramp' of channel 2 gives attribute " +
                 std::to_string(IVIDCPWR_ATTR_VOLTAGE_LEVEL) + " twice"},
            {"a later version", replaced("QVSIM-CONFIGURATION 3", "QVSIM-CONFIGURATION 4"),
             static_cast<ViStatus>(0xBFFA87B2u), "version 4"},
        };
        const ViSession target = open("Dev2");
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(target, "2", 3.0), 0);
        const ViInt32 own[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(target, "2", "own", 1, own, VI_FALSE), 0);
        ASSERT_EQ(qvAmpora_ImportAttributeConfigurationBuffer(target, 0, nullptr),
                  static_cast<ViStatus>(0xBFFA87B2u));
        lastError(target);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(import(target, bytesOf(signedBlock(c.text))), c.code);
            const std::string why = lastError(target);
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        }
        EXPECT_EQ(real(target, "2", IVIDCPWR_ATTR_VOLTAGE_LEVEL), 3.0);
        EXPECT_EQ(sequenceNames(target, "2"), std::vector<std::string>{"own"});
        ASSERT_EQ(import(target, bytesOf(whole)), 0);
        EXPECT_EQ(channelSequences(target, "2"), channelSequences(source, "2"));
        EXPECT_EQ(qvAmpora_close(source), 0);
        EXPECT_EQ(qvAmpora_close(target), 0);
    });
}

// Only the active sequence takes the writes in its commit step: making another sequence active
// ends them whichever call does it, and a block that still marks them in a sequence it does not
// make active (as blocks written before held) imports without them, whichever step of the active
// sequence it names. The same state exports the same block.
TEST(SimulatedConfiguration, OnlyTheActiveSequenceTakesTheWritesInItsCommitStep) {
    runIsolated([] {
        const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        const auto editingA = [&ids](ViSession vi) {
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "a", 1, ids, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, "0", VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 1.5), 0);
        };
        const ViSession named = open("Dev1");
        editingA(named);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(named, "0", "b", 1, ids, VI_FALSE), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViString(named, "0", QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE, "b"), 0);
        const std::string expected = textOf(exported(named));
        const ViSession created = open("Dev2");
        editingA(created);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(created, "0", "b", 1, ids, VI_TRUE), 0);
        EXPECT_EQ(textOf(exported(created)), expected);

        // The block marks the edits in "a" again, with no step named and with a step of the
        // active sequence named: that step is no reason to refuse the edits of another sequence.
        const ViSession imported = open("Dev3");
        const auto importsWithoutTheEdits = [imported](const std::string& block) {
            const std::string text = block.substr(0, block.rfind("sum "));
            const size_t at = text.find("sequence 61 1 0 ");
            ASSERT_NE(at, std::string::npos) << text;
            ASSERT_EQ(
                import(imported, bytesOf(signedBlock(std::string(text).replace(at, 16, "sequence 61 1 1 ")))),
                0)
                << lastError(imported);
            EXPECT_EQ(textOf(exported(imported)), block);
        };
        importsWithoutTheEdits(expected);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(named, "0", VI_FALSE), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViInt64(named, "0", QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, 0),
                  0);
        const std::string stepNamed = textOf(exported(named));
        ASSERT_NE(stepNamed.find(std::to_string(QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP) + " 1 0 "),
                  std::string::npos)
            << stepNamed;
        importsWithoutTheEdits(stepNamed);
        for (ViSession vi : {named, created, imported}) {
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

// The sequence SetSequence gave travels with its levels and delays bit for bit: the importing
// session sources it, exports the same block, and a channel the block gives no such sequence
// loses its own. Levels and delays SetSequence would refuse are refused.
TEST(SimulatedConfiguration, ABlockCarriesTheSetSequenceSequence) {
    runIsolated([] {
        const ViSession source = open("Dev1");
        const ViReal64 levels[] = {1.0, 2.0, 3.0};
        ASSERT_EQ(qvAmpora_SetSequence(source, "0", levels, nullptr, 3), 0);
        const ViReal64 awkward[] = {1.0 / 3.0, -0.1};
        const ViReal64 delays[] = {0.1, 2.0 / 3.0};
        ASSERT_EQ(qvAmpora_SetSequence(source, "1", awkward, delays, 2), 0);
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(source, "0", QVAMPORA_VAL_SEQUENCE), 0);
        const std::vector<ViInt8> block = exported(source);

        const ViSession fresh = open("Dev2");
        ASSERT_EQ(qvAmpora_SetSequence(fresh, "2", levels, nullptr, 3), 0);
        ASSERT_EQ(import(fresh, block), 0) << lastError(fresh);
        EXPECT_EQ(textOf(exported(fresh)), textOf(block));
        ASSERT_EQ(qvAmpora_InitiateWithChannels(fresh, "0"), 0) << lastError(fresh);
        ViReal64 volts = 0.0;
        ASSERT_EQ(qvAmpora_Measure(fresh, "0", 1, &volts), 0);
        EXPECT_EQ(volts, 3.0);
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(fresh, "2", QVAMPORA_VAL_SEQUENCE), 0);
        EXPECT_EQ(qvAmpora_InitiateWithChannels(fresh, "2"), kInvalidValue);
        EXPECT_NE(lastError(fresh).find("it has none"), std::string::npos);

        const std::string whole = textOf(block);
        const std::string text = whole.substr(0, whole.rfind("sum "));
        const std::string steps = "setsequence 2\n0.3333333333333333 0.1\n";
        ASSERT_NE(text.find(steps), std::string::npos) << text;
        const auto replaced = [&text, &steps](const std::string& with) {
            return std::string(text).replace(text.find(steps), steps.size(), with);
        };
        const struct {
            const char* name;
            std::string text;
            const char* reason;
        } cases[] = {
            {"a level beyond the instrument", replaced("setsequence 2\n100 0.1\n"), "100 V"},
            {"a negative delay", replaced("setsequence 2\n0.5 -0.1\n"), "source delay"},
            {"a level that is no number", replaced("setsequence 2\nlevel 0.1\n"), "cannot be read"},
            {"a delay left out of one step only", replaced("setsequence 2\n0.5 -\n"), "cannot be read"},
        };
        const ViSession target = open("Dev3");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_NE(import(target, bytesOf(signedBlock(c.text))), 0);
            const std::string why = lastError(target);
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        }
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(target, "1", QVAMPORA_VAL_SEQUENCE), 0);
        EXPECT_EQ(qvAmpora_InitiateWithChannels(target, "1"), kInvalidValue) << "no sequence came in";
        for (ViSession vi : {source, fresh, target}) {
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

// What the output sources, measured into its 1 kOhm load: a finished run's last step, which it
// holds in sequence mode (reads answer the program's own level).
double sourcedVolts(ViSession vi, const char* channel) {
    ViReal64 volts = -99.0;
    EXPECT_EQ(qvAmpora_Measure(vi, channel, 1, &volts), 0);
    return volts;
}

// A step of an imported sequence may leave out a value: it keeps the one sourced before it (the
// step before it, or the commit step for the first step), and Initiate judges that value against
// the step's own range, also while the channel's own level would fit it.
TEST(SimulatedConfiguration, AStepThatLeavesOutALevelIsJudgedWithTheLevelSourcedBeforeIt) {
    const struct {
        const char* before;
        bool commitStep;
    } cases[] = {{"the step before it", false}, {"the commit step", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        runIsolated([&] {
            const ViSession source = open("Dev1");
            const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE};
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(source, "0", "up", 2, ids, VI_TRUE), 0);
            ASSERT_EQ(c.commitStep
                          ? qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(source, "0", VI_TRUE)
                          : qvAmpora_CreateAdvancedSequenceStepWithChannels(source, "0", VI_TRUE),
                      0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(source, "0", 20.0), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(source, "0", 10.0), 0);
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(source, "0", VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(source, "0", 20.0), 0);
            ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(source, "0", QVAMPORA_VAL_SEQUENCE), 0);
            const std::string whole = textOf(exported(source));
            const std::string text = whole.substr(0, whole.rfind("sum "));
            // The last step as exported: the range it was given and the level it took from before.
            const std::string range = std::to_string(QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE);
            const std::string level = std::to_string(IVIDCPWR_ATTR_VOLTAGE_LEVEL) + " 2 0 10 -\n";
            const std::string last = "step 2 1 " + range + "\n" + range + " 2 0 20 -\n" + level;
            ASSERT_NE(text.find(last), std::string::npos) << text;
            const auto withLastStep = [&](const std::string& rangeVolts) {
                return std::string(text).replace(
                    text.find(last), last.size(),
                    "step 1 1 " + range + "\n" + range + " 2 0 " + rangeVolts + " -\n");
            };
            const ViSession target = open("Dev2");
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(target, "0", 1.0), 0);  // replaced by the import
            ASSERT_EQ(import(target, bytesOf(signedBlock(withLastStep("6")))), 0) << lastError(target);
            if (c.commitStep) {
                ViReal64 own = -1.0;
                ASSERT_EQ(qvAmpora_GetAttributeViReal64(target, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL, &own), 0);
                ASSERT_LE(own, 6.0) << "the channel's own level fits the step's range";
            }
            EXPECT_EQ(qvAmpora_InitiateWithChannels(target, "0"), kInvalidValue);
            EXPECT_NE(lastError(target).find("10 V"), std::string::npos) << lastError(target);
            if (!c.commitStep) {
                ViReal64 left = 0.0;
                EXPECT_EQ(qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(
                              target, "0", "up", 1, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0, &left),
                          kInvalidValue);
                EXPECT_NE(lastError(target).find("was not set in step 1 of 'up'"), std::string::npos)
                    << "the level is one of the sequence's";
            }
            ASSERT_EQ(import(target, bytesOf(signedBlock(withLastStep("20")))), 0) << lastError(target);
            EXPECT_EQ(qvAmpora_InitiateWithChannels(target, "0"), 0) << lastError(target);
            // The run ended at its last step, which the output holds.
            EXPECT_EQ(sourcedVolts(target, "0"), 10.0);
            for (ViSession vi : {source, target}) {
                EXPECT_EQ(qvAmpora_close(vi), 0);
            }
        });
    }
}

// A step that leaves out the limit sources the one the step before it left, also the last step
// of the iteration before: the first iteration's first step (4 V on the channel's own 10 mA
// limit) is not what the later ones repeat (4 V held at the last step's 3.5 mA), though each
// iteration ends as the channel looked before the run (3 V into the 1 kOhm load).
TEST(SimulatedConfiguration, AStepThatLeavesOutALimitTakesTheOneTheIterationBeforeLeft) {
    runIsolated([] {
        const ViSession source = open("Dev1");
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(source, "0", 3.0), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViReal64(source, "0", QVAMPORA_ATTR_SOURCE_DELAY, 0.001), 0);
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(source, "0", QVAMPORA_VAL_SEQUENCE), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(source, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE,
                                                 VI_FALSE),
                  0);
        const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(source, "0", "pair", 2, ids, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(source, "0", VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(source, "0", 4.0), 0);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(source, "0", VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(source, "0", 3.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(source, "0", QVAMPORA_VAL_CURRENT_REGULATE, 0.0035), 0);
        const std::string whole = textOf(exported(source));
        const std::string text = whole.substr(0, whole.rfind("sum "));
        // Step 0 as exported: its level and the limit it took from the channel, three lines.
        const std::string level = std::to_string(IVIDCPWR_ATTR_VOLTAGE_LEVEL);
        const size_t step0 = text.find("step 2 1 " + level + "\n");
        ASSERT_NE(step0, std::string::npos) << text;
        size_t end = step0;
        for (int line = 0; line < 3; ++line) {
            end = text.find('\n', end) + 1;
        }
        const std::string block =
            std::string(text).replace(step0, end - step0, "step 1 1 " + level + "\n" + level + " 2 0 4 -\n");
        const ViSession target = open("Dev2");
        ASSERT_EQ(import(target, bytesOf(signedBlock(block))), 0) << lastError(target);
        EXPECT_EQ(sourcedVolts(target, "0"), 3.0);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(target, "0"), 0) << lastError(target);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(qvAmpora_AbortWithChannels(target, "0"), 0);
        ViInt32 taken = 0;
        ASSERT_EQ(qvAmpora_GetAttributeViInt32(target, "0", QVAMPORA_ATTR_FETCH_BACKLOG, &taken), 0);
        ASSERT_GE(taken, 20);
        std::vector<ViReal64> volts(static_cast<size_t>(taken));
        ViInt32 actual = 0;
        ASSERT_EQ(qvAmpora_FetchMultiple(target, "0", 0.0, taken, volts.data(), nullptr, nullptr, &actual),
                  0);
        ASSERT_EQ(actual, taken);
        // The first step on the channel's own limit, every later one held at 3.5 mA.
        std::vector<ViReal64> expected(volts.size(), 3.0);
        for (size_t k = 0; k < expected.size(); k += 2) {
            expected[k] = k == 0 ? 4.0 : 3.5;
        }
        EXPECT_EQ(volts, expected);
        for (ViSession vi : {source, target}) {
            EXPECT_EQ(qvAmpora_close(vi), 0);
        }
    });
}

// Steps that set different values are made one by one, also those no call saw: a limit only
// the second of four steps sets holds back the steps after it, though the first call comes in
// the fourth step (0.25 s each, the channel measuring only on demand, so that the steps passed
// take no measurements that would apply them). So too where the imported steps all set only the
// level and the limit is written into the second step once the run goes on.
TEST(SimulatedConfiguration, ALimitOnlyAPassedStepSetsHoldsTheStepsAfterIt) {
    struct Case {
        const char* name;
        bool writtenWhileRunning;
    };
    const Case cases[] = {{"the block gives the limit", false},
                          {"the limit written into the running step", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runIsolated([&c] {
            const ViSession source = open("Dev1");
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(source, "0", QVAMPORA_ATTR_SOURCE_DELAY, 0.25), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(source, "0", QVAMPORA_ATTR_MEASURE_WHEN,
                                                   QVAMPORA_VAL_MEASURE_ON_DEMAND),
                      0);
            ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(source, "0", QVAMPORA_VAL_SEQUENCE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViBoolean(source, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE,
                                                     VI_FALSE),
                      0);
            const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(source, "0", "held", 2, ids, VI_TRUE), 0);
            const bool given = !c.writtenWhileRunning;
            for (int step = 0; step < 4; ++step) {
                ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(source, "0", VI_TRUE), 0);
                ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(source, "0", 5.0), 0);
                ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(source, "0", QVAMPORA_VAL_CURRENT_REGULATE,
                                                         given && step == 1 ? 0.0035 : 0.01),
                          0);
            }
            // The steps of the channel's 10 mA leave the limit out.
            const std::string level = std::to_string(IVIDCPWR_ATTR_VOLTAGE_LEVEL);
            const std::string limit = std::to_string(IVIDCPWR_ATTR_CURRENT_LIMIT);
            const std::string both =
                "step 2 2 " + level + " " + limit + "\n" + level + " 2 0 5 -\n" + limit + " 2 0 0.01 -\n";
            const std::string whole = textOf(exported(source));
            std::string text = whole.substr(0, whole.rfind("sum "));
            int cut = 0;
            for (size_t at = text.find(both); at != std::string::npos; at = text.find(both, at)) {
                text.replace(at, both.size(), "step 1 1 " + level + "\n" + level + " 2 0 5 -\n");
                ++cut;
            }
            ASSERT_EQ(cut, given ? 3 : 4) << whole;
            const ViSession target = open("Dev2");
            ASSERT_EQ(import(target, bytesOf(signedBlock(text))), 0) << lastError(target);
            ASSERT_EQ(qvAmpora_InitiateWithChannels(target, "0"), 0) << lastError(target);
            if (c.writtenWhileRunning) {
                ASSERT_EQ(
                    qvAmpora_SetAttributeViInt64(target, "0", QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, 1),
                    0);
                ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(target, "0", QVAMPORA_VAL_CURRENT_REGULATE, 0.0035),
                          0)
                    << lastError(target);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(750));
            EXPECT_EQ(sourcedVolts(target, "0"), 3.5) << "5 V into the 1 kOhm load, held at 3.5 mA";
            ASSERT_EQ(qvAmpora_AbortWithChannels(target, "0"), 0);
            for (ViSession vi : {source, target}) {
                EXPECT_EQ(qvAmpora_close(vi), 0);
            }
        });
    }
}

// Blocks of the first version carried no sequences and wrote reals as the program's locale had
// them; they still load, a decimal comma included, and leave the channels' sequences as they
// were.
TEST(SimulatedConfiguration, BlocksOfTheFirstVersionStillLoad) {
    runIsolated([] {
        const std::string volts = std::to_string(IVIDCPWR_ATTR_VOLTAGE_LEVEL);
        const std::string active = std::to_string(QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE);
        const std::string text = "QVSIM-CONFIGURATION 1\nK411\n4\nchannel 30 1\n" + volts +
                                 " 2 0 0,25 -\nchannel 31 1\n" + volts + " 2 0 1.5 -\nchannel 32 1\n" +
                                 active + " 4 0 0 72616d70\nchannel 33 0\n";
        const ViSession vi = open("Dev1");
        const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "2", "ramp", 1, ids, VI_FALSE), 0);
        const std::string ramp = sequenceText(vi, "2", "ramp");
        // A block that carries no SetSequence sequence leaves the channel's own.
        const ViReal64 levels[] = {1.0, 2.0};
        ASSERT_EQ(qvAmpora_SetSequence(vi, "3", levels, nullptr, 2), 0);
        for (const std::string& block : {text, text + "instrument 0\n"}) {
            ASSERT_EQ(import(vi, bytesOf(signedBlock(block))), 0) << lastError(vi);
            EXPECT_EQ(real(vi, "0", IVIDCPWR_ATTR_VOLTAGE_LEVEL), 0.25);
            EXPECT_EQ(real(vi, "1", IVIDCPWR_ATTR_VOLTAGE_LEVEL), 1.5);
            EXPECT_EQ(channelSequences(vi, "2"), "active 'ramp' step -1\n" + ramp);
        }
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, "3", QVAMPORA_VAL_SEQUENCE), 0);
        EXPECT_EQ(qvAmpora_InitiateWithChannels(vi, "3"), 0) << lastError(vi);
        EXPECT_EQ(sourcedVolts(vi, "3"), 2.0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// Blocks of the second version carried advanced sequences but no SetSequence sequence: they load,
// replace each channel's advanced sequences by the block's as later blocks do, and leave each
// channel's SetSequence sequence as it was.
TEST(SimulatedConfiguration, BlocksOfTheSecondVersionLeaveTheSetSequenceSequence) {
    runIsolated([] {
        const ViSession source = open("Dev1");
        defineSequences(source);
        const std::string whole = textOf(exported(source));
        std::string text = whole.substr(0, whole.rfind("sum "));
        text.replace(0, text.find('\n'), "QVSIM-CONFIGURATION 2");
        for (size_t at = text.find("setsequence 0\n"); at != std::string::npos;
             at = text.find("setsequence 0\n")) {
            text.erase(at, std::strlen("setsequence 0\n"));
        }
        ASSERT_EQ(text.find("setsequence"), std::string::npos) << text;

        const ViSession target = open("Dev2");
        const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        for (const char* channel : {"0", "2", "3"}) {
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(target, channel, "extra", 1, ids, VI_FALSE),
                      0);
        }
        const ViReal64 levels[] = {4.0, 5.0};
        ASSERT_EQ(qvAmpora_SetSequence(target, "1", levels, nullptr, 2), 0);
        ASSERT_EQ(import(target, bytesOf(signedBlock(text))), 0) << lastError(target);
        for (const char* channel : {"0", "2", "3"}) {
            EXPECT_EQ(channelSequences(target, channel), channelSequences(source, channel)) << channel;
        }
        ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(target, "1", QVAMPORA_VAL_SEQUENCE), 0);
        EXPECT_EQ(qvAmpora_InitiateWithChannels(target, "1"), 0) << lastError(target);
        EXPECT_EQ(sourcedVolts(target, "1"), 5.0);
        EXPECT_EQ(qvAmpora_close(source), 0);
        EXPECT_EQ(qvAmpora_close(target), 0);
    });
}

}  // namespace
