// What a simulated channel does with changes while it runs, as a program without hardware meets
// it on an ordinary session and on an independent-channels session over simulated instruments:
// a change a run could not start with is refused and the run goes on as it was; what the run
// keeps from Initiate (source mode, output function, loop count, triggers, the sequence it
// steps through) is refused until it ends; a change it takes shows from its next step, also
// after whole iterations no call looked at, and a protection set meanwhile acts at the first
// step that passes it. Ranges follow the levels a sequence sources, Initiate judges every point
// against the instrument's own limits too, the high and low limits count when the symmetry
// makes them the limits, FetchMultiple returns what the run measured, and every state reached
// exports to a configuration the same session imports again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/stopped_clock.h"

namespace {

constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kRunning = static_cast<ViStatus>(0xBFFA4085u);
constexpr ViStatus kTimeout = SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
// A case that would hang fails its kind's run after this.
constexpr std::chrono::seconds kBound(120);

// A session kind and the names of its first two channels.
struct Kind {
    const char* name;
    bool independent;
    const char* first;
    const char* second;

    ViSession open() const {
        return independent ? qvtest::openIndependentSimulated() : qvtest::openSimulated("Dev1");
    }
};

const Kind kKinds[] = {{"ordinary", false, "0", "1"}, {"independent channels", true, "SimA/0", "SimA/1"}};

void pause(int ms) {
    std::this_thread::sleep_for(milliseconds(ms));
}

double volts(ViSession vi, const char* channel) {
    ViReal64 value = -99.0;
    EXPECT_EQ(qvAmpora_Measure(vi, channel, 1, &value), 0);
    return value;
}

double realOf(ViSession vi, const char* channel, ViAttr attribute) {
    ViReal64 value = -99.0;
    EXPECT_EQ(qvAmpora_GetAttributeViReal64(vi, channel, attribute, &value), 0);
    return value;
}

ViStatus setReal(ViSession vi, const char* channel, ViAttr attribute, double value) {
    return qvAmpora_SetAttributeViReal64(vi, channel, attribute, value);
}

ViStatus setInt(ViSession vi, const char* channel, ViAttr attribute, ViInt32 value) {
    return qvAmpora_SetAttributeViInt32(vi, channel, attribute, value);
}

ViStatus setSequence(ViSession vi, const char* channel, const std::vector<double>& levels,
                     const std::vector<double>& delays = {}) {
    return qvAmpora_SetSequence(vi, channel, levels.data(), delays.empty() ? nullptr : delays.data(),
                                static_cast<ViUInt32>(levels.size()));
}

// Sequence mode, looped `loops` times (0: without end).
void loop(ViSession vi, const char* channel, ViInt32 loops) {
    ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, channel, QVAMPORA_VAL_SEQUENCE), 0);
    ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, channel, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE,
                                             loops > 0 ? VI_TRUE : VI_FALSE),
              0);
    if (loops > 0) {
        ASSERT_EQ(setInt(vi, channel, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, loops), 0);
    }
}

// Starts channel c's run of the SetSequence `levels` (with `delays`), looped `loops` times (0:
// without end).
void startRun(ViSession vi, const char* c, const std::vector<double>& levels, ViInt32 loops,
              const std::vector<double>& delays = {}) {
    ASSERT_EQ(setSequence(vi, c, levels, delays), 0);
    loop(vi, c, loops);
    ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
}

// The output cutoff of channel c watches for a drop of more than 3 V from one look to the next.
void cutOffAtDrops(ViSession vi, const char* c) {
    ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
    ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -3.0), 0);
}

bool cutOffByADrop(ViSession vi, const char* c) {
    ViBoolean latched = VI_FALSE;
    EXPECT_EQ(
        qvAmpora_QueryLatchedOutputCutoffState(vi, c, SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LOW, &latched),
        0);
    return latched == VI_TRUE;
}

// Consumes every event of that kind the channel has now; how many there were.
int drain(ViSession vi, const char* channel, ViInt32 event) {
    int count = 0;
    while (qvAmpora_WaitForEventWithChannels(vi, channel, event, 0.0) == 0) {
        ++count;
    }
    return count;
}

ViInt32 backlog(ViSession vi, const char* channel) {
    ViInt32 value = -1;
    EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, channel, QVAMPORA_ATTR_FETCH_BACKLOG, &value), 0);
    return value;
}

struct Fetched {
    ViStatus status = 0;
    ViInt32 actual = -1;
    std::vector<double> volts;
};

Fetched fetch(ViSession vi, const char* channel, double timeout, ViInt32 count) {
    Fetched out;
    std::vector<ViReal64> v(static_cast<size_t>(count) + 1, -99.0);
    std::vector<ViReal64> i(static_cast<size_t>(count) + 1, -99.0);
    std::vector<ViBoolean> compliance(static_cast<size_t>(count) + 1, 9);
    out.status = qvAmpora_FetchMultiple(vi, channel, timeout, count, v.data(), i.data(), compliance.data(),
                                        &out.actual);
    out.volts.assign(v.begin(), v.begin() + (out.actual > 0 ? out.actual : 0));
    return out;
}

// The advanced sequence `name` of one attribute, a step per value, made active.
void advanced(ViSession vi, const char* channel, const char* name, ViAttr attribute,
              const std::vector<double>& values) {
    const ViInt32 ids[] = {static_cast<ViInt32>(attribute)};
    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, channel, name, 1, ids, VI_TRUE), 0);
    for (double value : values) {
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, channel, VI_TRUE), 0);
        ASSERT_EQ(setReal(vi, channel, attribute, value), 0);
    }
}

std::vector<ViInt8> exported(ViSession vi) {
    const ViStatus size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    EXPECT_GT(size, 0);
    std::vector<ViInt8> block(static_cast<size_t>(size > 0 ? size : 1));
    EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, size, block.data()), 0);
    return block;
}

// The session's configuration, once its runs are aborted, goes out and comes back into the same
// session: an ordinary session's block unchanged. An independent-channels document carries no
// SetSequence sequence (such a session in sequence mode without an advanced sequence refuses to
// export), and its import writes the source mode, which its next export then holds.
void expectOwnConfigurationImports(ViSession vi, const Kind& kind) {
    ASSERT_EQ(qvAmpora_Abort(vi), 0);
    const ViStatus size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    if (kind.independent && size == QVAMPORA_ERROR_EXPORT_DOES_NOT_SUPPORT_SET_SEQUENCE) {
        return;
    }
    const std::vector<ViInt8> block = exported(vi);
    EXPECT_EQ(
        qvAmpora_ImportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(block.size()), block.data()), 0);
    if (!kind.independent) {
        const std::vector<ViInt8> again = exported(vi);
        EXPECT_EQ(std::string(again.begin(), again.end()), std::string(block.begin(), block.end()));
    }
}

// The seven calls that apply the settings to channel `c`'s output.
std::vector<ViStatus> applied(ViSession vi, const char* c) {
    ViReal64 value = 0.0;
    ViReal64 v[1] = {};
    ViReal64 i[1] = {};
    ViBoolean compliance[1] = {};
    ViBoolean answer = VI_FALSE;
    ViInt32 actual = 0;
    std::vector<ViStatus> out;
    out.push_back(qvAmpora_Measure(vi, c, 1, &value));
    out.push_back(qvAmpora_MeasureMultiple(vi, c, v, i));
    out.push_back(qvAmpora_QueryOutputState(vi, c, 0, &answer));
    out.push_back(qvAmpora_QueryInCompliance(vi, c, &answer));
    // Nothing was measured and nothing will be: a fetch that may source answers at once.
    const ViStatus fetched = qvAmpora_FetchMultiple(vi, c, 0.0, 1, v, i, compliance, &actual);
    out.push_back(fetched == kTimeout ? 0 : fetched);
    out.push_back(qvAmpora_CommitWithChannels(vi, c));
    out.push_back(qvAmpora_InitiateWithChannels(vi, c));
    return out;
}

struct Case {
    const char* name;
    std::function<void(ViSession, const Kind&)> body;
};

// Reads channel c's level every 10 ms from `from` to `to` ms after the run began at `clock`'s
// time 0, the clock stopped at each read half a millisecond past the 10 ms mark so that no read
// falls on a step's edge, and checks each against the step that begins at `begins[k]` seconds
// into the run. The clock stands still between reads, so a loaded machine moves no read into
// another step. The run is aborted before the clock runs again.
void expectLevelsByTheClock(qvtest::StoppedClock& clock, ViSession vi, const char* c,
                            const std::vector<double>& levels, const std::vector<double>& begins, int from,
                            int to) {
    const auto levelAt = [&](double seconds) {
        size_t step = 0;
        while (step + 1 < begins.size() && begins[step + 1] <= seconds) {
            ++step;
        }
        return levels[step];
    };
    constexpr int64_t kMs = 1000000;
    for (int ms = from; ms <= to; ms += 10) {
        const int64_t at = ms * kMs + kMs / 2;
        clock.at(at);
        EXPECT_EQ(volts(vi, c), levelAt(static_cast<double>(at) * 1e-9)) << "at " << ms << ".5 ms";
    }
    EXPECT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
}

// Runs each case on a fresh session of each kind, each kind in a process of its own.
void runOnBothKinds(const std::vector<Case>& cases) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind, &cases] {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                const ViSession vi = kind.open();
                c.body(vi, kind);
                EXPECT_EQ(qvAmpora_close(vi), 0);
            }
        });
    }
}

std::vector<Case> changesWhileRunning() {
    return {
        {"SetSequence levels beyond the fixed range are refused; levels within it are taken",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), 0);
             startRun(vi, c, {1.0, 2.0}, 0, {0.001, 0.001});
             const auto expectOnlyLevels = [&](double a, double b) {
                 pause(10);
                 for (int k = 0; k < 5; ++k) {
                     const double level = volts(vi, c);
                     EXPECT_TRUE(level == a || level == b) << level;
                     pause(3);
                 }
             };
             EXPECT_EQ(setSequence(vi, c, {1.0, 50.0}, {0.02, 0.02}), kInvalidValue);
             expectOnlyLevels(1.0, 2.0);
             EXPECT_EQ(setSequence(vi, c, {}, {}), kInvalidValue) << "a sequence of no steps";
             expectOnlyLevels(1.0, 2.0);
             ASSERT_EQ(setSequence(vi, c, {3.0, 4.0}, {0.001, 0.001}), 0);
             expectOnlyLevels(3.0, 4.0);
             expectOwnConfigurationImports(vi, k);
         }},
        {"a write over several running channels is refused on all when one could not run with it",
         [](ViSession vi, const Kind& k) {
             // An independent-channels session writes each channel through a session of its own.
             if (k.independent) {
                 return;
             }
             const std::string both = std::string(k.first) + "," + k.second;
             ASSERT_EQ(setSequence(vi, k.first, {0.5}), 0);
             ASSERT_EQ(setSequence(vi, k.second, {1.0, 2.0}), 0);
             for (const char* c : {k.first, k.second}) {
                 loop(vi, c, 0);
                 ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             }
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, both.c_str(), 0.6), kInvalidValue);
             for (const char* c : {k.first, k.second}) {
                 EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 60.0) << c;
             }
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, both.c_str(), 6.0), 0);
             expectOwnConfigurationImports(vi, k);
         }},
        {"a refused write over a running and an idle channel changes neither and records no coercion",
         [](ViSession vi, const Kind& k) {
             if (k.independent) {
                 return;
             }
             const std::string both = std::string(k.first) + "," + k.second;
             ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, "", IVI_ATTR_RECORD_COERCIONS, VI_TRUE), 0);
             startRun(vi, k.first, {1.0, 2.0}, 0);
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, k.first, 0.5), kInvalidValue);
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, both.c_str(), 0.5), kInvalidValue);
             EXPECT_EQ(realOf(vi, k.second, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 60.0) << "the idle channel";
             char record[256] = "x";
             EXPECT_EQ(qvAmpora_GetNextCoercionRecord(vi, sizeof record, record), 0);
             EXPECT_STREQ(record, "") << "no write was taken";
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, both.c_str(), 5.0), 0);
             EXPECT_EQ(realOf(vi, k.second, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 6.0);
             EXPECT_EQ(qvAmpora_GetNextCoercionRecord(vi, sizeof record, record), 0);
             EXPECT_NE(std::string(record).find("coerced from 5 to 6"), std::string::npos) << record;
             expectOwnConfigurationImports(vi, k);
         }},
        {"Commit of a running channel leaves its output where the run stands",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
             ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "a", 1, ids, VI_TRUE), 0);
             ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, c, VI_TRUE), 0);
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 5.0), 0);
             for (double level : {1.0, 2.0}) {
                 ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
                 ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, level), 0);
             }
             loop(vi, c, 0);
             ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeSourceTriggerWithChannels(vi, c), 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             EXPECT_EQ(volts(vi, c), 5.0) << "the commit step, until the first trigger";
             ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_SOURCE), 0);
             EXPECT_EQ(volts(vi, c), 1.0);
             EXPECT_EQ(qvAmpora_CommitWithChannels(vi, c), 0);
             EXPECT_EQ(volts(vi, c), 1.0);
             ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_SOURCE), 0);
             EXPECT_EQ(volts(vi, c), 2.0);
             expectOwnConfigurationImports(vi, k);
         }},
        {"a range a running level does not fit is refused by every write of it",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             startRun(vi, c, {1.0, 2.0}, 0);
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 0.6), kInvalidValue);
             EXPECT_EQ(setReal(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 0.6), kInvalidValue);
             if (!k.independent) {
                 EXPECT_EQ(qvAmpora_ConfigureOutputRange(vi, c, 1, 0.6), kInvalidValue);
             }
             EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 60.0);
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), 0);
             EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 6.0);
             const double level = volts(vi, c);
             EXPECT_TRUE(level == 1.0 || level == 2.0) << level;
             // A limit and its range written out of order, as an idle channel takes them, stop at
             // the first write the run could not start with.
             EXPECT_EQ(qvAmpora_ConfigureCurrentLimitRange(vi, c, 0.001), kInvalidValue);
             EXPECT_EQ(qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_REGULATE, 0.0005), 0);
             EXPECT_EQ(qvAmpora_ConfigureCurrentLimitRange(vi, c, 0.001), 0);
             EXPECT_EQ(qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_REGULATE, 0.5),
                       kInvalidValue);
             EXPECT_EQ(realOf(vi, c, IVIDCPWR_ATTR_CURRENT_LIMIT), 0.0005);
             expectOwnConfigurationImports(vi, k);
         }},
        {"what the run keeps from Initiate is refused until it ends",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             advanced(vi, c, "a", IVIDCPWR_ATTR_VOLTAGE_LEVEL, {1.0});
             advanced(vi, c, "b", IVIDCPWR_ATTR_VOLTAGE_LEVEL, {2.0});
             ASSERT_EQ(qvAmpora_SetAttributeViString(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE, "a"), 0);
             loop(vi, c, 0);
             if (!k.independent) {
                 ASSERT_EQ(qvAmpora_SaveAttributes(vi), 0);
             }
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             if (!k.independent) {
                 EXPECT_EQ(qvAmpora_RestoreAttributes(vi), kRunning);
             }
             const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
             const std::pair<const char*, std::function<ViStatus()>> refused[] = {
                 {"active sequence",
                  [&] {
                      return qvAmpora_SetAttributeViString(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE,
                                                           "b");
                  }},
                 {"a new sequence made active",
                  [&] { return qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "c", 1, ids, VI_TRUE); }},
                 {"a step of the running sequence",
                  [&] { return qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_FALSE); }},
                 {"a commit step of the running sequence",
                  [&] { return qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, c, VI_TRUE); }},
                 {"deleting the running sequence",
                  [&] { return qvAmpora_DeleteAdvancedSequenceWithChannels(vi, c, "a"); }},
                 {"source mode",
                  [&] { return qvAmpora_ConfigureSourceModeWithChannels(vi, c, QVAMPORA_VAL_SINGLE_POINT); }},
                 {"source mode as an attribute",
                  [&] { return setInt(vi, c, QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SINGLE_POINT); }},
                 {"output function",
                  [&] { return qvAmpora_ConfigureOutputFunction(vi, c, QVAMPORA_VAL_DC_CURRENT); }},
                 {"loop count", [&] { return setInt(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 3); }},
                 {"loop count finite",
                  [&] {
                      return qvAmpora_SetAttributeViBoolean(
                          vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, VI_TRUE);
                  }},
                 {"source trigger",
                  [&] { return qvAmpora_ConfigureSoftwareEdgeSourceTriggerWithChannels(vi, c); }},
                 {"sequence advance trigger as an attribute",
                  [&] {
                      return setInt(vi, c, QVAMPORA_ATTR_SEQUENCE_ADVANCE_TRIGGER_TYPE,
                                    QVAMPORA_VAL_SOFTWARE_EDGE);
                  }},
                 {"attribute reset", [&] { return qvAmpora_ResetAllAttributes(vi); }},
             };
             for (const auto& r : refused) {
                 EXPECT_EQ(r.second(), kRunning) << r.first;
             }
             pause(30);
             EXPECT_EQ(volts(vi, c), 1.0) << "the run goes on with its sequence";
             EXPECT_GT(drain(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE), 0);
             // Another sequence is made, and another channel changed, as before.
             EXPECT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "c", 1, ids, VI_FALSE), 0);
             EXPECT_EQ(qvAmpora_DeleteAdvancedSequenceWithChannels(vi, c, "b"), 0);
             EXPECT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, k.second, QVAMPORA_VAL_SEQUENCE), 0);
             ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
             for (int r : {2, 7, 10, 5, 4}) {
                 EXPECT_EQ(refused[r].second(), 0) << refused[r].first << " after the abort";
             }
             expectOwnConfigurationImports(vi, k);
         }},
        {"a step of the running sequence takes what its run can source",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), 0);
             advanced(vi, c, "a", IVIDCPWR_ATTR_VOLTAGE_LEVEL, {1.0, 2.0});
             loop(vi, c, 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             ASSERT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, 1),
                       0);
             // Long enough for the run to repeat its iterations, which the change must end.
             pause(10);
             EXPECT_EQ(volts(vi, c), 2.0);
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 50.0), kInvalidValue);
             EXPECT_EQ(realOf(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL), 2.0) << "the step keeps its level";
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 5.0), 0);
             pause(10);
             bool seen = false;
             for (int k = 0; k < 50 && !seen; ++k) {
                 const double level = volts(vi, c);
                 EXPECT_TRUE(level == 1.0 || level == 5.0) << level;
                 seen = level == 5.0;
                 pause(1);
             }
             EXPECT_TRUE(seen);
             expectOwnConfigurationImports(vi, k);
         }},
        {"a level of a single point takes what its run can source, at once",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 50.0), kInvalidValue);
             EXPECT_EQ(setReal(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, -7.0), kInvalidValue);
             EXPECT_EQ(volts(vi, c), 0.0);
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 4.0), 0);
             EXPECT_EQ(volts(vi, c), 4.0);
             // A single point sources no sequence: another may be named active, and edited.
             const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
             ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "x", 1, ids, VI_FALSE), 0);
             EXPECT_EQ(qvAmpora_SetAttributeViString(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE, "x"), 0);
             EXPECT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 50.0), 0) << "the step, not the output";
             EXPECT_EQ(volts(vi, c), 4.0);
             expectOwnConfigurationImports(vi, k);
         }},
        {"overranging turned off under a level beyond its fixed range is refused",
         [](ViSession vi, const Kind& k) {
             // Only overranging lets the running 8 V past the 6 V range: the write changes no
             // level or range, yet leaves a point the run could not start with.
             const char* c = k.first;
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), 0);
             ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_OVERRANGING_ENABLED, VI_TRUE), 0);
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 8.0), 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             EXPECT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_OVERRANGING_ENABLED, VI_FALSE),
                       kInvalidValue);
             ViBoolean overranging = VI_FALSE;
             EXPECT_EQ(qvAmpora_GetAttributeViBoolean(vi, c, QVAMPORA_ATTR_OVERRANGING_ENABLED, &overranging), 0);
             EXPECT_EQ(overranging, VI_TRUE);
             EXPECT_EQ(volts(vi, c), 8.0);
             // Within the range again, it may be turned off.
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 4.0), 0);
             EXPECT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_OVERRANGING_ENABLED, VI_FALSE), 0);
             expectOwnConfigurationImports(vi, k);
         }},
        {"a sequence made shorter than the step a trigger makes next ends its iteration there",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             ASSERT_EQ(setSequence(vi, c, {1.0, 2.0, 3.0}), 0);
             loop(vi, c, 2);
             ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeSourceTriggerWithChannels(vi, c), 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             for (int step = 0; step < 2; ++step) {
                 ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_SOURCE), 0);
             }
             ASSERT_EQ(setSequence(vi, c, {9.0}), 0);
             ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_SOURCE), 0);
             // The first iteration ended before the trigger's step, which was the whole second.
             EXPECT_EQ(volts(vi, c), 9.0);
             EXPECT_EQ(drain(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE), 2);
             EXPECT_EQ(drain(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE), 1);
             EXPECT_EQ(drain(vi, c, SIMPLUGIN_EVENT_SOURCE_COMPLETE), 3);
             EXPECT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_SOURCE),
                       kInvalidValue);
             expectOwnConfigurationImports(vi, k);
         }},
        {"a software source trigger does not step a run in time",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             startRun(vi, c, {1.0, 2.0, 3.0}, 1, {0.5, 0.5, 0.5});
             EXPECT_EQ(qvAmpora_ConfigureSoftwareEdgeSourceTriggerWithChannels(vi, c), kRunning);
             EXPECT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_SOURCE),
                       kInvalidValue);
             EXPECT_EQ(
                 qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_SEQUENCE_ADVANCE),
                 kInvalidValue);
             EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 60.0),
                       0);
             EXPECT_EQ(drain(vi, c, SIMPLUGIN_EVENT_SOURCE_COMPLETE), 3);
             EXPECT_EQ(volts(vi, c), 3.0);
             // Nor the one step of a single point, also once it has ended.
             ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, c, QVAMPORA_VAL_SINGLE_POINT), 0);
             ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeSequenceAdvanceTriggerWithChannels(vi, c), 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             EXPECT_EQ(drain(vi, c, SIMPLUGIN_EVENT_SOURCE_COMPLETE), 1);
             EXPECT_EQ(
                 qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_SEQUENCE_ADVANCE),
                 kInvalidValue);
             EXPECT_EQ(drain(vi, c, SIMPLUGIN_EVENT_SOURCE_COMPLETE), 0);
             expectOwnConfigurationImports(vi, k);
         }},
    };
}

TEST(SimulatedRunChanges, ARunningChannelTakesOnlyWhatItsRunCouldStartWith) {
    runOnBothKinds(changesWhileRunning());
}

std::vector<Case> catchUps() {
    return {
        {"a protection set during an endless run trips at the next step past it",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             startRun(vi, c, {1.0, 10.0}, 0);
             pause(5);
             const auto before = Clock::now();
             drain(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE);
             ASSERT_EQ(setReal(vi, c, IVIDCPWR_ATTR_OVP_LIMIT, 5.0), 0);
             ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, IVIDCPWR_ATTR_OVP_ENABLED, VI_TRUE), 0);
             // Iterations begin at least 1 ms apart: no more can have ended by the setting.
             const auto since = std::chrono::duration_cast<milliseconds>(Clock::now() - before).count();
             pause(300);
             const int after = drain(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE);
             EXPECT_LE(after, since + 2) << "iterations raised after the protection was set";
             ViBoolean tripped = VI_FALSE;
             EXPECT_EQ(qvAmpora_QueryOutputState(vi, c, SIMPLUGIN_OUTPUT_OVER_VOLTAGE, &tripped), 0);
             EXPECT_EQ(tripped, VI_TRUE);
             expectOwnConfigurationImports(vi, k);
         }},
        {"an output enabled during a run is watched from its next iteration on",
         [](ViSession vi, const Kind& k) {
             // Its first step after the enable is the first one watched; the drop from the last
             // level to the first comes with the iteration after it.
             const char* c = k.first;
             cutOffAtDrops(vi, c);
             ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, c, VI_FALSE), 0);
             startRun(vi, c, {1.0, 5.0}, 0);
             pause(5);
             ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, c, VI_TRUE), 0);
             pause(50);
             EXPECT_TRUE(cutOffByADrop(vi, c));
             expectOwnConfigurationImports(vi, k);
         }},
        {"a load changed during a run shows in the measurements after it",
         [](ViSession vi, const Kind& k) {
             // The load is the simulated instrument's own, set on an ordinary session.
             if (k.independent) {
                 return;
             }
             static const qvtest::SimulatedPlugin pal("pal");
             const char* c = k.first;
             startRun(vi, c, {5.0}, 0);
             pause(20);
             ASSERT_EQ(pal.setLoad(vi, c, 100.0), 0);
             pause(50);
             ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
             const ViInt32 taken = backlog(vi, c);
             ASSERT_GT(taken, 0);
             const Fetched all = fetch(vi, c, 0.0, taken);
             EXPECT_EQ(all.volts.front(), 5.0);
             EXPECT_EQ(all.volts.back(), 1.0) << "5 V into 100 Ohm, held at the 10 mA limit";
         }},
        {"a load changed under a run waiting for its start is looked at as it changes",
         [](ViSession vi, const Kind& k) {
             // The output holds 5 V until the start trigger: into 1 kOhm 5 mA, into 100 Ohm it would
             // draw 50 mA, past the 10 mA trip.
             if (k.independent) {
                 return;
             }
             static const qvtest::SimulatedPlugin pal("pal");
             const char* c = k.first;
             ASSERT_EQ(pal.setLoad(vi, c, 1000.0), 0);
             ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_TRIP, 0.01), 0);
             ASSERT_EQ(setSequence(vi, c, {5.0}), 0);
             loop(vi, c, 0);
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 5.0), 0);
             ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeStartTriggerWithChannels(vi, c), 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             ViBoolean tripped = VI_TRUE;
             EXPECT_EQ(qvAmpora_QueryOutputState(vi, c, SIMPLUGIN_OUTPUT_OVER_CURRENT, &tripped), 0);
             EXPECT_EQ(tripped, VI_FALSE);
             // Back to 1 kOhm before any other call: only the look at the change itself saw 50 mA.
             ASSERT_EQ(pal.setLoad(vi, c, 100.0), 0);
             ASSERT_EQ(pal.setLoad(vi, c, 1000.0), 0);
             EXPECT_EQ(qvAmpora_QueryOutputState(vi, c, SIMPLUGIN_OUTPUT_OVER_CURRENT, &tripped), 0);
             EXPECT_EQ(tripped, VI_TRUE) << "no trigger came";
         }},
        {"an advanced sequence steps by the source delay, whatever delays SetSequence gave",
         [](ViSession vi, const Kind& k) {
             // Iterations of 2 steps of 2 ms, passed whole while no call comes: about 500
             // measurements in a second, where iterations of SetSequence's 0.8 s would leave
             // most of that second out.
             const char* c = k.first;
             ASSERT_EQ(setSequence(vi, c, {1.0, 2.0}, {0.4, 0.4}), 0);
             ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_SOURCE_DELAY, 0.002), 0);
             advanced(vi, c, "fast", IVIDCPWR_ATTR_VOLTAGE_LEVEL, {3.0, 4.0});
             loop(vi, c, 0);
             const auto begun = Clock::now();
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             pause(1000);
             const ViInt32 taken = backlog(vi, c);
             const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
             // At most the measure buffer's 1000; half the steps due is plenty of room.
             EXPECT_GE(taken, std::min(1000, static_cast<int>(seconds / 0.002 / 2)));
             ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
             expectOwnConfigurationImports(vi, k);
         }},
        {"a limit written during a run shows in the step it holds back, after iterations no call saw",
         [](ViSession vi, const Kind& k) {
             // 4 V and 3 V into the 1 kOhm load; a 3.5 mA limit holds back the first step only,
             // so that each iteration still ends as before the write.
             const char* c = k.first;
             ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_SOURCE_DELAY, 0.001), 0);
             advanced(vi, c, "pair", IVIDCPWR_ATTR_VOLTAGE_LEVEL, {4.0, 3.0});
             loop(vi, c, 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             pause(30);
             ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_REGULATE, 0.0035), 0);
             pause(100);
             ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
             const Fetched all = fetch(vi, c, 0.0, backlog(vi, c));
             ASSERT_GE(all.volts.size(), 20u);
             EXPECT_EQ(all.volts.front(), 4.0);
             const std::vector<double> last(all.volts.end() - 20, all.volts.end());
             for (double level : last) {
                 EXPECT_TRUE(level == 3.5 || level == 3.0) << level;
             }
             expectOwnConfigurationImports(vi, k);
         }},
        {"a run of unequal step delays stands where its delays put it, after steps no call saw",
         [](ViSession vi, const Kind& k) {
             // Steps begin at 0, 0.15, 0.3, 0.45 and 1.05 s; the run ends at 1.35 s. The first
             // read comes after three steps began, the others every 10 ms.
             const char* c = k.first;
             const std::vector<double> delays = {0.15, 0.15, 0.15, 0.6, 0.3};
             std::vector<double> begins;
             double sum = 0.0;
             for (double delay : delays) {
                 begins.push_back(sum);
                 sum += delay;
             }
             ASSERT_EQ(setSequence(vi, c, {1.0, 2.0, 3.0, 4.0, 5.0}, delays), 0);
             loop(vi, c, 1);
             qvtest::StoppedClock clock;
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             expectLevelsByTheClock(clock, vi, c, {1.0, 2.0, 3.0, 4.0, 5.0}, begins, 600, 1450);
         }},
        {"a new sequence shows from the run's next step, however the calls are spaced",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             startRun(vi, c, {1.0, 2.0}, 0);
             pause(5);
             ASSERT_EQ(setSequence(vi, c, {7.0, 8.0}), 0);
             std::vector<double> levels;
             for (int k = 0; k < 5; ++k) {
                 pause(5);
                 levels.push_back(volts(vi, c));
             }
             for (double level : levels) {
                 EXPECT_TRUE(level == 7.0 || level == 8.0) << level;
             }
             // A shorter sequence ends the iteration where it ends.
             ASSERT_EQ(setSequence(vi, c, {9.0}), 0);
             pause(5);
             EXPECT_EQ(volts(vi, c), 9.0);
             expectOwnConfigurationImports(vi, k);
         }},
    };
}

TEST(SimulatedRunChanges, WhatACallReadsIsWhereTheRunStandsAfterItsChanges) {
    runOnBothKinds(catchUps());
}

// The last iteration of a finite run is made step by step, however long no call came: a
// protection sees each of its levels, and the run ends with it, its events counted exactly.
TEST(SimulatedRunChanges, TheLastIterationOfAFiniteRunIsMadeStepByStep) {
    const std::vector<Case> cases = {
        {"the drop from the last level to the first, which only the second iteration has",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             cutOffAtDrops(vi, c);
             startRun(vi, c, {1.0, 5.0}, 2);
             pause(20);
             EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 1.0),
                       kTimeout);
             EXPECT_EQ(drain(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE), 1);
             EXPECT_TRUE(cutOffByADrop(vi, c));
             expectOwnConfigurationImports(vi, k);
         }},
        {"40 iterations of 3 steps, waited for to their end",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             startRun(vi, c, {1.0, 2.0, 3.0}, 40);
             EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 60.0),
                       0);
             pause(20);
             EXPECT_EQ(drain(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE), 40);
             EXPECT_EQ(drain(vi, c, SIMPLUGIN_EVENT_SOURCE_COMPLETE), 120);
             EXPECT_EQ(drain(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE), 0);
             EXPECT_EQ(backlog(vi, c), 120);
             expectOwnConfigurationImports(vi, k);
         }},
    };
    runOnBothKinds(cases);
}

// Steps no call saw are passed at the next call, and the run goes on from the step the clock
// puts it at, each judged where the clock leaves no doubt.
TEST(SimulatedRunChanges, StepsNoCallSawLeaveTheRunAtTheStepTheClockPutsItAt) {
    runOnBothKinds({
        {"SetSequence without delays",
         [](ViSession vi, const Kind& k) {
             // Step k of an iteration begins k source delays of 0.1 s after the iteration did;
             // the first call comes in the sixth step, later ones every 10 ms to the eighth.
             const char* c = k.first;
             const std::vector<double> levels = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
             std::vector<double> begins;
             for (size_t step = 0; step < levels.size(); ++step) {
                 begins.push_back(0.1 * static_cast<double>(step));
             }
             ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_SOURCE_DELAY, 0.1), 0);
             ASSERT_EQ(setSequence(vi, c, levels), 0);
             loop(vi, c, 0);
             qvtest::StoppedClock clock;
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             expectLevelsByTheClock(clock, vi, c, levels, begins, 550, 780);
         }},
        {"a SetSequence refused during the run",
         [](ViSession vi, const Kind& k) {
             // A refused sequence of other delays leaves the steps where the run's own put
             // them: 0.2 s each, the first call after the refusal in the third step.
             const char* c = k.first;
             const std::vector<double> levels = {1.0, 2.0, 3.0, 4.0};
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), 0);
             ASSERT_EQ(setSequence(vi, c, levels, {0.2, 0.2, 0.2, 0.2}), 0);
             loop(vi, c, 0);
             qvtest::StoppedClock clock;
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             EXPECT_EQ(setSequence(vi, c, {1.0, 50.0, 3.0, 4.0}, {0.05, 0.05, 0.05, 0.05}), kInvalidValue);
             expectLevelsByTheClock(clock, vi, c, levels, {0.0, 0.2, 0.4, 0.6}, 500, 780);
         }},
    });
}

std::vector<Case> sourcedPoints() {
    return {
        {"an autoranged range follows every level a sequence sources",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1), 0);
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 0.5), 0);
             EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 0.6);
             startRun(vi, c, {0.5, 50.0}, 1);
             // The run ended: its last step holds the output, the reads are the program's.
             EXPECT_EQ(realOf(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL), 0.5);
             EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 0.6);
             EXPECT_EQ(volts(vi, c), 10.0) << "50 V held at the 10 mA limit";
             ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 0), 0);
             EXPECT_EQ(volts(vi, c), 10.0) << "sourced on its range, held at the 10 mA limit";
             ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1), 0);
             ASSERT_EQ(setSequence(vi, c, {-5.0}), 0);
             loop(vi, c, 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 6.0) << "by the level's magnitude";
             // The level of a commit step too, which Commit applies alone.
             ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 0.5), 0);
             const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
             ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "c", 1, ids, VI_TRUE), 0);
             ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, c, VI_TRUE), 0);
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 20.0), 0);
             ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 0.5), 0);
             EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 0.6);
             ASSERT_EQ(qvAmpora_CommitWithChannels(vi, c), 0);
             EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 0.6) << "the program's";
             EXPECT_EQ(volts(vi, c), 10.0) << "the commit step's 20 V on its range, held at 10 mA";
             expectOwnConfigurationImports(vi, k);
         }},
        {"a run waiting for its start sources the commit step on the range its level takes",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1), 0);
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 0.5), 0);
             const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
             ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "c", 1, ids, VI_TRUE), 0);
             ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, c, VI_TRUE), 0);
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 5.0), 0);
             ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 0.5), 0);
             loop(vi, c, 0);
             ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeStartTriggerWithChannels(vi, c), 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             EXPECT_EQ(volts(vi, c), 5.0);
             EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 6.0) << "5 V does not fit 0.6 V";
             ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
             EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 0.6) << "the program's";
             expectOwnConfigurationImports(vi, k);
         }},
        {"Initiate judges a sequence's points against the instrument, whatever the range",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             ASSERT_EQ(setSequence(vi, c, {10.0}), 0);
             ASSERT_EQ(qvAmpora_ConfigureOutputFunction(vi, c, QVAMPORA_VAL_DC_CURRENT), 0);
             loop(vi, c, 1);
             const double level = realOf(vi, c, QVAMPORA_ATTR_CURRENT_LEVEL);
             for (ViAttr freedom :
                  {QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE, QVAMPORA_ATTR_OVERRANGING_ENABLED}) {
                 SCOPED_TRACE(freedom);
                 ASSERT_EQ(freedom == QVAMPORA_ATTR_OVERRANGING_ENABLED
                               ? qvAmpora_SetAttributeViBoolean(vi, c, freedom, VI_TRUE)
                               : setInt(vi, c, freedom, 1),
                           0);
                 EXPECT_EQ(qvAmpora_InitiateWithChannels(vi, c), kInvalidValue);
                 EXPECT_EQ(qvAmpora_CommitWithChannels(vi, c), kInvalidValue);
                 EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_CURRENT_LEVEL), level) << "nothing sourced";
                 expectOwnConfigurationImports(vi, k);
             }
             ASSERT_EQ(setSequence(vi, c, {2.0}), 0);
             loop(vi, c, 0);
             EXPECT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_CURRENT_LEVEL), 2.0) << "while the run goes on";
             expectOwnConfigurationImports(vi, k);
         }},
        {"what the output holds before a run's first step and between its steps is judged too",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), 0);
             ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_OVERRANGING_ENABLED, VI_TRUE), 0);
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 50.0), 0);
             ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_OVERRANGING_ENABLED, VI_FALSE), 0);
             ASSERT_EQ(setSequence(vi, c, {1.0, 2.0}), 0);
             loop(vi, c, 0);
             ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeSourceTriggerWithChannels(vi, c), 0);
             EXPECT_EQ(qvAmpora_InitiateWithChannels(vi, c), kInvalidValue) << "50 V until the first trigger";
             EXPECT_EQ(qvAmpora_CommitWithChannels(vi, c), kInvalidValue) << "no commit step: its own 50 V";
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 3.0), 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             EXPECT_EQ(volts(vi, c), 3.0);
             ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_SOURCE), 0);
             EXPECT_EQ(volts(vi, c), 1.0);
             // A level written to the channel replaces the one its step sources until the next.
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 50.0), kInvalidValue);
             EXPECT_EQ(volts(vi, c), 1.0);
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 4.0), 0);
             EXPECT_EQ(volts(vi, c), 4.0);
             ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_SOURCE), 0);
             EXPECT_EQ(volts(vi, c), 2.0);
             expectOwnConfigurationImports(vi, k);
         }},
        {"asymmetric limits are judged against their range, an unused pair is not",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1), 0);
             ASSERT_EQ(qvAmpora_ConfigureCurrentLimitRange(vi, c, 0.001), 0);
             ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 2.0), 0);
             ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -2.0), 0);
             EXPECT_EQ(applied(vi, c), std::vector<ViStatus>(7, kInvalidValue));
             ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, 0.0005), 0);
             EXPECT_EQ(applied(vi, c), std::vector<ViStatus>(7, kInvalidValue))
                 << "the low end is still beyond";
             ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_LOW, -0.0002), 0);
             ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
             EXPECT_EQ(applied(vi, c), std::vector<ViStatus>(7, 0));
             // The output holds its current between the two ends: 0.5 mA, and -0.2 mA.
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 5.0), 0);
             EXPECT_DOUBLE_EQ(volts(vi, c), 0.5);
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, -5.0), 0);
             EXPECT_DOUBLE_EQ(volts(vi, c), -0.2);
             expectOwnConfigurationImports(vi, k);

             // Symmetric: the limit counts, an inverted pair of ends does not.
             ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
             ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 0), 0);
             ASSERT_EQ(qvAmpora_ConfigureCurrentLimitRange(vi, c, 1.0), 0);
             ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, -0.5), 0);
             ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_CURRENT_LIMIT_LOW, 0.5), 0);
             ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
             EXPECT_EQ(applied(vi, c), std::vector<ViStatus>(7, 0));
             ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
             ASSERT_EQ(qvAmpora_ConfigureCurrentLimitRange(vi, c, 0.001), 0);
             EXPECT_EQ(applied(vi, c), std::vector<ViStatus>(7, kInvalidValue)) << "the 10 mA limit";
             expectOwnConfigurationImports(vi, k);
         }},
    };
}

TEST(SimulatedRunChanges, RunsSourceOnlyPointsTheInstrumentAndItsRangesHold) {
    runOnBothKinds(sourcedPoints());
}

// What guards a channel's output, set before its run: `passed` with a limit that one level of
// the run passes, else with one that none does; and whether it acted.
struct Guard {
    const char* name;
    std::function<void(ViSession, const char*, bool passed)> set;
    std::function<bool(ViSession, const char*)> acted;
};

bool outputState(ViSession vi, const char* c, ViInt32 state) {
    ViBoolean in = VI_FALSE;
    EXPECT_EQ(qvAmpora_QueryOutputState(vi, c, state, &in), 0);
    return in == VI_TRUE;
}

bool cutOffFor(ViSession vi, const char* c, ViInt32 reason) {
    ViBoolean latched = VI_FALSE;
    EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(vi, c, reason, &latched), 0);
    return latched == VI_TRUE;
}

// Each against the levels 1, 2, 5 and 1 V into the 1 kOhm load: the 5 V level (5 mA) passes the
// limit or not, and so does the drop from it.
const Guard kGuards[] = {
    {"over-voltage protection",
     [](ViSession vi, const char* c, bool passed) {
         ASSERT_EQ(setReal(vi, c, IVIDCPWR_ATTR_OVP_LIMIT, passed ? 4.0 : 6.0), 0);
         ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, IVIDCPWR_ATTR_OVP_ENABLED, VI_TRUE), 0);
     },
     [](ViSession vi, const char* c) { return outputState(vi, c, SIMPLUGIN_OUTPUT_OVER_VOLTAGE); }},
    {"current trip",
     [](ViSession vi, const char* c, bool passed) {
         ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_TRIP, passed ? 0.004 : 0.006),
                   0);
     },
     [](ViSession vi, const char* c) { return outputState(vi, c, SIMPLUGIN_OUTPUT_OVER_CURRENT); }},
    {"output cutoff of a high voltage",
     [](ViSession vi, const char* c, bool passed) {
         ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
         ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, passed ? 4.0 : 6.0),
                   0);
     },
     [](ViSession vi, const char* c) {
         return cutOffFor(vi, c, SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_HIGH);
     }},
    {"output cutoff of a voltage drop",
     [](ViSession vi, const char* c, bool passed) {
         ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
         ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, passed ? -3.0 : -5.0),
                   0);
     },
     [](ViSession vi, const char* c) {
         return cutOffFor(vi, c, SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LOW);
     }},
};

// An endless run without delays passes most of its iterations whole, no call looking at their
// steps: a protection or cutoff acts as at the step that passes its limit, whether SetSequence or
// an advanced sequence wrote the levels, and a run that passes none goes on.
TEST(SimulatedRunChanges, AGuardActsOnARunPassedWholeAsOnItsSteps) {
    std::vector<Case> cases;
    for (const Guard& guard : kGuards) {
        for (const bool advancedSteps : {false, true}) {
            for (const bool passed : {true, false}) {
                cases.push_back({guard.name, [&guard, advancedSteps, passed](ViSession vi, const Kind& k) {
                                     SCOPED_TRACE(advancedSteps ? "advanced sequence" : "SetSequence");
                                     SCOPED_TRACE(passed ? "a level passes the limit" : "no level passes it");
                                     const char* c = k.first;
                                     const std::vector<double> levels = {1.0, 2.0, 5.0, 1.0};
                                     guard.set(vi, c, passed);
                                     if (advancedSteps) {
                                         advanced(vi, c, "levels", IVIDCPWR_ATTR_VOLTAGE_LEVEL, levels);
                                         loop(vi, c, 0);
                                         ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
                                     } else {
                                         startRun(vi, c, levels, 0);
                                     }
                                     pause(20);
                                     EXPECT_EQ(guard.acted(vi, c), passed);
                                     if (!passed) {
                                         EXPECT_GE(drain(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ITERATION_COMPLETE),
                                                   5);
                                         const double level = volts(vi, c);
                                         EXPECT_TRUE(level == 1.0 || level == 2.0 || level == 5.0) << level;
                                     }
                                 }});
            }
        }
    }
    runOnBothKinds(cases);
}

// A run passed whole is judged by every level its steps source and every change from one look at
// the output to the next: from what the output held when last looked at to the run's first level,
// from the levels of a SetSequence sequence an import brought, from levels an advanced
// sequence's steps source beside other settings, and from a level written into a step of the
// running sequence. Each run ends at a level that trips nothing, so
// only a step made as it comes shows the guard acting. Endless runs without delays: most of their
// iterations pass whole.
TEST(SimulatedRunChanges, ARunPassedWholeIsJudgedByAllItSources) {
    runOnBothKinds({
        {"the drop from the level last looked at to the first step",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
             ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -4.0), 0);
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 5.5), 0);
             EXPECT_EQ(volts(vi, c), 5.5);
             // 5.5 V to 1 V drops 4.5 V; 5.5 V to the last level, 2 V, only 3.5 V.
             startRun(vi, c, {1.0, 2.0}, 0);
             pause(20);
             EXPECT_TRUE(cutOffFor(vi, c, SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LOW));
         }},
        {"the levels of an imported SetSequence sequence",
         [](ViSession vi, const Kind& k) {
             if (k.independent) {
                 return;  // its document carries no SetSequence sequence
             }
             const char* c = k.first;
             ASSERT_EQ(setReal(vi, c, IVIDCPWR_ATTR_OVP_LIMIT, 4.0), 0);
             ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, IVIDCPWR_ATTR_OVP_ENABLED, VI_TRUE), 0);
             ASSERT_EQ(setSequence(vi, c, {1.0, 5.0, 1.0}), 0);
             const std::vector<ViInt8> block = exported(vi);
             ASSERT_EQ(setSequence(vi, c, {1.0, 2.0, 1.0}), 0);
             ASSERT_EQ(
                 qvAmpora_ImportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(block.size()), block.data()),
                 0);
             loop(vi, c, 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             pause(20);
             EXPECT_TRUE(outputState(vi, c, SIMPLUGIN_OUTPUT_OVER_VOLTAGE)) << "the imported 5 V step";
         }},
        {"advanced steps that set a current limit beside the level",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             ASSERT_EQ(setReal(vi, c, IVIDCPWR_ATTR_OVP_LIMIT, 4.0), 0);
             ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, IVIDCPWR_ATTR_OVP_ENABLED, VI_TRUE), 0);
             // Held at 2 mA into 1 kOhm the output never passes 2 V, whatever its level; the 5 V
             // step sources 5 V under its own 10 mA limit.
             ASSERT_EQ(setReal(vi, c, IVIDCPWR_ATTR_CURRENT_LIMIT, 0.002), 0);
             const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
             ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "two", 2, ids, VI_TRUE), 0);
             for (const auto& step : {std::make_pair(1.0, 0.002), std::make_pair(5.0, 0.01),
                                      std::make_pair(1.0, 0.002)}) {
                 ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_TRUE), 0);
                 ASSERT_EQ(setReal(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, step.first), 0);
                 ASSERT_EQ(setReal(vi, c, IVIDCPWR_ATTR_CURRENT_LIMIT, step.second), 0);
             }
             loop(vi, c, 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             pause(20);
             EXPECT_TRUE(outputState(vi, c, SIMPLUGIN_OUTPUT_OVER_VOLTAGE)) << "the 5 V step";
         }},
        {"a step written while the run goes on to a level below every other step's",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             ASSERT_EQ(setReal(vi, c, IVIDCPWR_ATTR_OVP_LIMIT, 4.0), 0);
             ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, IVIDCPWR_ATTR_OVP_ENABLED, VI_TRUE), 0);
             advanced(vi, c, "levels", IVIDCPWR_ATTR_VOLTAGE_LEVEL, {1.0, 2.0, 1.0});
             loop(vi, c, 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             pause(5);
             ASSERT_FALSE(outputState(vi, c, SIMPLUGIN_OUTPUT_OVER_VOLTAGE)) << "no level passes 4 V yet";
             // The middle step, so that the run ends each iteration at a level that trips nothing.
             ASSERT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, 1),
                       0);
             ASSERT_EQ(setReal(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, -5.0), 0);
             pause(20);
             EXPECT_TRUE(outputState(vi, c, SIMPLUGIN_OUTPUT_OVER_VOLTAGE)) << "the -5 V step";
         }},
    });
}

// A running advanced sequence judges a write against every level its steps source, the step
// written included, and measures each step as it passes its iterations whole.
TEST(SimulatedRunChanges, AnAdvancedSequencesRunMeetsEachOfItsSteps) {
    runOnBothKinds({
        {"writes judged against the levels of every step",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             advanced(vi, c, "levels", IVIDCPWR_ATTR_VOLTAGE_LEVEL, {0.1, 5.0, 0.3});
             loop(vi, c, 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             pause(5);
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 0.6), kInvalidValue) << "the 5 V step";
             EXPECT_EQ(realOf(vi, c, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE), 60.0);
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), 0);
             EXPECT_EQ(setReal(vi, c, IVIDCPWR_ATTR_CURRENT_LIMIT, 0.02), 0);
             // The active step is the last one made.
             EXPECT_EQ(setReal(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 7.0), kInvalidValue)
                 << "beyond the 6 V range";
             ASSERT_EQ(setReal(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0.4), 0);
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 0.6), kInvalidValue)
                 << "the 5 V step still";
             pause(10);
             for (int n = 0; n < 5; ++n) {
                 const double level = volts(vi, c);
                 EXPECT_TRUE(level == 0.1 || level == 5.0 || level == 0.4) << level;
                 pause(3);
             }
             expectOwnConfigurationImports(vi, k);
         }},
        {"a level written below every step's is judged against the range too",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             ASSERT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 6.0), 0);
             advanced(vi, c, "levels", IVIDCPWR_ATTR_VOLTAGE_LEVEL, {1.0, 2.0});
             loop(vi, c, 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             pause(5);
             // The active step is the last one made, the 2 V one.
             EXPECT_EQ(setReal(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, -7.0), kInvalidValue)
                 << "beyond the 6 V range, below it";
             EXPECT_EQ(realOf(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL), 2.0) << "the step keeps its level";
             ASSERT_EQ(setReal(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, -5.0), 0);
             EXPECT_EQ(setReal(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, -6.5), kInvalidValue);
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 0.6), kInvalidValue) << "the -5 V step";
             pause(10);
             for (int n = 0; n < 5; ++n) {
                 const double level = volts(vi, c);
                 EXPECT_TRUE(level == 1.0 || level == -5.0) << level;
                 pause(3);
             }
             expectOwnConfigurationImports(vi, k);
         }},
        {"a step written back below a range's end leaves the range writable",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             advanced(vi, c, "levels", IVIDCPWR_ATTR_VOLTAGE_LEVEL, {0.1, 0.2, 0.3});
             loop(vi, c, 0);
             // The run stays at its first step while the writes are judged: a run that began the
             // written step with 5 V meanwhile would source 5 V until the step ends, and rightly
             // refuse the range for that long.
             ASSERT_EQ(setReal(vi, c, QVAMPORA_ATTR_SOURCE_DELAY, 1.0), 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             ASSERT_EQ(setReal(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.0), 0);
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 0.6), kInvalidValue) << "the 5 V step";
             ASSERT_EQ(setReal(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0.4), 0);
             EXPECT_EQ(qvAmpora_ConfigureVoltageLevelRange(vi, c, 0.6), 0) << "no step sources 5 V any more";
             EXPECT_EQ(setReal(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0.7), kInvalidValue);
             EXPECT_EQ(setReal(vi, c, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0.5), 0);
             pause(10);
             for (int n = 0; n < 5; ++n) {
                 const double level = volts(vi, c);
                 EXPECT_TRUE(level == 0.1 || level == 0.2 || level == 0.5) << level;
                 pause(3);
             }
             expectOwnConfigurationImports(vi, k);
         }},
        {"measurements after each step, in the steps' order",
         [](ViSession vi, const Kind& k) {
             const char* c = k.first;
             ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE),
                       0);
             advanced(vi, c, "levels", IVIDCPWR_ATTR_VOLTAGE_LEVEL, {1.0, 2.0, 3.0});
             loop(vi, c, 0);
             ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
             pause(30);
             ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
             const ViInt32 taken = backlog(vi, c);
             ASSERT_GT(taken, 6);
             const Fetched all = fetch(vi, c, 0.0, taken);
             ASSERT_EQ(all.actual, taken);
             for (size_t n = 1; n < all.volts.size(); ++n) {
                 EXPECT_EQ(all.volts[n], static_cast<double>(static_cast<int>(all.volts[n - 1]) % 3 + 1))
                     << "measurement " << n;
             }
         }},
    });
}

// FetchMultiple hands out what the run measured, in order and once; with fewer measurements it
// waits for those its run still takes, up to its timeout, and fetches nothing when the time is
// up; with nothing left that could measure, it answers at once.
TEST(SimulatedRunChanges, FetchMultipleReturnsWhatTheRunMeasured) {
    runOnBothKinds(
        {{"fetches", [](ViSession vi, const Kind& kind) {
              const char* c = kind.second;
              const auto asked = Clock::now();
              Fetched none = fetch(vi, c, 10.0, 3);
              EXPECT_EQ(none.status, kTimeout) << "before any Initiate";
              EXPECT_EQ(none.actual, 0);
              EXPECT_LT(Clock::now() - asked, std::chrono::seconds(5)) << "nothing could measure them";

              startRun(vi, c, {1.0, 2.0, 3.0}, 1);
              EXPECT_EQ(backlog(vi, c), 3);
              Fetched all = fetch(vi, c, 0.05, 3);
              EXPECT_EQ(all.status, 0);
              EXPECT_EQ(all.volts, (std::vector<double>{1.0, 2.0, 3.0}));
              EXPECT_EQ(backlog(vi, c), 0);
              EXPECT_EQ(fetch(vi, c, 0.05, 1).status, kTimeout);

              ASSERT_EQ(setSequence(vi, c, {4.0, 5.0, 6.0}, {0.6, 0.6, 0.6}), 0);
              ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
              Fetched early = fetch(vi, c, 0.01, 3);
              EXPECT_EQ(early.status, kTimeout);
              EXPECT_EQ(early.actual, 0);
              Fetched waited = fetch(vi, c, 60.0, 2);
              EXPECT_EQ(waited.status, 0);
              EXPECT_EQ(waited.volts, (std::vector<double>{4.0, 5.0}));
              EXPECT_EQ(fetch(vi, c, 60.0, 1).volts, (std::vector<double>{6.0}));
              EXPECT_EQ(fetch(vi, c, 60.0, 1).status, kTimeout) << "the run ended";

              // Iterations passed at once measure too, and the buffer keeps the newest.
              startRun(vi, c, {1.0, 2.0, 3.0}, 0);
              pause(60);
              ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
              const ViInt32 taken = backlog(vi, c);
              EXPECT_GE(taken, 3 * 20);
              Fetched cycle = fetch(vi, c, 0.0, taken);
              ASSERT_EQ(cycle.status, 0);
              for (size_t k = 1; k < cycle.volts.size(); ++k) {
                  EXPECT_EQ(cycle.volts[k], static_cast<double>(static_cast<int>(cycle.volts[k - 1]) % 3 + 1))
                      << k;
              }
              EXPECT_EQ(cycle.volts.back(), 3.0);
              ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 10), 0);
              ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
              pause(60);
              const int sourced = drain(vi, c, SIMPLUGIN_EVENT_MEASURE_COMPLETE);
              ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
              EXPECT_GE(sourced, 3 * 20);
              EXPECT_EQ(backlog(vi, c), 10);
              Fetched newest = fetch(vi, c, 0.0, 10);
              EXPECT_EQ(newest.volts,
                        (std::vector<double>{3.0, 1.0, 2.0, 3.0, 1.0, 2.0, 3.0, 1.0, 2.0, 3.0}));
              ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 1000), 0);
              loop(vi, c, 1);

              // Measurements on the measure trigger, of the level sourced at that moment.
              ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, c, QVAMPORA_VAL_SINGLE_POINT), 0);
              ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_ON_MEASURE_TRIGGER),
                        0);
              ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeMeasureTriggerWithChannels(vi, c), 0);
              ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 1.5), 0);
              ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
              EXPECT_EQ(fetch(vi, c, 0.0, 1).status, kTimeout);
              for (double level : {2.5, 3.5}) {
                  ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, level), 0);
                  ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_MEASURE),
                            0);
              }
              EXPECT_EQ(backlog(vi, c), 2);
              EXPECT_EQ(fetch(vi, c, 0.0, 2).volts, (std::vector<double>{2.5, 3.5}));
              expectOwnConfigurationImports(vi, kind);
          }}});
}

// A commit step made active takes the writes until the application names the active sequence
// or step; a step made without becoming active names neither.
TEST(SimulatedRunChanges, AStepMadeInactiveLeavesTheCommitStepTakingTheWrites) {
    runOnBothKinds(
        {{"commit step", [](ViSession vi, const Kind& kind) {
              const char* c = kind.first;
              const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
              ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, c, "s", 1, ids, VI_TRUE), 0);
              ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, c, VI_TRUE), 0);
              ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 0.5), 0);
              // A commit step made again without becoming active names no step either.
              ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, c, VI_FALSE), 0);
              ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 1.5), 0);
              ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, c, VI_FALSE), 0);
              ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 2.5), 0);
              const auto stepLevel = [&](ViInt64 step) {
                  ViReal64 level = -99.0;
                  EXPECT_EQ(qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(
                                vi, c, "s", step, IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0, &level),
                            0);
                  return level;
              };
              EXPECT_EQ(stepLevel(-1), 2.5);
              EXPECT_EQ(stepLevel(0), 1.5);
              ViInt64 active = 9;
              EXPECT_EQ(
                  qvAmpora_GetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, &active),
                  0);
              EXPECT_EQ(active, -1);
              // Naming the step ends it.
              ASSERT_EQ(qvAmpora_SetAttributeViInt64(vi, c, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, 0),
                        0);
              ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 3.5), 0);
              EXPECT_EQ(stepLevel(-1), 2.5);
              EXPECT_EQ(stepLevel(0), 3.5);
              expectOwnConfigurationImports(vi, kind);
          }}});
}

}  // namespace
