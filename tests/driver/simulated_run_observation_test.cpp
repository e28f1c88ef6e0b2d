// What a simulated run does never depends on whether or when a program looks at it. The
// plug-in's clock is stopped and moved by the test (simplugin_SetClock), so that every call
// comes at the moment the test chooses: the same program given to one channel left alone, to one
// measured again and again, to one given writes that change nothing and to one fetched from again
// and again ends the same, bit for bit, on ordinary and on independent-channels sessions, and as
// when the run passes no step at once (simplugin_SetShortcuts). Programs run up to a couple of
// thousand steps and fifty loops, with delays down to 1 us, buffers up to 10^6, Aborts, and calls
// a nanosecond before, at and after step edges. A protection written while a step is
// under way acts at that moment, and a wait, fetch or measurement that meets the trip says so.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "simplugin/simplugin_control.h"
#include "tests/support/isolated.h"
#include "tests/support/simulated_plugin.h"
#include "tests/support/stopped_clock.h"

namespace {

using qvtest::StoppedClock;

constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kTimeout = SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED;
constexpr int64_t kMs = 1000000;  // nanoseconds

// One channel on a session of its own: an instrument of an ordinary session, or the one channel
// of an independent-channels session over an instrument of its own (each kind: 3 instruments).
struct Channel {
    ViSession vi = 0;
    std::string name;
};

Channel openChannel(bool independent, int index) {
    Channel c;
    static const qvtest::SimulatedPlugin pal("pal");
    static void* const zel = dlopen(QV_LIBQVAMPORAZEL_PATH, RTLD_NOW | RTLD_GLOBAL);
    EXPECT_NE(zel, nullptr);
    const char* options = "Simulate=1,DriverSetup=Model:K411";
    if (independent) {
        c.name = "Obs" + std::to_string(index) + "/0";
        EXPECT_EQ(qvAmpora_InitializeWithIndependentChannels(c.name.c_str(), VI_FALSE, options, &c.vi), 0);
    } else {
        c.name = "0";
        const std::string device = "ObsDev" + std::to_string(index);
        EXPECT_EQ(qvAmpora_InitializeWithChannels(device.c_str(), "", VI_FALSE, options, &c.vi), 0);
    }
    return c;
}

std::string errorText(ViSession vi) {
    ViStatus code = 0;
    ViChar text[2048] = {};
    qvAmpora_GetError(vi, &code, static_cast<ViInt32>(sizeof text), text);
    return text;
}

template <typename T>
std::string listed(const std::vector<T>& items) {
    std::string out;
    for (const T& item : items) {
        out += (out.empty() ? "" : " ") + std::to_string(item);
    }
    return out;
}

// Where a channel's run stands, read once the program is over: what a program reads, where the
// run is, its output's protection, its events and its measurements.
struct Outcome {
    std::vector<double> reads;
    std::vector<ViStatus> statuses;
    std::vector<int64_t> counts;
    std::vector<double> volts;
    std::vector<double> amps;
    std::vector<int> compliance;
    // The final fetch's status: where it failed, the measurements are not there to compare.
    ViStatus fetch = 0;

    std::string text() const {
        return "reads " + listed(reads) + "\nstatuses " + listed(statuses) + "\ncounts " + listed(counts) +
               "\nvolts " + listed(volts) + "\namps " + listed(amps) + "\ncompliance " + listed(compliance);
    }
    bool operator==(const Outcome& o) const {
        return text() == o.text() && reads == o.reads && statuses == o.statuses && counts == o.counts &&
               volts == o.volts && amps == o.amps && compliance == o.compliance;
    }
};

Outcome outcomeOf(const Channel& c) {
    Outcome out;
    const char* ch = c.name.c_str();
    for (ViAttr a : {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT,
                     QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE}) {
        ViReal64 value = -99.0;
        out.statuses.push_back(qvAmpora_GetAttributeViReal64(c.vi, ch, a, &value));
        out.reads.push_back(value);
    }
    ViInt32 step = -1;
    ViInt32 loops = -1;
    ViInt32 engine = -1;
    out.statuses.push_back(qvAmpora_GetSequenceStep(c.vi, const_cast<char*>(ch), &step, &loops));
    out.statuses.push_back(qvAmpora_GetSequenceEngineState(c.vi, const_cast<char*>(ch), &engine));
    out.counts.insert(out.counts.end(), {step, loops, engine});
    for (ViInt32 state : {SIMPLUGIN_OUTPUT_OVER_VOLTAGE, SIMPLUGIN_OUTPUT_OVER_CURRENT}) {
        ViBoolean in = VI_FALSE;
        out.statuses.push_back(qvAmpora_QueryOutputState(c.vi, ch, state, &in));
        out.counts.push_back(in);
    }
    for (ViInt32 reason = 1; reason <= SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_OVERRANGE; reason <<= 1) {
        ViBoolean in = VI_FALSE;
        out.statuses.push_back(qvAmpora_QueryLatchedOutputCutoffState(c.vi, ch, reason, &in));
        out.counts.push_back(in);
    }
    for (ViInt32 event = 1; event <= 6; ++event) {
        int64_t n = 0;
        while (n < 100000 && qvAmpora_WaitForEventWithChannels(c.vi, ch, event, 0.0) == 0) {
            ++n;
        }
        out.counts.push_back(n);
    }
    ViInt32 backlog = 0;
    out.statuses.push_back(qvAmpora_GetAttributeViInt32(c.vi, ch, QVAMPORA_ATTR_FETCH_BACKLOG, &backlog));
    out.volts.resize(static_cast<size_t>(backlog));
    out.amps.resize(static_cast<size_t>(backlog));
    std::vector<ViBoolean> compliance(static_cast<size_t>(backlog));
    ViInt32 actual = -1;
    out.fetch = qvAmpora_FetchMultiple(c.vi, ch, 0.0, backlog, out.volts.data(), out.amps.data(),
                                       compliance.data(), &actual);
    out.statuses.push_back(out.fetch);
    out.counts.push_back(actual);
    out.compliance.assign(compliance.begin(), compliance.end());
    errorText(c.vi);
    return out;
}

// A random program for a channel: its set-up before Initiate, and writes at moments of its run.
// Every write is one the program makes; how a variant looks at the run comes on top.
struct Write {
    int64_t at;
    std::function<ViStatus(const Channel&)> write;
};

struct Program {
    std::vector<std::function<ViStatus(const Channel&)>> setup;
    std::vector<Write> writes;
    double ovpLimit = 0.0;
    // Where the first steps begin (at most 24), from Initiate: the variants that look also look a
    // nanosecond before, at and after each.
    std::vector<int64_t> edges;
};

class Dice {
  public:
    explicit Dice(uint32_t seed) : engine_(seed) {}
    // 0 .. n-1; the engine's own numbers, the same with every standard library.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(engine_() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    template <typename T>
    T pick(std::initializer_list<T> items) {
        return items.begin()[below(static_cast<uint32_t>(items.size()))];
    }

  private:
    std::mt19937 engine_;
};

using Step = std::function<ViStatus(const Channel&)>;

Step real(ViAttr attribute, double value) {
    return [=](const Channel& c) {
        return qvAmpora_SetAttributeViReal64(c.vi, c.name.c_str(), attribute, value);
    };
}
Step integer(ViAttr attribute, ViInt32 value) {
    return [=](const Channel& c) {
        return qvAmpora_SetAttributeViInt32(c.vi, c.name.c_str(), attribute, value);
    };
}
Step boolean(ViAttr attribute, bool value) {
    return [=](const Channel& c) {
        return qvAmpora_SetAttributeViBoolean(c.vi, c.name.c_str(), attribute, value ? VI_TRUE : VI_FALSE);
    };
}

// Over-voltage protection as both kinds of session take it (the independent-channels session has
// no ConfigureOVP): off leaves the limit as it was.
Step ovp(bool enabled, double limit) {
    return [=](const Channel& c) {
        if (!enabled) {
            return boolean(IVIDCPWR_ATTR_OVP_ENABLED, false)(c);
        }
        const ViStatus s = real(IVIDCPWR_ATTR_OVP_LIMIT, limit)(c);
        return s != 0 ? s : boolean(IVIDCPWR_ATTR_OVP_ENABLED, true)(c);
    };
}

Step setSequence(std::vector<double> levels, std::vector<double> delays) {
    return [=](const Channel& c) {
        return qvAmpora_SetSequence(c.vi, c.name.c_str(), levels.data(),
                                    delays.empty() ? nullptr : delays.data(),
                                    static_cast<ViUInt32>(levels.size()));
    };
}

// A protection, limit or level written while the run goes on.
// (The over-voltage limit stays `ovpLimit`, which writes that change nothing write again.)
Step runningWrite(Dice& d, double ovpLimit) {
    switch (d.below(d.chance(25) ? 10 : 7)) {
        case 0:
            return ovp(true, ovpLimit);
        case 1: {
            const double limit = d.pick({0.002, 0.004, 0.02});
            return [=](const Channel& c) {
                return qvAmpora_ConfigureCurrentLimit(c.vi, c.name.c_str(), QVAMPORA_VAL_CURRENT_TRIP, limit);
            };
        }
        case 2:
            return real(IVIDCPWR_ATTR_CURRENT_LIMIT, d.pick({0.0015, 0.004, 0.1}));
        case 3: {
            const double limit = d.pick({3.0, 4.5, 7.0});
            return [=](const Channel& c) {
                const ViStatus s = real(QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_OUTPUT_LIMIT_HIGH, limit)(c);
                return s != 0 ? s : boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true)(c);
            };
        }
        case 4:
            return setSequence({d.pick({1.0, 3.0}), d.pick({2.0, 5.0}), 4.0}, {});
        case 5:
            // A fixed range the limits of an advanced sequence's steps may go beyond.
            return [](const Channel& c) {
                const ViStatus s = integer(QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE, 0)(c);
                return s != 0 ? s : real(QVAMPORA_ATTR_CURRENT_LIMIT_RANGE, 0.01)(c);
            };
        case 7:
            return [](const Channel& c) { return qvAmpora_AbortWithChannels(c.vi, c.name.c_str()); };
        case 9:
            // A change limit judged from the output's last look on, which a run's end, an Abort or
            // a step changed.
            return [limit = d.pick({2.5, -2.5})](const Channel& c) {
                const ViStatus s = real(limit > 0 ? QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_HIGH
                                                  : QVAMPORA_ATTR_OUTPUT_CUTOFF_VOLTAGE_CHANGE_LIMIT_LOW,
                                        limit)(c);
                return s != 0 ? s : boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true)(c);
            };
        case 8:
            // Aborted and started again: the output goes back to the program's level in between.
            return [](const Channel& c) {
                const ViStatus s = qvAmpora_AbortWithChannels(c.vi, c.name.c_str());
                return s != 0 ? s : qvAmpora_InitiateWithChannels(c.vi, c.name.c_str());
            };
        default:
            return boolean(IVIDCPWR_ATTR_OVP_ENABLED, false);
    }
}

Program randomProgram(uint32_t seed) {
    Dice d(seed);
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
    {
        int64_t at = 0;
        for (size_t k = 0; k < steps && k < 24 && at < 30 * kMs; ++k) {
            p.edges.push_back(at);
            at += std::llround((givenDelays ? delays[k] : sourceDelay) * 1e9);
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
    // The program also reads where its run stands a nanosecond before, at or after a few edges.
    for (uint32_t k = 0; k < 8 && p.edges.size() > 1; ++k) {
        const int64_t at = p.edges[1 + d.below(static_cast<uint32_t>(p.edges.size() - 1))] +
                           d.pick({int64_t{-1}, int64_t{-1}, int64_t{0}, int64_t{1}});
        p.writes.push_back({at, [](const Channel&) { return ViStatus{0}; }});
    }
    std::stable_sort(p.writes.begin(), p.writes.end(), [](const Write& a, const Write& b) { return a.at < b.at; });
    return p;
}

enum class Looks { kLeftAlone, kMeasured, kPoked, kFetched, kStepByStep };

// Runs the program on the channel from `start` on the stopped clock to 30 ms after it; the
// variant looks at the run every 0.37 ms, and a nanosecond before, at and after the first steps'
// edges, on top of the program's own writes. The statuses of the program's Initiate and writes
// join the outcome; its set-up is expected to succeed. The fetching variant hands out what the
// run measured at each look: the newest of all it fetched must be what the others hold at the end.
Outcome runProgram(StoppedClock& clock, const Channel& c, const Program& p, Looks looks, int64_t start) {
    clock.at(start);
    clock.stepByStep(looks == Looks::kStepByStep);
    for (const auto& step : p.setup) {
        EXPECT_EQ(step(c), 0) << errorText(c.vi);
    }
    std::vector<ViStatus> statuses = {qvAmpora_InitiateWithChannels(c.vi, c.name.c_str())};
    const int64_t end = 30 * kMs;
    std::vector<int64_t> lookTimes;
    if (looks != Looks::kLeftAlone && looks != Looks::kStepByStep) {
        for (int64_t t = 0; t <= end; t += 370000) {
            lookTimes.push_back(t);
        }
        for (int64_t edge : p.edges) {
            for (int64_t off : {-1, 0, 1}) {
                lookTimes.push_back(std::max<int64_t>(edge + off, 0));
            }
        }
        std::sort(lookTimes.begin(), lookTimes.end());
    }
    Outcome fetched;
    const auto look = [&] {
        if (looks == Looks::kMeasured) {
            ViReal64 v = 0.0;
            qvAmpora_Measure(c.vi, c.name.c_str(), 1, &v);
        } else if (looks == Looks::kPoked) {
            real(IVIDCPWR_ATTR_OVP_LIMIT, p.ovpLimit)(c);
        } else if (looks == Looks::kFetched) {
            ViInt32 backlog = 0;
            EXPECT_EQ(qvAmpora_GetAttributeViInt32(c.vi, c.name.c_str(), QVAMPORA_ATTR_FETCH_BACKLOG, &backlog), 0);
            std::vector<double> v(static_cast<size_t>(backlog));
            std::vector<double> a(static_cast<size_t>(backlog));
            std::vector<ViBoolean> in(static_cast<size_t>(backlog));
            ViInt32 actual = 0;
            if (backlog > 0 &&
                qvAmpora_FetchMultiple(c.vi, c.name.c_str(), 0.0, backlog, v.data(), a.data(), in.data(), &actual) ==
                    0) {
                fetched.volts.insert(fetched.volts.end(), v.begin(), v.end());
                fetched.amps.insert(fetched.amps.end(), a.begin(), a.end());
                fetched.compliance.insert(fetched.compliance.end(), in.begin(), in.end());
            }
        }
    };
    // After each write, where the run stands then: a write within a nanosecond of a step's edge
    // finds the step every variant finds.
    std::vector<int64_t> stands;
    const auto write = [&](const Write& w) {
        clock.at(start + w.at);
        statuses.push_back(w.write(c));
        ViInt32 step = -1;
        ViInt32 loops = -1;
        statuses.push_back(qvAmpora_GetSequenceStep(c.vi, const_cast<char*>(c.name.c_str()), &step, &loops));
        stands.insert(stands.end(), {step, loops});
    };
    size_t next = 0;
    for (int64_t t : lookTimes) {
        while (next < p.writes.size() && p.writes[next].at <= t) {
            write(p.writes[next++]);
        }
        clock.at(start + t);
        look();
    }
    while (next < p.writes.size()) {
        write(p.writes[next++]);
    }
    clock.at(start + end);
    errorText(c.vi);
    Outcome out = outcomeOf(c);
    out.statuses.insert(out.statuses.end(), statuses.begin(), statuses.end());
    out.counts.insert(out.counts.end() - 1, stands.begin(), stands.end());
    if (looks == Looks::kFetched) {
        fetched.volts.insert(fetched.volts.end(), out.volts.begin(), out.volts.end());
        fetched.amps.insert(fetched.amps.end(), out.amps.begin(), out.amps.end());
        fetched.compliance.insert(fetched.compliance.end(), out.compliance.begin(), out.compliance.end());
        out.volts = std::move(fetched.volts);
        out.amps = std::move(fetched.amps);
        out.compliance = std::move(fetched.compliance);
    }
    qvAmpora_AbortWithChannels(c.vi, c.name.c_str());
    clock.stepByStep(false);
    return out;
}

// The newest measurements of what a fetching variant gathered, as many as `alone` holds; none to
// compare where the final fetch failed (a range the program fixed below its limit refuses it).
Outcome newest(Outcome o, const Outcome& alone) {
    if (alone.fetch != 0) {
        o.volts = alone.volts;
        o.amps = alone.amps;
        o.compliance = alone.compliance;
        o.counts.back() = alone.counts.back();
        return o;
    }
    const size_t count = alone.volts.size();
    const auto keep = [count](auto& items) {
        if (items.size() > count) {
            items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(count));
        }
    };
    keep(o.volts);
    keep(o.amps);
    keep(o.compliance);
    o.counts.back() = static_cast<int64_t>(o.volts.size());
    return o;
}

// Each seed's program left alone, measured again and again, and given writes that change
// nothing ends the same, bit for bit, on both kinds of session; and the same as when every step
// is made one by one, without the shortcuts that pass steps, iterations and their measurements
// at once.
TEST(SimulatedRunObservation, LookingNeverChangesWhatARunDoes) {
    qvtest::runBounded(std::chrono::seconds(120), [] {
        StoppedClock clock;
        for (bool independent : {false, true}) {
            SCOPED_TRACE(independent ? "independent channels" : "ordinary");
            Channel channels[5] = {openChannel(independent, independent ? 10 : 0),
                                   openChannel(independent, independent ? 11 : 1),
                                   openChannel(independent, independent ? 12 : 2),
                                   openChannel(independent, independent ? 13 : 3),
                                   openChannel(independent, independent ? 14 : 4)};
            int64_t start = 0;
            for (uint32_t seed = 1; seed <= 24; ++seed) {
                SCOPED_TRACE("seed " + std::to_string(seed));
                const Program program = randomProgram(seed);
                for (const Channel& c : channels) {
                    qvAmpora_ResetWithChannels(c.vi, c.name.c_str());
                    qvAmpora_ResetOutputProtection(c.vi, c.name.c_str());
                    qvAmpora_ClearLatchedOutputCutoffState(c.vi, c.name.c_str(), SIMPLUGIN_OUTPUT_CUTOFF_ALL);
                }
                start += 100 * kMs;
                const Outcome alone = runProgram(clock, channels[0], program, Looks::kLeftAlone, start);
                const Outcome measured = runProgram(clock, channels[1], program, Looks::kMeasured, start);
                const Outcome poked = runProgram(clock, channels[2], program, Looks::kPoked, start);
                const Outcome plain = runProgram(clock, channels[3], program, Looks::kStepByStep, start);
                const Outcome fetching =
                    newest(runProgram(clock, channels[4], program, Looks::kFetched, start), alone);
                EXPECT_TRUE(alone == plain) << "made step by step:\n"
                                            << alone.text() << "\n--\n"
                                            << plain.text();
                EXPECT_TRUE(alone == measured) << "measured again and again:\n"
                                               << alone.text() << "\n--\n"
                                               << measured.text();
                EXPECT_TRUE(alone == poked) << "given writes that change nothing:\n"
                                            << alone.text() << "\n--\n"
                                            << poked.text();
                EXPECT_TRUE(alone == fetching) << "fetched from again and again:\n"
                                               << alone.text() << "\n--\n"
                                               << fetching.text();
            }
            for (const Channel& c : channels) {
                EXPECT_EQ(qvAmpora_close(c.vi), 0);
            }
        }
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
