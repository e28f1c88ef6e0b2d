// What a run of an advanced sequence whose steps set more than the level does never depends on
// whether or when a program looks at it: steps that also set the limit, whether the output is
// enabled and the aperture time, the same in every step or not, under over-voltage protection, a
// current limit that trips or regulates and an output cutoff, written before the run and while it
// goes on; and writes of the active step (the last) while the run passes through long sequences of
// it. Each program is given, on the plug-in's stopped clock, to a channel left alone, one measured
// again and again, one given writes that change nothing, one fetched from and one whose run makes
// every step one by one, on both kinds of session, and all end the same, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/driver/simulated_run_programs.h"
#include "tests/support/isolated.h"

namespace {

using namespace qvtest::simruns;

// A value a step sets beside its level: the same in every step, or one of a few in turn.
struct StepSetting {
    ViAttr attribute = 0;
    bool boolean = false;
    std::vector<double> values;
    bool same = true;
};

// The step's own write of its setting, as a program makes it while the step is the active one.
Step writeSetting(const StepSetting& s, size_t k) {
    const double value = s.same ? s.values.front() : s.values[k % s.values.size()];
    return s.boolean ? boolean(s.attribute, value != 0.0) : real(s.attribute, value);
}

// A write of the active step (the last one made) while the run goes on: its level, or one of the
// settings it holds.
Step activeStepWrite(Dice& d, const std::vector<StepSetting>& settings) {
    const uint32_t which = d.below(static_cast<uint32_t>(settings.size() + 1));
    if (which == settings.size()) {
        return real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, d.pick({0.5, 2.0, 5.0, 8.0}));
    }
    const StepSetting& s = settings[which];
    const double value = s.values[d.below(static_cast<uint32_t>(s.values.size()))];
    return s.boolean ? boolean(s.attribute, value != 0.0) : real(s.attribute, value);
}

Program settingsProgram(uint32_t seed) {
    Dice d(seed * 7919u + 17u);
    Program p;
    p.ovpLimit = d.pick({3.5, 5.5, 9.0});
    p.setup.push_back(
        [](const Channel& c) { return qvAmpora_ConfigureOutputEnabled(c.vi, c.name.c_str(), VI_TRUE); });
    p.setup.push_back(integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE));
    p.setup.push_back(
        integer(QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, static_cast<ViInt32>(d.pick({3, 40, 1000, 1000000}))));
    const bool trip = d.chance(30);
    const double limit = d.pick({0.003, 0.006, 0.1});
    p.setup.push_back([=](const Channel& c) {
        return qvAmpora_ConfigureCurrentLimit(
            c.vi, c.name.c_str(), trip ? QVAMPORA_VAL_CURRENT_TRIP : QVAMPORA_VAL_CURRENT_REGULATE, limit);
    });
    p.setup.push_back(ovp(d.chance(35), p.ovpLimit));
    p.setup.push_back(real(IVIDCPWR_ATTR_OVP_LIMIT, p.ovpLimit));
    if (d.chance(20)) {
        p.setup.push_back(real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, d.pick({4.5, 9.5})));
        p.setup.push_back(boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true));
    }
    const double sourceDelay = d.pick({0.0, 1e-6, 0.0002, 0.0013});
    p.setup.push_back(real(QVAMPORA_ATTR_SOURCE_DELAY, sourceDelay));
    p.setup.push_back(integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE));
    const bool finite = d.chance(60);
    p.setup.push_back(boolean(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, finite));
    if (finite) {
        p.setup.push_back(integer(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT,
                                  static_cast<ViInt32>(1 + d.below(d.chance(30) ? 50 : 4))));
    }
    // What the steps set beside the level; at times nothing, at times long sequences, which a call
    // passes many steps of at once.
    std::vector<StepSetting> settings;
    if (d.chance(70)) {
        settings.push_back(
            {IVIDCPWR_ATTR_CURRENT_LIMIT, false, {0.1, 0.004, d.pick({0.1, 0.0015, 0.006})}, d.chance(30)});
    }
    if (d.chance(60)) {
        settings.push_back({IVIDCPWR_ATTR_OUTPUT_ENABLED, true, {1.0, d.pick({1.0, 0.0})}, d.chance(70)});
    }
    if (d.chance(40)) {
        settings.push_back(
            {QVAMPORA_ATTR_APERTURE_TIME, false, {0.001, d.pick({0.001, 0.002})}, d.chance(70)});
    }
    const size_t steps = d.chance(30) ? 300 + d.below(1200) : 1 + d.below(12);
    std::vector<double> levels;
    for (size_t k = 0; k < steps; ++k) {
        levels.push_back(d.pick({0.5, 1.0, 2.0, 3.0, 5.0, 8.0}));
    }
    for (int64_t at = 0, k = 0; k < static_cast<int64_t>(steps) && k < 24 && at < 30 * kMs; ++k) {
        p.edges.push_back(at);
        at += std::llround(sourceDelay * 1e9);
    }
    p.setup.push_back([=](const Channel& c) {
        std::vector<ViInt32> attributes = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        for (const StepSetting& s : settings) {
            attributes.push_back(static_cast<ViInt32>(s.attribute));
        }
        ViStatus s = qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, c.name.c_str(), "Settings",
                                                                 static_cast<ViInt32>(attributes.size()),
                                                                 attributes.data(), VI_TRUE);
        for (size_t k = 0; s == 0 && k < levels.size(); ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, c.name.c_str(), VI_TRUE);
            s = s != 0 ? s : real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, levels[k])(c);
            for (const StepSetting& setting : settings) {
                s = s != 0 ? s : writeSetting(setting, k)(c);
            }
        }
        return s;
    });
    const uint32_t writes = 1 + d.below(4);
    for (uint32_t k = 0; k < writes; ++k) {
        const int64_t at = d.chance(40) ? p.edges[d.below(static_cast<uint32_t>(p.edges.size()))] +
                                              d.pick({int64_t{-1}, int64_t{0}, int64_t{1}})
                                        : static_cast<int64_t>(d.below(25000)) * 1000;
        p.writes.push_back({std::max<int64_t>(at, 0),
                            d.chance(60) ? activeStepWrite(d, settings) : runningWrite(d, p.ovpLimit)});
    }
    for (uint32_t k = 0; k < 8 && p.edges.size() > 1; ++k) {
        const int64_t at = p.edges[1 + d.below(static_cast<uint32_t>(p.edges.size() - 1))] +
                           d.pick({int64_t{-1}, int64_t{0}, int64_t{1}});
        p.writes.push_back({at, [](const Channel&) { return ViStatus{0}; }});
    }
    std::stable_sort(p.writes.begin(), p.writes.end(),
                     [](const Write& a, const Write& b) { return a.at < b.at; });
    return p;
}

// The 80 seeds are dealt over shards of consecutive seeds, each a test of its own: all of them in
// one body took 113 s in the plain build at load 43.
constexpr uint32_t kSettingsSeeds = 80;
constexpr uint32_t kSettingsShards = 8;

class LookingNeverChangesWhatARunOfStepsSettingMoreThanTheLevel : public ::testing::TestWithParam<uint32_t> {
};

TEST_P(LookingNeverChangesWhatARunOfStepsSettingMoreThanTheLevel, Does) {
    constexpr uint32_t kPerShard = kSettingsSeeds / kSettingsShards;
    const uint32_t first = 1 + GetParam() * kPerShard;
    const uint32_t last = std::min(first + kPerShard - 1, qvtest::lastSeedHere(1, kSettingsSeeds, 4));
    if (first > last) {
        return;
    }
    qvtest::runBounded(std::chrono::seconds(120),
                       [first, last] { expectLookingChangesNothing(settingsProgram, first, last, 20); });
}

INSTANTIATE_TEST_SUITE_P(SimulatedRunStepSettings, LookingNeverChangesWhatARunOfStepsSettingMoreThanTheLevel,
                         ::testing::Range<uint32_t>(0, kSettingsShards));

// A run of a long sequence of levels alone whose active step is written while the run passes
// through it many times: every write and every measurement the same, however the run is looked at.
Program stepWrittenProgram(uint32_t seed) {
    Dice d(seed * 104729u + 3u);
    Program p;
    p.ovpLimit = 9.0;
    p.setup.push_back(
        [](const Channel& c) { return qvAmpora_ConfigureOutputEnabled(c.vi, c.name.c_str(), VI_TRUE); });
    p.setup.push_back(integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE));
    p.setup.push_back(
        integer(QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, static_cast<ViInt32>(d.pick({40, 5000, 1000000}))));
    p.setup.push_back(real(IVIDCPWR_ATTR_CURRENT_LIMIT, d.pick({0.003, 0.1})));
    p.setup.push_back(real(QVAMPORA_ATTR_SOURCE_DELAY, d.pick({0.0, 1e-6, 5e-6})));
    p.setup.push_back(integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE));
    p.setup.push_back(boolean(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, false));
    const size_t steps = 2000 + d.below(2000);
    p.setup.push_back([steps](const Channel& c) {
        const ViInt32 level[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        ViStatus s =
            qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, c.name.c_str(), "Long", 1, level, VI_TRUE);
        for (size_t k = 0; s == 0 && k < steps; ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, c.name.c_str(), VI_TRUE);
            s = s != 0 ? s : real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.0 + static_cast<double>(k % 5))(c);
        }
        return s;
    });
    p.edges.push_back(0);
    for (uint32_t k = 0; k < 12; ++k) {
        const int64_t at = static_cast<int64_t>(d.below(30000)) * 1000 + d.pick({int64_t{0}, int64_t{1}});
        p.writes.push_back({at, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, d.pick({0.5, 2.5, 7.0}))});
    }
    std::stable_sort(p.writes.begin(), p.writes.end(),
                     [](const Write& a, const Write& b) { return a.at < b.at; });
    return p;
}

// Writes of two different steps of a sequence while it runs, the second named active first: the
// readings taken before either write, between them and after them each read the level the step had
// when they were taken, however many of them came between (fewer or more than a call keeps in
// place), whether the steps set the limit too, and whether the run passed the named step already
// in its iteration or has it still ahead.
struct TwoStepWrites {
    const char* what;
    size_t steps;
    bool limits;
    double sourceDelay;
    ViInt32 buffer;
    // The first write goes to the step made last (the active one), or to `firstNamed` where not
    // -1, at `firstAt` from Initiate; then `named` is made the active step and written at
    // `secondAt`.
    int64_t firstAt;
    int64_t named;
    int64_t secondAt;
    // Where not 0, the program looks at the run then (a write that changes nothing) and so ends
    // the stretch of readings the first write finds before it.
    int64_t lookedAt;
    int64_t firstNamed = -1;
};

constexpr TwoStepWrites kTwoStepWrites[] = {
    {"a step passed already in a long endless run, written soon after the last", 1000, false, 1e-5, 1500,
     3 * kMs, 100, 3 * kMs + 500000, 0},
    {"a step still ahead in a long endless run, written soon after the last", 1000, false, 1e-5, 1500,
     3 * kMs, 700, 3 * kMs + 500000, 0},
    {"a step passed already in a long run of levels and limits", 1000, true, 1e-5, 1500, 3 * kMs, 100,
     3 * kMs + 500000, 0},
    {"a step still ahead in a long run of levels and limits", 1000, true, 1e-5, 1500, 3 * kMs, 700,
     3 * kMs + 500000, 0},
    // A buffer that keeps every reading of the run, those from before the first write too.
    {"a step passed already, a few readings after the last was written", 1000, false, 1e-5, 1000000, 3 * kMs,
     100, 3 * kMs + 500000, 0},
    {"a step passed already, many readings after the last was written", 1000, false, 1e-5, 1000000, 3 * kMs,
     100, 8 * kMs, 0},
    {"a step still ahead, a few readings after the last was written", 1000, false, 1e-5, 1000000, 3 * kMs,
     700, 3 * kMs + 500000, 0},
    {"a step still ahead, many readings after the last was written", 1000, false, 1e-5, 1000000, 3 * kMs, 700,
     8 * kMs, 0},
    {"a step of levels and limits passed already, a few readings after", 1000, true, 1e-5, 1000000, 3 * kMs,
     100, 3 * kMs + 500000, 0},
    {"a step of levels and limits passed already, many readings after", 1000, true, 1e-5, 1000000, 3 * kMs,
     100, 8 * kMs, 0},
    {"a step of levels and limits still ahead, a few readings after", 1000, true, 1e-5, 1000000, 3 * kMs, 700,
     3 * kMs + 500000, 0},
    {"a step of levels and limits still ahead, many readings after", 1000, true, 1e-5, 1000000, 3 * kMs, 700,
     8 * kMs, 0},
    // Into the second iteration: the last step read once before the first write, the named one
    // read once before it, in the same stretch of readings.
    {"a step read once, before the last in the same stretch, in the second iteration", 1000, false, 1e-5,
     1000000, 12 * kMs, 500, 12 * kMs + 500000, 0},
    {"a step of levels and limits read once, before the last, in the second iteration", 1000, true, 1e-5,
     1000000, 12 * kMs, 500, 12 * kMs + 500000, 0},
    {"a step read once, before the last, in the second iteration, many readings after", 1000, false, 1e-5,
     1000000, 12 * kMs, 500, 16 * kMs, 0},
    {"a step read once, before the last, in the second iteration, a buffer of 1,500", 1000, false, 1e-5, 1500,
     12 * kMs, 500, 12 * kMs + 500000, 0},
    // A stretch from the end of one iteration into the next, which reads the last step and the
    // named one once each, the named one first.
    {"a step read once before the last in a stretch across two iterations", 1000, false, 1e-5, 1500,
     10 * kMs + 500000, 800, 10 * kMs + 700000, 7 * kMs},
    {"a step read once before the last in a stretch across two iterations, kept whole", 1000, false, 1e-5,
     1000000, 10 * kMs + 500000, 800, 10 * kMs + 700000, 7 * kMs},
    {"a step of levels and limits read once before the last across two iterations", 1000, true, 1e-5, 1500,
     10 * kMs + 500000, 800, 10 * kMs + 700000, 7 * kMs},
    // The first write named a step passed already in the stretch of readings too, read once in
    // it after the second; so the stretch holds a reading of that step before it holds one of
    // the second.
    {"a step read once before one written earlier in the same stretch", 1000, false, 1e-5, 1000000, 3 * kMs,
     100, 3 * kMs + 500000, 0, 200},
    {"a step read once before one written earlier in the same stretch, a buffer of 1,500", 1000, false, 1e-5,
     1500, 3 * kMs, 100, 3 * kMs + 500000, 0, 200},
    {"a step of levels and limits read once before one written earlier in the same stretch", 1000, true, 1e-5,
     1000000, 3 * kMs, 100, 3 * kMs + 500000, 0, 200},
    {"a step read once before one written earlier, many readings after", 1000, false, 1e-5, 1000000, 3 * kMs,
     100, 8 * kMs, 0, 200},
    {"a step read once before one written earlier in a stretch from a look", 1000, false, 1e-5, 1000000,
     10 * kMs + 500000, 800, 10 * kMs + 700000, 7 * kMs, 900},
    {"a step of a short sequence, a few readings after the last was written", 20, false, 1e-5, 1000000,
     5 * kMs, 3, 5 * kMs + 500000, 0},
    {"a step of a short sequence, many readings after the last was written", 20, false, 1e-5, 1000000,
     5 * kMs, 3, 9 * kMs, 0},
    {"a step of a short sequence of levels and limits, a few readings after", 16, true, 1e-5, 1000000,
     5 * kMs, 3, 5 * kMs + 500000, 0},
    {"a step of a short sequence of levels and limits, many readings after", 16, true, 1e-5, 1000000, 5 * kMs,
     3, 9 * kMs, 0},
    {"a step of a short fast sequence, many readings after the last was written", 24, false, 1e-6, 1000000,
     5 * kMs, 3, 9 * kMs, 0},
};

Program twoStepWritesProgram(uint32_t row) {
    const TwoStepWrites& w = kTwoStepWrites[row];
    Program p;
    p.ovpLimit = 9.0;
    p.setup.push_back(
        [](const Channel& c) { return qvAmpora_ConfigureOutputEnabled(c.vi, c.name.c_str(), VI_TRUE); });
    p.setup.push_back(integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE));
    p.setup.push_back(integer(QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, w.buffer));
    p.setup.push_back(real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.1));
    p.setup.push_back(real(QVAMPORA_ATTR_SOURCE_DELAY, w.sourceDelay));
    p.setup.push_back(integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE));
    p.setup.push_back(boolean(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, false));
    p.setup.push_back([w](const Channel& c) {
        const ViInt32 attributes[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
        ViStatus s = qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, c.name.c_str(), "Two",
                                                                 w.limits ? 2 : 1, attributes, VI_TRUE);
        for (size_t k = 0; s == 0 && k < w.steps; ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, c.name.c_str(), VI_TRUE);
            s = s != 0 ? s : real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.0 + static_cast<double>(k % 5))(c);
            // Every third step limited below what its level draws from the load: in compliance.
            s = s != 0 || !w.limits ? s : real(IVIDCPWR_ATTR_CURRENT_LIMIT, k % 3 == 0 ? 0.002 : 0.1)(c);
        }
        return s;
    });
    for (int64_t k = 0; k < 24 && k < static_cast<int64_t>(w.steps); ++k) {
        p.edges.push_back(k * std::llround(w.sourceDelay * 1e9));
    }
    if (w.lookedAt != 0) {
        p.writes.push_back({w.lookedAt, real(IVIDCPWR_ATTR_OVP_LIMIT, p.ovpLimit)});
    }
    if (w.firstNamed != -1) {
        const int64_t firstNamed = w.firstNamed;
        p.writes.push_back({w.firstAt - 1000, [firstNamed](const Channel& c) {
                                return qvAmpora_SetAttributeViInt64(
                                    c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, firstNamed);
                            }});
    }
    p.writes.push_back({w.firstAt, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 7.0)});
    const int64_t named = w.named;
    p.writes.push_back({w.secondAt - 1000, [named](const Channel& c) {
                            return qvAmpora_SetAttributeViInt64(
                                c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, named);
                        }});
    p.writes.push_back({w.secondAt, real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 0.5)});
    if (w.limits) {
        p.writes.push_back({w.secondAt + 1000, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.0002)});
    }
    return p;
}

// The seeds of the long sequence and the rows of two writes, dealt over shards that each run as
// a test of their own, so that each ends well within its bound on a busy machine: case k (the
// seeds first, then the rows) falls in shard k modulo the count of shards.
constexpr uint32_t kStepWrittenSeeds = 6;
constexpr size_t kStepWrittenShards = 6;

class AStepWrittenInALongRunningSequence : public ::testing::TestWithParam<size_t> {};

TEST_P(AStepWrittenInALongRunningSequence, ChangesNothingOfHowTheRunIsLookedAt) {
    const size_t shard = GetParam();
    for (uint32_t seed = 1; seed <= qvtest::lastSeedHere(1, kStepWrittenSeeds, 1); ++seed) {
        if ((seed - 1) % kStepWrittenShards != shard) {
            continue;
        }
        qvtest::runBounded(std::chrono::seconds(300),
                           [seed] { expectLookingChangesNothing(stepWrittenProgram, seed, seed, 40); });
    }
    for (uint32_t row = 0; row < std::size(kTwoStepWrites); ++row) {
        if ((kStepWrittenSeeds + row) % kStepWrittenShards != shard || !qvtest::caseRunsHere(row, 5)) {
            continue;
        }
        SCOPED_TRACE(kTwoStepWrites[row].what);
        qvtest::runBounded(std::chrono::seconds(300),
                           [row] { expectLookingChangesNothing(twoStepWritesProgram, row, row, 40); });
    }
}

INSTANTIATE_TEST_SUITE_P(SimulatedRunStepSettings, AStepWrittenInALongRunningSequence,
                         ::testing::Range<size_t>(0, kStepWrittenShards));

// A run whose steps set the output function sources and measures by the function of the step it
// stands at, not by the one the channel had at Initiate: a step sourcing 0.5 mA, then one sourcing
// 3 V, each 10 ms, into the 1 kOhm load; the output holds the last once the run ended.
TEST(SimulatedRunStepSettings, AStepThatSetsTheOutputFunctionIsMeasuredByIt) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        qvtest::StoppedClock clock;
        const Channel c = openChannel(false, 60);
        const char* ch = c.name.c_str();
        clock.at(0);
        ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(c.vi, ch, VI_TRUE), 0);
        ASSERT_EQ(real(QVAMPORA_ATTR_SOURCE_DELAY, 0.01)(c), 0);
        ASSERT_EQ(integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE)(c), 0);
        const ViInt32 attributes[] = {QVAMPORA_ATTR_OUTPUT_FUNCTION, QVAMPORA_ATTR_CURRENT_LEVEL,
                                      IVIDCPWR_ATTR_VOLTAGE_LEVEL};
        ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Functions", 3, attributes, VI_TRUE),
                  0);
        for (const ViInt32 function : {QVAMPORA_VAL_DC_CURRENT, QVAMPORA_VAL_DC_VOLTAGE}) {
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE), 0);
            ASSERT_EQ(integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, function)(c), 0);
            ASSERT_EQ(real(QVAMPORA_ATTR_CURRENT_LEVEL, 0.0005)(c), 0);
            ASSERT_EQ(real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 3.0)(c), 0);
        }
        ASSERT_EQ(qvAmpora_InitiateWithChannels(c.vi, ch), 0);
        struct Expected {
            int64_t at;
            double volts;
        };
        for (const Expected& e : {Expected{5 * kMs, 0.5}, Expected{15 * kMs, 3.0}, Expected{25 * kMs, 3.0}}) {
            SCOPED_TRACE(std::to_string(e.at / kMs) + " ms");
            clock.at(e.at);
            ViReal64 volts = -99.0;
            EXPECT_EQ(qvAmpora_Measure(c.vi, ch, 1, &volts), 0) << errorText(c.vi);
            EXPECT_NEAR(volts, e.volts, 1e-9);
        }
        qvAmpora_AbortWithChannels(c.vi, ch);
        EXPECT_EQ(qvAmpora_close(c.vi), 0);
    });
}

// Steps that set only the current limit, at the channel's own level (with a commit step that
// sets the limit too, at times): the steps passed at once measure what each step, made one by
// one, measures, at its own limit.
Program limitsOnlyProgram(uint32_t seed) {
    Dice d(seed * 3571u + 101u);
    Program p;
    p.ovpLimit = 9.0;
    p.setup.push_back(
        [](const Channel& c) { return qvAmpora_ConfigureOutputEnabled(c.vi, c.name.c_str(), VI_TRUE); });
    p.setup.push_back(integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE));
    p.setup.push_back(
        integer(QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, static_cast<ViInt32>(d.pick({3, 40, 1000000}))));
    p.setup.push_back(real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, d.pick({1.0, 3.0, 8.0})));
    p.setup.push_back(real(IVIDCPWR_ATTR_CURRENT_LIMIT, d.pick({0.003, 0.1})));
    const double sourceDelay = d.pick({1e-6, 0.0002, 0.0013});
    p.setup.push_back(real(QVAMPORA_ATTR_SOURCE_DELAY, sourceDelay));
    p.setup.push_back(integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE));
    p.setup.push_back(boolean(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, d.chance(50)));
    const bool commit = d.chance(40);
    const size_t steps = d.chance(40) ? 200 + d.below(800) : 2 + d.below(10);
    std::vector<double> limits;
    for (size_t k = 0; k < steps; ++k) {
        limits.push_back(d.pick({0.0015, 0.002, 0.004, 0.1}));
    }
    p.setup.push_back([=](const Channel& c) {
        const ViInt32 attributes[] = {IVIDCPWR_ATTR_CURRENT_LIMIT};
        ViStatus s = qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, c.name.c_str(), "Limits", 1,
                                                                 attributes, VI_TRUE);
        if (commit) {
            s = s != 0 ? s
                       : qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(c.vi, c.name.c_str(), VI_TRUE);
            s = s != 0 ? s : real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.05)(c);
        }
        for (size_t k = 0; s == 0 && k < limits.size(); ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, c.name.c_str(), VI_TRUE);
            s = s != 0 ? s : real(IVIDCPWR_ATTR_CURRENT_LIMIT, limits[k])(c);
        }
        return s;
    });
    for (int64_t at = 0, k = 0; k < static_cast<int64_t>(steps) && k < 24 && at < 30 * kMs; ++k) {
        p.edges.push_back(at);
        at += std::llround(sourceDelay * 1e9);
    }
    return p;
}

TEST(SimulatedRunStepSettings, StepsSettingOnlyTheLimitMeasureAsStepByStep) {
    qvtest::runBounded(std::chrono::seconds(120), [] {
        expectLookingChangesNothing(limitsOnlyProgram, 1, qvtest::lastSeedHere(1, 30, 10), 100);
    });
}

// Steps that set the level, the limit and the output's enabling (the same in every step), with no
// step taking the writes (active step -1): a write of the channel's own value of what the steps set
// changes no step, the one under way neither. A later call passes that step and the steps after it
// at once: each is measured as its step sets it, as when every step is made one by one.
Program ownValueWrittenProgram(uint32_t seed) {
    Dice d(seed * 7727u + 5u);
    Program p;
    p.ovpLimit = 9.0;
    p.setup.push_back(
        [](const Channel& c) { return qvAmpora_ConfigureOutputEnabled(c.vi, c.name.c_str(), VI_TRUE); });
    p.setup.push_back(integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE));
    p.setup.push_back(integer(QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, static_cast<ViInt32>(d.pick({40, 1000}))));
    p.setup.push_back(real(QVAMPORA_ATTR_SOURCE_DELAY, 0.001));
    p.setup.push_back(integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE));
    const bool finite = d.chance(50);
    p.setup.push_back(boolean(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, finite));
    if (finite) {
        p.setup.push_back(integer(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 3));
    }
    const size_t steps = 6 + d.below(8);
    std::vector<double> levels;
    std::vector<double> limits;
    for (size_t k = 0; k < steps; ++k) {
        levels.push_back(d.pick({0.5, 1.0, 2.0, 3.0, 5.0}));
        limits.push_back(d.pick({0.0015, 0.004, 0.1}));
    }
    p.setup.push_back([=](const Channel& c) {
        const ViInt32 attributes[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT,
                                      IVIDCPWR_ATTR_OUTPUT_ENABLED};
        ViStatus s =
            qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, c.name.c_str(), "Own", 3, attributes, VI_TRUE);
        for (size_t k = 0; s == 0 && k < levels.size(); ++k) {
            s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, c.name.c_str(), VI_TRUE);
            s = s != 0 ? s : real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, levels[k])(c);
            s = s != 0 ? s : real(IVIDCPWR_ATTR_CURRENT_LIMIT, limits[k])(c);
            s = s != 0 ? s : boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, true)(c);
        }
        return s;
    });
    for (int64_t k = 0; k < 24; ++k) {
        p.edges.push_back(k * kMs);
    }
    p.writes.push_back({kMs / 5, [](const Channel& c) {
                            return qvAmpora_SetAttributeViInt64(
                                c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, -1);
                        }});
    const int64_t written = static_cast<int64_t>(1 + d.below(8)) * kMs + kMs / 2;
    p.writes.push_back({written, d.pick<Step>({boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, false),
                                               real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.0015),
                                               real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 8.0)})});
    // A call some steps later passes the ended step and those after it.
    p.writes.push_back({written + static_cast<int64_t>(2 + d.below(5)) * kMs, [](const Channel& c) {
                            ViReal64 v = 0.0;
                            return qvAmpora_Measure(c.vi, c.name.c_str(), 1, &v);
                        }});
    return p;
}

TEST(SimulatedRunStepSettings, AWriteOfTheChannelsOwnValueLeavesTheStepsThatSetIt) {
    qvtest::runBounded(std::chrono::seconds(120),
                       [] { expectLookingChangesNothing(ownValueWrittenProgram, 1, 24, 110); });
}

// A disabled output measures nothing, also in steps that set the level and the limit passed at once:
// every measurement the run took reads 0 V and 0 A, as on a run that makes its steps one by one.
TEST(SimulatedRunStepSettings, ADisabledOutputMeasuresNothingInStepsPassedAtOnce) {
    for (bool independent : {false, true}) {
        SCOPED_TRACE(independent ? "independent channels" : "ordinary");
        qvtest::runBounded(std::chrono::seconds(60), [independent] {
            qvtest::StoppedClock clock;
            const auto ran = [&clock](const Channel& c) {
                const char* ch = c.name.c_str();
                clock.at(0);
                EXPECT_EQ(qvAmpora_ConfigureOutputEnabled(c.vi, ch, VI_FALSE), 0);
                EXPECT_EQ(integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE)(c), 0);
                EXPECT_EQ(integer(QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 1000)(c), 0);
                EXPECT_EQ(real(QVAMPORA_ATTR_SOURCE_DELAY, 0.001)(c), 0);
                EXPECT_EQ(integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE)(c), 0);
                EXPECT_EQ(integer(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 3)(c), 0);
                const ViInt32 attributes[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
                EXPECT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Off", 2, attributes, VI_TRUE), 0);
                const double levels[] = {1.0, 2.0, 3.0, 4.0};
                const double limits[] = {0.01, 0.0015, 0.02, 0.0015};
                for (size_t k = 0; k < 4; ++k) {
                    EXPECT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE), 0);
                    EXPECT_EQ(real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, levels[k])(c), 0);
                    EXPECT_EQ(real(IVIDCPWR_ATTR_CURRENT_LIMIT, limits[k])(c), 0);
                }
                EXPECT_EQ(qvAmpora_InitiateWithChannels(c.vi, ch), 0) << errorText(c.vi);
                clock.at(10 * kMs + kMs / 2);
                const Outcome out = outcomeOf(c);
                qvAmpora_AbortWithChannels(c.vi, ch);
                EXPECT_EQ(qvAmpora_close(c.vi), 0);
                return out;
            };
            const Outcome alone = ran(openChannel(independent, 70));
            clock.stepByStep(true);
            const Outcome plain = ran(openChannel(independent, 71));
            clock.stepByStep(false);
            EXPECT_TRUE(alone == plain) << "passed at once:\n" << alone.text() << "\nstep by step:\n" << plain.text();
            EXPECT_GE(alone.volts.size(), 10u) << alone.text();
            for (size_t k = 0; k < alone.volts.size(); ++k) {
                EXPECT_EQ(alone.volts[k], 0.0) << k;
                EXPECT_EQ(alone.amps[k], 0.0) << k;
            }
        });
    }
}

// With the range autoranged, a level written into the active step of a sequence that holds the
// range moves the step's range too: the instrument set that range, not the application, and it
// says so for the step, as it does for the level the application wrote.
TEST(SimulatedRunStepSettings, ARangeAStepFollowsIsNotSetByTheApplication) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        for (bool independent : {false, true}) {
            SCOPED_TRACE(independent ? "independent channels" : "ordinary");
            const Channel c = openChannel(independent, independent ? 81 : 80);
            const char* ch = c.name.c_str();
            ASSERT_EQ(integer(QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1)(c), 0);
            const ViInt32 attributes[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE};
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Ranged", 2, attributes, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE), 0);
            ViReal64 before = 0.0;
            ASSERT_EQ(qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(
                          c.vi, ch, "Ranged", 0, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 0, &before),
                      0);
            ASSERT_EQ(real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, before * 2.0)(c), 0);
            ViReal64 after = 0.0;
            ASSERT_EQ(qvAmpora_GetAdvancedSequenceAttributeWithOptionsViReal64(
                          c.vi, ch, "Ranged", 0, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 0, &after),
                      0);
            EXPECT_GT(after, before) << "the step's range follows its level";
            for (const auto& [attribute, byApplication] :
                 {std::pair<ViAttr, ViBoolean>{IVIDCPWR_ATTR_VOLTAGE_LEVEL, VI_TRUE},
                  std::pair<ViAttr, ViBoolean>{QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, VI_FALSE}}) {
                ViBoolean authored = 2;
                EXPECT_EQ(qvAmpora_IsAdvancedSequenceAttributeUserAuthored(c.vi, ch, "Ranged", 0, attribute,
                                                                           &authored),
                          0);
                EXPECT_EQ(authored, byApplication) << attribute;
            }
            EXPECT_EQ(qvAmpora_close(c.vi), 0);
        }
    });
}

}  // namespace

// The channel's own current limit written in the middle of the first of three steps (5 V each,
// 1 ms, into the 1 kOhm load), with no step taking the writes: where the steps set their own
// limit, the write changes none of them, whether below or above the steps' limit; where they set
// only the level, it acts from that moment, on the step under way and on every later step. The
// run passed at once measures what it measures made step by step.
TEST(SimulatedRunStepSettings, TheChannelsOwnLimitActsOnlyOnStepsThatDoNotSetTheirOwn) {
    struct Case {
        const char* name;
        bool stepsSetLimit;
        double before;  // the steps' limit, else the channel's before the write
        double written;
        double volts;  // every step's reading
        double amps;
    };
    const Case cases[] = {
        {"steps at 1 mA, the channel's raised to 70 mA", true, 0.001, 0.07, 1.0, 0.001},
        {"steps at 40 mA, the channel's lowered to 0.5 mA", true, 0.04, 0.0005, 5.0, 0.005},
        {"steps at the level alone, the channel's lowered to 0.5 mA", false, 0.04, 0.0005, 0.5, 0.0005},
        {"steps at the level alone, the channel's raised to 70 mA", false, 0.001, 0.07, 5.0, 0.005},
    };
    for (bool independent : {false, true}) {
        SCOPED_TRACE(independent ? "independent channels" : "ordinary");
        qvtest::runBounded(std::chrono::seconds(60), [independent, &cases] {
            qvtest::StoppedClock clock;
            const auto ran = [&clock](const Channel& c, const Case& k) {
                const char* ch = c.name.c_str();
                qvAmpora_ResetWithChannels(c.vi, ch);
                clock.at(0);
                EXPECT_EQ(qvAmpora_ConfigureOutputEnabled(c.vi, ch, VI_TRUE), 0);
                EXPECT_EQ(integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE)(c),
                          0);
                EXPECT_EQ(integer(QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, 1000)(c), 0);
                EXPECT_EQ(real(QVAMPORA_ATTR_SOURCE_DELAY, 0.001)(c), 0);
                EXPECT_EQ(real(IVIDCPWR_ATTR_CURRENT_LIMIT, k.stepsSetLimit ? 0.05 : k.before)(c), 0);
                const ViInt32 attributes[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
                EXPECT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(
                              c.vi, ch, "OwnLimit", k.stepsSetLimit ? 2 : 1, attributes, VI_TRUE),
                          0);
                for (int step = 0; step < 3; ++step) {
                    EXPECT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE), 0);
                    EXPECT_EQ(real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 5.0)(c), 0);
                    if (k.stepsSetLimit) {
                        EXPECT_EQ(real(IVIDCPWR_ATTR_CURRENT_LIMIT, k.before)(c), 0);
                    }
                }
                EXPECT_EQ(
                    qvAmpora_SetAttributeViInt64(c.vi, ch, QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, -1),
                    0);
                EXPECT_EQ(integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE)(c), 0);
                EXPECT_EQ(integer(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 1)(c), 0);
                EXPECT_EQ(qvAmpora_InitiateWithChannels(c.vi, ch), 0) << errorText(c.vi);
                clock.at(kMs / 2);
                EXPECT_EQ(real(IVIDCPWR_ATTR_CURRENT_LIMIT, k.written)(c), 0) << errorText(c.vi);
                clock.at(10 * kMs);
                const Outcome out = outcomeOf(c);
                qvAmpora_AbortWithChannels(c.vi, ch);
                qvAmpora_ResetWithChannels(c.vi, ch);
                return out;
            };
            const Channel alone = openChannel(independent, 130);
            const Channel plain = openChannel(independent, 131);
            for (const Case& k : cases) {
                SCOPED_TRACE(k.name);
                const Outcome passed = ran(alone, k);
                clock.stepByStep(true);
                const Outcome made = ran(plain, k);
                clock.stepByStep(false);
                EXPECT_TRUE(passed == made) << "passed at once:\n"
                                            << passed.text() << "\nstep by step:\n"
                                            << made.text();
                EXPECT_EQ(passed.volts, std::vector<double>(3, k.volts)) << passed.text();
                EXPECT_EQ(passed.amps, std::vector<double>(3, k.amps)) << passed.text();
            }
            EXPECT_EQ(qvAmpora_close(alone.vi), 0);
            EXPECT_EQ(qvAmpora_close(plain.vi), 0);
        });
    }
}
