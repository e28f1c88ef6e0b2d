// What the simulated instrument finds when it looks at an output, on both kinds of session: a
// change limit judges only a quantity that moved (and one set as the output comes back on takes it
// as it stands for both quantities), a measurement of several channels finds a trip
// on any of them, a fetch records the last reading it hands out, a reset leaves an output looked
// at where its defaults put it, a load changed under a run acts at once, and so does a limit
// written past a running output, and an Initiate the commit step makes impossible is refused
// whether or not the run's shortcuts judge it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/driver/simulated_configuration_blocks.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/stopped_clock.h"

namespace {

using qvtest::StoppedClock;

constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr int64_t kMs = 1000000;  // nanoseconds

// A session kind, the names of two channels of one instrument and the list naming both.
struct Kind {
    const char* name;
    bool independent;
    const char* first;
    const char* second;
    const char* both;

    ViSession open() const {
        return independent ? qvtest::openIndependentSimulated() : qvtest::openSimulated("LookDev");
    }
};

const Kind kKinds[] = {{"ordinary", false, "0", "1", "0,1"},
                       {"independent channels", true, "SimA/0", "SimA/1", "SimA/0,SimA/1"}};

std::string errorText(ViSession vi) {
    ViStatus code = 0;
    ViChar text[2048] = {};
    qvAmpora_GetError(vi, &code, static_cast<ViInt32>(sizeof text), text);
    return text;
}

// Each body on a fresh session of each kind, each kind in a process of its own.
void onBothKinds(const std::function<void(ViSession, const Kind&)>& body) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(std::chrono::seconds(60), [&kind, &body] {
            const ViSession vi = kind.open();
            body(vi, kind);
            EXPECT_EQ(qvAmpora_close(vi), 0);
        });
    }
}

ViBoolean latched(ViSession vi, const char* channel) {
    ViBoolean in = VI_TRUE;
    EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(vi, channel, SIMPLUGIN_OUTPUT_CUTOFF_ALL, &in), 0);
    return in;
}

// A change limit on the side of 0 that an unchanged output is on: what did not move made no
// change, however often it is looked at; a move short of the limit, or exactly at it, passes it.
struct ChangeLimit {
    const char* name;
    ViAttr limit;
    double value;
    double from;  // volts
    double to;
    bool latches;
};

const ChangeLimit kChangeLimits[] = {
    {"a voltage change below +0.5 V, output unchanged", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, 0.5,
     2.0, 2.0, false},
    {"a voltage change below +0.5 V, output up by 0.25 V", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW,
     0.5, 2.0, 2.25, true},
    {"a voltage change below +0.5 V, output up by 1 V", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, 0.5,
     2.0, 3.0, false},
    {"a voltage rise above -0.5 V, output unchanged", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, -0.5,
     2.0, 2.0, false},
    // A move exactly at the limit does not pass it, either way.
    {"a voltage rise above 1 V, output up by exactly 1 V", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.0,
     2.0, 3.0, false},
    {"a voltage fall below -1 V, output down by exactly 1 V", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW,
     -1.0, 3.0, 2.0, false},
    {"a current change below +0.1 mA, output unchanged", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW,
     0.0001, 2.0, 2.0, false},
    {"a current rise above -0.1 mA, output unchanged", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH,
     -0.0001, 2.0, 2.0, false},
};

TEST(SimulatedOutputLooks, AChangeLimitJudgesOnlyWhatMoved) {
    onBothKinds([](ViSession vi, const Kind& kind) {
        const char* ch = kind.first;
        for (const ChangeLimit& c : kChangeLimits) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(qvAmpora_ResetWithChannels(vi, ch), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, c.from), 0);
            ViReal64 volts = -99.0;
            ASSERT_EQ(qvAmpora_Measure(vi, ch, 1, &volts), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, ch, c.limit, c.value), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, ch, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
            EXPECT_EQ(latched(vi, ch), VI_FALSE) << "nothing moved yet";
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, c.to), 0);
            for (int look = 0; look < 3; ++look) {
                EXPECT_EQ(latched(vi, ch), c.latches ? VI_TRUE : VI_FALSE) << "look " << look;
            }
            EXPECT_EQ(qvAmpora_Measure(vi, ch, 1, &volts), c.latches ? kInvalidValue : 0) << errorText(vi);
        }
    });
}

// The reviewer's program on a fresh session: the output moves (to +5 V or -5 V, 5 mA either way
// into the 1 kOhm load) by plain writes, the change limit and the cutoff are written, and a
// single point or a two-step sequence sources it. Whatever call looked at the output at 0 V before
// (none, Abort, Reset, Commit, Measure), the answer is the same: a move made before the limit
// watched is no change, one written once it watches trips, one made while the output was switched
// off is judged afresh as it comes on again, and a sequence whose second step rises 1 V past the
// limit trips there, after its first step made its measurement.
struct EarlierCall {
    const char* name;
    ViStatus (*call)(ViSession, const char*);
};

const EarlierCall kEarlierCalls[] = {
    {"no call", nullptr},
    {"Abort", [](ViSession vi, const char* c) { return qvAmpora_AbortWithChannels(vi, c); }},
    {"Reset", [](ViSession vi, const char* c) { return qvAmpora_ResetWithChannels(vi, c); }},
    {"Commit", [](ViSession vi, const char* c) { return qvAmpora_CommitWithChannels(vi, c); }},
    {"Measure",
     [](ViSession vi, const char* c) {
         ViReal64 volts = -99.0;
         return qvAmpora_Measure(vi, c, 1, &volts);
     }},
};

struct WatchedMove {
    const char* name;
    ViAttr limit;
    double value;
    double level;       // volts, written before the limit and the cutoff unless `watchedFirst`
    bool watchedFirst;  // the limit and the cutoff written first, at 0 V
    bool switchedOff;   // the output switched off before the level is written, and on after it
    bool sequence;      // the run sources `level`, then `level` + 1 V
    ViInt32 reason;     // 0: nothing latches
    ViInt32 backlog;    // the measurements made before the trip, in a sequence
};

const WatchedMove kWatchedMoves[] = {
    {"a rise to 5 V, unwatched, under a +0.5 V voltage-change limit",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 0.5, 5.0, false, false, false, 0, 0},
    {"a fall to -5 V, unwatched, over a -0.5 V voltage-change limit",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -0.5, -5.0, false, false, false, 0, 0},
    {"a rise to 5 mA, unwatched, under a +1 mA current-change limit",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, 0.001, 5.0, false, false, false, 0, 0},
    {"a fall to -5 mA, unwatched, over a -1 mA current-change limit",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, -0.001, -5.0, false, false, false, 0, 0},
    {"a rise to 5 V, watched", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 0.5, 5.0, true, false,
     false, SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_HIGH, 0},
    {"a fall to -5 mA, watched", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, -0.001, -5.0, true,
     false, false, SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_LOW, 0},
    {"a sequence of 5 V and 6 V after an unwatched rise to 5 V",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 0.5, 5.0, false, false, true,
     SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_HIGH, 1},
    {"a sequence of 5 mA and 6 mA after an unwatched rise to 5 mA",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, 0.0005, 5.0, false, false, true,
     SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_HIGH, 1},
    {"a rise to 5 V while switched off, watched", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 0.5,
     5.0, true, true, false, 0, 0},
    {"a fall to -5 mA while switched off, watched", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW,
     -0.001, -5.0, true, true, false, 0, 0},
};

TEST(SimulatedOutputLooks, AChangeLimitFindsTheSameWhateverLookedBeforeItWatched) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(std::chrono::seconds(60), [&kind] {
            StoppedClock clock;
            const char* ch = kind.first;
            for (const WatchedMove& m : kWatchedMoves) {
                for (const EarlierCall& earlier : kEarlierCalls) {
                    SCOPED_TRACE(std::string(m.name) + ", after " + earlier.name);
                    clock.at(0);
                    const ViSession vi = kind.open();
                    if (earlier.call != nullptr) {
                        ASSERT_EQ(earlier.call(vi, ch), 0) << errorText(vi);
                    }
                    const auto watch = [&] {
                        ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, ch, m.limit, m.value), 0);
                        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, ch, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED,
                                                                 VI_TRUE),
                                  0);
                    };
                    ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, ch, VI_TRUE), 0);
                    if (m.watchedFirst) {
                        watch();
                    }
                    if (m.switchedOff) {
                        ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, ch, VI_FALSE), 0);
                    }
                    ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, m.level), 0);
                    if (m.switchedOff) {
                        ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, ch, VI_TRUE), 0);
                    }
                    if (!m.watchedFirst) {
                        watch();
                    }
                    if (m.sequence) {
                        ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, ch, QVAMPORA_ATTR_MEASURE_WHEN,
                                                               QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE),
                                  0);
                        ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, ch, QVAMPORA_ATTR_SOURCE_MODE,
                                                               QVAMPORA_VAL_SEQUENCE),
                                  0);
                        const ViReal64 levels[] = {m.level, m.level + 1.0};
                        const ViReal64 delays[] = {0.01, 0.01};
                        ASSERT_EQ(qvAmpora_SetSequence(vi, ch, levels, delays, 2), 0);
                    }
                    ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, ch), 0) << errorText(vi);
                    clock.at(1000 * kMs);
                    EXPECT_EQ(latched(vi, ch), m.reason != 0 ? VI_TRUE : VI_FALSE);
                    if (m.reason != 0) {
                        ViBoolean reason = VI_FALSE;
                        EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(vi, ch, m.reason, &reason), 0);
                        EXPECT_EQ(reason, VI_TRUE);
                    }
                    if (m.sequence) {
                        ViInt32 backlog = -1;
                        EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, ch, QVAMPORA_ATTR_FETCH_BACKLOG, &backlog),
                                  0);
                        EXPECT_EQ(backlog, m.backlog) << "the step that trips";
                    } else {
                        ViReal64 volts = -99.0;
                        EXPECT_EQ(qvAmpora_Measure(vi, ch, 1, &volts), m.reason != 0 ? kInvalidValue : 0)
                            << errorText(vi);
                    }
                    EXPECT_EQ(qvAmpora_close(vi), 0);
                }
            }
        });
    }
}

// The rise and the fall limit of one quantity watch each on its own: with one of them watching
// at 0 V, a level written and then the other limit set, the one set last takes the output as it
// stands, while the one already watching still finds the move (to 5 V or -5 V, 5 mA either way
// into the 1 kOhm load) it cuts the output off on.
struct SecondLimit {
    const char* name;
    ViAttr watching;
    double watchingValue;
    ViAttr second;
    double secondValue;
    double level;
    ViInt32 reason;    // 0: nothing latches
    ViInt32 notFound;  // the reason of the limit set last, which the move must not latch
};

const SecondLimit kSecondLimits[] = {
    {"a rise to 5 V, the voltage fall limit watching", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW,
     -1.0, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.0, 5.0, 0,
     SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_HIGH},
    {"a fall to -5 V, the voltage rise limit watching", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH,
     1.0, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -1.0, -5.0, 0,
     SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LOW},
    {"a rise to 5 mA, the current fall limit watching", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW,
     -0.001, QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, 0.001, 5.0, 0,
     SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_HIGH},
    {"a fall to -5 mA, the current rise limit watching",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, 0.001,
     QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, -0.001, -5.0, 0,
     SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_LOW},
    {"a fall to -5 V, the voltage fall limit watching", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW,
     -1.0, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.0, -5.0,
     SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LOW, SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_HIGH},
    {"a rise to 5 V, the voltage rise limit watching", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH,
     1.0, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -1.0, 5.0,
     SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_HIGH, SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LOW},
    {"a fall to -5 mA, the current fall limit watching", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW,
     -0.001, QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, 0.001, -5.0,
     SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_LOW, SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_HIGH},
    {"a rise to 5 mA, the current rise limit watching", QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH,
     0.001, QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, -0.001, 5.0,
     SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_HIGH, SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_CHANGE_LOW},
    // A move exactly at the limit watching is none it cuts off on: the limit set last takes the
    // output as it stands, though it would cut off on that move (a change below +2 V).
    {"a rise of exactly 1 V, the voltage rise limit of 1 V watching",
     QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.0, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW,
     2.0, 1.0, 0, SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LOW},
};

TEST(SimulatedOutputLooks, AChangeLimitSetWhileTheOtherWatchesJudgesOnlyWhatMovesAfterIt) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        qvtest::runBounded(std::chrono::seconds(60), [&kind] {
            const char* ch = kind.first;
            for (const SecondLimit& c : kSecondLimits) {
                for (bool lookedBefore : {false, true}) {
                    SCOPED_TRACE(std::string(c.name) + (lookedBefore ? ", measured at 0 V" : ""));
                    const ViSession vi = kind.open();
                    ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, ch, VI_TRUE), 0);
                    ViReal64 volts = -99.0;
                    if (lookedBefore) {
                        ASSERT_EQ(qvAmpora_Measure(vi, ch, 1, &volts), 0) << errorText(vi);
                    }
                    ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, ch, c.watching, c.watchingValue), 0);
                    ASSERT_EQ(
                        qvAmpora_SetAttributeViBoolean(vi, ch, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE),
                        0);
                    ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, c.level), 0);
                    ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, ch, c.second, c.secondValue), 0);
                    EXPECT_EQ(qvAmpora_Measure(vi, ch, 1, &volts), c.reason != 0 ? kInvalidValue : 0)
                        << errorText(vi);
                    EXPECT_EQ(latched(vi, ch), c.reason != 0 ? VI_TRUE : VI_FALSE);
                    ViBoolean found = 2;
                    if (c.reason != 0) {
                        EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(vi, ch, c.reason, &found), 0);
                        EXPECT_EQ(found, VI_TRUE);
                    }
                    EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(vi, ch, c.notFound, &found), 0);
                    EXPECT_EQ(found, VI_FALSE);
                    // A move written once both watch is judged by the one set last too.
                    if (c.reason == 0) {
                        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, 2.0 * c.level), 0);
                        EXPECT_EQ(qvAmpora_Measure(vi, ch, 1, &volts), kInvalidValue);
                        EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(vi, ch, c.notFound, &found), 0);
                        EXPECT_EQ(found, VI_TRUE);
                    }
                    EXPECT_EQ(qvAmpora_close(vi), 0);
                }
            }
        });
    }
}

// A change limit's watch that took the output at 3 V: a move up to 3.5 V is within a rise limit of
// 1 V, and from there one up to 4.75 V is past it.
void expectMovesJudgedFromThreeVolts(ViSession vi, const char* ch) {
    ViReal64 volts = -99.0;
    ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, 3.5), 0);
    EXPECT_EQ(qvAmpora_Measure(vi, ch, 1, &volts), 0) << errorText(vi);
    EXPECT_EQ(latched(vi, ch), VI_FALSE);
    ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, 4.75), 0);
    EXPECT_EQ(qvAmpora_Measure(vi, ch, 1, &volts), kInvalidValue);
    EXPECT_EQ(latched(vi, ch), VI_TRUE);
}

// Whichever write begins a change limit's watch on an output that is on (the limit, or the cutoff,
// the later of the two), the output as it stands then is what the next move is judged from, not the last look
// before it: moved from 2 V to 3 V unseen, then watched, a move up to 3.5 V is within a rise limit
// of 1 V; from there, one up to 4.75 V is past it.
TEST(SimulatedOutputLooks, TheWriteThatBeginsAWatchTakesTheOutputAsItStandsThen) {
    using Write = std::function<ViStatus(ViSession, const char*)>;
    const Write limit = [](ViSession vi, const char* ch) {
        return qvAmpora_SetAttributeViReal64(vi, ch, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.0);
    };
    const Write cutoff = [](ViSession vi, const char* ch) {
        return qvAmpora_SetAttributeViBoolean(vi, ch, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE);
    };
    const struct {
        const char* name;
        Write first;
        Write last;
    } cases[] = {
        {"the limit written last", cutoff, limit},
        {"the cutoff switched on last", limit, cutoff},
    };
    onBothKinds([&cases](ViSession vi, const Kind& kind) {
        const char* ch = kind.first;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(qvAmpora_ResetWithChannels(vi, ch), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, 2.0), 0);
            ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, ch, VI_TRUE), 0);
            ASSERT_EQ(c.first(vi, ch), 0);
            ViReal64 volts = -99.0;
            ASSERT_EQ(qvAmpora_Measure(vi, ch, 1, &volts), 0) << errorText(vi);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, 3.0), 0);
            ASSERT_EQ(c.last(vi, ch), 0);
            expectMovesJudgedFromThreeVolts(vi, ch);
        }
    });
}

// An import that begins a change limit's watch does as the write would: the output as it stands at
// the import, moved unseen from 2 V to 3 V, is what the next move is judged from.
TEST(SimulatedOutputLooks, AnImportThatBeginsAWatchTakesTheOutputAsItStandsThen) {
    onBothKinds([](ViSession vi, const Kind& kind) {
        const char* ch = kind.first;
        const ViSession source = kind.open();
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(source, ch, 3.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(source, ch, VI_TRUE), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViReal64(source, ch, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.0),
                  0);
        ASSERT_EQ(qvAmpora_SetAttributeViBoolean(source, ch, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
        const std::vector<ViInt8> block = qvtest::simconfig::exported(source);
        EXPECT_EQ(qvAmpora_close(source), 0);

        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, 2.0), 0);
        ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, ch, VI_TRUE), 0);
        ViReal64 volts = -99.0;
        ASSERT_EQ(qvAmpora_Measure(vi, ch, 1, &volts), 0) << errorText(vi);
        ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, 3.0), 0);
        ASSERT_EQ(qvtest::simconfig::import(vi, block), 0) << errorText(vi);
        expectMovesJudgedFromThreeVolts(vi, ch);
    });
}

// A change limit of one quantity set while the other's already watches, the output switched off and
// on again (at -5 V, -5 mA into the 1 kOhm load) since the last look: the move made while it was
// off is judged afresh as it comes on, by both, so the limit set then finds nothing to cut off on,
// though the move went past the one already watching.
TEST(SimulatedOutputLooks, ALimitSetAfterTheOutputCameBackOnTakesItAsItStandsForBothQuantities) {
    const struct {
        const char* name;
        ViAttr watching;
        double watchingValue;
        ViAttr set;
        double setValue;
    } cases[] = {
        {"the current fall limit watching, the voltage rise limit set",
         QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_LOW, -0.001,
         QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 1.0},
        {"the voltage fall limit watching, the current rise limit set",
         QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW, -1.0,
         QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_CHANGE_LIMIT_HIGH, 0.001},
    };
    onBothKinds([&cases](ViSession vi, const Kind& kind) {
        const char* ch = kind.first;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(qvAmpora_ResetWithChannels(vi, ch), 0);
            ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, ch, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, ch, c.watching, c.watchingValue), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, ch, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
            EXPECT_EQ(latched(vi, ch), VI_FALSE);
            ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, ch, VI_FALSE), 0);
            EXPECT_EQ(latched(vi, ch), VI_FALSE);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, -5.0), 0);
            ASSERT_EQ(qvAmpora_ConfigureOutputEnabled(vi, ch, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, ch, c.set, c.setValue), 0);
            ViReal64 volts = -99.0;
            EXPECT_EQ(qvAmpora_Measure(vi, ch, 1, &volts), 0) << errorText(vi);
            EXPECT_EQ(latched(vi, ch), VI_FALSE);
            // Both watch from here on: a move past either is cut off.
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, -10.0), 0);
            EXPECT_EQ(qvAmpora_Measure(vi, ch, 1, &volts), kInvalidValue);
            EXPECT_EQ(latched(vi, ch), VI_TRUE);
        }
    });
}

// A measurement of two channels, either of which tripped its over-voltage protection (found by
// the measurement's own look, or by a look before it), fails and names the tripped one.
TEST(SimulatedOutputLooks, MeasuringSeveralChannelsFindsATripOnAnyOfThem) {
    onBothKinds([](ViSession vi, const Kind& kind) {
        for (const char* tripped : {kind.second, kind.first}) {
            for (bool lookedBefore : {false, true}) {
                SCOPED_TRACE(std::string(tripped) + (lookedBefore ? ", looked at before" : ""));
                for (const char* ch : {kind.first, kind.second}) {
                    ASSERT_EQ(qvAmpora_ResetWithChannels(vi, ch), 0);
                    ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, 2.0), 0);
                }
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, tripped, IVIDCPWR_ATTR_OVP_LIMIT, 3.0), 0);
                ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, tripped, IVIDCPWR_ATTR_OVP_ENABLED, VI_TRUE), 0);
                ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, tripped, 5.0), 0);
                if (lookedBefore) {
                    ViBoolean in = VI_FALSE;
                    ASSERT_EQ(qvAmpora_QueryOutputState(vi, tripped, SIMPLUGIN_OUTPUT_OVER_VOLTAGE, &in), 0);
                    EXPECT_EQ(in, VI_TRUE);
                }
                ViReal64 volts[2] = {-99.0, -99.0};
                ViReal64 amps[2] = {-99.0, -99.0};
                EXPECT_EQ(qvAmpora_MeasureMultiple(vi, kind.both, volts, amps), kInvalidValue);
                const std::string text = errorText(vi);
                if (!kind.independent) {
                    EXPECT_NE(text.find("Channel " + std::string(tripped) + " is off"), std::string::npos) << text;
                    EXPECT_NE(text.find("over-voltage protection"), std::string::npos) << text;
                }
                ViBoolean in = VI_FALSE;
                EXPECT_EQ(qvAmpora_QueryOutputState(vi, tripped, SIMPLUGIN_OUTPUT_OVER_VOLTAGE, &in), 0);
                EXPECT_EQ(in, VI_TRUE);
            }
        }
    });
}

// A fetch of several measurements leaves the last of them as the last reading retrieved, and
// counts every one.
TEST(SimulatedOutputLooks, AFetchRecordsTheLastReadingItHandsOut) {
    onBothKinds([](ViSession vi, const Kind& kind) {
        const char* ch = kind.first;
        ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, ch, QVAMPORA_VAL_CURRENT_REGULATE, 0.0025), 0);
        ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, ch, QVAMPORA_ATTR_MEASURE_WHEN,
                                               QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE),
                  0);
        ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, ch, QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE), 0);
        // The first two in compliance at 2.5 V, the last not.
        const ViReal64 levels[] = {4.0, 3.0, 1.5, 2.0, 1.0};
        ASSERT_EQ(qvAmpora_SetSequence(vi, ch, levels, nullptr, 5), 0);
        ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, ch), 0);
        struct Fetch {
            ViInt32 count;
            double volts;
            ViBoolean compliance;
            ViInt32 index;
        };
        for (const Fetch& f : {Fetch{2, 2.5, VI_TRUE, 1}, Fetch{3, 1.0, VI_FALSE, 4}}) {
            std::vector<ViReal64> volts(static_cast<size_t>(f.count));
            ViInt32 actual = -1;
            ASSERT_EQ(qvAmpora_FetchMultiple(vi, ch, 1.0, f.count, volts.data(), nullptr, nullptr, &actual), 0)
                << errorText(vi);
            ASSERT_EQ(actual, f.count);
            EXPECT_EQ(volts.back(), f.volts);
            ViReal64 v = -99.0;
            ViReal64 i = -99.0;
            ViBoolean compliance = 2;
            ViUInt64 stamp = 0;
            ViInt32 index = -1;
            EXPECT_EQ(qvAmpora_GetLastRetrievedMeasurement(vi, ch, &v, &i, &compliance, &stamp, &index, nullptr), 0)
                << errorText(vi);
            EXPECT_EQ(v, f.volts);
            EXPECT_DOUBLE_EQ(i, f.volts / 1000.0);
            EXPECT_EQ(compliance, f.compliance);
            EXPECT_EQ(index, f.index);
        }
    });
}

// A reset puts the output at its defaults (on, at 0 V) and looks at it there: a change limit
// written afterwards judges the next change from 0 V, whether or not a call looked in between.
TEST(SimulatedOutputLooks, AResetLooksAtTheOutputItLeaves) {
    onBothKinds([](ViSession vi, const Kind& kind) {
        const char* ch = kind.first;
        for (bool looked : {false, true}) {
            SCOPED_TRACE(looked ? "looked at after the reset" : "not looked at");
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, 5.0), 0);
            ViReal64 volts = -99.0;
            ASSERT_EQ(qvAmpora_Measure(vi, ch, 1, &volts), 0);
            ASSERT_EQ(qvAmpora_ResetWithChannels(vi, ch), 0);
            if (looked) {
                ASSERT_EQ(qvAmpora_Measure(vi, ch, 1, &volts), 0);
                EXPECT_EQ(volts, 0.0);
            }
            ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, ch, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH, 2.0),
                      0);
            ASSERT_EQ(qvAmpora_SetAttributeViBoolean(vi, ch, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE), 0);
            ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, 3.0), 0);
            ViBoolean rise = VI_FALSE;
            EXPECT_EQ(qvAmpora_QueryLatchedOutputCutoffState(vi, ch, SIMPLUGIN_OUTPUT_CUTOFF_VOLTAGE_CHANGE_HIGH,
                                                             &rise),
                      0);
            EXPECT_EQ(rise, VI_TRUE) << "from 0 V to 3 V rose by more than 2 V";
            ASSERT_EQ(qvAmpora_ResetWithChannels(vi, ch), 0);
        }
    });
}

// The load changed under a running step (80 ms at 2 V, a current trip at 3 mA): a load of 500
// Ohm draws 4 mA, and the output trips at that moment, in the first step, however far the next
// call comes, with the run's shortcuts and step by step. (The load is set on the plug-in's own
// session: an ordinary session's.)
TEST(SimulatedOutputLooks, ALoadChangedUnderARunActsAtOnce) {
    qvtest::runBounded(std::chrono::seconds(60), [] {
        StoppedClock clock;
        const qvtest::SimulatedPlugin plugin("pal");
        const ViSession vi = qvtest::openSimulated("LoadDev");
        int64_t start = 0;
        for (bool stepByStep : {false, true}) {
            for (int64_t next : {int64_t{0}, 100 * kMs, 250 * kMs}) {
                SCOPED_TRACE(std::string(stepByStep ? "step by step" : "with the shortcuts") + ", next call at " +
                             std::to_string(next / kMs) + " ms");
                start += 1000 * kMs;
                clock.at(start);
                clock.stepByStep(stepByStep);
                ASSERT_EQ(qvAmpora_ResetWithChannels(vi, "0"), 0);
                ASSERT_EQ(plugin.setLoad(vi, "0", 1000.0), 0);
                ASSERT_EQ(qvAmpora_ConfigureCurrentLimit(vi, "0", QVAMPORA_VAL_CURRENT_TRIP, 0.003), 0);
                ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_MEASURE_WHEN,
                                                       QVAMPORA_VAL_MEASURE_AFTER_SOURCE_COMPLETE),
                          0);
                ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, "0", QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE), 0);
                const ViReal64 levels[] = {2.0, 2.0, 2.0};
                const ViReal64 delays[] = {0.08, 0.01, 0.01};
                ASSERT_EQ(qvAmpora_SetSequence(vi, "0", levels, delays, 3), 0);
                ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, "0"), 0);
                clock.at(start + 40 * kMs);
                ASSERT_EQ(plugin.setLoad(vi, "0", 500.0), 0);
                clock.at(start + 40 * kMs + next);
                ViInt32 step = -1;
                ViInt32 loops = -1;
                EXPECT_EQ(qvAmpora_GetSequenceStep(vi, const_cast<char*>("0"), &step, &loops), 0);
                EXPECT_EQ(step, 0);
                ViInt32 backlog = -1;
                EXPECT_EQ(qvAmpora_GetAttributeViInt32(vi, "0", QVAMPORA_ATTR_FETCH_BACKLOG, &backlog), 0);
                EXPECT_EQ(backlog, 0) << "no step ended";
                ViBoolean in = VI_FALSE;
                EXPECT_EQ(qvAmpora_QueryOutputState(vi, "0", SIMPLUGIN_OUTPUT_OVER_CURRENT, &in), 0);
                EXPECT_EQ(in, VI_TRUE);
                ASSERT_EQ(qvAmpora_ResetOutputProtection(vi, "0"), 0);
                qvAmpora_AbortWithChannels(vi, "0");
            }
        }
        clock.stepByStep(false);
        EXPECT_EQ(qvAmpora_close(vi), 0);
    });
}

// An advanced sequence whose commit step holds the output at 5 V on the 0.6 V range cannot run,
// though each of its steps (0.05 to 0.44 V on that range) could: Commit and Initiate put the
// output at the commit step first. Both are refused, with the same text with and without the
// run's shortcuts, whether the steps set only the level and range or the current limit beside
// them; a commit step at 0.3 V runs.
struct CommitStep {
    const char* name;
    bool limits;
    double level;  // the channel's, which the commit step takes
    ViStatus expected;
};

const CommitStep kCommitSteps[] = {
    {"level and range, a commit step at 5 V", false, 5.0, kInvalidValue},
    {"level, range and limit, a commit step at 5 V", true, 5.0, kInvalidValue},
    {"level and range, a commit step at 0.3 V", false, 0.3, 0},
    {"level, range and limit, a commit step at 0.3 V", true, 0.3, 0},
};

TEST(SimulatedOutputLooks, ARunTheCommitStepForbidsIsRefusedWithAndWithoutShortcuts) {
    onBothKinds([](ViSession vi, const Kind& kind) {
        StoppedClock clock;
        const char* ch = kind.first;
        for (const CommitStep& r : kCommitSteps) {
            SCOPED_TRACE(r.name);
            std::string said[2];
            for (int plain = 0; plain < 2; ++plain) {
                SCOPED_TRACE(plain ? "step by step" : "with the shortcuts");
                clock.stepByStep(plain != 0);
                ASSERT_EQ(qvAmpora_ResetWithChannels(vi, ch), 0);
                ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, r.level), 0);
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, ch, QVAMPORA_ATTR_SOURCE_DELAY, 0.001), 0);
                ASSERT_EQ(qvAmpora_SetAttributeViInt32(vi, ch, QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE), 0);
                const ViInt32 attributes[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE,
                                              IVIDCPWR_ATTR_CURRENT_LIMIT};
                ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, ch, "Held", r.limits ? 3 : 2, attributes,
                                                                      VI_TRUE),
                          0);
                ASSERT_EQ(qvAmpora_CreateAdvancedSequenceCommitStepWithChannels(vi, ch, VI_TRUE), 0);
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, ch, QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, 0.6), 0);
                for (int k = 0; k < 40; ++k) {
                    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, ch, VI_TRUE), 0);
                    ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, 0.05 + 0.01 * k), 0);
                    if (r.limits) {
                        ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, ch, IVIDCPWR_ATTR_CURRENT_LIMIT,
                                                                k % 2 ? 0.02 : 0.05),
                                  0);
                    }
                }
                EXPECT_EQ(qvAmpora_CommitWithChannels(vi, ch), r.expected);
                const std::string committed = errorText(vi);
                EXPECT_EQ(qvAmpora_InitiateWithChannels(vi, ch), r.expected);
                said[plain] = errorText(vi);
                EXPECT_EQ(committed, said[plain]);
                if (r.expected != 0 && !kind.independent) {
                    EXPECT_NE(said[plain].find("0.6 V range"), std::string::npos) << said[plain];
                }
                qvAmpora_AbortWithChannels(vi, ch);
            }
            EXPECT_EQ(said[0], said[1]);
        }
        clock.stepByStep(false);
    });
}

// A running output is watched all the time: a limit written past what it sources (2 V, 2 mA into
// the 1 kOhm load) acts at that moment, also where the next write puts it back before any other
// call looks, with the run's shortcuts and step by step. The run's steps (80 ms each) set only the
// level, and the writes go to the channel's own limits beside the step writes go to.
struct PassingWrite {
    const char* name;
    ViAttr limit;
    double past;
    double back;
    ViStatus (*guard)(ViSession, const char*);
    ViInt32 state;  // the output state that tells the trip; 0: the output cutoff latched instead
};

const PassingWrite kPassingWrites[] = {
    {"a current limit that trips, below 2 mA", IVIDCPWR_ATTR_CURRENT_LIMIT, 0.001, 0.01,
     [](ViSession vi, const char* c) {
         return qvAmpora_ConfigureCurrentLimit(vi, c, QVAMPORA_VAL_CURRENT_TRIP, 0.01);
     },
     SIMPLUGIN_OUTPUT_OVER_CURRENT},
    {"an over-voltage limit below 2 V", IVIDCPWR_ATTR_OVP_LIMIT, 1.5, 9.0,
     [](ViSession vi, const char* c) {
         const ViStatus s = qvAmpora_SetAttributeViReal64(vi, c, IVIDCPWR_ATTR_OVP_LIMIT, 9.0);
         return s != 0 ? s : qvAmpora_SetAttributeViBoolean(vi, c, IVIDCPWR_ATTR_OVP_ENABLED, VI_TRUE);
     },
     SIMPLUGIN_OUTPUT_OVER_VOLTAGE},
    {"an output cutoff below 2 V", QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 1.5, 9.0,
     [](ViSession vi, const char* c) {
         const ViStatus s =
             qvAmpora_SetAttributeViReal64(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, 9.0);
         return s != 0 ? s
                       : qvAmpora_SetAttributeViBoolean(vi, c, QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, VI_TRUE);
     },
     0},
};

TEST(SimulatedOutputLooks, ALimitWrittenPastARunningOutputActsAtOnce) {
    onBothKinds([](ViSession vi, const Kind& kind) {
        StoppedClock clock;
        const char* ch = kind.first;
        for (const PassingWrite& w : kPassingWrites) {
            for (bool stepByStep : {false, true}) {
                SCOPED_TRACE(std::string(w.name) + (stepByStep ? ", step by step" : ", with the shortcuts"));
                clock.at(0);
                clock.stepByStep(stepByStep);
                // (The reset ends the last case's trip as well.)
                ASSERT_EQ(qvAmpora_ResetWithChannels(vi, ch), 0);
                ASSERT_EQ(w.guard(vi, ch), 0);
                ASSERT_EQ(
                    qvAmpora_SetAttributeViInt32(vi, ch, QVAMPORA_ATTR_SOURCE_MODE, QVAMPORA_VAL_SEQUENCE),
                    0);
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, ch, QVAMPORA_ATTR_SOURCE_DELAY, 0.08), 0);
                const ViInt32 level[] = {IVIDCPWR_ATTR_VOLTAGE_LEVEL};
                ASSERT_EQ(qvAmpora_CreateAdvancedSequenceWithChannels(vi, ch, "Passing", 1, level, VI_TRUE),
                          0);
                for (int k = 0; k < 3; ++k) {
                    ASSERT_EQ(qvAmpora_CreateAdvancedSequenceStepWithChannels(vi, ch, VI_TRUE), 0);
                    ASSERT_EQ(qvAmpora_ConfigureVoltageLevel(vi, ch, 2.0), 0);
                }
                ASSERT_EQ(qvAmpora_InitiateWithChannels(vi, ch), 0);
                clock.at(40 * kMs);
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, ch, w.limit, w.past), 0) << errorText(vi);
                ASSERT_EQ(qvAmpora_SetAttributeViReal64(vi, ch, w.limit, w.back), 0) << errorText(vi);
                ViBoolean in = VI_FALSE;
                if (w.state != 0) {
                    EXPECT_EQ(qvAmpora_QueryOutputState(vi, ch, w.state, &in), 0);
                    EXPECT_EQ(in, VI_TRUE);
                } else {
                    EXPECT_EQ(latched(vi, ch), VI_TRUE);
                }
                qvAmpora_AbortWithChannels(vi, ch);
            }
        }
        clock.stepByStep(false);
    });
}

}  // namespace
