// The measurements a channel's run took and no fetch took away yet (state.h): held readings and
// spans that make theirs when read.
#include <algorithm>
#include <memory>
#include <vector>

#include "state.h"

namespace simplugin {
namespace {

// A span this short is made at once: spans stay few, and each of them long.
constexpr uint64_t kShortestSpan = 16;

}  // namespace

Reading Measurements::Span::at(uint64_t j) const {
    if (levels) {
        const size_t k = static_cast<size_t>((first + j) % levels->size());
        return limits ? readingAtPoint(model, (*levels)[k], (*limits)[k]) : readingAtLevel(model, (*levels)[k]);
    }
    if (cycle) {
        return (*cycle)[static_cast<size_t>((first + j) % cycle->size())];
    }
    return held[static_cast<size_t>(first + j)];
}

Reading Measurements::operator[](size_t k) const {
    for (size_t i = head_; i < spans_.size(); ++i) {
        const Span& span = spans_[i];
        if (k < span.count) {
            return span.at(k);
        }
        k -= static_cast<size_t>(span.count);
    }
    return Reading();
}

void Measurements::push(const Reading& r) {
    if (spans_.size() == head_ || spans_.back().levels || spans_.back().cycle) {
        spans_.emplace_back();
        ++spansPushed_;
    }
    Span& span = spans_.back();
    span.held.push_back(r);
    ++span.count;
    ++size_;
}

void Measurements::pushLevels(const std::shared_ptr<const std::vector<double>>& levels,
                              const std::shared_ptr<const std::vector<double>>& limits,
                              const LevelReadings& model, uint64_t first, uint64_t count) {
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
    if (spans_.size() > head_) {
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
    ++spansPushed_;
    size_ += static_cast<size_t>(count);
}

void Measurements::pushCycle(const std::shared_ptr<const std::vector<Reading>>& cycle, uint64_t first,
                             uint64_t count) {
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
        if (last.cycle == cycle && (last.first + last.count) % length == first % length) {
            last.count += count;
            size_ += static_cast<size_t>(count);
            return;
        }
    }
    Span span;
    span.cycle = cycle;
    span.first = first % length;
    span.count = count;
    spans_.push_back(std::move(span));
    ++spansPushed_;
    size_ += static_cast<size_t>(count);
}

void Measurements::dropOldest(size_t n) {
    size_ -= n;
    while (n > 0 && head_ < spans_.size()) {
        Span& span = spans_[head_];
        if (n >= span.count) {
            n -= static_cast<size_t>(span.count);
            span = Span();
            ++head_;
            continue;
        }
        span.first += n;
        span.count -= n;
        n = 0;
        if (!span.levels && !span.cycle && 2 * span.first >= span.held.size()) {
            span.held.erase(span.held.begin(), span.held.begin() + static_cast<std::ptrdiff_t>(span.first));
            span.first = 0;
        }
    }
    if (head_ == spans_.size()) {
        spans_.clear();
        head_ = 0;
    } else if (2 * head_ >= spans_.size()) {
        spans_.erase(spans_.begin(), spans_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

// (Span spans_[i] was the (spansPushed_ - spans_.size() + i)-th pushed.)
size_t Measurements::firstSince(uint64_t since) const {
    const uint64_t before = spansPushed_ - spans_.size();
    return since > before ? std::max(head_, static_cast<size_t>(since - before)) : head_;
}

size_t Measurements::countOf(const std::vector<double>* levels, uint64_t since) const {
    size_t n = 0;
    for (size_t i = firstSince(since); i < spans_.size(); ++i) {
        if (spans_[i].levels.get() == levels) {
            n += static_cast<size_t>(spans_[i].count);
        }
    }
    return n;
}

void Measurements::holdReadingsOf(const std::vector<double>* levels, uint64_t since) {
    for (size_t i = firstSince(since); i < spans_.size(); ++i) {
        Span& span = spans_[i];
        if (span.levels.get() != levels) {
            continue;
        }
        std::vector<Reading> held;
        held.reserve(static_cast<size_t>(span.count));
        for (uint64_t j = 0; j < span.count; ++j) {
            held.push_back(span.at(j));
        }
        span.held = std::move(held);
        span.levels.reset();
        span.limits.reset();
        span.first = 0;
    }
}

}  // namespace simplugin
