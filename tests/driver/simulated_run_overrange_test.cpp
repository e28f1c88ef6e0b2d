// Guarded runs under the cutoff on a current beyond its range, against the same runs made step by
// step (simplugin_SetShortcuts): runs whose steps set the level alone (SetSequence and advanced)
// and runs whose steps set the level and the limit, of a voltage source (measuring its current in
// the current limit's range) and of a current source (in the current level's range). The range is
// fixed, with the current farthest from 0 well inside it, one ulp inside, at it and one ulp past
// it, of either sign; or it follows each step under autorange; or an asymmetric window holds the
// current short of the range or lets it past. Steps written while the run goes on take a current
// past the range or keep it short, and the range or its autorange is written mid-run. Both kinds
// of session run every program, and everything a program can read at the end must agree bit for
// bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "qvAmpora.h"
#include "tests/driver/simulated_run_passes_harness.h"

namespace {

using namespace qvtest::runpasses;

constexpr size_t kSteps = 300;
// The simulated load: 1 mA is 1 V.
constexpr double kOhms = 1000.0;
// The fixed current range the programs measure in.
constexpr double kRange = 0.01;

// `count` magnitudes from 1/18 to 1 of `farthest`, the largest last but one of the first half, so
// that a cutoff at the farthest trips after some steps have passed; `farthest` itself exactly.
std::vector<double> scaledLevels(double farthest) {
    std::vector<double> levels;
    for (double level : distinctLevels(kSteps)) {
        levels.push_back(level / 9.0 * farthest);
    }
    const auto top = std::max_element(levels.begin(), levels.end(),
                                      [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    *top = farthest;
    std::iter_swap(top, levels.begin() + kSteps / 2 - 2);
    return levels;
}

// A source of each kind: what it sources, what holds it, the range its current is measured in and
// that range's autorange, and its level for a current through the load.
struct Source {
    const char* name;
    ViInt32 function;
    ViAttr level;
    ViAttr limit;
    ViAttr range;
    ViAttr autorange;
    double perAmp;
    // A limit that holds no step of these programs, and one that holds some (the current source's
    // 4 V holds every current above 4 mA at 4 mA).
    double wideLimit;
    double holdingLimit;
};

const Source kVoltageSource = {"voltage source",
                               QVAMPORA_VAL_DC_VOLTAGE,
                               IVIDCPWR_ATTR_VOLTAGE_LEVEL,
                               IVIDCPWR_ATTR_CURRENT_LIMIT,
                               QVAMPORA_ATTR_CURRENT_LIMIT_RANGE,
                               QVAMPORA_ATTR_CURRENT_LIMIT_AUTORANGE,
                               kOhms,
                               0.05,
                               0.004};
const Source kCurrentSource = {"current source",
                               QVAMPORA_VAL_DC_CURRENT,
                               QVAMPORA_ATTR_CURRENT_LEVEL,
                               QVAMPORA_ATTR_VOLTAGE_LIMIT,
                               QVAMPORA_ATTR_CURRENT_LEVEL_RANGE,
                               QVAMPORA_ATTR_CURRENT_LEVEL_AUTORANGE,
                               1.0,
                               50.0,
                               4.0};

// The output as each program has it before its run: the source, overranging (so that levels and
// limits may pass a fixed range), the limit, and the cutoff on a current beyond its range. The
// cutoff watches the range whether or not overranging is on.
std::vector<Step> overrangeSetup(const Source& source, ViInt32 buffer, bool autorange, bool overranging = true) {
    std::vector<Step> setup = with(runSetup(buffer, 0, 0.001),
                                   {integer(QVAMPORA_ATTR_OUTPUT_FUNCTION, source.function),
                                    boolean(QVAMPORA_ATTR_OVERRANGING_ENABLED, overranging),
                                    real(source.limit, source.wideLimit),
                                    integer(source.autorange, autorange ? 1 : 0)});
    if (!autorange) {
        setup.push_back(real(source.range, kRange));
    }
    setup.push_back(boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_CURRENT_OVERRANGE_ENABLED, true));
    setup.push_back(boolean(QVAMPORA_ATTR_OUTPUT_CUTOFF_ENABLED, true));
    return setup;
}

// Looks now and then over an endless run of 1 ms steps.
std::vector<Timed> looks() {
    return passes({0, 37 * kMs + kMs / 2, 250 * kMs + kMs / 3, 700 * kMs + kMs / 2, 1100 * kMs + kMs / 4});
}

// The currents farthest from 0 the programs reach: well inside the range, one ulp inside, at it,
// one ulp past it and well past it, of either sign.
std::vector<double> farthestCurrents() {
    std::vector<double> currents;
    for (double sign : {1.0, -1.0}) {
        for (double current : {0.009, std::nextafter(kRange, 0.0), kRange, std::nextafter(kRange, 1.0), 0.0105}) {
            currents.push_back(sign * current);
        }
    }
    return currents;
}

// Kept for the life of the test: Program keeps a pointer to its name.
const char* named(const std::string& name) {
    static std::deque<std::string> names;
    names.push_back(name);
    return names.back().c_str();
}

// The kinds of run: SetSequence, an advanced sequence of levels, one of levels and limits (wide
// limits, or limits holding some steps).
enum class Kind { kSetSequence, kLevels, kLevelsAndLimits, kHeldSteps };

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::kSetSequence:
            return "SetSequence";
        case Kind::kLevels:
            return "advanced levels";
        case Kind::kLevelsAndLimits:
            return "advanced levels and limits";
        default:
            return "advanced levels and limits holding some steps";
    }
}

Step runOf(const Source& source, Kind kind, const std::vector<double>& levels) {
    std::vector<double> limits;
    for (size_t k = 0; k < levels.size(); ++k) {
        const double wide = source.wideLimit * (1.0 - 0.1 * static_cast<double>(k % 3));
        limits.push_back(kind == Kind::kHeldSteps && k % 4 == 1 ? source.holdingLimit : wide);
    }
    switch (kind) {
        case Kind::kSetSequence:
            return setSequence(levels, {});
        case Kind::kLevels:
            return sequenceOf(source.level, source.limit, levels, {});
        default:
            return sequenceOf(source.level, source.limit, levels, limits);
    }
}

std::vector<Program> rangePrograms() {
    std::vector<Program> programs;
    size_t count = 0;
    // Both buffers in turn: one smaller than a pass, one that keeps every measurement.
    ViInt32 buffer = 10;
    const auto nextBuffer = [&] {
        buffer = count++ % 2 == 0 ? 10 : 4000;
        return buffer;
    };
    const auto add = [&](const std::string& name, std::vector<Step> setup, std::vector<Timed> calls) {
        programs.push_back({named(name), std::move(setup), std::move(calls), 1500 * kMs, buffer == 10});
    };
    for (const Source* source : {&kVoltageSource, &kCurrentSource}) {
        for (Kind kind : {Kind::kSetSequence, Kind::kLevels, Kind::kLevelsAndLimits, Kind::kHeldSteps}) {
            const std::string what = std::string(source->name) + ", " + kindName(kind);
            for (double current : farthestCurrents()) {
                const std::vector<double> levels = scaledLevels(current * source->perAmp);
                for (bool autorange : {false, true}) {
                    std::vector<Step> setup = overrangeSetup(*source, nextBuffer(), autorange);
                    setup.push_back(runOf(*source, kind, levels));
                    add(what + (autorange ? ", range following each step" : ", fixed range") +
                            ", farthest current " + std::to_string(current),
                        setup, looks());
                }
            }
            // Under autorange a step's range follows its own level or limit, to the range at or
            // just below it: step 200 of currents up to 9 mA, or of limits up to 50 mA, one ulp past
            // the 1 mA range (or at it) reads past its range though no other step does, and most
            // steps stand on the 10 mA range or above.
            if (kind != Kind::kSetSequence && (source == &kCurrentSource || kind != Kind::kLevels)) {
                for (double edge : {std::nextafter(0.001, 1.0), 0.001, -std::nextafter(0.001, 1.0)}) {
                    std::vector<double> edged = scaledLevels(0.009 * source->perAmp);
                    std::vector<double> limits;
                    for (size_t k = 0; k < edged.size(); ++k) {
                        limits.push_back(source->wideLimit * (1.0 - 0.1 * static_cast<double>(k % 3)));
                    }
                    if (source == &kCurrentSource) {
                        edged[200] = edge;
                    } else {
                        // Held at its limit: 5 V through the load would be 5 mA.
                        edged[200] = std::copysign(5.0, edge);
                        limits[200] = std::fabs(edge);
                    }
                    for (bool overranging : {true, false}) {
                        std::vector<Step> setup = overrangeSetup(*source, nextBuffer(), true, overranging);
                        setup.push_back(kind == Kind::kLevels
                                            ? sequenceOf(source->level, source->limit, edged, {})
                                            : sequenceOf(source->level, source->limit, edged, limits));
                        add(what + ", range following each step, step 200 at the 1 mA range's edge " +
                                std::to_string(edge * 1e3) + (edge == 0.001 ? " (at it)" : " (an ulp past it)") +
                                (overranging ? "" : ", overranging off"),
                            setup, looks());
                    }
                }
            }
            // Steps written while the run goes on (step 150 of 300, at 40 ms): past the fixed range
            // or just short of it. A written SetSequence replaces the whole run's levels.
            const std::vector<double> levels = scaledLevels(0.009 * source->perAmp);
            for (double written : {0.0105, -0.0105, 0.0099}) {
                std::vector<Step> setup = overrangeSetup(*source, nextBuffer(), false);
                setup.push_back(runOf(*source, kind, levels));
                std::vector<Timed> calls = looks();
                Step write;
                if (kind == Kind::kSetSequence) {
                    std::vector<double> rewritten = levels;
                    rewritten[150] = written * source->perAmp;
                    write = setSequence(rewritten, {});
                } else {
                    const ViAttr level = source->level;
                    const double value = written * source->perAmp;
                    write = [=](const Channel& c) {
                        const ViStatus s = qvAmpora_SetAttributeViInt64(
                            c.vi, c.name.c_str(), QVAMPORA_ATTR_ACTIVE_ADVANCED_SEQUENCE_STEP, 150);
                        return s != 0 ? s : real(level, value)(c);
                    };
                }
                calls.insert(calls.begin() + 2, {40 * kMs + kMs / 2, write});
                add(what + ", fixed range, a step written to " + std::to_string(written), setup, calls);
            }
            // The range written while the run goes on (at 40 ms): lowered below the currents, or
            // raised; its autorange turned on, or off where it followed the step under way then.
            struct RangeWrite {
                const char* name;
                bool autorange;
                Step write;
            };
            const RangeWrite writes[] = {
                {"the range lowered below the currents", false, real(source->range, 0.001)},
                {"the range raised", false, real(source->range, 0.1)},
                {"the autorange turned on", false, integer(source->autorange, 1)},
                {"the autorange turned off", true, integer(source->autorange, 0)},
            };
            // Step 150 past 10 mA, which the run reaches after the write.
            std::vector<double> past = levels;
            past[150] = 0.0105 * source->perAmp;
            for (const RangeWrite& w : writes) {
                for (const std::vector<double>* run : {&levels, static_cast<const std::vector<double>*>(&past)}) {
                    std::vector<Step> setup = overrangeSetup(*source, nextBuffer(), w.autorange);
                    setup.push_back(runOf(*source, kind, *run));
                    std::vector<Timed> calls = looks();
                    calls.insert(calls.begin() + 2, {40 * kMs + kMs / 2, w.write});
                    add(what + ", " + w.name + (run == &past ? ", step 150 past 10 mA" : ", currents within 10 mA"),
                        setup, calls);
                }
            }
        }
    }
    return programs;
}

// Asymmetric windows, the channel's own ends: a voltage source's current held at an end inside the
// fixed range or past it, and a current source's voltage window holding currents past the range
// back inside it (or not). The steps set the level and a limit the window leaves be.
std::vector<Program> windowPrograms() {
    std::vector<Program> programs;
    size_t count = 0;
    struct Window {
        const Source* source;
        double high;
        double low;
        double farthest;
    };
    const Window windows[] = {
        {&kVoltageSource, 0.009, -0.002, 12.0},
        {&kVoltageSource, std::nextafter(kRange, 0.0), -0.002, 12.0},
        {&kVoltageSource, kRange, -0.002, 12.0},
        {&kVoltageSource, 0.012, -0.002, 12.0},
        {&kVoltageSource, 0.02, -0.012, -12.0},
        {&kVoltageSource, 0.02, -0.009, -12.0},
        {&kVoltageSource, 0.02, 0.001, 0.3},
        {&kCurrentSource, 7.0, -2.0, 0.012},
        {&kCurrentSource, 12.0, -2.0, 0.012},
        {&kCurrentSource, 12.0, -2.0, -0.012},
        {&kCurrentSource, 12.0, -9.0, -0.012},
        {&kCurrentSource, 12.0, 1.0, -0.012},
    };
    for (const Window& w : windows) {
        const bool current = w.source == &kCurrentSource;
        const Step window = [=](const Channel& c) {
            ViStatus s = integer(QVAMPORA_ATTR_COMPLIANCE_LIMIT_SYMMETRY, 1)(c);
            s = s != 0 ? s : real(current ? QVAMPORA_ATTR_VOLTAGE_LIMIT_HIGH : QVAMPORA_ATTR_CURRENT_LIMIT_HIGH, w.high)(c);
            return s != 0 ? s : real(current ? QVAMPORA_ATTR_VOLTAGE_LIMIT_LOW : QVAMPORA_ATTR_CURRENT_LIMIT_LOW, w.low)(c);
        };
        for (Kind kind : {Kind::kLevels, Kind::kLevelsAndLimits}) {
            for (bool autorange : {false, true}) {
                const ViInt32 buffer = count++ % 2 == 0 ? 10 : 4000;
                std::vector<Step> setup = overrangeSetup(*w.source, buffer, autorange);
                setup.insert(setup.end() - 2, window);
                setup.push_back(runOf(*w.source, kind, scaledLevels(w.farthest)));
                programs.push_back({named(std::string(w.source->name) + ", " + kindName(kind) +
                                          (autorange ? ", range following" : ", fixed range") + ", window " +
                                          std::to_string(w.low) + " to " + std::to_string(w.high) +
                                          ", farthest level " + std::to_string(w.farthest)),
                                    setup, looks(), 1500 * kMs, buffer == 10});
            }
        }
    }
    return programs;
}

// The table is dealt over shards, each a test of its own: the whole of it in one body took 131 s
// in the plain build at load 43.
constexpr size_t kRangeShards = 4;

class RunsUnderTheOverrangeCutoff : public ::testing::TestWithParam<size_t> {};

TEST_P(RunsUnderTheOverrangeCutoff, TripAsStepByStep) {
    // Under a sanitizer an eighth of the table runs: the whole of it took 180 to 300 s there at load 20
    // to 30.
    expectTheSameStepByStep(rangePrograms(), 8, GetParam(), kRangeShards);
}

INSTANTIATE_TEST_SUITE_P(SimulatedRunPasses, RunsUnderTheOverrangeCutoff,
                         ::testing::Range<size_t>(0, kRangeShards));

TEST(SimulatedRunPasses, AsymmetricWindowsUnderTheOverrangeCutoffTripAsStepByStep) {
    // Under a sanitizer half the table runs: the whole of it took 110 to 180 s there at load 20 to 30.
    expectTheSameStepByStep(windowPrograms(), 2);
}

}  // namespace
