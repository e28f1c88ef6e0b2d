// The measurements a channel's run took and no fetch took away yet (measurements.h): held readings and
// spans that make theirs when read.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "state.h"

namespace simplugin {
namespace {

// A span this short is made at once: spans stay few, and each of them long.
constexpr uint64_t kShortestSpan = 16;

// Readings taken one by one fill blocks of at most Measurements::kHeldSpan, the first growing from
// a few to that many, each, once taken away, kept for a block to come (this many at the most, or as many as
// makeReady made ready): a buffer of a million grows by such blocks, never by copying all it holds
// into a block twice its size (whose pages are all touched anew), and a full buffer takes no
// memory anew at all.
constexpr size_t kSpareSpans = 4;

}  // namespace

template <typename T>
SharedSteps<T>::SharedSteps(const std::vector<T>& values) : size_(values.size()) {
    // The leaves whole, then each level of inner nodes over the one below, up to a single root.
    std::vector<std::shared_ptr<void>> nodes;
    nodes.reserve((values.size() + kMask) >> kBits);
    for (size_t from = 0; from < values.size(); from += kWidth) {
        auto leaf = std::make_shared<Leaf>();
        std::copy(values.begin() + static_cast<std::ptrdiff_t>(from),
                  values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), from + kWidth)),
                  leaf->values);
        nodes.push_back(std::move(leaf));
    }
    while (nodes.size() > 1) {
        std::vector<std::shared_ptr<void>> above;
        above.reserve((nodes.size() + kMask) >> kBits);
        for (size_t from = 0; from < nodes.size(); from += kWidth) {
            auto inner = std::make_shared<Inner>();
            for (size_t k = from; k < std::min(nodes.size(), from + kWidth); ++k) {
                inner->children[k - from] = std::move(nodes[k]);
            }
            above.push_back(std::move(inner));
        }
        nodes = std::move(above);
        ++depth_;
    }
    if (!nodes.empty()) {
        root_ = std::move(nodes.front());
    }
}

template <typename T>
SharedSteps<T>::SharedSteps(size_t size) : size_(size) {
    for (size_t nodes = (size + kMask) >> kBits; nodes > 1; nodes = (nodes + kMask) >> kBits) {
        ++depth_;
    }
}

namespace {

// `node`, a leaf or an inner node of `T`, owned by the copy that holds it alone: copies are made
// and changed under the session's mutex, and one dropped beside it (a discarded part) only lowers
// the count, so a node seen held once is that copy's alone.
template <typename T>
T& ownNode(std::shared_ptr<void>& node) {
    if (!node) {
        node = std::make_shared<T>();
    } else if (node.use_count() > 1) {
        node = std::make_shared<T>(*static_cast<const T*>(node.get()));
    }
    return *static_cast<T*>(node.get());
}

}  // namespace

template <typename T>
T& SharedSteps<T>::own(size_t k) {
    std::shared_ptr<void>* node = &root_;
    for (unsigned level = depth_; level > 0; --level) {
        node = &ownNode<Inner>(*node).children[(k >> (kBits * level)) & kMask];
    }
    return ownNode<Leaf>(*node).values[k & kMask];
}

template <typename T>
void SharedSteps<T>::set(size_t k, const T& value) {
    own(k) = value;
}

template class SharedSteps<double>;
template class SharedSteps<Reading>;

const Reading* Measurements::Span::heldReading(uint64_t at) const {
    if (heldAt.empty()) {
        return nullptr;
    }
    const auto found = std::lower_bound(heldAt.begin(), heldAt.end(), at,
                                        [](const auto& item, uint64_t k) { return item.first < k; });
    return found != heldAt.end() && found->first == at ? &found->second : nullptr;
}

Reading Measurements::Span::at(uint64_t j) const {
    if (levels) {
        if (const Reading* kept = heldReading(first + j)) {
            return *kept;
        }
        const size_t k = static_cast<size_t>((first + j) % levels->size());
        return limits ? readingAtPoint(model, (*levels)[k], (*limits)[k]) : readingAtLevel(model, (*levels)[k]);
    }
    if (cycle) {
        return (*cycle)[static_cast<size_t>((first + j) % cycle->size())];
    }
    if (steps) {
        return (*steps)[static_cast<size_t>((first + j) % steps->size())];
    }
    return held[static_cast<size_t>(first + j)];
}

Reading Measurements::operator[](size_t k) const {
    for (size_t i = head_; i < spans_.size(); ++i) {
        const Span& span = spans_[i];
        if (k < span.count) {
            return span.taken ? takenAt(span.first + k) : span.at(k);
        }
        k -= static_cast<size_t>(span.count);
    }
    return Reading();
}

void Measurements::pushAnew(const Reading& r) {
    if (taken_.size() == takenHead_ || taken_.back().size() >= kHeldSpan) {
        // A block that follows a full one fills too, most likely: it takes its whole room at once.
        const bool filling = taken_.size() != takenHead_;
        std::vector<Reading> block;
        if (!spare_.empty()) {
            block = std::move(spare_.back());
            spare_.pop_back();
            block.clear();
        } else {
            block.reserve(filling ? kHeldSpan : kShortestSpan);
        }
        if (!filling) {
            taken_.clear();
            takenHead_ = 0;
            takenBase_ = takenEnd_;
        }
        taken_.push_back(std::move(block));
    } else if (taken_.back().size() == taken_.back().capacity()) {
        taken_.back().reserve(std::min(2 * taken_.back().size(), kHeldSpan));
    }
    if (spans_.size() == head_ || !spans_.back().taken) {
        spans_.emplace_back();
        ++spansPushed_;
        spans_.back().taken = true;
        spans_.back().first = takenEnd_;
    }
    taken_.back().push_back(r);
    ++takenEnd_;
    ++spans_.back().count;
    ++size_;
}

void Measurements::pushLevels(const std::shared_ptr<const StepValues>& levels,
                              const std::shared_ptr<const StepValues>& limits, const LevelReadings& model,
                              uint64_t first, uint64_t count) {
    if (count == 0 || !levels || levels->empty()) {
        return;
    }
    const uint64_t length = levels->size();
    if (count <= kShortestSpan) {
        for (uint64_t j = 0; j < count; ++j) {
            const size_t k = static_cast<size_t>((first + j) % length);
            push(limits ? readingAtPoint(model, (*levels)[k], (*limits)[k]) : readingAtLevel(model, (*levels)[k]));
        }
        return;
    }
    if (spans_.size() > head_ && !sealed_) {
        Span& last = spans_.back();
        if (last.levels == levels && last.limits == limits && last.model == model &&
            (last.first + last.count) % length == first % length) {
            last.count += count;
            size_ += static_cast<size_t>(count);
            return;
        }
    }
    Span span;
    span.levels = levels;
    span.limits = limits;
    span.model = model;
    span.first = first % length;
    span.count = count;
    spans_.push_back(std::move(span));
    levelSpans_.push_back(spansPushed_);
    ++spansPushed_;
    sealed_ = false;
    size_ += static_cast<size_t>(count);
}

template <typename Cycle>
void Measurements::pushRepeating(const std::shared_ptr<const Cycle>& cycle,
                                 std::shared_ptr<const Cycle> Span::*member, uint64_t first, uint64_t count) {
    if (count == 0 || !cycle || cycle->empty()) {
        return;
    }
    const uint64_t length = cycle->size();
    if (count <= kShortestSpan) {
        for (uint64_t j = 0; j < count; ++j) {
            push((*cycle)[static_cast<size_t>((first + j) % length)]);
        }
        return;
    }
    if (spans_.size() > head_) {
        Span& last = spans_.back();
        if (last.*member == cycle && (last.first + last.count) % length == first % length) {
            last.count += count;
            size_ += static_cast<size_t>(count);
            return;
        }
    }
    Span span;
    span.*member = cycle;
    span.first = first % length;
    span.count = count;
    spans_.push_back(std::move(span));
    ++spansPushed_;
    size_ += static_cast<size_t>(count);
}

void Measurements::pushCycle(const std::shared_ptr<const std::vector<Reading>>& cycle, uint64_t first,
                             uint64_t count) {
    pushRepeating(cycle, &Span::cycle, first, count);
}

void Measurements::pushCycle(const std::shared_ptr<const StepReadingValues>& steps, uint64_t first,
                             uint64_t count) {
    pushRepeating(steps, &Span::steps, first, count);
}

void Measurements::dropOldest(size_t n) {
    size_ -= n;
    while (n > 0 && head_ < spans_.size()) {
        Span& span = spans_[head_];
        if (n >= span.count) {
            n -= static_cast<size_t>(span.count);
            keepBlock(span.held);
            span = Span();
            ++head_;
            continue;
        }
        span.first += n;
        span.count -= n;
        n = 0;
        if (!span.heldAt.empty()) {
            const auto kept = std::lower_bound(span.heldAt.begin(), span.heldAt.end(), span.first,
                                               [](const auto& item, uint64_t at) { return item.first < at; });
            span.heldAt.erase(span.heldAt.begin(), kept);
        }
        if (!span.taken && !span.levels && !span.cycle && !span.steps && 2 * span.first >= span.held.size()) {
            span.held.erase(span.held.begin(), span.held.begin() + static_cast<std::ptrdiff_t>(span.first));
            span.first = 0;
        }
    }
    // The blocks of readings taken one by one that none of the spans left reads.
    if (taken_.size() != takenHead_) {
        uint64_t oldest = takenEnd_;
        for (size_t i = head_; i < spans_.size(); ++i) {
            if (spans_[i].taken) {
                oldest = spans_[i].first;
                break;
            }
        }
        while (takenHead_ < taken_.size() && takenBase_ + kHeldSpan <= oldest) {
            keepBlock(taken_[takenHead_]);
            // (One not kept leaves memory now.)
            std::vector<Reading>().swap(taken_[takenHead_]);
            ++takenHead_;
            takenBase_ += kHeldSpan;
        }
        if (takenHead_ == taken_.size()) {
            taken_.clear();
            takenHead_ = 0;
            takenBase_ = takenEnd_;
        } else if (2 * takenHead_ >= taken_.size()) {
            taken_.erase(taken_.begin(), taken_.begin() + static_cast<std::ptrdiff_t>(takenHead_));
            takenHead_ = 0;
        }
    }
    if (head_ == spans_.size()) {
        spans_.clear();
        head_ = 0;
    } else if (2 * head_ >= spans_.size()) {
        spans_.erase(spans_.begin(), spans_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    const size_t gone = firstLevelSpanSince(0);
    if (gone > 0 && 2 * gone >= levelSpans_.size()) {
        levelSpans_.erase(levelSpans_.begin(), levelSpans_.begin() + static_cast<std::ptrdiff_t>(gone));
    }
}

void Measurements::keepBlock(std::vector<Reading>& held) {
    // Blocks of a span's size are kept as many as were made ready; a larger one (readings a span
    // of levels made and held) only among the few.
    const size_t most = held.capacity() == kHeldSpan ? std::max(kSpareSpans, spareMost_) : kSpareSpans;
    if (held.capacity() >= kHeldSpan && spare_.size() < most) {
        held.clear();
        spare_.push_back(std::move(held));
    }
}

void Measurements::clear() {
    // Room for every block first, so that nothing below throws.
    spare_.reserve(
        std::min(spare_.size() + spans_.size() + taken_.size(), std::max(kSpareSpans, spareMost_)));
    for (Span& span : spans_) {
        keepBlock(span.held);
    }
    for (std::vector<Reading>& block : taken_) {
        keepBlock(block);
    }
    taken_.clear();
    takenHead_ = 0;
    takenBase_ = 0;
    takenEnd_ = 0;
    spans_.clear();
    head_ = 0;
    size_ = 0;
    spansPushed_ = 0;
    sealed_ = false;
    levelSpans_.clear();
}

void Measurements::makeReady(size_t readings) {
    // The buffer's readings, the span the oldest of them begin in, and the few a run lets the
    // readings pass the buffer by before it takes the oldest away.
    const size_t blocks =
        readings == 0 ? 0 : (std::min(readings, kReadyMost) + kHeldSpan - 1) / kHeldSpan + 1 + kSpareSpans;
    spareMost_ = blocks;
    const size_t kept = std::max(blocks, kSpareSpans);
    if (spare_.size() > kept) {
        spare_.resize(kept);
        spare_.shrink_to_fit();
    }
    try {
        spare_.reserve(blocks);
        while (spare_.size() < blocks) {
            // Value-initialized: every page of the block is written now, not by a step.
            std::vector<Reading> block(kHeldSpan);
            block.clear();
            spare_.push_back(std::move(block));
        }
    } catch (const std::bad_alloc&) {
        // What could not be made ready is taken as the readings come, as without it.
    }
}

size_t Measurements::firstLevelSpanSince(uint64_t since) const {
    const uint64_t from = std::max<uint64_t>(since, placeOf(head_));
    return static_cast<size_t>(std::lower_bound(levelSpans_.begin(), levelSpans_.end(), from) -
                               levelSpans_.begin());
}

size_t Measurements::levelSpansSince(uint64_t since) const {
    return levelSpans_.size() - firstLevelSpanSince(since);
}

size_t Measurements::countOf(const StepValues* levels, uint64_t since) const {
    size_t n = 0;
    for (size_t k = firstLevelSpanSince(since); k < levelSpans_.size(); ++k) {
        const Span& span = spans_[static_cast<size_t>(levelSpans_[k] - placeOf(0))];
        if (span.levels.get() == levels) {
            n += static_cast<size_t>(span.count);
        }
    }
    return n;
}

void Measurements::holdReadingsOf(const StepValues* levels, uint64_t since) {
    for (size_t k = firstLevelSpanSince(since); k < levelSpans_.size(); ++k) {
        Span& span = spans_[static_cast<size_t>(levelSpans_[k] - placeOf(0))];
        if (span.levels.get() != levels) {
            continue;
        }
        std::vector<Reading> held;
        held.reserve(static_cast<size_t>(span.count));
        for (uint64_t j = 0; j < span.count; ++j) {
            held.push_back(span.at(j));
        }
        span.held = std::move(held);
        span.heldAt.clear();
        span.levels.reset();
        span.limits.reset();
        span.first = 0;
    }
}

namespace {

// How many of the `count` readings from step `first` on (round `length` steps) read step `step`,
// and the first of them (j from 0).
uint64_t readingsOfStep(uint64_t first, uint64_t count, uint64_t length, uint64_t step, uint64_t& j) {
    j = (step + length - first % length) % length;
    return j < count ? 1 + (count - 1 - j) / length : 0;
}

}  // namespace

bool Measurements::holdReadingsAt(const std::shared_ptr<const StepValues>& levels,
                                  const std::shared_ptr<const StepValues>& limits, uint64_t since,
                                  size_t step, size_t most) {
    if (!levels || step >= levels->size()) {
        return false;
    }
    const uint64_t length = levels->size();
    const size_t from = firstLevelSpanSince(since);
    // The work: the spans looked at, the readings made, and those already held that each span
    // that gains one moves. (Only spans of levels read them.)
    size_t work = levelSpans_.size() - from;
    long readers = 0;
    for (size_t k = from; k < levelSpans_.size() && work <= most; ++k) {
        const Span& span = spans_[static_cast<size_t>(levelSpans_[k] - placeOf(0))];
        if (span.levels != levels) {
            continue;
        }
        if (span.limits != limits) {
            return false;
        }
        ++readers;
        uint64_t j = 0;
        const uint64_t n = readingsOfStep(span.first, span.count, length, step, j);
        if (n > 0) {
            work += static_cast<size_t>(std::min<uint64_t>(n, most + 1)) + span.heldAt.size();
        }
    }
    // Only where every other holder is a span looked at may the step change in place.
    if (work > most || levels.use_count() != readers + 1 || (limits && limits.use_count() != readers + 1)) {
        return false;
    }
    for (size_t k = from; k < levelSpans_.size(); ++k) {
        Span& span = spans_[static_cast<size_t>(levelSpans_[k] - placeOf(0))];
        uint64_t j = 0;
        const uint64_t n = span.levels == levels ? readingsOfStep(span.first, span.count, length, step, j) : 0;
        if (n == 0 || (n == 1 && span.heldReading(span.first + j) != nullptr)) {
            continue;
        }
        std::vector<std::pair<uint64_t, Reading>> held;
        held.reserve(span.heldAt.size() + static_cast<size_t>(n));
        auto older = span.heldAt.begin();
        for (; j < span.count; j += length) {
            const uint64_t at = span.first + j;
            for (; older != span.heldAt.end() && older->first < at; ++older) {
                held.push_back(*older);
            }
            // (A reading held by an earlier write of the same step stays as that write found it.)
            if (older == span.heldAt.end() || older->first != at) {
                held.emplace_back(at, span.at(j));
            }
        }
        held.insert(held.end(), older, span.heldAt.end());
        span.heldAt = std::move(held);
    }
    return true;
}

}  // namespace simplugin
