// The measurements a channel's run takes: one reading of its output, what a step's reading follows
// from when only the level changes from step to step, the numbers of a sequence's steps that spans
// of readings read, and the measurements kept in the order they were taken (measurements.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace simplugin {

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

// One value per step of a sequence (its level, or its limit, or what it reads), held in a tree of
// small blocks that copies share: a copy costs a pointer, and a change of one step copies the few
// blocks on its path alone where another copy still holds them. So values that spans of
// measurements read as they were need no copy of the sequence's length when a step changes: one
// of a long sequence's, in memory touched anew page by page, lasts many times the call it is made
// in.
template <typename T>
class SharedSteps {
  public:
    SharedSteps() = default;
    explicit SharedSteps(const std::vector<T>& values);
    // `size` steps whose values are made (set) as they are needed: only those set may be read.
    explicit SharedSteps(size_t size);
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](size_t k) const {
        const void* node = root_.get();
        for (unsigned level = depth_; level > 0; --level) {
            node = static_cast<const Inner*>(node)->children[(k >> (kBits * level)) & kMask].get();
        }
        return static_cast<const Leaf*>(node)->values[k & kMask];
    }
    // Changes step k's value; another copy keeps the one it holds. Requires: k < size().
    void set(size_t k, const T& value);

  private:
    static constexpr unsigned kBits = 6;
    static constexpr size_t kWidth = size_t{1} << kBits;
    static constexpr size_t kMask = kWidth - 1;
    struct Leaf {
        T values[kWidth] = {};
    };
    struct Inner {
        std::shared_ptr<void> children[kWidth];
    };
    // The place of step k in a leaf owned by this copy alone.
    T& own(size_t k);
    std::shared_ptr<void> root_;
    // The levels of inner nodes above the leaves.
    unsigned depth_ = 0;
    size_t size_ = 0;
};
// (Made in measurements.cpp for these two alone.)
using StepValues = SharedSteps<double>;
using StepReadingValues = SharedSteps<Reading>;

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
    // The same of the readings of a sequence's steps, which a change of one step copies in part.
    void pushCycle(const std::shared_ptr<const StepReadingValues>& steps, uint64_t first, uint64_t count);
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
        std::shared_ptr<const StepReadingValues> steps;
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
    // pushCycle of either kind of cycle, held in `member` of the span.
    template <typename Cycle>
    void pushRepeating(const std::shared_ptr<const Cycle>& cycle, std::shared_ptr<const Cycle> Span::*member,
                       uint64_t first, uint64_t count);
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

}  // namespace simplugin
