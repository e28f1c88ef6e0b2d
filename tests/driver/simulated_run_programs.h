// The harness of the differential tests of simulated runs: random programs of a channel's
// set-up and of writes at moments of its run, given on the plug-in's stopped clock to channels that
// look at the run in different ways (left alone, measured, given writes that change nothing,
// fetched from, made step by step without the shortcuts), and where each channel's run stands once
// the program is over, compared bit for bit.
#pragma once

#include <gtest/gtest.h>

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
#include "tests/driver/simulated_run_channel.h"
#include "tests/support/stopped_clock.h"

namespace qvtest {
namespace simruns {

constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010u);
constexpr ViStatus kTimeout = SIMPLUGIN_ERROR_MAX_TIME_EXCEEDED;
constexpr int64_t kMs = 1000000;  // nanoseconds

using namespace simchannel;

// Instruments named Obs, apart from those of the other harness.
inline Channel openChannel(bool independent, int index) {
    return simchannel::openNamedChannel("Obs", independent, index);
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

inline Outcome outcomeOf(const Channel& c) {
    Outcome out;
    const char* ch = c.name.c_str();
    for (ViAttr a : {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT,
                     QVAMPORA_ATTR_VOLTAGE_LEVEL_RANGE, QVAMPORA_ATTR_CURRENT_LIMIT_RANGE}) {
        ViReal64 value = -99.0;
        out.statuses.push_back(qvAmpora_GetAttributeViReal64(c.vi, ch, a, &value));
        out.reads.push_back(value);
    }
    readStanding(c, out.statuses, out.counts);
    for (ViInt32 reason = 1; reason <= SIMPLUGIN_OUTPUT_CUTOFF_CURRENT_OVERRANGE; reason <<= 1) {
        ViBoolean in = VI_FALSE;
        out.statuses.push_back(qvAmpora_QueryLatchedOutputCutoffState(c.vi, ch, reason, &in));
        out.counts.push_back(in);
    }
    countEvents(c, 100000, out.counts);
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

// Over-voltage protection as both kinds of session take it (the independent-channels session has
// no ConfigureOVP): off leaves the limit as it was.
inline Step ovp(bool enabled, double limit) {
    return [=](const Channel& c) {
        if (!enabled) {
            return boolean(IVIDCPWR_ATTR_OVP_ENABLED, false)(c);
        }
        const ViStatus s = real(IVIDCPWR_ATTR_OVP_LIMIT, limit)(c);
        return s != 0 ? s : boolean(IVIDCPWR_ATTR_OVP_ENABLED, true)(c);
    };
}

// A protection, limit or level written while the run goes on.
// (The over-voltage limit stays `ovpLimit`, which writes that change nothing write again.)
inline Step runningWrite(Dice& d, double ovpLimit) {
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

enum class Looks { kLeftAlone, kMeasured, kPoked, kFetched, kStepByStep };

// Runs the program on the channel from `start` on the stopped clock to 30 ms after it; the
// variant looks at the run every 0.37 ms, and a nanosecond before, at and after the first steps'
// edges, on top of the program's own writes. The statuses of the program's Initiate and writes
// join the outcome; its set-up is expected to succeed. The fetching variant hands out what the
// run measured at each look: the newest of all it fetched must be what the others hold at the end.
inline Outcome runProgram(StoppedClock& clock, const Channel& c, const Program& p, Looks looks,
                          int64_t start) {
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
            // The limit in force, which a program's write may have moved from `ovpLimit`.
            ViReal64 limit = p.ovpLimit;
            qvAmpora_GetAttributeViReal64(c.vi, c.name.c_str(), IVIDCPWR_ATTR_OVP_LIMIT, &limit);
            real(IVIDCPWR_ATTR_OVP_LIMIT, limit)(c);
        } else if (looks == Looks::kFetched) {
            ViInt32 backlog = 0;
            EXPECT_EQ(
                qvAmpora_GetAttributeViInt32(c.vi, c.name.c_str(), QVAMPORA_ATTR_FETCH_BACKLOG, &backlog), 0);
            std::vector<double> v(static_cast<size_t>(backlog));
            std::vector<double> a(static_cast<size_t>(backlog));
            std::vector<ViBoolean> in(static_cast<size_t>(backlog));
            ViInt32 actual = 0;
            if (backlog > 0 && qvAmpora_FetchMultiple(c.vi, c.name.c_str(), 0.0, backlog, v.data(), a.data(),
                                                      in.data(), &actual) == 0) {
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
inline Outcome newest(Outcome o, const Outcome& alone) {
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

// Each seed's program (`make`) left alone, measured again and again, given writes that change
// nothing and fetched from again and again ends the same, bit for bit, on both kinds of session,
// and the same as when every step is made one by one, without the shortcuts that pass steps,
// iterations and their measurements at once. The channels are instruments `firstIndex` on (and
// `firstIndex` + 10 on for the independent-channels sessions).
inline void expectLookingChangesNothing(const std::function<Program(uint32_t)>& make, uint32_t firstSeed,
                                        uint32_t lastSeed, int firstIndex) {
    StoppedClock clock;
    for (bool independent : {false, true}) {
        SCOPED_TRACE(independent ? "independent channels" : "ordinary");
        const int first = firstIndex + (independent ? 10 : 0);
        Channel channels[5] = {openChannel(independent, first), openChannel(independent, first + 1),
                               openChannel(independent, first + 2), openChannel(independent, first + 3),
                               openChannel(independent, first + 4)};
        int64_t start = 0;
        for (uint32_t seed = firstSeed; seed <= lastSeed; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            const Program program = make(seed);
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
            EXPECT_TRUE(alone == plain) << "made step by step:\n" << alone.text() << "\n--\n" << plain.text();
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
}

}  // namespace simruns
}  // namespace qvtest
