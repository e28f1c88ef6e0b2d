// The pulsed steps of a run's advanced sequence, counted over any span of an iteration
// (pulsed_steps.h).
#include "pulsed_steps.h"

#include <algorithm>

namespace simplugin {

// Counts pulsed steps through prefix sums over only the steps that set the function, each weighted
// by its span. The tree is built once positions_, pulsed_ and length_ are filled; set then adjusts
// single entries, and within subtracts two prefix sums, adding the steps ahead of the first setter
// by the caller's pulsedNow.
void PulsedSteps::makeTree() {
    const size_t count = positions_.size();
    tree_.assign(count + 1, 0);
    for (size_t i = 1; i <= count; ++i) {
        tree_[i] += pulsed_[i - 1] != 0 ? span(i - 1) : 0;
        // Adding the lowest set bit gives the parent: 6 passes its sum to 8. Parents have higher
        // indexes, so each sum is complete before it is passed on.
        const size_t parent = i + (i & (~i + 1));
        if (parent <= count) {
            tree_[parent] += tree_[i];
        }
    }
}

uint64_t PulsedSteps::span(size_t ordinal) const {
    const size_t next = ordinal + 1 < positions_.size() ? positions_[ordinal + 1] : length_;
    return next - positions_[ordinal];
}

bool PulsedSteps::set(size_t step, bool pulsed) {
    const size_t ordinal = firstFrom(step);
    if (ordinal == positions_.size() || positions_[ordinal] != step) {
        return false;
    }
    // Without this exit, a repeated write would add or take away the span twice.
    if ((pulsed_[ordinal] != 0) == pulsed) {
        return true;
    }
    pulsed_[ordinal] = pulsed;
    // Unsigned sums wrap back on the way down: every sum read stays a count.
    const uint64_t change = pulsed ? span(ordinal) : ~span(ordinal) + 1;
    for (size_t i = ordinal + 1; i < tree_.size(); i += i & (~i + 1)) {
        tree_[i] += change;
    }
    return true;
}

uint64_t PulsedSteps::before(size_t ordinal) const {
    uint64_t sum = 0;
    for (size_t i = ordinal; i > 0; i -= i & (~i + 1)) {
        sum += tree_[i];
    }
    return sum;
}

size_t PulsedSteps::firstFrom(size_t step) const {
    return static_cast<size_t>(std::lower_bound(positions_.begin(), positions_.end(), step) -
                               positions_.begin());
}

uint64_t PulsedSteps::upTo(size_t step) const {
    const size_t setters = firstFrom(step);
    if (setters == 0) {
        return 0;
    }
    const size_t last = setters - 1;
    // Whole spans before the last setter, then its part up to `step`: with pulsed setters at 2 and
    // 5, upTo(6) is 3 + 1.
    return before(last) + (pulsed_[last] != 0 ? step - positions_[last] : 0);
}

uint64_t PulsedSteps::within(size_t from, size_t to, bool pulsedNow) const {
    if (from >= to) {
        return 0;
    }
    const size_t first = firstFrom(from);
    const size_t firstStep = first < positions_.size() ? positions_[first] : length_;
    const size_t lead = std::min(to, firstStep) - from;
    uint64_t sum = pulsedNow ? lead : 0;
    if (firstStep < to) {
        // before(first) drops the spans of setters ahead of `from`; the lead already covers steps
        // up to firstStep.
        sum += upTo(to) - before(first);
    }
    return sum;
}

uint64_t PulsedSteps::ofIterations(uint64_t count, bool pulsedNow) const {
    if (count == 0) {
        return 0;
    }
    // Every iteration after the first begins with what the last step that sets the function set.
    const bool pulsedLater = positions_.empty() ? pulsedNow : pulsed_.back() != 0;
    return within(0, length_, pulsedNow) + (count - 1) * within(0, length_, pulsedLater);
}

}  // namespace simplugin
