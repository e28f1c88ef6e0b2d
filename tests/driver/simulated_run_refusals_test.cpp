// A write that a running simulated channel refuses (its run could not start with it) leaves the
// channel, its run and the step writes go to exactly as they were: every setting reads the same,
// the session's configuration exports the same, and the measurements and output state that follow
// are those of a twin channel that was given no write, bit for bit. On runs of SetSequence levels
// and of advanced sequences (with and without a commit step), on ordinary and on
// independent-channels sessions, with the plug-in's clock stopped so that both channels meet the
// same steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/driver/simulated_configuration_blocks.h"
#include "tests/support/configuration_files.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/stopped_clock.h"

namespace {

constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr int64_t kMs = 1000000;
constexpr std::chrono::seconds kBound(120);

struct Kind {
    const char* name;
    bool independent;
    const char* written;
    const char* twin;

    ViSession open() const {
        return independent ? qvtest::openIndependentSimulated() : qvtest::openSimulated("Dev1");
    }
};

const Kind kKinds[] = {{"ordinary", false, "0", "1"}, {"independent channels", true, "SimA/0", "SimA/1"}};

enum class Run { kSetSequence, kAdvanced, kAdvancedWithCommitStep, kAdvancedLevelsAlone };

struct Refusal {
    const char* name;
    Run run;
    // What both channels are set to before the run (fixed ranges the write then passes).
    std::function<void(ViSession, const char*)> prepare;
    std::function<ViStatus(ViSession, const char*)> write;
};

void prepareOutput(ViSession vi, const char* c) {
    ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, c, VI_TRUE), 0);
    ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_MEASURE_WHEN,
                                           QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE),
              0);
    ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 1000), 0);
    ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, QVAMPORA_ATTR_SOURCE_DELAY, 0.001), 0);
    ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, c, QVAMPORA_VAL_SEQUENCE), 0);
    ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, VI_FALSE), 0);
}

// Levels 1 to 4 V; an advanced sequence's steps set the current limit too (10 and 20 mA in turn),
// its commit step the voltage level range (6 V) and the level 0.5 V; one whose steps set the level
// alone (the run then keeps only its levels, not its limits).
void writeSequence(ViSession vi, const char* c, Run run) {
    const std::vector<double> levels = {1.0, 2.0, 3.0, 4.0};
    if (run == Run::kSetSequence) {
        ASSERT_EQ(qvAmpora_SetSequence(vi, c, levels.data(), nullptr, static_cast<ViUInt32>(levels.size())), 0);
        return;
    }
    if (run == Run::kAdvancedLevelsAlone) {
        const ViInt32 level[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "refusals", 1, level, VI_TRUE), 0);
        for (double value : levels) {
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, value), 0);
        }
        return;
    }
    const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT,
                           QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE};
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "refusals", 3, ids, VI_TRUE), 0);
    if (run == Run::kAdvancedWithCommitStep) {
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, c, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 0.5), 0);
    }
    bool high = false;
    for (double level : levels) {
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, level), 0);
        high = !high;
        ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, c, IVIDCPWR_ATTR_CURRENT_LIMIT, high ? 0.02 : 0.01), 0);
    }
}

// The settings a refused write could have touched, and those beside them, as the channel reads
// them: reals and integers as their bits.
std::vector<int64_t> settings(ViSession vi, const char* c) {
    const ViAttr reals[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL,
                            IVIDCPWR_ATTR_CURRENT_LIMIT,
                            QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE,
                            QVAMPORA_ATTR_CURRENT_LIMIT_RANGE,
                            QVAMPORA_ATTR_CURRENT_LIMIT_HIGH,
                            QVAMPORA_ATTR_CURRENT_LIMIT_LOW,
                            IVIDCPWR_ATTR_OVP_LIMIT,
                            QVAMPORA_ATTR_SOURCE_DELAY};
    const ViAttr integers[] = {
        IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR,   QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE,
        QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE,  QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP,
        QVAMPORA_ATTR_MEASURE_BUFFER_SIZE,      QVAMPORA_ATTR_SOURCE_MODE,
        QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY};
    std::vector<int64_t> out;
    for (ViAttr a : reals) {
        ViReal64 v = -99.0;
        out.push_back(qvAmpora_GetAttributeViReal64(vi, c, a, &v));
        int64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        out.push_back(bits);
    }
    for (ViAttr a : integers) {
        ViInt32 v = -99;
        out.push_back(qvAmpora_GetAttributeViInt32(vi, c, a, &v));
        out.push_back(v);
    }
    for (ViAttr a : {IVIDCPWR_ATTR_OVP_ENABLED, IVIDCPWR_ATTR_OUTPUT_ENABLED}) {
        ViBoolean v = 2;
        out.push_back(qvAmpora_GetAttributeViBoolean(vi, c, a, &v));
        out.push_back(v);
    }
    return out;
}

// The session's whole configuration without its time stamp (a second may pass between two exports),
// or the status of an export it refuses (an independent-channels session in sequence mode without an
// advanced sequence).
std::string exportedConfiguration(ViSession vi) {
    const ViStatus size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    if (size <= 0) {
        return "status " + std::to_string(size);
    }
    std::vector<ViInt8> block(static_cast<size_t>(size));
    EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, size, block.data()), 0);
    return qvtest::withoutTimeStamp(std::string(block.begin(), block.end()));
}

// What the channel shows at the clock's time: its level, output state and every measurement the
// run took since the last look, as bits.
std::vector<int64_t> observed(ViSession vi, const char* c) {
    std::vector<int64_t> out;
    const auto bits = [&out](double v) {
        int64_t b = 0;
        std::memcpy(&b, &v, sizeof b);
        out.push_back(b);
    };
    ViReal64 level = -99.0;
    out.push_back(qvAmpora_Measure(vi, c, 1, &level));
    bits(level);
    for (ViInt32 state : {0, 1}) {
        ViBoolean in = 2;
        out.push_back(qvAmpora_QueryOutputState(vi, c, state, &in));
        out.push_back(in);
    }
    ViInt32 backlog = -1;
    out.push_back(qvAmpora_GetAttributeViInt32(vi, c, QVAMPORA_ATTR_FETCH_BACKLOG, &backlog));
    out.push_back(backlog);
    if (backlog > 0) {
        std::vector<ViReal64> v(static_cast<size_t>(backlog));
        std::vector<ViReal64> i(static_cast<size_t>(backlog));
        std::vector<ViBoolean> compliance(static_cast<size_t>(backlog));
        ViInt32 got = 0;
        out.push_back(qvAmpora_FetchMultiple(vi, c, 0.0, backlog, v.data(), i.data(), compliance.data(), &got));
        out.push_back(got);
        for (ViInt32 k = 0; k < got; ++k) {
            bits(v[static_cast<size_t>(k)]);
            bits(i[static_cast<size_t>(k)]);
            out.push_back(compliance[static_cast<size_t>(k)]);
        }
    }
    return out;
}

ViStatus real(ViSession vi, const char* c, ViAttr attribute, double value) {
    return qvAmpora_SetAttributeViReal64(vi, c, attribute, value);
}

void fixedRanges(ViSession vi, const char* c) {
    ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), 0);
    ASSERT_EQ(qvAmpora_ConfigureCurrentLimitRange(vi, c, 0.1), 0);
}

// The current limit's range follows the limit (or the larger of its ends): a refused write that
// moved it leaves it where it was, the channel's own and the one the run sources.
void autorangedLimit(ViSession vi, const char* c) {
    ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1), 0);
    ASSERT_EQ(real(vi, c, IVIDCPWR_ATTR_CURRENT_LIMIT, 0.003), 0);
}

std::vector<Refusal> refusals() {
    std::vector<Refusal> out;
    for (Run run : {Run::kSetSequence, Run::kAdvanced, Run::kAdvancedWithCommitStep, Run::kAdvancedLevelsAlone}) {
        out.push_back({"a current limit beyond the fixed range", run, fixedRanges,
                       [](ViSession vi, const char* c) { return real(vi, c, IVIDCPWR_ATTR_CURRENT_LIMIT, 0.5); }});
        out.push_back({"a level beyond the fixed range", run, fixedRanges,
                       [](ViSession vi, const char* c) { return real(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 9.0); }});
        // The refused level is never sourced: the protection does not trip on it.
        out.push_back({"a level beyond the fixed range and above the protection", run,
                       [](ViSession vi, const char* c) {
                           fixedRanges(vi, c);
                           ASSERT_EQ(real(vi, c, IVIDCPWR_ATTR_OVP_LIMIT, 5.0), 0);
                           ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, IVIDCPWR_ATTR_OVP_ENABLED, VI_TRUE), 0);
                       },
                       [](ViSession vi, const char* c) { return real(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 9.0); }});
        out.push_back({"a voltage level range below the levels", run, fixedRanges, [](ViSession vi, const char* c) {
                           return qvAmpora_ConfigureVoltageLevelRange(vi, c, 0.6);
                       }});
        out.push_back({"a limit behaviour and a limit beyond the range in one call", run, fixedRanges,
                       [](ViSession vi, const char* c) {
                           return qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_TRIP, 0.5);
                       }});
        // Both move the autoranged limit's range up to the -0.5 A end before the ends are judged.
        out.push_back(
            {"an asymmetric limit's high end written below its low end, the range autoranged", run,
             [](ViSession vi, const char* c) {
                 autorangedLimit(vi, c);
                 ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1),
                           0);
             },
             [](ViSession vi, const char* c) {
                 return real(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, -0.5);
             }});
        out.push_back(
            {"the limits made asymmetric with the high end below the low end, the range autoranged", run,
             [](ViSession vi, const char* c) {
                 autorangedLimit(vi, c);
                 ASSERT_EQ(real(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, -0.5), 0);
             },
             [](ViSession vi, const char* c) {
                 return qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1);
             }});
        // Only the symmetry changes, an integer: the high end it brings in is beyond the range.
        out.push_back({"the limits made asymmetric with a high end beyond the fixed range", run,
                       [](ViSession vi, const char* c) {
                           fixedRanges(vi, c);
                           ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 0),
                                     0);
                           ASSERT_EQ(real(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.5), 0);
                       },
                       [](ViSession vi, const char* c) {
                           return qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1);
                       }});
    }
    // The commit step sets the voltage level range to 6 V: a step's level above it is refused,
    // whatever the channel's own range.
    out.push_back({"a level the commit step's range forbids", Run::kAdvancedWithCommitStep,
                   [](ViSession vi, const char* c) {
                       ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1), 0);
                   },
                   [](ViSession vi, const char* c) { return real(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 12.0); }});
    return out;
}

const char* runName(Run run) {
    switch (run) {
        case Run::kSetSequence:
            return "SetSequence";
        case Run::kAdvanced:
            return "advanced sequence";
        case Run::kAdvancedLevelsAlone:
            return "advanced sequence setting the level alone";
        default:
            return "advanced sequence with a commit step";
    }
}

TEST(SimulatedRunRefusals, ARefusedWriteLeavesTheChannelItsRunAndItsStepAsTheyWere) {
    const std::vector<Refusal> cases = refusals();
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind, &cases] {
            qvtest::StoppedClock clock;
            for (const Refusal& r : cases) {
                SCOPED_TRACE(std::string(r.name) + " on a run of a " + runName(r.run));
                clock.at(0);
                const ViSession vi = kind.open();
                for (const char* c : {kind.written, kind.twin}) {
                    prepareOutput(vi, c);
                    r.prepare(vi, c);
                    writeSequence(vi, c, r.run);
                    ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
                }
                // Mid-step, after a look at both.
                clock.at(2 * kMs + kMs / 2);
                EXPECT_EQ(observed(vi, kind.written), observed(vi, kind.twin));
                const std::vector<int64_t> before = settings(vi, kind.written);
                const std::string configuration = exportedConfiguration(vi);
                EXPECT_EQ(r.write(vi, kind.written), kInvalidValue);
                EXPECT_EQ(settings(vi, kind.written), before);
                EXPECT_EQ(exportedConfiguration(vi), configuration);
                EXPECT_EQ(settings(vi, kind.written), settings(vi, kind.twin));
                // The same step, its edge, the steps after it and whole iterations later.
                for (int64_t t : {2 * kMs + kMs / 2, 3 * kMs - 1, 3 * kMs, 3 * kMs + 1, 4 * kMs + 7,
                                  9 * kMs + kMs / 3, 40 * kMs + 1}) {
                    SCOPED_TRACE(t);
                    clock.at(t);
                    EXPECT_EQ(observed(vi, kind.written), observed(vi, kind.twin));
                }
                // Once the run is over, the channel's own settings read back.
                for (const char* c : {kind.written, kind.twin}) {
                    EXPECT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
                    EXPECT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, c, QVAMPORA_VAL_SINGLE_POINT), 0);
                }
                EXPECT_EQ(settings(vi, kind.written), settings(vi, kind.twin));
                EXPECT_EQ(observed(vi, kind.written), observed(vi, kind.twin));
                EXPECT_EQ(qvAmpora_close(vi), 0);
            }
        });
    }
}

// A commit step that fixes the voltage level range (6 V), which the steps made after it hold as
// well without writing it, on a channel whose own range is wider (20 V): every step's level is
// judged against that range, also by the judgement that looks only at the ends of what the steps
// set, and so is it once the channel's own range is written while the run runs. Initiate, writes
// on the running channel and Initiate again answer the same with and without the shortcuts,
// status and text.
struct StepWrite {
    ViInt64 step;  // -1: no step, the channel's own value
    ViAttr attribute;
    double value;
    ViStatus status;
};

struct CommitRange {
    const char* name;
    std::vector<double> levels;
    ViStatus initiated;
    std::vector<StepWrite> writes;  // once the run runs
};

const CommitRange kCommitRanges[] = {
    {"every level within the commit step's range", {1.0, 5.5, 2.0, 3.0}, 0,
     {{2, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 4.0, 0}}},
    {"a step's level written beyond it", {1.0, 5.5, 2.0, 3.0}, 0,
     {{2, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 9.0, kInvalidValue}}},
    // The channel's own range written while the run runs stands for the commit step's in the
    // output; the steps' points are still the commit step's.
    {"a step's level written beyond it after the channel's own range", {1.0, 5.5, 2.0, 3.0}, 0,
     {{-1, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 10.0, 0},
      {2, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 9.0, kInvalidValue},
      {1, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.75, 0}}},
    {"the first level beyond it", {9.0, 2.0, 3.0, 4.0}, kInvalidValue, {}},
    {"a level in the middle beyond it", {1.0, 2.0, 9.0, 3.0}, kInvalidValue, {}},
    {"the last level beyond it", {1.0, 2.0, 3.0, 12.0}, kInvalidValue, {}},
};

// A call's status, and its description where it failed.
std::string answer(ViSession vi, ViStatus status) {
    ViStatus code = 0;
    ViChar description[2048] = {};
    qvAmpora_GetError(vi, &code, static_cast<ViInt32>(sizeof description), description);
    return std::to_string(status) + (status != 0 ? std::string(" ") + description : std::string());
}

// The twin's answers as the written channel's: the texts name the channel.
std::vector<std::string> asWritten(const Kind& kind, std::vector<std::string> texts) {
    const std::string written = kind.independent ? kind.written : std::string("Channel ") + kind.written;
    const std::string twin = kind.independent ? kind.twin : std::string("Channel ") + kind.twin;
    for (std::string& text : texts) {
        for (size_t at = text.find(twin); at != std::string::npos; at = text.find(twin, at + 1)) {
            text.replace(at, twin.size(), written);
        }
    }
    return texts;
}

// What `program` answers on the kind's channel with the shortcuts, checked against what it answers
// made step by step on the twin channel, status and text.
template <typename Program>
std::vector<std::string> theSameStepByStep(qvtest::StoppedClock& clock, const Kind& kind, ViSession vi,
                                           const Program& program) {
    clock.stepByStep(false);
    const std::vector<std::string> taken = program(vi, kind.written);
    clock.stepByStep(true);
    const std::vector<std::string> plain = program(vi, kind.twin);
    clock.stepByStep(false);
    EXPECT_EQ(taken, asWritten(kind, plain));
    return taken;
}

// The statuses and texts of the case's Initiate, its writes and a second Initiate on channel `c`.
std::vector<std::string> underCommitRange(ViSession vi, const char* c, const CommitRange& r) {
    prepareOutput(vi, c);
    EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 20.0), 0);
    EXPECT_EQ(qvAmpora_ConfigureCurrentLimitRange(vi, c, 0.1), 0);
    const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT,
                           QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE};
    EXPECT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "commit range", 3, ids, VI_TRUE), 0);
    EXPECT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, c, VI_TRUE), 0);
    EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), 0);
    for (double level : r.levels) {
        EXPECT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, level), 0);
        EXPECT_EQ(real(vi, c, IVIDCPWR_ATTR_CURRENT_LIMIT, 0.02), 0);
    }
    std::vector<std::string> out;
    const ViStatus initiated = qvAmpora_InitiateWithChannels(vi, c);
    out.push_back(answer(vi, initiated));
    EXPECT_EQ(initiated, r.initiated) << out.back();
    if (initiated == 0) {
        for (const StepWrite& w : r.writes) {
            EXPECT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, w.step), 0);
            const ViStatus taken = real(vi, c, w.attribute, w.value);
            out.push_back(answer(vi, taken));
            EXPECT_EQ(taken, w.status) << out.back();
        }
        out.push_back(answer(vi, qvAmpora_InitiateWithChannels(vi, c)));
    }
    return out;
}

TEST(SimulatedRunRefusals, ACommitStepsRangeJudgesEveryStepWithAndWithoutTheShortcuts) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            qvtest::StoppedClock clock;
            for (const CommitRange& r : kCommitRanges) {
                SCOPED_TRACE(r.name);
                const ViSession vi = kind.open();
                theSameStepByStep(clock, kind, vi,
                                  [&r](ViSession v, const char* c) { return underCommitRange(v, c, r); });
                EXPECT_EQ(qvAmpora_close(vi), 0);
            }
        });
    }
}

// The session's configuration imported back with `attribute` left out of every step of every
// advanced sequence (a commit step keeps it), as no write can leave them: each step made holds
// every attribute of its sequence.
ViStatus importWithoutInSteps(ViSession vi, ViAttr attribute) {
    return qvtest::simconfig::importWithout(vi, attribute, [](size_t) { return true; });
}

// Steps that set only their levels (1 to 9 V) under a commit step that alone sets the voltage
// level range (20 V, the channel's too): the commit step's range written down to 6 V while the
// run runs leaves the 9 V step beyond it, and is refused, with and without the shortcuts, status
// and text; 10 V is taken. (An ordinary session, whose configuration imports whole.)
std::vector<std::string> underACommitStepRangeAlone(ViSession vi, const char* c) {
    prepareOutput(vi, c);
    EXPECT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 0), 0);
    EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 20.0), 0);
    const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE};
    EXPECT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "commit range alone", 2, ids, VI_TRUE), 0);
    for (double level : {1.0, 2.0, 9.0, 3.0}) {
        EXPECT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, level), 0);
    }
    // Made last, the commit step takes the writes while the run runs.
    EXPECT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, c, VI_TRUE), 0);
    EXPECT_EQ(importWithoutInSteps(vi, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 0);
    std::vector<std::string> out;
    out.push_back(answer(vi, qvAmpora_InitiateWithChannels(vi, c)));
    for (double range : {6.0, 10.0}) {
        const ViStatus taken = real(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, range);
        out.push_back(answer(vi, taken));
        EXPECT_EQ(taken, range < 9.0 ? kInvalidValue : 0) << out.back();
    }
    EXPECT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
    return out;
}

TEST(SimulatedRunRefusals, ACommitStepsRangeAloneJudgesEveryStepWithAndWithoutTheShortcuts) {
    const Kind& kind = kKinds[0];
    qvtest::runBounded(kBound, [&kind] {
        qvtest::StoppedClock clock;
        const ViSession vi = kind.open();
        const std::vector<std::string> answers = theSameStepByStep(clock, kind, vi, underACommitStepRangeAlone);
        EXPECT_EQ(answers.size(), 3u);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A finished run holds its last step until the program's own value replaces it. A call that
// writes such a channel and a running one, which refuses the write, gives the finished channel
// back its whole held step, also where the look at the output the write caused tripped it (and
// cleared what the output held): every setting and the export read as on a twin given no write,
// and once the protection is reset, the output sources the held step as the twin's does. (One
// call writes two channels on an ordinary session only.)
TEST(SimulatedRunRefusals, ARefusedWriteGivesAFinishedRunItsHeldStepBackAfterATrip) {
    qvtest::runBounded(kBound, [] {
        qvtest::StoppedClock clock;
        clock.at(0);
        const ViSession vi = qvtest::openSimulated("Dev1");
        // "0" and its twin "2": a run of an advanced sequence whose steps set only the current
        // limit, once, under over-voltage protection; "1" runs on a fixed voltage range.
        for (const char* c : {"0", "2"}) {
            prepareOutput(vi, c);
            ASSERT_EQ(
                qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, VI_TRUE),
                0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 1), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 4.0), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1), 0);
            ASSERT_EQ(real(vi, c, IVIDCPWR_ATTR_CURRENT_LIMIT, 0.003), 0);
            ASSERT_EQ(real(vi, c, IVIDCPWR_ATTR_OVP_LIMIT, 5.0), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, IVIDCPWR_ATTR_OVP_ENABLED, VI_TRUE), 0);
            const ViInt32 ids[] = {IVIDCPWR_ATTR_CURRENT_LIMIT};
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "held", 1, ids, VI_TRUE), 0);
            for (double limit : {0.02, 0.01, 0.02, 0.03}) {
                ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
                ASSERT_EQ(real(vi, c, IVIDCPWR_ATTR_CURRENT_LIMIT, limit), 0);
            }
            // The program reads the first step's limit; the output holds the last's.
            ASSERT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, 0), 0);
            ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
        }
        prepareOutput(vi, "1");
        fixedRanges(vi, "1");
        writeSequence(vi, "1", Run::kSetSequence);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "1"), 0);
        clock.at(20 * kMs);
        EXPECT_EQ(observed(vi, "0"), observed(vi, "2"));
        const std::vector<int64_t> before = settings(vi, "0");
        const std::string configuration = exportedConfiguration(vi);
        // 9 V: beyond channel 1's range, above channel 0's protection.
        EXPECT_EQ(real(vi, "0,1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 9.0), kInvalidValue);
        EXPECT_EQ(settings(vi, "0"), before);
        EXPECT_EQ(settings(vi, "0"), settings(vi, "2"));
        EXPECT_EQ(exportedConfiguration(vi), configuration);
        clock.at(25 * kMs);
        EXPECT_EQ(qvAmpora_ResetOutputProtection(vi, "0"), 0);
        EXPECT_EQ(observed(vi, "0"), observed(vi, "2"));
        for (const char* c : {"0", "2"}) {
            EXPECT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
        }
        EXPECT_EQ(settings(vi, "0"), settings(vi, "2"));
        EXPECT_EQ(observed(vi, "0"), observed(vi, "2"));
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A finished run holds its last step (4 V) until Commit or Initiate applies the program's own
// settings (0 V) again. A Commit or Initiate that is refused (a sequence written since with a
// level beyond the fixed range) applies nothing: the output still sources the held step, as on a
// twin given no such call, and every setting reads as the twin's. On both kinds of session; on
// the ordinary one also where the refusal comes from another channel of the call.
struct RefusedAct {
    const char* name;
    ViStatus (*act)(ViSession, const char*);
    bool besideARefusedChannel;
};

const RefusedAct kRefusedActs[] = {
    {"Commit", qvAmpora_CommitWithChannels, false},
    {"Initiate", qvAmpora_InitiateWithChannels, false},
    {"Commit beside a refused channel", qvAmpora_CommitWithChannels, true},
    {"Initiate beside a refused channel", qvAmpora_InitiateWithChannels, true},
};

TEST(SimulatedRunRefusals, ARefusedCommitOrInitiateLeavesAFinishedRunItsHeldStep) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            qvtest::StoppedClock clock;
            for (const RefusedAct& a : kRefusedActs) {
                if (a.besideARefusedChannel && kind.independent) {
                    continue;
                }
                SCOPED_TRACE(a.name);
                clock.at(0);
                const ViSession vi = kind.open();
                for (const char* c : {kind.written, kind.twin}) {
                    prepareOutput(vi, c);
                    fixedRanges(vi, c);
                    ASSERT_EQ(qvAmpora_SetAttributeViBoolean(
                                  vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, VI_TRUE),
                              0);
                    ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 1), 0);
                    writeSequence(vi, c, Run::kSetSequence);
                    ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
                }
                clock.at(20 * kMs);
                EXPECT_EQ(observed(vi, kind.written), observed(vi, kind.twin));
                // The refusal: the written channel's own next sequence, or a channel beside it in
                // sequence mode without a sequence.
                const char* refused = a.besideARefusedChannel ? "2" : kind.written;
                if (a.besideARefusedChannel) {
                    ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, refused, QVAMPORA_VAL_SEQUENCE),
                              0);
                } else {
                    const double beyond[] = {1.0, 9.0};
                    for (const char* c : {kind.written, kind.twin}) {
                        ASSERT_EQ(qvAmpora_SetSequence(vi, c, beyond, nullptr, 2), 0);
                    }
                }
                const std::vector<int64_t> before = settings(vi, kind.written);
                const std::string called =
                    a.besideARefusedChannel ? std::string(kind.written) + "," + refused : kind.written;
                EXPECT_EQ(a.act(vi, called.c_str()), kInvalidValue);
                EXPECT_EQ(settings(vi, kind.written), before);
                EXPECT_EQ(settings(vi, kind.written), settings(vi, kind.twin));
                EXPECT_EQ(observed(vi, kind.written), observed(vi, kind.twin));
                ViReal64 volts = -99.0;
                EXPECT_EQ(qvAmpora_Measure(vi, kind.written, 1, &volts), 0);
                EXPECT_EQ(volts, 4.0) << "the held step";
                EXPECT_EQ(qvAmpora_close(vi), 0);
            }
        });
    }
}

// A finished run holds its last step; a level written to that step (which the step held from
// the channel, the program never wrote it) by a call that a running channel refuses leaves the
// step as it was: its level, the program's not having written it, and the export. (One call
// writes two channels on an ordinary session only.)
TEST(SimulatedRunRefusals, ARefusedWriteLeavesAFinishedRunsStepAsTheProgramLeftIt) {
    qvtest::runBounded(kBound, [] {
        qvtest::StoppedClock clock;
        clock.at(0);
        const ViSession vi = qvtest::openSimulated("Dev1");
        prepareOutput(vi, "0");
        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 1), 0);
        const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "held", 1, ids, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "0", VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, "0", 2.0), 0);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, "0", VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
        prepareOutput(vi, "1");
        fixedRanges(vi, "1");
        writeSequence(vi, "1", Run::kSetSequence);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "1"), 0);
        clock.at(20 * kMs);
        ViInt32 state = -1;
        ASSERT_EQ(qvAmpora_GetSessionState(vi, "0", &state), 0);
        ASSERT_EQ(state, 0) << "channel 0's run ended";

        const auto authored = [vi] {
            ViBoolean set = 2;
            EXPECT_EQ(qvAmpora_IsAdvancedSequenceAttributeUserAuthored(vi, "0", "held", 1,
                                                                       IVIDCPWR_ATTR_VOLTAGE_LEVEL, &set),
                      0);
            return set;
        };
        const auto stepLevel = [vi] {
            ViReal64 level = -99.0;
            EXPECT_EQ(qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(vi, "0", "held", 1,
                                                                               IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0,
                                                                               &level),
                      0);
            return level;
        };
        ASSERT_EQ(authored(), VI_FALSE);
        const std::vector<int64_t> before = settings(vi, "0");
        const std::string configuration = exportedConfiguration(vi);
        // 9 V: beyond channel 1's range.
        EXPECT_EQ(real(vi, "0,1", IVIDCPWR_ATTR_VOLTAGE_LEVEL, 9.0), kInvalidValue);
        EXPECT_EQ(authored(), VI_FALSE);
        EXPECT_EQ(stepLevel(), 2.0);
        EXPECT_EQ(settings(vi, "0"), before);
        EXPECT_EQ(exportedConfiguration(vi), configuration);
        EXPECT_EQ(qvAmpora_AbortWithChannels(vi, "1"), 0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// A run whose steps set the level and one more number beside it, on a fixed voltage range: a
// step's level written beyond the range while it runs is refused, one within it taken, and the
// run initiated again, the same with and without the shortcuts, status and text.
struct Beside {
    const char* name;
    ViAttr attribute;
    double value;
};

const Beside kBesides[] = {{"the current limit", IVIDCPWR_ATTR_CURRENT_LIMIT, 0.02},
                           {"the aperture time", QVAMPORA_ATTR_APERTURE_TIME, 0.001}};

std::vector<std::string> stepsWrittenBeyondTheRange(ViSession vi, const char* c, const Beside& b) {
    prepareOutput(vi, c);
    fixedRanges(vi, c);
    const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, static_cast<ViInt32>(b.attribute)};
    EXPECT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "beside", 2, ids, VI_TRUE), 0);
    for (double level : {1.0, 2.0, 3.0, 4.0}) {
        EXPECT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, level), 0);
        EXPECT_EQ(real(vi, c, b.attribute, b.value), 0);
    }
    std::vector<std::string> out;
    out.push_back(answer(vi, qvAmpora_InitiateWithChannels(vi, c)));
    const StepWrite writes[] = {{2, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 9.0, kInvalidValue},
                                {1, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.5, 0},
                                {0, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 6.5, kInvalidValue}};
    for (const StepWrite& w : writes) {
        EXPECT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, w.step), 0);
        const ViStatus taken = real(vi, c, w.attribute, w.value);
        out.push_back(answer(vi, taken));
        EXPECT_EQ(taken, w.status) << out.back();
    }
    out.push_back(answer(vi, qvAmpora_InitiateWithChannels(vi, c)));
    EXPECT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
    return out;
}

TEST(SimulatedRunRefusals, AStepWrittenBeyondTheRangeIsRefusedWithAndWithoutTheShortcuts) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            qvtest::StoppedClock clock;
            for (const Beside& b : kBesides) {
                SCOPED_TRACE(b.name);
                const ViSession vi = kind.open();
                theSameStepByStep(clock, kind, vi, [&b](ViSession v, const char* c) {
                    return stepsWrittenBeyondTheRange(v, c, b);
                });
                EXPECT_EQ(qvAmpora_close(vi), 0);
            }
        });
    }
}

// A run whose steps set the level (0.1, 5, 0.2 and 0.1 V) and whether the output is enabled, a
// value that is no number, on a fixed 6 V range: the 0.6 V range written while the run stands at
// its first step is refused for the second step's 5 V, though the steps at either end would
// pass, the same with and without the shortcuts, status and text; the 20 V range is taken.
std::vector<std::string> rangesWrittenUnderBooleanSteps(ViSession vi, const char* c) {
    prepareOutput(vi, c);
    fixedRanges(vi, c);
    EXPECT_EQ(real(vi, c, QVAMPORA_ATTR_SOURCE_DELAY, 0.08), 0);
    const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_OUTPUT_ENABLED};
    EXPECT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "enabled", 2, ids, VI_TRUE), 0);
    for (double level : {0.1, 5.0, 0.2, 0.1}) {
        EXPECT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, level), 0);
        EXPECT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, IVIDCPWR_ATTR_OUTPUT_ENABLED, VI_TRUE), 0);
    }
    std::vector<std::string> out;
    out.push_back(answer(vi, qvAmpora_InitiateWithChannels(vi, c)));
    for (const double range : {0.6, 20.0}) {
        const ViStatus taken = qvAmpora_ConfigureVoltageLevelRange(vi, c, range);
        out.push_back(answer(vi, taken));
        EXPECT_EQ(taken, range < 5.0 ? kInvalidValue : 0) << out.back();
    }
    EXPECT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
    return out;
}

TEST(SimulatedRunRefusals, ARangeWrittenUnderStepsSettingNoNumberJudgesEveryStep) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            qvtest::StoppedClock clock;
            const ViSession vi = kind.open();
            theSameStepByStep(clock, kind, vi, rangesWrittenUnderBooleanSteps);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// A run whose steps set the level and the current limit, a step in the middle at -10 V among
// steps above 0 V to the last: the fixed 6 V range written while it runs on the 20 V one is
// refused, and so is Initiate once the run ended and the range is 6 V, each naming that step's
// level, the same with and without the shortcuts, status and text.
std::vector<std::string> initiatedBelowTheRange(ViSession vi, const char* c) {
    prepareOutput(vi, c);
    fixedRanges(vi, c);
    EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 20.0), 0);
    const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
    EXPECT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "below", 2, ids, VI_TRUE), 0);
    for (double level : {1.0, 2.0, -10.0, 3.0, 4.0}) {
        EXPECT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
        EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, level), 0);
        EXPECT_EQ(real(vi, c, IVIDCPWR_ATTR_CURRENT_LIMIT, 0.02), 0);
    }
    std::vector<std::string> out;
    const auto take = [&out, vi](ViStatus status, ViStatus expected) {
        out.push_back(answer(vi, status));
        EXPECT_EQ(status, expected) << out.back();
    };
    take(qvAmpora_InitiateWithChannels(vi, c), 0);
    take(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), kInvalidValue);
    take(qvAmpora_AbortWithChannels(vi, c), 0);
    take(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), 0);
    take(qvAmpora_InitiateWithChannels(vi, c), kInvalidValue);
    qvAmpora_AbortWithChannels(vi, c);
    return out;
}

TEST(SimulatedRunRefusals, ARangeAndInitiateNameALevelBelowTheRangeAmongStepsAboveIt) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            qvtest::StoppedClock clock;
            const ViSession vi = kind.open();
            const std::vector<std::string> taken = theSameStepByStep(clock, kind, vi, initiatedBelowTheRange);
            // An independent-channels session keeps no text of a refusal.
            if (!kind.independent) {
                for (const size_t refused : {1, 4}) {
                    EXPECT_NE(taken[refused].find("= -10 V"), std::string::npos) << taken[refused];
                }
            }
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// An advanced sequence is the run's only in sequence mode: in single-point mode the active one,
// whose step's level the fixed range forbids, is neither judged at Initiate nor held by the run,
// which sources the channel's own level and lets the sequence be deleted while it runs.
TEST(SimulatedRunRefusals, ASinglePointRunNeitherJudgesNorHoldsTheActiveSequence) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            qvtest::StoppedClock clock;
            const ViSession vi = kind.open();
            const char* c = kind.written;
            ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, c, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 20.0), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 1.0), 0);
            const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "far", 1, ids, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 9.0), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, -1), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), 0);
            ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, c, QVAMPORA_VAL_SINGLE_POINT), 0);

            EXPECT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0) << answer(vi, 1);
            ViReal64 volts = -99.0;
            EXPECT_EQ(qvAmpora_Measure(vi, c, 1, &volts), 0);
            EXPECT_EQ(volts, 1.0);
            EXPECT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, c, "far"), 0) << answer(vi, 1);
            EXPECT_EQ(qvAmpora_Measure(vi, c, 1, &volts), 0);
            EXPECT_EQ(volts, 1.0);
            EXPECT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

// A long SetSequence (5,000 levels at 1 V, some beyond 6 V where the case puts them: at either end,
// on each side of an edge between blocks of 8, 64 and 4,096 levels, twice in one block, or far
// apart) on the 20 V range: the 6 V range written while it runs, and its autorange turned off where
// it followed the output to 6 V, are refused naming the first level beyond it, and taken where none
// is; the same with and without the shortcuts, status and text.
struct LevelsBeyond {
    const char* name;
    std::vector<std::pair<size_t, double>> beyond;
    const char* first;  // in the refusal's text; null: none beyond
};

const LevelsBeyond kLevelsBeyond[] = {
    {"none", {}, nullptr},
    {"the second", {{1, 6.5}}, "= 6.5 V"},
    {"the last", {{4999, -7.25}}, "= -7.25 V"},
    {"after a block of 8", {{8, 7.5}}, "= 7.5 V"},
    {"first of a block of 8 and later in it", {{8, 7.5}, {12, -8.5}}, "= 7.5 V"},
    {"before and after a block of 64", {{63, -6.75}, {64, 7.5}}, "= -6.75 V"},
    {"after a block of 4,096", {{4096, 9.0}}, "= 9 V"},
    {"far apart, the first the lesser", {{100, 6.25}, {3000, -9.0}}, "= 6.25 V"},
};

std::vector<std::string> rangesOverLongLevels(ViSession vi, const char* c, const LevelsBeyond& l) {
    prepareOutput(vi, c);
    EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 20.0), 0);
    EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 1.0), 0);
    std::vector<double> levels(5000, 1.0);
    for (const auto& b : l.beyond) {
        levels[b.first] = b.second;
    }
    EXPECT_EQ(qvAmpora_SetSequence(vi, c, levels.data(), nullptr, static_cast<ViUInt32>(levels.size())), 0);
    std::vector<std::string> out;
    const ViStatus refused = l.first != nullptr ? kInvalidValue : 0;
    const auto take = [&out, vi](ViStatus status, ViStatus expected) {
        out.push_back(answer(vi, status));
        EXPECT_EQ(status, expected) << out.back();
    };
    take(qvAmpora_InitiateWithChannels(vi, c), 0);
    take(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), refused);
    take(qvAmpora_ConfigureVoltageLevelRange(vi, c, 20.0), 0);
    take(qvAmpora_AbortWithChannels(vi, c), 0);
    // The autorange follows the output at 1 V to the 6 V range, which it keeps once off.
    take(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1), 0);
    take(qvAmpora_InitiateWithChannels(vi, c), 0);
    take(qvAmpora_SetAttributeViInt32(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 0), refused);
    EXPECT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
    return out;
}

TEST(SimulatedRunRefusals, ARangeRefusedOverALongSetSequenceNamesItsFirstLevelBeyondIt) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind] {
            qvtest::StoppedClock clock;
            for (const LevelsBeyond& l : kLevelsBeyond) {
                SCOPED_TRACE(l.name);
                const ViSession vi = kind.open();
                const std::vector<std::string> taken = theSameStepByStep(
                    clock, kind, vi, [&l](ViSession v, const char* c) { return rangesOverLongLevels(v, c, l); });
                // An independent-channels session keeps no text of a refusal.
                if (!kind.independent && l.first != nullptr) {
                    for (const size_t refused : {1, 6}) {
                        EXPECT_NE(taken[refused].find(l.first), std::string::npos) << taken[refused];
                    }
                }
                EXPECT_EQ(qvAmpora_close(vi), 0);
            }
        });
    }
}

}  // namespace
