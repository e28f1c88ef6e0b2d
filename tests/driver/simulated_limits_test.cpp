// What a simulated instrument cannot do, as a bench program meets it on an ordinary session and on
// an independent-channels session over simulated instruments: a fetch of more measurements than
// the channel's buffer keeps is refused at once instead of waiting for what never comes, and a
// smaller buffer drops the oldest at once; the limit queries answer the envelope Commit and
// Initiate take; only an LCR model takes LCR mode, and an LCR measurement needs LCR mode and the
// output on. Also: an import ends the commit-step edits of the sequence it leaves, and the wait
// for the end of a run in time answers when the run ends.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"

namespace {

constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kNotSupported = static_cast<ViStatus>(0xBFFA0011u);

using Clock = std::chrono::steady_clock;
// A case that would hang fails its kind's run after this.
constexpr std::chrono::seconds kBound(20);

// The hardware plug-in's copy serves the LCR models; the driver finds it once it is loaded.
void loadBoreal() {
    static const qvtest::SimulatedPlugin boreal("boreal", "libqvamporaboreal.so", "qvAmporaBoreal_");
}

ViSession openIndependent(const char* resource, const char* model) {
    static const qvtest::SimulatedPlugin pal("pal");
    loadBoreal();
    static void* const zel = dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL);
    EXPECT_NE(zel, nullptr) << dlerror();
    ViSession vi = 0;
    const std::string options = std::string("Simulate=1,DriverSetup=Model:") + model;
    EXPECT_EQ(qvAmpora_InitializeWithIndependentChannels(resource, VI_FALSE, options.c_str(), &vi), 0);
    return vi;
}

// A session kind and the name of its first channel.
struct Kind {
    const char* name;
    bool independent;
    const char* first;

    // A session on simulated instruments of `model`: every channel of one instrument, or
    // one channel of each of two instruments.
    ViSession open(const char* model = "K411") const {
        loadBoreal();
        return independent ? openIndependent("SimA/0,SimB/0", model) : qvtest::openSimulated("Dev1", "", model);
    }
};

const Kind kKinds[] = {{"ordinary", false, "0"}, {"independent channels", true, "SimA/0"}};

struct Case {
    const char* name;
    std::function<void(const Kind&)> body;
};

void runOnBothKinds(const std::vector<Case>& cases) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(kBound, [&kind, &cases] {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                c.body(kind);
            }
        });
    }
}

ViStatus setInt(ViSession vi, const char* channel, ViAttr attribute, ViInt32 value) {
    return qvAmpora_SetAttributeViInt32(vi, channel, attribute, value);
}

// Starts channel c's run of the SetSequence `levels` (with `delays`), looped `loops` times (0:
// without end).
void startRun(ViSession vi, const char* c, const std::vector<double>& levels, ViInt32 loops,
              const std::vector<double>& delays = {}) {
    ASSERT_EQ(qvAmpora_SetSequence(vi, c, levels.data(), delays.empty() ? nullptr : delays.data(),
                                   static_cast<ViUInt32>(levels.size())),
              0);
    ASSERT_EQ(qvAmpora_ConfigureSourceModeWithChannels(vi, c, QVAMPORA_VAL_SEQUENCE), 0);
    ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE,
                                             loops > 0 ? VI_TRUE : VI_FALSE),
              0);
    if (loops > 0) {
        ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, loops), 0);
    }
    ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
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
    out.status = qvAmpora_FetchMultiple(vi, channel, timeout, count, v.data(), nullptr, nullptr, &out.actual);
    if (out.status == 0) {
        out.volts.assign(v.begin(), v.begin() + out.actual);
    }
    return out;
}

// The text of the session's stored error, which the simulated instrument wrote on an ordinary
// session (an independent-channels session describes its child's failure in its own words).
std::string errorText(ViSession vi) {
    ViStatus code = 0;
    ViChar text[1024] = {};
    qvAmpora_GetError(vi, &code, static_cast<ViInt32>(sizeof text), text);
    return text;
}

// A fetch never waits for what cannot come: the buffer never holds more than its size, so a
// count beyond it is refused at once, with a text naming the size, also with a timeout that
// waits for ever (which would hang the bounded body); a count the buffer can hold is waited for.
// A buffer made smaller keeps only its newest measurements, at once, and a fetch already waiting
// for more than it now keeps ends with the refusal.
TEST(SimulatedLimits, AFetchNeverWaitsForMoreThanTheBufferHolds) {
    runOnBothKinds(
        {{"a count above the buffer of an endless run",
          [](const Kind& kind) {
              const ViSession vi = kind.open();
              const char* c = kind.first;
              ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 5), 0);
              startRun(vi, c, {1.0, 2.0}, 0, {0.01, 0.01});
              for (const double timeout : {0.5, 1e9, -1.0}) {
                  const Fetched six = fetch(vi, c, timeout, 6);
                  EXPECT_EQ(six.status, kInvalidValue) << timeout;
                  EXPECT_EQ(six.actual, 0);
                  if (!kind.independent) {
                      EXPECT_NE(errorText(vi).find("at most 5"), std::string::npos) << errorText(vi);
                  }
              }
              // What the buffer can hold comes while the run goes on.
              const Fetched five = fetch(vi, c, 1e9, 5);
              EXPECT_EQ(five.status, 0);
              EXPECT_EQ(five.actual, 5);
              ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
              EXPECT_EQ(qvAmpora_close(vi), 0);
          }},
         {"a smaller buffer drops the oldest at once",
          [](const Kind& kind) {
              const ViSession vi = kind.open();
              const char* c = kind.first;
              ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 100), 0);
              std::vector<double> levels;
              for (int k = 1; k <= 100; ++k) {
                  levels.push_back(0.05 * k);
              }
              startRun(vi, c, levels, 1);
              EXPECT_EQ(backlog(vi, c), 100);
              ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 10), 0);
              EXPECT_EQ(backlog(vi, c), 10);
              // Raising it again brings nothing back.
              ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 100), 0);
              EXPECT_EQ(backlog(vi, c), 10);
              EXPECT_NE(fetch(vi, c, 0.0, 50).status, 0) << "only 10 are kept";
              const Fetched newest = fetch(vi, c, 0.0, 10);
              ASSERT_EQ(newest.status, 0);
              ASSERT_EQ(newest.volts.size(), 10u);
              for (size_t k = 0; k < 10; ++k) {
                  EXPECT_DOUBLE_EQ(newest.volts[k], levels[90 + k]) << k;
              }
              EXPECT_EQ(qvAmpora_close(vi), 0);
          }},
         // The edge: a full buffer made one smaller holds one fewer, and that one is the oldest.
         {"a full buffer made one smaller drops its oldest",
          [](const Kind& kind) {
              const ViSession vi = kind.open();
              const char* c = kind.first;
              ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 10), 0);
              const std::vector<double> levels = {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0};
              startRun(vi, c, levels, 1);
              EXPECT_EQ(backlog(vi, c), 10);
              ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 9), 0);
              EXPECT_EQ(backlog(vi, c), 9);
              const Fetched kept = fetch(vi, c, 0.0, 9);
              ASSERT_EQ(kept.status, 0);
              ASSERT_EQ(kept.volts.size(), 9u);
              for (size_t k = 0; k < 9; ++k) {
                  EXPECT_DOUBLE_EQ(kept.volts[k], levels[1 + k]) << k;
              }
              EXPECT_EQ(qvAmpora_close(vi), 0);
          }},
         {"what measure triggers take is kept within the buffer too",
          [](const Kind& kind) {
              const ViSession vi = kind.open();
              const char* c = kind.first;
              ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 2), 0);
              ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_ON_MEASURE_TRIGGER), 0);
              ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeMeasureTriggerWithChannels(vi, c), 0);
              ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 1.5), 0);
              ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
              for (int k = 0; k < 3; ++k) {
                  ASSERT_EQ(qvAmpora_SendSoftwareEdgeTriggerWithChannels(vi, c, SIMPLUGIN_TRIGGER_MEASURE), 0);
              }
              EXPECT_EQ(backlog(vi, c), 2);
              EXPECT_NE(fetch(vi, c, 0.0, 3).status, 0) << "only 2 are kept";
              ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
              EXPECT_EQ(qvAmpora_close(vi), 0);
          }},
         {"a fetch under way ends once another thread makes the buffer smaller than its count",
          [](const Kind& kind) {
              // An independent-channels session takes one call at a time: the second thread's
              // write would wait for the fetch.
              if (kind.independent) {
                  return;
              }
              const ViSession vi = kind.open();
              const char* c = kind.first;
              ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 10), 0);
              // Its steps wait for software source triggers: nothing is measured by itself.
              ASSERT_EQ(qvAmpora_ConfigureSoftwareEdgeSourceTriggerWithChannels(vi, c), 0);
              startRun(vi, c, {1.0, 2.0}, 0);
              std::atomic<bool> done{false};
              Fetched waited;
              std::thread fetcher([&] {
                  waited = fetch(vi, c, 10.0, 8);
                  done = true;
              });
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
              const bool wasWaiting = !done;
              const auto lowered = Clock::now();
              EXPECT_EQ(setInt(vi, c, QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 5), 0);
              fetcher.join();
              const auto took = Clock::now() - lowered;
              EXPECT_TRUE(wasWaiting) << "the fetch did not wait for the 8 measurements";
              // A wait that ends before its time because nothing can bring what it waits for.
              EXPECT_EQ(waited.status, SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED);
              EXPECT_EQ(waited.actual, 0);
              EXPECT_LT(took, std::chrono::seconds(2)) << "the fetch waited on for what cannot come";
              EXPECT_NE(errorText(vi).find("at most 5"), std::string::npos) << errorText(vi);
              ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
              EXPECT_EQ(qvAmpora_close(vi), 0);
          }}});
}

// The limit queries and what a channel sources describe one envelope: the largest level a query
// answers for a limit is one Commit and Initiate take with that limit, and nothing above it is
// taken; the smallest current limit a query answers is taken, and half of it is not.
TEST(SimulatedLimits, TheLimitQueriesAnswerWhatTheChannelSources) {
    runOnBothKinds({{"queries against Commit and Initiate", [](const Kind& kind) {
                         const ViSession vi = kind.open();
                         const char* c = kind.first;
                         for (const double limit : {0.5, 1.0, 3.0}) {
                             SCOPED_TRACE(limit);
                             ViReal64 most = -1.0;
                             ASSERT_EQ(qvAmpora_QueryMaxVoltageLevel(vi, c, limit, &most), 0);
                             ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_REGULATE, limit), 0);
                             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, most), 0);
                             EXPECT_EQ(qvAmpora_CommitWithChannels(vi, c), 0);
                             EXPECT_EQ(qvAmpora_InitiateWithChannels(vi, c), 0);
                             ASSERT_EQ(qvAmpora_AbortWithChannels(vi, c), 0);
                             // Anything above it is refused, by the write or by Commit.
                             const double above = most * 1.01;
                             EXPECT_TRUE(qvAmpora_ConfigureVoltageLevel(vi, c, above) != 0 ||
                                         qvAmpora_CommitWithChannels(vi, c) != 0)
                                 << above;
                             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 1.0), 0);

                             const double level = 40.0 * limit / 3.0 + 20.0;
                             ViReal64 largest = -1.0;
                             ASSERT_EQ(qvAmpora_QueryMaxCurrentLimit(vi, c, level, &largest), 0);
                             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, level), 0);
                             ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_REGULATE, largest), 0);
                             EXPECT_EQ(qvAmpora_CommitWithChannels(vi, c), 0) << level;
                             EXPECT_TRUE(qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_REGULATE, largest * 1.01) != 0 ||
                                         qvAmpora_CommitWithChannels(vi, c) != 0)
                                 << level;
                             ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 1.0), 0);
                         }
                         ViReal64 least = -1.0;
                         ASSERT_EQ(qvAmpora_QueryMinCurrentLimit(vi, c, 5.0, &least), 0);
                         ASSERT_EQ(qvAmpora_ConfigureCurrentLimitRange(vi, c, 1e-6), 0);
                         ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, c, 5.0), 0);
                         EXPECT_EQ(qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_REGULATE, least), 0);
                         EXPECT_EQ(qvAmpora_CommitWithChannels(vi, c), 0);
                         EXPECT_TRUE(qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_REGULATE, least / 2.0) != 0 ||
                                     qvAmpora_CommitWithChannels(vi, c) != 0);
                         EXPECT_EQ(qvAmpora_close(vi), 0);
                     }}});
}

ViStatus measureLCR(ViSession vi, const char* c, QVLCRMeasurement_struct& m) {
    return qvAmpora_MeasureMultipleLCR(vi, c, &m);
}

ViStatus fetchLCR(ViSession vi, const char* c, QVLCRMeasurement_struct& m) {
    ViInt32 actual = -1;
    return qvAmpora_FetchMultipleLCR(vi, c, 0.1, 1, &m, &actual);
}

// LCR mode only on a model that has it; an LCR measurement only in LCR mode with the output on,
// otherwise a refusal with a text, as the instrument refuses one.
TEST(SimulatedLimits, LCRMeasuresOnlyOnAnLCRModelInLCRModeWithTheOutputOn) {
    runOnBothKinds(
        {{"a source-measure unit without LCR",
          [](const Kind& kind) {
              const ViSession vi = kind.open("K411");
              const char* c = kind.first;
              EXPECT_EQ(setInt(vi, c, QVAMPORA_ATTR_INSTRUMENT_MODE, QVAMPORA_VAL_INSTRUMENT_MODE_LCR),
                        kInvalidValue);
              if (!kind.independent) {
                  EXPECT_NE(errorText(vi).find("no LCR mode"), std::string::npos) << errorText(vi);
              }
              ViInt32 mode = -1;
              EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, c, QVAMPORA_ATTR_INSTRUMENT_MODE, &mode), 0);
              EXPECT_EQ(mode, QVAMPORA_VAL_INSTRUMENT_MODE_SMU_PS);
              QVLCRMeasurement_struct m = {};
              EXPECT_EQ(measureLCR(vi, c, m), kNotSupported);
              EXPECT_EQ(fetchLCR(vi, c, m), kNotSupported);
              EXPECT_EQ(qvAmpora_close(vi), 0);
          }},
         {"an LCR model",
          [](const Kind& kind) {
              for (const char* model : {"K501", "K501 (500kHz)"}) {
                  SCOPED_TRACE(model);
                  const ViSession vi = kind.open(model);
                  const char* c = kind.first;
                  QVLCRMeasurement_struct m = {};
                  EXPECT_EQ(measureLCR(vi, c, m), kInvalidValue) << "in source-measure mode";
                  if (!kind.independent) {
                      EXPECT_NE(errorText(vi).find("source-measure mode"), std::string::npos);
                  }
                  EXPECT_EQ(fetchLCR(vi, c, m), kInvalidValue) << "in source-measure mode";
                  errorText(vi);
                  ASSERT_EQ(setInt(vi, c, QVAMPORA_ATTR_INSTRUMENT_MODE, QVAMPORA_VAL_INSTRUMENT_MODE_LCR), 0);
                  ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, c, VI_FALSE), 0);
                  EXPECT_EQ(measureLCR(vi, c, m), kInvalidValue) << "with the output off";
                  if (!kind.independent) {
                      const std::string text = errorText(vi);
                      EXPECT_NE(text.find("is off"), std::string::npos) << text;
                  }
                  EXPECT_EQ(fetchLCR(vi, c, m), kInvalidValue) << "with the output off";
                  ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, c, VI_TRUE), 0);
                  EXPECT_EQ(measureLCR(vi, c, m), 0);
                  EXPECT_EQ(m.measurementMode, QVAMPORA_VAL_INSTRUMENT_MODE_LCR);
                  EXPECT_GT(m.impedanceReal, 0.0);
                  EXPECT_EQ(fetchLCR(vi, c, m), 0);
                  EXPECT_EQ(qvAmpora_close(vi), 0);
              }
          }}});
}

// The wait for the end of a finite run in time answers when its last iteration ends, not an
// iteration later: two loops of one 1 s step end after 2 s (a wake an iteration late answers
// after 3 s; the bound leaves a loaded machine 0.7 s).
TEST(SimulatedLimits, TheEngineDoneWaitAnswersWhenTheRunEnds) {
    runOnBothKinds({{"two loops of one step", [](const Kind& kind) {
                         const ViSession vi = kind.open();
                         const char* c = kind.first;
                         const auto began = Clock::now();
                         startRun(vi, c, {1.0}, 2, {1.0});
                         EXPECT_EQ(qvAmpora_WaitForEventWithChannels(vi, c, SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE,
                                                                     10.0),
                                   0);
                         const auto waited =
                             std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
                         EXPECT_GE(waited, 1990);
                         EXPECT_LT(waited, 2700);
                         EXPECT_EQ(qvAmpora_close(vi), 0);
                     }}});
}

std::string exported(ViSession vi) {
    const ViStatus size = qvAmpora_ExportAttributeConfigurationBuffer(vi, 0, nullptr);
    EXPECT_GT(size, 0);
    std::vector<ViInt8> block(static_cast<size_t>(size > 0 ? size : 0));
    EXPECT_EQ(qvAmpora_ExportAttributeConfigurationBuffer(vi, size, block.data()), 0);
    return std::string(block.begin(), block.end());
}

// Whether the exported block says the sequence named `hexName` (its name as the block writes it)
// takes the writes in its commit step: the third field of its sequence line.
bool editsCommitStep(const std::string& block, const std::string& hexName) {
    std::istringstream in(block);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string word, name;
        int commit = -1, editing = -1;
        if (fields >> word >> name >> commit >> editing && word == "sequence" && name == hexName) {
            return editing == 1;
        }
    }
    ADD_FAILURE() << "no sequence " << hexName << " in the block";
    return false;
}

// An import names the active sequence, as a write of it does, and leaves the channel the block's
// sequences and no other: the sequence that was active before, which took the writes in its
// commit step and which the block does not carry, is gone with its edits. (The
// independent-channels import writes the attributes one by one, as the application would.)
TEST(SimulatedLimits, AnImportEndsTheCommitStepEditsOfTheSequenceItLeaves) {
    qvtest::runBounded(kBound, [] {
        const ViInt32 ids[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        const ViSession other = qvtest::openSimulated("Dev2");
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(other, "0", "B", 1, ids, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(other, "0", VI_TRUE), 0);
        const std::string block = exported(other);

        const ViSession vi = qvtest::openSimulated("Dev1");
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, "0", "A", 1, ids, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, "0", VI_TRUE), 0);
        ASSERT_TRUE(editsCommitStep(exported(vi), "41"));
        ASSERT_EQ(qvAmpora_ImportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(block.size()),
                                                              reinterpret_cast<const ViInt8*>(block.data())),
                  0);
        const std::string after = exported(vi);
        EXPECT_EQ(after.find("sequence 41 "), std::string::npos) << "A is gone:\n" << after;
        EXPECT_FALSE(editsCommitStep(after, "42")) << "B takes no edits in a commit step it lacks";
        ViChar active[64] = {};
        EXPECT_EQ(qvAmpora_GetAttributeViString(vi, "0", QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE,
                                                static_cast<ViInt32>(sizeof active), active),
                  0);
        EXPECT_EQ(std::string(active), "B");
        // What the session reached imports into itself.
        EXPECT_EQ(qvAmpora_ImportAttributeConfigurationBuffer(vi, static_cast<ViInt32>(after.size()),
                                                              reinterpret_cast<const ViInt8*>(after.data())),
                  0);
        EXPECT_EQ(qvAmpora_close(vi), 0);
        EXPECT_EQ(qvAmpora_close(other), 0);
    });
}

}  // namespace
