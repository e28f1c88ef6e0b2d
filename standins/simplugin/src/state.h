// The state of the simulated instrument: its open sessions, each with its model, channels
// and the values every channel was configured with, keyed by attribute identifier.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "abi/fork_held_mutexes.h"
#include "abi/fork_step_gate.h"
#include "qvAmpora.h"

namespace simplugin {

// The plug-in's process-wide mutexes of short sections (the journal, the scripts, the faults, the
// instruments' memories and calibration records) are held across every fork on this list, so
// that a child forked while another thread is inside one finds it free. The session table's fork
// work (state.cpp) nests around them, in the same handlers, put in place when the plug-in loads.
struct ForkTag;
struct SessionTableFork {
    static void prepareFork() noexcept;
    static void parentAfterFork() noexcept;
    static void childAfterFork() noexcept;
};
using ForkHeld = qvapal::ForkHeldMutexes<ForkTag, SessionTableFork>;
// Every section of a session's mutex is a step of the plug-in: a fork waits for the one under
// way and touches no session (state.cpp).
using SessionSteps = qvapal::ForkStepGate<ForkTag>;

struct SimSession;

// What a call took out of a session's state that may be large to free (a reset's sequences and
// measurements, what an import replaced): freed when this is destroyed, which its owner places
// after the session's mutex is given back, so that no step of the plug-in lasts as long as the
// freeing (a fork waits for the step under way). Declare it before the hold of the mutex.
class Discarded {
  public:
    // `vi`: the session the parts come from (simplugin_HoldBetweenSteps).
    explicit Discarded(ViSession vi) noexcept : vi_(vi) {}
    ~Discarded();
    Discarded(const Discarded&) = delete;
    Discarded& operator=(const Discarded&) = delete;

    // Room for `parts` taken without an allocation of the list's own.
    void reserve(size_t parts) { held_.reserve(parts); }
    // Takes `part` out, leaving a default one in its place. Where memory runs out, the part is
    // freed at once.
    template <typename T>
    void take(T& part) {
        try {
            held_.push_back(std::make_shared<T>(std::move(part)));
        } catch (const std::bad_alloc&) {
            T freed(std::move(part));
        }
        part = T();
    }

  private:
    ViSession vi_;
    std::vector<std::shared_ptr<void>> held_;
};

// The mutex of one session's state. Its first section in a child made by fork makes anew what
// the session keeps for the parent's waiting threads, which the child does not have.
class SessionMutex {
  public:
    explicit SessionMutex(SimSession& session) noexcept : session_(session) {}
    SessionMutex(const SessionMutex&) = delete;
    SessionMutex& operator=(const SessionMutex&) = delete;
    void lock() noexcept;
    void unlock() noexcept { mutex_.unlock(); }

  private:
    SimSession& session_;
    SessionSteps::Mutex mutex_;
    // The fork generation of the process the session's condition was made in.
    uint64_t generation_ = SessionSteps::generation();
};

// A part of a channel's state that most channels never use: it takes memory only once a call
// writes it, and reads as a default one before. A fork copies the page tables of every page the
// process wrote, and each session holds several channels. Moves never throw.
template <typename T>
class MadeOnWrite {
  public:
    MadeOnWrite() = default;
    MadeOnWrite(const MadeOnWrite& other)
        : made_(other.made_ ? std::make_unique<T>(*other.made_) : nullptr) {}
    MadeOnWrite& operator=(const MadeOnWrite& other) {
        made_ = other.made_ ? std::make_unique<T>(*other.made_) : nullptr;
        return *this;
    }
    MadeOnWrite(MadeOnWrite&&) noexcept = default;
    MadeOnWrite& operator=(MadeOnWrite&&) noexcept = default;

    const T& read() const { return made_ ? *made_ : none_; }
    T& write() {
        if (!made_) {
            made_ = std::make_unique<T>();
        }
        return *made_;
    }
    void reset() noexcept { made_.reset(); }

  private:
    // Made as the plug-in loads, not at a first use that a fork could cut in two; never destroyed:
    // calls of other threads may read it while the process ends.
    static inline const T& none_ = *new T();

    std::unique_ptr<T> made_;
};

struct Value {
    enum Kind { kInt32, kInt64, kReal64, kBoolean, kString, kSession } kind = kInt32;
    int64_t integer = 0;
    double real = 0.0;
    std::string text;
};

// Values by attribute identifier, in identifier order. Kept in one block: every call on a
// channel looks into its values, and an export asks each of many channels in turn, where the
// nodes of a tree lay scattered and each look-up waited on memory. An insertion or erasure
// moves the values: take no address of one across either.
using AttributeValues = boost::container::flat_map<ViAttr, Value>;

// The value `values` holds for `attribute`, else null. A call beside a run reads values many
// times over, so the search runs over the block of values without a branch per halving, which a
// processor cannot foretell in a search of identifiers.
inline const Value* heldValue(const AttributeValues& values, ViAttr attribute) {
    size_t length = values.size();
    if (length == 0) {
        return nullptr;
    }
    const AttributeValues::value_type* base = &*values.begin();
    while (length > 1) {
        const size_t half = length / 2;
        base = base[half].first <= attribute ? base + half : base;
        length -= half;
    }
    return base->first == attribute ? &base->second : nullptr;
}

// One measurement of a channel's output.
struct Reading {
    double voltage = 0.0;
    double current = 0.0;
    bool inCompliance = false;
    // In compliance: whether the level drove the held quantity past the window's high end (else
    // past its low one). Where the ends meet the held value cannot tell, and 0 A has two signs.
    bool pushedHigh = false;
};

// What a step's measurement is when only the level its output sources changes from step to
// step: the output function, the load and the limit's window, or an output that is off (every
// reading 0). readingAtLevel (measurement.cpp) gives the reading at a level exactly as a
// measurement of the output sourcing it would.
// The ends of the levels and of the limits the steps of a run set, each step setting both.
struct LevelAndLimitEnds {
    double lowestLevel = 0.0;
    double highestLevel = 0.0;
    double lowestLimit = 0.0;
    double highestLimit = 0.0;
};

struct LevelReadings {
    bool off = false;
    bool current = false;
    double load = 0.0;
    double low = 0.0;
    double high = 0.0;
    // Whether the limit's window is minus to plus the limit (not its own two ends): a step that
    // sets the limit then sets the window.
    bool symmetric = true;
    bool operator==(const LevelReadings& o) const {
        return off == o.off && current == o.current && load == o.load && low == o.low && high == o.high &&
               symmetric == o.symmetric;
    }
};
// The output sources `level` (a current, or a voltage) into the load and the other quantity
// follows, held within the limit's window (`low` to `high`): there the output is in compliance and
// its sourced quantity gives way. (Asked at every step a run makes: inline.)
inline Reading drive(double level, bool current, double load, double low, double high) {
    double follows = current ? level * load : level / load;
    double sourced = level;
    bool inCompliance = false;
    const bool pushedHigh = follows > high;
    if (pushedHigh || follows < low) {
        follows = pushedHigh ? high : low;
        sourced = current ? follows / load : follows * load;
        inCompliance = true;
    }
    Reading r;
    r.voltage = current ? follows : sourced;
    r.current = current ? sourced : follows;
    r.inCompliance = inCompliance;
    r.pushedHigh = inCompliance && pushedHigh;
    return r;
}
inline Reading readingAtLevel(const LevelReadings& model, double level) {
    return model.off ? Reading() : drive(level, model.current, model.load, model.low, model.high);
}
// The same where the step sets the limit too: with a symmetric window it is minus to plus `limit`.
inline Reading readingAtPoint(const LevelReadings& model, double level, double limit) {
    if (model.off) {
        return Reading();
    }
    return model.symmetric ? drive(level, model.current, model.load, -limit, limit)
                           : drive(level, model.current, model.load, model.low, model.high);
}

// One number per step of a sequence (its level, or its limit), held in a tree of small blocks that
// copies share: a copy costs a pointer, and a change of one step copies the few blocks on its
// path alone where another copy still holds them. So values that spans of measurements read as
// they were need no copy of the sequence's length when a step changes: one of a long sequence's,
// in memory touched anew page by page, lasts many times the call it is made in.
class StepValues {
  public:
    StepValues() = default;
    explicit StepValues(const std::vector<double>& values);
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    double operator[](size_t k) const {
        const void* node = root_.get();
        for (unsigned level = depth_; level > 0; --level) {
            node = static_cast<const Inner*>(node)->children[(k >> (kBits * level)) & kMask].get();
        }
        return static_cast<const Leaf*>(node)->values[k & kMask];
    }
    // Changes step k's value; another copy keeps the one it holds. Requires: k < size().
    void set(size_t k, double value);

  private:
    static constexpr unsigned kBits = 6;
    static constexpr size_t kWidth = size_t{1} << kBits;
    static constexpr size_t kMask = kWidth - 1;
    struct Leaf {
        double values[kWidth] = {};
    };
    struct Inner {
        std::shared_ptr<void> children[kWidth];
    };
    // The place of step k in a leaf owned by this copy alone.
    double& own(size_t k);
    std::shared_ptr<void> root_;
    // The levels of inner nodes above the leaves.
    unsigned depth_ = 0;
    size_t size_ = 0;
};

// Measurements in the order they were taken, the oldest taken away first. A run that passes many
// steps at once keeps what they measured as spans: the levels of its sequence (from a step on,
// round and round) under one LevelReadings, or an iteration's readings again and again; a span
// makes its readings only when they are read. So passing steps costs the same whatever the
// buffer's size, and a fetch costs in proportion to what it hands out. Readings taken one by one
// are held as they are, those of every span in one row of blocks in the order they were taken
// (spans of levels or cycles between them take no room there), whose oldest block is taken away
// once none of its readings is left.
class Measurements {
  public:
    size_t size() const { return size_; }
    // The k-th oldest. Requires: k < size().
    Reading operator[](size_t k) const;
    // (A run made step by step pushes one at each step: where the newest span of readings taken
    // one by one has room, inline.)
    void push(const Reading& r) {
        if (spans_.size() != head_ && spans_.back().taken && taken_.size() != takenHead_) {
            std::vector<Reading>& block = taken_.back();
            if (block.size() < block.capacity() && block.size() < kHeldSpan) {
                block.push_back(r);
                ++takenEnd_;
                ++spans_.back().count;
                ++size_;
                return;
            }
        }
        pushAnew(r);
    }
    // `count` readings of (*levels)[(first + j) % levels->size()] under `model`, j from 0, each
    // with the limit of the same step where `limits` is not null.
    void pushLevels(const std::shared_ptr<const StepValues>& levels,
                    const std::shared_ptr<const StepValues>& limits, const LevelReadings& model,
                    uint64_t first, uint64_t count);
    // `count` readings of (*cycle)[(first + j) % cycle->size()], j from 0.
    void pushCycle(const std::shared_ptr<const std::vector<Reading>>& cycle, uint64_t first, uint64_t count);
    // Requires: n <= size().
    void dropOldest(size_t n);
    // Readings pushed from now on go into spans of their own (none continues the spans before).
    void seal() { sealed_ = true; }
    // Holds no readings any more, as a new one, but keeps the memory of those taken one by one
    // for the readings to come.
    void clear();
    // Makes ready, allocated and touched, the memory of the next `readings` readings taken one by
    // one (kReadyMost at the most; those beyond take theirs as they come), and keeps that much as
    // readings are taken away: a run that fills a large buffer step by step then touches no
    // memory anew while it makes its steps. Lets go of what was kept beyond it (all but a few
    // blocks where `readings` is 0, making none ready).
    void makeReady(size_t readings);
    // The most readings makeReady makes memory ready for: the rest of a larger buffer takes its
    // memory as it fills.
    static constexpr size_t kReadyMost = size_t(1) << 20;
    // How many spans were ever pushed: a mark for the two below, which look only at the spans
    // pushed since `since` (the caller knows no older one reads the levels it asks about).
    uint64_t spansPushed() const { return spansPushed_; }
    // How many of them were pushed as spans of levels (pushLevels), which alone read levels.
    size_t levelSpansSince(uint64_t since) const;
    // How many of the readings are made from `levels` when read (pushLevels).
    size_t countOf(const StepValues* levels, uint64_t since) const;
    // Makes and holds at once the readings made from `levels`, so that no span reads it.
    void holdReadingsOf(const StepValues* levels, uint64_t since);
    // Makes and holds, as they are now, the readings that spans make from step `step` of `levels`
    // (with `limits`, as pushLevels took them), so that the step may change in place under every
    // span that reads them. Changes nothing and answers false where that would make more than
    // `most` readings, or anything but the spans pushed since `since` and the caller's own
    // `levels` and `limits` holds them.
    bool holdReadingsAt(const std::shared_ptr<const StepValues>& levels,
                        const std::shared_ptr<const StepValues>& limits, uint64_t since, size_t step,
                        size_t most);
    // Visits the oldest `n` in order. Requires: n <= size().
    template <typename Visit>
    void visitOldest(size_t n, Visit visit) const {
        for (size_t i = head_; i < spans_.size(); ++i) {
            const Span& span = spans_[i];
            if (n == 0) {
                return;
            }
            const uint64_t here = std::min<uint64_t>(n, span.count);
            for (uint64_t j = 0; j < here; ++j) {
                visit(span.taken ? takenAt(span.first + j) : span.at(j));
            }
            n -= static_cast<size_t>(here);
        }
    }

  private:
    // A block of readings taken one by one holds this many at the most.
    static constexpr size_t kHeldSpan = 1024;
    // push where the newest block has no room or the newest span is no span of readings taken one
    // by one.
    void pushAnew(const Reading& r);
    struct Span {
        // Readings taken one by one (from takenAt(first) on), else held readings (from held[first]
        // on), else levels or a cycle.
        bool taken = false;
        std::vector<Reading> held;
        std::shared_ptr<const StepValues> levels;
        std::shared_ptr<const StepValues> limits;
        LevelReadings model;
        std::shared_ptr<const std::vector<Reading>> cycle;
        // Of a span of levels: the readings a write of their step made at once before it changed
        // the step (holdReadingsAt), each under first + j, which a reading keeps as the oldest are
        // taken away; in that order.
        std::vector<std::pair<uint64_t, Reading>> heldAt;
        uint64_t first = 0;
        uint64_t count = 0;
        Reading at(uint64_t j) const;
        // The reading held under `at` (heldAt), null for none.
        const Reading* heldReading(uint64_t at) const;
    };
    // The spans from spans_[head_] on; those before it were taken away, and leave memory once
    // they are half of it. (A vector, whose move never throws, as a channel's must not.)
    std::vector<Span> spans_;
    size_t head_ = 0;
    size_t size_ = 0;
    uint64_t spansPushed_ = 0;
    bool sealed_ = false;
    // The places in push order (as spansPushed counts them) of the spans pushed as spans of levels,
    // oldest first: a write of a step looks at those alone, however many spans hold readings
    // taken one by one. Those of spans taken away go in bulk.
    std::vector<uint64_t> levelSpans_;
    // The place in push order of spans_[i].
    uint64_t placeOf(size_t i) const { return spansPushed_ - spans_.size() + i; }
    // The first of levelSpans_ pushed since `since` and not taken away.
    size_t firstLevelSpanSince(uint64_t since) const;
    // The readings taken one by one, in blocks of kHeldSpan from taken_[takenHead_] on (each full
    // but the last; those before it were taken away, and leave the list once they are half of it):
    // the oldest, taken_[takenHead_][0], is the takenBase_-th taken since the measurements were new
    // or cleared, and takenEnd_ were taken. (A vector, whose move never throws.)
    std::vector<std::vector<Reading>> taken_;
    size_t takenHead_ = 0;
    uint64_t takenBase_ = 0;
    uint64_t takenEnd_ = 0;
    const Reading& takenAt(uint64_t at) const {
        const uint64_t k = at - takenBase_;
        return taken_[takenHead_ + static_cast<size_t>(k / kHeldSpan)][static_cast<size_t>(k % kHeldSpan)];
    }
    // The blocks of readings taken one by one that were taken away (or made ready), for the next
    // ones: kSpareSpans of them at the most, or as many as makeReady made ready.
    std::vector<std::vector<Reading>> spare_;
    size_t spareMost_ = 0;
    // Keeps `held`, a block of a span taken away, for the spans to come where there is room.
    void keepBlock(std::vector<Reading>& held);
};

struct AdvancedSequence;

// What guards a channel's output (protection.cpp): the output cutoff reasons latched until
// cleared, the over-voltage and over-current trips until the protection is reset, the output
// at the previous look (for the change limits), and the alarms raised and masked.
struct ProtectionState {
    uint32_t cutoffLatched = 0;
    bool overVoltage = false;
    bool overCurrent = false;
    // The over-voltage limit and the current limit at which each tripped (the current limit's
    // attribute too: one end of an asymmetric window trips alone), and the limit of each latched
    // cutoff reason as it was passed, by the reason's bit: what a call says of it, whatever the
    // program writes afterwards.
    double overVoltageLimit = 0.0;
    double overCurrentLimit = 0.0;
    ViAttr overCurrentAttribute = 0;
    double cutoffLimits[9] = {};
    bool looked = false;
    double lastVoltage = 0.0;
    double lastCurrent = 0.0;
    std::set<std::string> alarmsRaised;
    std::set<std::string> alarmsMasked;
};

// What a step-by-step iteration of a run in time began with (run_catch_up.cpp): the channel's values and
// what guarded its output. An iteration that begins with the same makes the same steps.
struct IterationStart {
    AttributeValues values;
    AttributeValues sourced;
    ProtectionState protection;
};

// Where a channel's operation stands: committed, initiated (running), started by its start
// trigger, the next step of its sequence, and the events that happened and were not yet
// waited for, by event number - 1.
struct RunState {
    bool committed = false;
    bool running = false;
    bool started = false;
    size_t step = 0;
    int64_t loopsDone = 0;
    uint32_t events[6] = {};
    // A run started without a source trigger proceeds in time (run.cpp): once step `step` has
    // begun (`stepBegun`: its level applied) it ends at `stepEnds`, before that it begins at
    // `nextBegin`; `iterationBegan` is when the iteration under way began.
    bool timed = false;
    bool stepBegun = false;
    // The source delay setting as Initiate found it: what each step without a delay of its own
    // takes, for the whole run, as the run sources what was configured when it began. A change of
    // the setting while it runs is for the next run.
    double sourceDelay = 0.0;
    std::chrono::steady_clock::time_point nextBegin;
    std::chrono::steady_clock::time_point stepEnds;
    std::chrono::steady_clock::time_point iterationBegan;
    // Whether the iterations to come repeat the last one: not known (a call came since, which
    // may have changed what the run sources), watched (the iteration under way is made step by
    // step from `start`, its measurements kept in `iterationReadings`), or steady (it ended
    // with the channel as it began, so every later one does the same until the next call).
    enum class Repeat : uint8_t { kUnknown, kWatched, kSteady } repeat = Repeat::kUnknown;
    MadeOnWrite<IterationStart> start;
    // Shared with the measurements that repeat it (Measurements::pushCycle): a new watched
    // iteration starts a new one.
    std::shared_ptr<std::vector<Reading>> iterationReadings;
    // Whether `start` began iterations that repeated, at the channel's `stepsRevision` then: an
    // iteration that begins the same after a call repeats them too.
    bool startRepeats = false;
    uint64_t startRevision = 0;
    // What the run found of the advanced sequence it steps through (noteRunSequence), at the
    // channel's stepsRevision then, so that a call beside the run and a write judged against it
    // cost the same whatever the sequence's length: whether every step sets the same attributes
    // (each step then leaves the channel as it alone would, whatever came before it; no step can
    // hold a source delay: every step takes the one Initiate found), and whether the steps set
    // only the level the output function sources, with their lowest and highest level (after a
    // step was written while it ran, bounds that no step's level lies beyond). Where the steps
    // are alike and set only numbers, the same bounds of each attribute they set (`spreads`,
    // empty otherwise), and the attributes of the commit step none of them sets.
    struct Spread {
        ViAttr attribute = 0;
        double lowest = 0.0;
        double highest = 0.0;
    };
    struct SequenceSummary {
        bool known = false;
        uint64_t revision = 0;
        bool stepsAlike = false;
        bool levelsOnly = false;
        double lowest = 0.0;
        double highest = 0.0;
        std::vector<Spread> spreads;
        bool commitBeside = false;
        // Where the steps are alike and tell one another apart only by the level of the output
        // function and the limit beside it (numbers), every other attribute they set holding the
        // same value in each: those two (`varyingLimit` 0 where the steps set no limit), else 0.
        // A step's measurement then follows from its level and limit and the channel as any one
        // of the steps leaves it.
        ViAttr varyingLevel = 0;
        ViAttr varyingLimit = 0;
    } summary;
    // The levels of the sequence the run steps through, for the measurements of steps passed at
    // once (Measurements::pushLevels), made at the channel's stepsRevision `levelsRevision`; with
    // the limit of each step where its steps set the limit beside the level (else null).
    // The attributes each step's level and limit were read from (keepLevelsWritten).
    std::shared_ptr<const StepValues> levels;
    std::shared_ptr<const StepValues> limits;
    uint64_t levelsRevision = 0;
    ViAttr levelsAttribute = 0;
    ViAttr limitsAttribute = 0;
    // The measurements' spansPushed() as the levels were made or last copied: no span pushed
    // before it reads them; and at the last write of a step into them, since which spans read
    // every step of them, and the step it wrote, which the spans before hold (keepLevelsWritten).
    uint64_t levelsReadFrom = 0;
    uint64_t levelsWrittenAt = 0;
    size_t levelsStepWritten = SIZE_MAX;
    // Marks the levels as new: no span pushed so far reads them, and no step was written since.
    void markLevelsNew() {
        levelsReadFrom = measurements.spansPushed();
        levelsWrittenAt = levelsReadFrom;
        levelsStepWritten = SIZE_MAX;
    }
    // The stepsRevision at which a pass last went without them (runLevels).
    uint64_t levelsAsked = UINT64_MAX;
    // What the steps of the sequence the run steps through read, where each step's reading
    // follows from its level (and limit, whether it turns the output on, the range it measures
    // the current in) under one LevelReadings: per block of steps, the most and the least of each
    // quantity and of its change from the step before (over the steps where it changes and that
    // follow a step with the output on; the first step's from the last), whether any is in
    // compliance, and whether any current passes its step's own range; held
    // in a tree over the blocks (step_reaches.cpp, stepsBeforeTrip). Made when a guard's judgement
    // of the whole span cannot clear the run, at the channel's stepsRevision `revision` and under
    // `model`; a write of one step changes the two blocks that read it.
    struct StepReach {
        double voltageMost = -HUGE_VAL;
        double voltageLeast = HUGE_VAL;
        double currentMost = -HUGE_VAL;
        double currentLeast = HUGE_VAL;
        double voltageChangeMost = -HUGE_VAL;
        double voltageChangeLeast = HUGE_VAL;
        double currentChangeMost = -HUGE_VAL;
        double currentChangeLeast = HUGE_VAL;
        bool held = false;
        bool beyondRange = false;
    };
    struct StepReaches {
        bool made = false;
        uint64_t revision = 0;
        LevelReadings model;
        // The attributes read from each step of an advanced sequence (`limit` 0 for none); both 0
        // for the SetSequence levels.
        ViAttr level = 0;
        ViAttr limit = 0;
        // Read from each step where not 0: whether its output is on, and the current range
        // (only while the cutoff watches it).
        ViAttr enabled = 0;
        ViAttr range = 0;
        // Where the steps set the output function (`function`), or the current range follows each
        // step's value under autorange: what a step of each output function reads instead, from the
        // step or the same for all (`byFunction`; `model`, `level`, `limit` and `range` unused).
        bool byFunction = false;
        ViAttr function = 0;
        struct StepNumber {
            // Read from each step where not 0; else `value` for every step.
            ViAttr attribute = 0;
            double value = 0.0;
            bool operator==(const StepNumber& o) const {
                return attribute == o.attribute &&
                       (attribute != 0 || value == o.value || (std::isnan(value) && std::isnan(o.value)));
            }
        };
        struct FunctionReads {
            int64_t function = -1;
            // The output's readings, the window zeroed where each step sets a symmetric limit.
            LevelReadings model;
            StepNumber level;
            ViAttr limit = 0;
            bool voltageSource = false;
            // The range the current is judged against (where the cutoff watches it): `range`, or
            // where `follows` the range `rangeAttribute` coerced to the magnitude of `followed` (of
            // `high` and `low` where `ends`).
            StepNumber range;
            bool follows = false;
            ViAttr rangeAttribute = 0;
            bool ends = false;
            StepNumber followed;
            StepNumber high;
            StepNumber low;
            bool operator==(const FunctionReads& o) const {
                return function == o.function && model == o.model && level == o.level && limit == o.limit &&
                       voltageSource == o.voltageSource && range == o.range && follows == o.follows &&
                       rangeAttribute == o.rangeAttribute && ends == o.ends && followed == o.followed &&
                       high == o.high && low == o.low;
            }
        };
        // The voltage and the current source of one kind (direct or pulsed); without `function`,
        // the channel's own function first.
        FunctionReads functions[2];
        size_t length = 0;
        // Leaves (blocks) begin at nodes[leaves].
        size_t leaves = 0;
        std::vector<StepReach> nodes;
    } reaches;
    // The advanced sequence the run steps through, as Initiate found it (null for none): what
    // names it, the source mode and the active sequence, stays as it is until the run ends, and
    // a sequence that runs is not deleted, so every step and call beside the run takes it from
    // here rather than finding it by name again (also a write of one of its steps).
    AdvancedSequence* sequence = nullptr;
    // The source mode and the output function as Initiate found them, which every step and call
    // beside the run reads many times over: neither is written while the channel runs, and no
    // run sources the source mode; the function only a sequence that holds it (then not kept).
    bool modeKept = false;
    bool functionKept = false;
    Value mode;
    Value function;
    // The measurements the run took that were not fetched yet, oldest first; at most the
    // channel's measure buffer size, the oldest dropped.
    Measurements measurements;
    // What the output sources in place of the channel's own values: the commit step and the
    // steps made so far, with the ranges under autorange that follow them. The run never writes
    // the channel's values, which stay the program's and are what reads answer once it ended.
    // After a finite run's last step (or a Commit's commit step) the output holds this while the
    // channel stays in sequence mode, until the next Commit, Initiate, Abort or write of the
    // source mode; Abort, a trip and the shutdown trigger drop it at once. A write of the program
    // takes the attribute back from it.
    AttributeValues sourced;
};

// A named list of steps, each holding values for the sequence's attributes; a commit step
// holds what Commit and Initiate apply before the first step.
struct AdvancedSequence {
    std::string name;
    std::vector<ViAttr> attributes;
    std::vector<AttributeValues> steps;
    // Per step, the attributes the application set (not copied from before).
    std::vector<std::set<ViAttr>> authored;
    bool commitStep = false;
    AttributeValues commitValues;
    // The commit step is the step being edited.
    bool editingCommit = false;
};

// A channel's advanced sequences in the order they were made, found by name in constant time,
// so that making, reading and replacing thousands of them costs in proportion to their count.
// A deletion leaves a hole that the next reading by position closes, once for all holes.
// Pointers to a sequence stay valid until it is deleted or the list cleared.
class AdvancedSequenceList {
  public:
    size_t size() const { return positions_.size(); }
    // The sequences by slot, in the order they were made, a hole (null) where one was deleted:
    // a reader that goes through them in several parts, the list unchanged meanwhile, goes on
    // from the slot it stopped at.
    size_t slots() const { return slots_.size(); }
    const AdvancedSequence* slot(size_t index) const { return slots_[index].get(); }
    AdvancedSequence* find(const std::string& name) {
        const auto found = positions_.find(name);
        return found != positions_.end() ? slots_[found->second].get() : nullptr;
    }
    const AdvancedSequence* find(const std::string& name) const {
        return const_cast<AdvancedSequenceList*>(this)->find(name);
    }
    // The index-th sequence in the order they were made; null past the last.
    const AdvancedSequence* at(size_t index) {
        if (slots_.size() != positions_.size()) {
            closeHoles();
        }
        return index < slots_.size() ? slots_[index].get() : nullptr;
    }
    // Calls visit on every sequence in the order they were made, holes passed over.
    template <typename Visit>
    void forEach(Visit visit) const {
        for (const std::unique_ptr<AdvancedSequence>& slot : slots_) {
            if (slot) {
                visit(*slot);
            }
        }
    }
    // Requires: no sequence of the name.
    void add(AdvancedSequence sequence) {
        positions_[sequence.name] = slots_.size();
        slots_.push_back(std::make_unique<AdvancedSequence>(std::move(sequence)));
    }
    void erase(const std::string& name) {
        const auto found = positions_.find(name);
        if (found != positions_.end()) {
            slots_[found->second].reset();
            positions_.erase(found);
        }
        // Holes are closed once they outnumber the sequences, so that a program that deletes
        // and makes sequences without ever reading them by position keeps no more than that.
        if (slots_.size() > 2 * positions_.size() + 16) {
            closeHoles();
        }
    }
    void clear() {
        slots_.clear();
        positions_.clear();
    }

  private:
    void closeHoles() {
        size_t kept = 0;
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i]) {
                positions_[slots_[i]->name] = kept;
                if (i != kept) {
                    slots_[kept] = std::move(slots_[i]);
                }
                ++kept;
            }
        }
        slots_.resize(kept);
    }

    std::vector<std::unique_ptr<AdvancedSequence>> slots_;
    std::unordered_map<std::string, size_t> positions_;
};

// The kinds of LCR compensation, as GetLCRCompensationLastDateAndTime numbers them.
enum {
    kOpenCompensation,
    kShortCompensation,
    kLoadCompensation,
    kOpenCableCompensation,
    kShortCableCompensation,
    kCompensationKinds
};

struct CalibrationDate {
    int year;
    int month;
    int day;
    int hour;
    int minute;
};

// The LCR compensations a channel holds: performed or configured from data, when, and at which
// frequencies.
struct LCRCompensation {
    bool performed[kCompensationKinds] = {};
    CalibrationDate dates[kCompensationKinds] = {};
    std::vector<double> frequencies[kCompensationKinds];
};

// The last reading the application retrieved from a channel, and how many it retrieved since
// the channel was opened or reset (remote.cpp).
struct RetrievedReading {
    int32_t count = 0;
    double voltage = 0.0;
    double current = 0.0;
    bool inCompliance = false;
    uint64_t timestamp = 0;
};

// The same for LCR records: how many were retrieved, how many the last retrieval delivered and
// the last of them.
struct RetrievedLCR {
    int32_t count = 0;
    int32_t lastRetrieval = 0;
    QVLCRMeasurement_struct record{};
    uint64_t timestamp = 0;
};

struct ChannelState {
    std::string name;
    AttributeValues values;
    double loadOhms = 1000.0;
    RunState run;
    // The sequence SetSequence gave: a level per step and the delay before it, no delays when
    // it gave none (each step takes the source delay setting). Its lowest and highest level and
    // the sum of its delays (each no longer than a timed wait) are kept as it is written
    // (noteSetSequence), so that judging its points and timing its iterations costs the same
    // whatever its length.
    std::vector<double> sequenceValues;
    std::vector<double> sequenceDelays;
    // The same levels, shared with the measurements of steps a run passes at once
    // (Measurements::pushLevels), made anew with each change of the sequence (noteSetSequence), so
    // that the first call after a run's first iteration does not copy the sequence.
    std::shared_ptr<const StepValues> sequenceLevels;
    double sequenceLowest = 0.0;
    double sequenceHighest = 0.0;
    // In nanoseconds, each delay rounded as a step's end is (runs::delayDuration).
    int64_t sequenceDelaySum = 0;
    // Where each step begins in its iteration, in nanoseconds (the delays of the steps before
    // it); empty without delays.
    std::vector<int64_t> sequenceOffsets;
    // Counts the changes of what a run of the channel sources beyond its values: the SetSequence
    // sequence, a value written into a step of an advanced sequence, the load.
    uint64_t stepsRevision = 0;
    AdvancedSequenceList sequences;
    MadeOnWrite<LCRCompensation> lcr;
    ProtectionState protection;
    RetrievedReading retrieved;
    MadeOnWrite<RetrievedLCR> retrievedLCR;
};

// What a session opened for external calibration gathered; stored on the instrument when the
// session closes with commit. Passwords only as digests.
struct CalibrationSession {
    int adjustments = 0;
    bool newPassword = false;
    std::string newPasswordDigest;
    bool newUserInfo = false;
    std::string userInfo;
    ViInt32 connectedReference = -1;
    bool flatnessRunning = false;
    ViUInt32 flatnessStep = 0;
};

// The languages of the explanation texts, by their place there. A session speaks the one its
// DriverSetup names with the driver's two-letter codes ("Language:fr"; en, fr, de, jp, in any
// case), English for none or any other.
enum TextLanguage : int { kEnglish = 0, kFrench = 1, kGerman = 2, kJapanese = 3 };
TextLanguage textLanguageOf(std::string_view twoLetterCode);

struct SimSession {
    ViSession vi = 0;
    std::string resourceName;
    // A logical name opened, and the resource it stands for; without one, "" and the
    // resource name.
    std::string logicalName;
    std::string ioResource;
    std::string model;
    uint32_t productId = 0;
    bool externalCalibration = false;
    // Set at the opening, from the DriverSetup.
    TextLanguage language = kEnglish;
    std::string parentSession;
    std::string parentResource;
    // Cleared by DisableParentSessionAutoClose: the parent no longer closes this session.
    bool parentAutoClose = true;
    // Guards what follows; taken by every call on the session.
    SessionMutex mutex{*this};
    // Threads in WaitForEvent wait here, without the session's lock, for a call that changes
    // the session (every call that held the mutex through a SessionCall, a device reset, the
    // close); `waiting` counts them, `closed` tells them the session is gone. Their wait is no
    // step: a fork does not wait for it.
    std::condition_variable_any changed;
    int waiting = 0;
    bool closed = false;
    // Calls that read the configuration in several steps (an export), giving the mutex back
    // between them: a device reset reached through another session waits on `changed` for none
    // to be left, as every other change waits for the engine's lock of the session they hold.
    int longReads = 0;
    // Levels of the session's lock that threads took with LockSession, by thread number (one
    // no other thread ever has).
    std::map<uint64_t, int> applicationLocks;
    std::vector<ChannelState> channels;
    // The instrument attributes the application set; the others read as their defaults.
    AttributeValues instrumentValues;
    CalibrationSession calibration;
    // Lists: an empty one takes no memory, and most sessions never record either.
    std::list<std::string> coercions;
    std::list<std::string> interchange;
    // Channel and attribute pairs an interchange warning was given for since the last reset.
    std::set<std::string> warned;
    // The values each channel was set to when SaveAttributes was last called (remote.cpp).
    bool saved = false;
    std::vector<AttributeValues> savedValues;
    AttributeValues savedInstrumentValues;
};

using SessionRef = std::shared_ptr<SimSession>;

void addSession(const SessionRef& session);
SessionRef findSession(ViSession vi);
// Takes the session out; empty when it is not open.
SessionRef takeSession(ViSession vi);
int32_t sessionCount();
// Every open session, for questions about one instrument.
std::vector<SessionRef> allSessions();

// The close function the driver handed over.
void setCloseHook(QVCloseFunction hook);
QVCloseFunction closeHook();

// The positions in `all` of the channels a channel string names: names and ranges "a-b" or
// "a:b" between commas, every channel for an empty or null string. False, with the item
// that names no channel in `badItem`, when one does not.
bool resolveChannels(const std::vector<ChannelState>& all, const char* channelName, std::vector<size_t>& out,
                     std::string& badItem);
// The first channel that `picked` (positions in `all`) names a second time; null when none.
const ChannelState* repeatedChannel(const std::vector<ChannelState>& all, const std::vector<size_t>& picked);

// What a test asked a call on `session` to do once inside the session's mutex: raise a signal
// (simplugin_RaiseInsideCall), hold it a while, as a long call would (simplugin_HoldInsideCall).
// Requires: the session's mutex held.
void holdInsideCall(const SimSession& session);
// What a test asked a call of several steps on `vi` to do between two of them: stay there until
// the test lets it go (simplugin_HoldBetweenSteps). Requires: no mutex of the plug-in held.
void holdBetweenSteps(ViSession vi) noexcept;

// What an opening of `device` answers by the test's wish (simplugin_FailOpen): an error
// refuses the opening, a warning is returned after it succeeded; 0 when nothing is due.
ViStatus takeOpenFault(const std::string& device);

// The identity texts of the instrument a session is open on (manufacturer, model, firmware
// revision, serial number): what a test set for that instrument, else the simulated
// instrument's own, where the serial number follows from the instrument's name. False for
// an attribute that is no identity attribute.
bool isIdentityAttribute(ViAttr attribute);
bool identityText(const SimSession& session, ViAttr attribute, std::string& text);

// Calibration (calibration.cpp): whether an InitExtCal password opens `device` (any does
// while the instrument has none), and storing (commit) or dropping what an external
// calibration session gathered. Requires: the session's mutex held.
bool passwordAccepted(const std::string& device, const char* password);
void applyExternalCalibration(SimSession& session, bool commit);

// The text of a code the simulated instrument reports: the driver's explanation text, in
// `language` where the explanations hold it there, else in English; "Error 0x..." or
// "Warning 0x..." for a code they do not hold; empty for success.
std::string describe(ViStatus code, TextLanguage language = kEnglish);

}  // namespace simplugin
