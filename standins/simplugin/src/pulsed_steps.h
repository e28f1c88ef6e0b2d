// Which steps of a run's advanced sequence source a pulsed output function, for the pulse events of
// steps passed at once (run_catch_up.cpp): a step sources the function the last step before it (or
// itself) that sets one set, and the steps of an iteration before the first that sets one source
// what the channel sourced as they began. Kept as the steps that set the function, each with the
// steps up to the next that sets one, in a tree of sums, so that the pulsed steps of any span of
// an iteration are counted in logarithmic time and a write of one step's function changes one
// entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simplugin {

class PulsedSteps {
  public:
    // What a step sets of the output function.
    enum class Sets : uint8_t { kNone, kDirect, kPulsed };

    // Made from what each of the `length` steps sets (`setsOf(k)` for step k).
    template <class SetsOf>
    void make(size_t length, SetsOf setsOf) {
        length_ = length;
        positions_.clear();
        pulsed_.clear();
        for (size_t k = 0; k < length; ++k) {
            const Sets sets = setsOf(k);
            if (sets != Sets::kNone) {
                positions_.push_back(k);
                pulsed_.push_back(sets == Sets::kPulsed);
            }
        }
        makeTree();
    }

    // Step `step` now sets a pulsed function or a direct one: false, with nothing changed, where
    // it set none when made.
    bool set(size_t step, bool pulsed);

    // The pulsed steps among steps `from` to `to` - 1 of an iteration, where the channel sources a
    // pulsed function (`pulsedNow`) as step `from` begins.
    uint64_t within(size_t from, size_t to, bool pulsedNow) const;

    // The pulsed steps of `count` whole iterations, the first begun with `pulsedNow`.
    uint64_t ofIterations(uint64_t count, bool pulsedNow) const;

  private:
    void makeTree();
    // The steps from the one that sets the function at `ordinal` up to the next that sets one.
    uint64_t span(size_t ordinal) const;
    // The pulsed steps from the first that sets the function up to the one at `ordinal`.
    uint64_t before(size_t ordinal) const;
    // The pulsed steps from the first that sets the function up to step `step`.
    uint64_t upTo(size_t step) const;
    // The first step that sets the function at or after `step`, by its ordinal among them.
    size_t firstFrom(size_t step) const;

    size_t length_ = 0;
    std::vector<size_t> positions_;
    std::vector<uint8_t> pulsed_;
    // Over the steps that set the function: each one's pulsed span, summed as a binary indexed tree.
    std::vector<uint64_t> tree_;
};

}  // namespace simplugin
