// What a simulated run does never depends on whether or when a program looks at it. The
// plug-in's clock is stopped and moved by the test (simplugin_SetClock), so that every call
// comes at the moment the test chooses: the same program given to one channel left alone, to one
// measured again and again, to one given writes that change nothing and to one fetched from again
// and again ends the same, bit for bit, on ordinary and on independent-channels sessions, and as
// when the run passes no step at once (simplugin_SetShortcuts). Programs run up to a couple of
// thousand steps and fifty loops, with delays down to 1 us, buffers up to 10^6, Aborts, and calls
// a nanosecond before, at and after step edges; some under asymmetric current limits, at times
// with negative levels and steps that take no time, whose low end or over-voltage limit is
// written between two iterations. A protection written while a step is
// under way acts at that moment, and a wait, fetch or measurement that meets the trip says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/driver/simulated_run_programs.h"
#include "tests/support/isolated.h"
#include "tests/support/stopped_clock.h"

namespace {

using namespace qvtest::simruns;
using qvtest::StoppedClock;

Program randomProgram(uint32_t seed) {
    Dice d(seed);
    // Drawn apart, so that what `d` draws stays each seed's program as it was: asymmetric current
    // limits, at times under negative levels, whose low end a write moves; and the over-voltage
    // limit moved while the run goes on.
    Dice more(seed * 7919u + 3u);
    const bool window = more.chance(50);
    const bool negative = window && more.chance(80);
    // Steps that take no time: the iterations come one a millisecond, with gaps between them.
    const bool instant = window && more.chance(80);
    const bool ovpMoved = more.chance(20);
    Program p;
    p.ovpLimit = d.pick({3.5, 5.5, 9.0});
    p.setup.push_back(
        [](const Channel& c) { return qvAmpora_ConfigureOutputEnabled(c.vi, c.name.c_str(), VI_TRUE); });
    p.setup.push_back(integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE));
    p.setup.push_back(
        integer(QVAMPORA_ATTR_MEASURE_BUFFER_SIZE, static_cast<ViInt32>(d.pick({3, 40, 1000, 1000000}))));
    const bool trip = d.chance(25);
    const double limit = d.pick({0.003, 0.006, 0.1});
    p.setup.push_back([=](const Channel& c) {
        return qvAmpora_ConfigureCurrentLimit(
            c.vi, c.name.c_str(), trip ? QVAMPORA_VAL_CURRENT_TRIP : QVAMPORA_VAL_CURRENT_REGULATE, limit);
    });
    const bool guarded = d.chance(30);
    const double ovpLimit = p.ovpLimit;
    p.setup.push_back(ovp(guarded, ovpLimit));
    p.setup.push_back(real(IVIDCPWR_ATTR_OVP_LIMIT, ovpLimit));
    if (d.chance(30)) {
        p.setup.push_back(
            d.chance(50) ? real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, d.pick({2.5, 6.0}))
                         : real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, d.pick({-2.5, -6.0})));
        p.setup.push_back(boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true));
    }
    if (d.chance(30)) {
        p.setup.push_back(integer(QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1));
    }
    const double sourceDelay = d.pick({0.0, 1e-6, 0.0002, 0.0013});
    p.setup.push_back(real(QVAMPORA_ATTR_SOURCE_DELAY, sourceDelay));
    p.setup.push_back(integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE));
    const bool finite = d.chance(70);
    p.setup.push_back(boolean(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, finite));
    if (finite) {
        p.setup.push_back(integer(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT,
                                  static_cast<ViInt32>(1 + d.below(d.chance(20) ? 50 : 4))));
    }
    // Now and then a long sequence, which a call passes many steps of at once.
    const size_t steps = d.chance(15) ? 600 + d.below(1500) : 1 + d.below(12);
    std::vector<double> levels;
    std::vector<double> delays;
    const bool givenDelays = d.chance(50);
    for (size_t k = 0; k < steps; ++k) {
        levels.push_back(d.pick({0.5, 1.0, 2.0, 3.0, 5.0, 8.0}));
        if (givenDelays) {
            delays.push_back(d.pick({0.0, 1e-6, 65e-6, 0.0003, 0.0007, 0.001, 0.0025}));
        }
    }
    if (instant) {
        // Endless, so that the run still goes on when the limit is written, and iterations long
        // enough that those passed at once keep their measurements as a whole.
        for (size_t k = levels.size(); k < 20; ++k) {
            levels.push_back(levels[k % steps]);
        }
        delays.clear();
        p.setup.push_back(real(QVAMPORA_ATTR_SOURCE_DELAY, 0.0));
        p.setup.push_back(boolean(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT_IS_FINITE, false));
        // Held by the window alone: no trip or cutoff ends the run before the write.
        p.setup.push_back([](const Channel& c) {
            return qvAmpora_ConfigureCurrentLimit(c.vi, c.name.c_str(), QVAMPORA_VAL_CURRENT_REGULATE, 0.1);
        });
        p.setup.push_back(ovp(false, 0.0));
        p.setup.push_back(boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, false));
    }
    if (negative) {
        for (double& level : levels) {
            level = -level;
        }
    }
    if (window) {
        p.setup.insert(p.setup.end(), {integer(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1),
                                       real(QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, more.pick({0.004, 0.01})),
                                       real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, more.pick({-0.0025, -0.005}))});
    }
    {
        int64_t at = 0;
        for (size_t k = 0; k < steps && k < 24 && at < 30 * kMs; ++k) {
            p.edges.push_back(at);
            at += instant ? 0 : std::llround((givenDelays ? delays[k] : sourceDelay) * 1e9);
        }
    }
    // (A long sequence stays a SetSequence one: thousands of advanced steps cost their making
    // more than their run.)
    if (d.chance(35) && steps < 600) {
        // An advanced sequence of the same levels, its steps setting the current limit too at times,
        // or the limit and whether the output is enabled (a setting beside level and limit); at
        // times long enough that a call passes many of its steps at once.
        const uint32_t shape = d.below(100) % 3;
        const bool limits = shape != 0;
        const bool enabled = shape == 2;
        const std::vector<double> stepLimits = {0.1, 0.004, d.pick({0.1, 0.0015, 0.006})};
        for (size_t k = d.chance(40) ? levels.size() : 40; k < 40; ++k) {
            levels.push_back(levels[k % steps]);
        }
        p.setup.push_back([=](const Channel& c) {
            const ViInt32 attributes[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT,
                                          IVIDCPWR_ATTR_OUTPUT_ENABLED};
            ViStatus s = qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, c.name.c_str(), "Obs",
                                                                     enabled ? 3 : limits ? 2 : 1, attributes, VI_TRUE);
            for (size_t k = 0; s == 0 && k < levels.size(); ++k) {
                s = qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, c.name.c_str(), VI_TRUE);
                s = s != 0 ? s : real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, levels[k])(c);
                if (s == 0 && limits) {
                    s = real(IVIDCPWR_ATTR_CURRENT_LIMIT, stepLimits[k % stepLimits.size()])(c);
                }
                if (s == 0 && enabled) {
                    s = boolean(IVIDCPWR_ATTR_OUTPUT_ENABLED, true)(c);
                }
            }
            return s;
        });
    } else {
        p.setup.push_back(setSequence(levels, delays));
    }
    const uint32_t writes = d.below(4);
    for (uint32_t k = 0; k < writes; ++k) {
        // At times within a nanosecond of a step's edge.
        const int64_t at = d.chance(40) ? p.edges[d.below(static_cast<uint32_t>(p.edges.size()))] +
                                              d.pick({int64_t{-1}, int64_t{0}, int64_t{1}})
                                        : static_cast<int64_t>(d.below(25000)) * 1000;
        p.writes.push_back({std::max<int64_t>(at, 0), runningWrite(d, p.ovpLimit)});
    }
    // Written in the middle of a millisecond: where the steps take no time, between two
    // iterations, which no call may look at for a while after.
    const auto midway = [&more] { return static_cast<int64_t>(more.below(25)) * kMs + kMs / 2 + more.below(2000); };
    if (window) {
        p.writes.push_back({midway(), real(QVAMPORA_ATTR_CURRENT_LIMIT_LOW, more.pick({-0.0015, -0.002, -0.008}))});
    }
    if (ovpMoved) {
        p.writes.push_back({midway(), ovp(true, more.pick({0.05, 2.0, 12.0}))});
    }
    // The program also reads where its run stands a nanosecond before, at or after a few edges.
    for (uint32_t k = 0; k < 8 && p.edges.size() > 1; ++k) {
        const int64_t at = p.edges[1 + d.below(static_cast<uint32_t>(p.edges.size() - 1))] +
                           d.pick({int64_t{-1}, int64_t{-1}, int64_t{0}, int64_t{1}});
        p.writes.push_back({at, [](const Channel&) { return ViStatus{0}; }});
    }
    std::stable_sort(p.writes.begin(), p.writes.end(), [](const Write& a, const Write& b) { return a.at < b.at; });
    return p;
}

// Each seed's program left alone, measured again and again, and given writes that change
// nothing ends the same, bit for bit, on both kinds of session; and the same as when every step
// is made one by one, without the shortcuts that pass steps, iterations and their measurements
// at once.
TEST(SimulatedRunObservation, LookingNeverChangesWhatARunDoes) {
    qvtest::runBounded(std::chrono::seconds(120), [] {
        expectLookingChangesNothing(randomProgram, 1, qvtest::lastSeedHere(1, 24, 4), 0);
    });
}

// A protection written at 40 ms, while the 80 ms first step of {5, 1, 5} V runs at 5 V, acts at
// that moment: the run ends in its first step with no measurement, whether a call looked at the
// output after the write or not, and the wait for the run's end, a fetch and a measurement say
// which protection switched the output off, at which level, and what turns it on again.
struct WrittenProtection {
    const char* name;
    std::vector<double> levels;
    std::function<ViStatus(const Channel&)> before;  // before Initiate; null: nothing
    std::function<ViStatus(const Channel&)> write;   // at 40 ms
    ViInt32 state;                                   // the output state that tells it; 0: a cutoff
    ViInt32 reason;                                  // the latched cutoff reason; 0: none
    std::vector<const char*> said;                   // what the descriptions name
};

const WrittenProtection kWrittenProtections[] = {
    {"a current limit set to trip at 3 mA",
     {5, 1, 5},
     nullptr,
     [](const Channel& c) {
         return qvAmpora_ConfigureCurrentLimit(c.vi, c.name.c_str(), QVAMPORA_VAL_CURRENT_TRIP, 0.003);
     },
     SIMPLUGIN_OUTPUT_OVER_CURRENT,
     0,
     {"current limit", "0.003 A", "ResetOutputProtection"}},
    {"over-voltage protection at 3 V",
     {5, 1, 5},
     nullptr,
     [](const Channel& c) {
         const ViStatus s = real(IVIDCPWR_ATTR_OVP_LIMIT, 3.0)(c);
         return s != 0 ? s : boolean(IVIDCPWR_ATTR_OVP_ENABLED, true)(c);
     },
     SIMPLUGIN_OUTPUT_OVER_VOLTAGE,
     0,
     {"over-voltage protection", "3 V", "ResetOutputProtection"}},
    {"an output cutoff above 3 V",
     {5, 1, 5},
     nullptr,
     [](const Channel& c) {
         const ViStatus s = real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 3.0)(c);
         return s != 0 ? s : boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true)(c);
     },
     0,
     SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_HIGH,
     {"output cutoff", "voltage above 3 V", "ClearLatchedOutputCutoffState"}},
    {"a current limit of 1 mA under a cutoff of falls below -2 V",
     {5, 5, 5},
     [](const Channel& c) {
         const ViStatus s = real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -2.0)(c);
         return s != 0 ? s : boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true)(c);
     },
     [](const Channel& c) { return real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.001)(c); },
     0,
     SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LOW,
     {"output cutoff", "voltage change below -2 V", "ClearLatchedOutputCutoffState"}},
};

// (An independent-channels session describes its child's failure in its own words.)
void expectSaid(bool independent, const std::string& text, const WrittenProtection& w, const char* what) {
    if (independent) {
        return;
    }
    EXPECT_NE(text.find("Channel 0 is off until "), std::string::npos) << what << ": " << text;
    for (const char* part : w.said) {
        EXPECT_NE(text.find(part), std::string::npos) << what << " names " << part << ": " << text;
    }
}

TEST(SimulatedRunObservation, AProtectionWrittenDuringAStepActsAtOnce) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        StoppedClock clock;
        int64_t start = 0;
        for (bool independent : {false, true}) {
            SCOPED_TRACE(independent ? "independent channels" : "ordinary");
            const Channel channels[2] = {openChannel(independent, independent ? 8 : 6),
                                         openChannel(independent, independent ? 9 : 7)};
            for (const WrittenProtection& w : kWrittenProtections) {
                SCOPED_TRACE(w.name);
                start += 1000 * kMs;
                for (int measured = 0; measured < 2; ++measured) {
                    SCOPED_TRACE(measured ? "measured after the write" : "left alone");
                    const Channel& c = channels[measured];
                    const char* ch = c.name.c_str();
                    clock.at(start);
                    ASSERT_EQ(qvAmpora_ResetWithChannels(c.vi, ch), 0);
                    ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(c.vi, ch, VI_TRUE), 0);
                    ASSERT_EQ(real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.1)(c), 0);
                    ASSERT_EQ(
                        integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE)(c),
                        0);
                    ASSERT_EQ(integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE)(c), 0);
                    ASSERT_EQ(integer(QVAMPORA_ATTR_SEQUENCE_LOOP_COUNT, 1)(c), 0);
                    ASSERT_EQ(setSequence(w.levels, {0.08, 0.01, 0.01})(c), 0);
                    if (w.before) {
                        ASSERT_EQ(w.before(c), 0);
                    }
                    ASSERT_EQ(qvAmpora_InitiateWithChannels(c.vi, ch), 0);
                    clock.at(start + 40 * kMs);
                    ASSERT_EQ(w.write(c), 0);
                    if (measured) {
                        ViReal64 volts = -99.0;
                        EXPECT_EQ(qvAmpora_Measure(c.vi, ch, 1, &volts), kInvalidValue);
                        expectSaid(independent, errorText(c.vi), w, "Measure");
                    }
                    clock.at(start + 250 * kMs);
                    if (!independent) {
                        ViInt32 step = -1;
                        ViInt32 loops = -1;
                        EXPECT_EQ(qvAmpora_GetSequenceStep(c.vi, const_cast<char*>(ch), &step, &loops), 0);
                        EXPECT_EQ(step, 0) << "tripped in the first step";
                        EXPECT_EQ(loops, 0);
                    }
                    ViInt32 backlog = -1;
                    EXPECT_EQ(qvAmpora_GetAttributeViInt32(c.vi, ch, QVAMPORA_ATTR_FETCH_BACKLOG, &backlog),
                              0);
                    EXPECT_EQ(backlog, 0) << "no step ended";
                    ViBoolean in = VI_FALSE;
                    if (w.state != 0) {
                        EXPECT_EQ(qvAmpora_QueryOutputState(c.vi, ch, w.state, &in), 0);
                    } else {
                        EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(c.vi, ch, w.reason, &in), 0);
                    }
                    EXPECT_EQ(in, VI_TRUE);
                    errorText(c.vi);
                    EXPECT_EQ(qvAmpora_WaitForEventWithChannels(c.vi, ch,
                                                                SIMPLUGIN_EVENT_SEQUENCE_ENGINE_DONE, 0.0),
                              kTimeout);
                    expectSaid(independent, errorText(c.vi), w, "the wait for the run's end");
                    ViReal64 volts[3] = {};
                    ViInt32 actual = -1;
                    EXPECT_EQ(qvAmpora_FetchMultiple(c.vi, ch, 0.0, 3, volts, nullptr, nullptr, &actual),
                              kTimeout);
                    expectSaid(independent, errorText(c.vi), w, "the fetch");
                    ViReal64 measuredVolts = -99.0;
                    EXPECT_EQ(qvAmpora_Measure(c.vi, ch, 1, &measuredVolts), kInvalidValue);
                    expectSaid(independent, errorText(c.vi), w, "Measure");
                }
            }
            for (const Channel& c : channels) {
                EXPECT_EQ(qvAmpora_close(c.vi), 0);
            }
        }
    });
}

// A write on a channel running an advanced sequence whose steps set the current limit beside the
// level is judged against every step, not only the one under way: a fixed range that one later
// step's limit goes beyond is refused with that step named, whichever way the run passes its
// steps, and one every limit fits is taken.
struct JudgedWrite {
    const char* name;
    double laterLimit;  // the limit of step 30; every other step's is 4 mA
    std::function<ViStatus(const Channel&)> write;
    ViStatus expected;
};

const Step fixedRange10mA = [](const Channel& c) {
    const ViStatus s = integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0)(c);
    return s != 0 ? s : real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.01)(c);
};

const JudgedWrite kJudgedWrites[] = {
    {"a range below a later step's limit", 0.1, fixedRange10mA, kInvalidValue},
    {"a range every step's limit fits", 0.008, fixedRange10mA, 0},
    {"the channel's own limit, which every step replaces", 0.1, real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.05), 0},
};

TEST(SimulatedRunObservation, AWriteOnARunningAdvancedSequenceIsJudgedAgainstEveryStep) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        StoppedClock clock;
        const Channel c = openChannel(false, 5);
        const char* ch = c.name.c_str();
        int64_t start = 0;
        for (const JudgedWrite& w : kJudgedWrites) {
            SCOPED_TRACE(w.name);
            std::string said[2];
            for (int plain = 0; plain < 2; ++plain) {
                SCOPED_TRACE(plain ? "step by step" : "with the shortcuts");
                start += 1000 * kMs;
                clock.at(start);
                clock.stepByStep(plain != 0);
                ASSERT_EQ(qvAmpora_ResetWithChannels(c.vi, ch), 0);
                ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(c.vi, ch, VI_TRUE), 0);
                ASSERT_EQ(integer(QVAMPORA_ATTR_MEASURE_WHEN, QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE)(c), 0);
                ASSERT_EQ(real(QVAMPORA_ATTR_SOURCE_DELAY, 0.001)(c), 0);
                ASSERT_EQ(integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE)(c), 0);
                const ViInt32 two[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
                ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Judged", 2, two, VI_TRUE), 0);
                for (int k = 0; k < 50; ++k) {
                    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE), 0);
                    ASSERT_EQ(real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, 1.0 + k % 5)(c), 0);
                    ASSERT_EQ(real(IVIDCPWR_ATTR_CURRENT_LIMIT, k == 30 ? w.laterLimit : 0.004)(c), 0);
                }
                ASSERT_EQ(qvAmpora_InitiateWithChannels(c.vi, ch), 0);
                clock.at(start + 5 * kMs + kMs / 2);
                EXPECT_EQ(w.write(c), w.expected);
                said[plain] = errorText(c.vi);
                if (w.expected != 0) {
                    EXPECT_NE(said[plain].find("= 0.1 A"), std::string::npos) << said[plain];
                }
                qvAmpora_AbortWithChannels(c.vi, ch);
                clock.stepByStep(false);
            }
            EXPECT_EQ(said[0], said[1]);
        }
        EXPECT_EQ(qvAmpora_close(c.vi), 0);
    });
}

}  // namespace
// A range whose autorange is on follows the level or limit of each step the run makes, whether
// the run sources SetSequence levels or an advanced sequence's steps, and whether or not a write
// of the channel's own limit comes between: read in the middle of every step, it is what the
// same run made step by step reads. A range no step of the run sets follows from the first step
// too, also where the channel's own range did not follow its limit: the limit was written while
// another sequence, whose step holds the range, took the writes.
enum class RangedSteps { kSetSequence, kLevels, kLevelsAndLimits, kLevelsBesideAHeldRange };

std::vector<double> rangesReadInEachStep(StoppedClock& clock, const Channel& c, int64_t start, RangedSteps steps) {
    const char* ch = c.name.c_str();
    std::vector<double> read;
    clock.at(start);
    EXPECT_EQ(qvAmpora_ResetWithChannels(c.vi, ch), 0);
    EXPECT_EQ(qvAmpora_ConfigureOutputEnabled(c.vi, ch, VI_TRUE), 0);
    EXPECT_EQ(real(QVAMPORA_ATTR_SOURCE_DELAY, 0.001)(c), 0);
    EXPECT_EQ(integer(QVAMPORA_ATTR_VOLTAGE_LEVEL_AUTORANGE, 1)(c), 0);
    EXPECT_EQ(integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 1)(c), 0);
    EXPECT_EQ(integer(QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE)(c), 0);
    const std::vector<double> levels = {0.5, 8.0, 2.0, 0.5, 5.0, 8.0, 0.5, 1.0};
    const std::vector<double> limits = {0.0015, 0.1, 0.004, 0.1, 0.0015, 0.02, 0.004, 0.1};
    if (steps == RangedSteps::kLevelsBesideAHeldRange) {
        const ViInt32 range[] = {QVAMPORA_ATTR_CURRENT_LIMIT_RANGE};
        EXPECT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Holder", 1, range, VI_TRUE), 0);
        EXPECT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE), 0);
        EXPECT_EQ(real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.1)(c), 0);
    }
    if (steps == RangedSteps::kSetSequence) {
        EXPECT_EQ(setSequence(levels, {})(c), 0);
    } else {
        const bool withLimits = steps == RangedSteps::kLevelsAndLimits;
        const ViInt32 attributes[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT};
        EXPECT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(c.vi, ch, "Ranged", withLimits ? 2 : 1, attributes,
                                                              VI_TRUE),
                  0);
        for (size_t k = 0; k < levels.size(); ++k) {
            EXPECT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(c.vi, ch, VI_TRUE), 0);
            EXPECT_EQ(real(IVIDCPWR_ATTR_VOLTAGE_LEVEL, levels[k])(c), 0);
            if (withLimits) {
                EXPECT_EQ(real(IVIDCPWR_ATTR_CURRENT_LIMIT, limits[k])(c), 0);
            }
        }
    }
    EXPECT_EQ(qvAmpora_InitiateWithChannels(c.vi, ch), 0);
    for (size_t k = 0; k < levels.size(); ++k) {
        clock.at(start + static_cast<int64_t>(k) * kMs + kMs / 2);
        if (k == 3) {
            EXPECT_EQ(real(IVIDCPWR_ATTR_CURRENT_LIMIT, 0.05)(c), 0) << errorText(c.vi);
        }
        for (ViAttr a : {QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE}) {
            ViReal64 range = -1.0;
            EXPECT_EQ(qvAmpora_GetAttributeViReal64(c.vi, ch, a, &range), 0);
            read.push_back(range);
        }
    }
    qvAmpora_AbortWithChannels(c.vi, ch);
    return read;
}

TEST(SimulatedRunObservation, AnAutorangedRangeFollowsEveryStepAsStepByStep) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        StoppedClock clock;
        const Channel c = openChannel(false, 6);
        int64_t start = 0;
        const std::pair<const char*, RangedSteps> kinds[] = {{"SetSequence levels", RangedSteps::kSetSequence},
                                                             {"advanced levels", RangedSteps::kLevels},
                                                             {"advanced levels and limits",
                                                              RangedSteps::kLevelsAndLimits},
                                                             {"advanced levels beside a held range",
                                                              RangedSteps::kLevelsBesideAHeldRange}};
        for (const auto& kind : kinds) {
            SCOPED_TRACE(kind.first);
            std::vector<double> read[2];
            for (int plain = 0; plain < 2; ++plain) {
                start += 1000 * kMs;
                clock.stepByStep(plain != 0);
                read[plain] = rangesReadInEachStep(clock, c, start, kind.second);
                clock.stepByStep(false);
            }
            EXPECT_EQ(read[0], read[1]);
            // The levels lie on more than one range: a range that stayed put would not tell.
            std::vector<double> voltageRanges;
            for (size_t k = 0; k < read[1].size(); k += 2) {
                voltageRanges.push_back(read[1][k]);
            }
            EXPECT_NE(std::count(voltageRanges.begin(), voltageRanges.end(), voltageRanges.front()),
                      static_cast<std::ptrdiff_t>(voltageRanges.size()));
        }
        EXPECT_EQ(qvAmpora_close(c.vi), 0);
    });
}
