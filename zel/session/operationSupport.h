// What the generated operations of the independent-channels session share: the record of one
// dispatch (targets, per-child tuples, statuses) and the merges that write the caller's
// outputs from the children's cells once the statuses were judged.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "abi/text_cut.h"
#include "support/qvsstutf8/qvsstutf8.h"
#include "zel/childParams.h"
#include "zel/dispatchStatusesHandler.h"
#include "zel/dispatchTargets.h"
#include "zel/dispatcher.h"
#include "zel/measurementParams.h"
#include "zel/outputMergers.h"
#include "zel/workQueue.h"

namespace qvamporazel::dispatchMethods {

// The queue of one call, with room for one task and one result per target.
std::unique_ptr<zel::WorkQueueInterface<int>> makeParallelWorkQueue(size_t targets);

// Everything one call creates; the tuples borrow the targets' channel texts, so both live
// here together until the operation returns.
template <typename... Kinds>
struct Dispatch {
    using Tuple = zel::ChildParams<Kinds...>;
    std::string channelText;  // UTF-8
    zel::DispatchTargets targets;
    std::vector<Tuple> tuples;
    zel::Statuses statuses;
};

// Runs the library function once per tuple (one per target) and returns the statuses in tuple
// order; `effect` is what the function does to the channels.
template <typename Lib, typename Fn, typename Tuples>
zel::Statuses dispatch(const Lib& library, Fn function, Tuples& tuples, const zel::DispatchTargets& targets,
                       zel::CallEffect effect) {
    using It = typename Tuples::iterator;
    zel::DispatcherImpl<Lib, Fn, int, It> dispatcher(library, makeParallelWorkQueue(tuples.size()));
    zel::naming(targets, effect, [&] { dispatcher.dispatch(function, tuples.begin(), tuples.end()); });
    return dispatcher.statuses();
}

// The output kind at position K of every tuple, in target order (copies share the cells).
template <size_t K, typename... Kinds>
auto collect(const Dispatch<Kinds...>& d) {
    std::vector<std::tuple_element_t<K, zel::ChildParams<Kinds...>>> outputs;
    outputs.reserve(d.tuples.size());
    for (const auto& t : d.tuples) {
        outputs.push_back(std::get<K>(t));
    }
    return outputs;
}

// Single-target copy of a scalar output.
template <size_t K, typename T, typename... Kinds>
void copyFirst(const Dispatch<Kinds...>& d, T* caller) {
    if (caller == nullptr || d.tuples.empty()) {
        return;
    }
    if (const T* cell = std::get<K>(d.tuples.front()).pointer; cell != nullptr) {
        *caller = *cell;
    }
}

// Single-target copy of a fixed text of 256 characters: at most 255 characters and the
// terminator, whatever the child left in its buffer.
template <size_t K, typename... Kinds>
void copyFirstText(const Dispatch<Kinds...>& d, ViChar* caller) {
    if (caller == nullptr || d.tuples.empty()) {
        return;
    }
    const ViChar* text = std::get<K>(d.tuples.front()).data();
    qvtextcut::copyWholeCharacters(caller, 256, text, strnlen(text, 256));
}

// Every target must give the same value (doubles within a relative 1e-12).
template <size_t K, typename Output, typename... Kinds>
void mergeEqual(const Dispatch<Kinds...>& d, Output caller) {
    const auto outputs = collect<K>(d);
    zel::EnsureEqualOutputMerger<zel::TargetIterator, Output, typename decltype(outputs)::const_iterator>()
        .merge(d.channelText.c_str(), d.targets.cbegin(), d.targets.cend(), outputs.cbegin(), outputs.cend(),
               caller);
}

// The targets' counts added in 32-bit unsigned arithmetic (wrapping).
template <size_t K, typename... Kinds>
void mergeSum(const Dispatch<Kinds...>& d, ViUInt32* caller) {
    if (caller == nullptr || d.tuples.empty()) {
        return;
    }
    ViUInt32 sum = 0;
    for (const auto& t : d.tuples) {
        sum += *std::get<K>(t).pointer;
    }
    *caller = sum;
}

// The bitwise OR of the targets' 16-bit values.
template <size_t K, typename... Kinds>
void mergeOr(const Dispatch<Kinds...>& d, ViBoolean* caller) {
    if (caller == nullptr || d.tuples.empty()) {
        return;
    }
    ViBoolean merged = 0;
    for (const auto& t : d.tuples) {
        merged = static_cast<ViBoolean>(merged | *std::get<K>(t).pointer);
    }
    *caller = merged;
}

// Element i of every caller array given receives target i's value.
template <size_t K, typename Cells, typename... Kinds>
void writeBack(const Dispatch<Kinds...>& d, const Cells& caller) {
    zel::writeBackPerChannel(collect<K>(d), caller);
}

// The texts (or arrays) must agree and are copied; then the children's returned sizes must
// agree, and the common one is the result (0 without a target).
template <size_t K, typename Output, typename... Kinds>
ViInt32 mergeSized(const Dispatch<Kinds...>& d, Output& caller) {
    const auto outputs = collect<K>(d);
    zel::EnsureEqualOutputMerger<zel::TargetIterator, Output, typename decltype(outputs)::const_iterator>()
        .merge(d.channelText.c_str(), d.targets.cbegin(), d.targets.cend(), outputs.cbegin(), outputs.cend(),
               caller);
    int result = 0;
    zel::EnsureEqualOutputMerger<zel::TargetIterator, int, zel::Statuses::const_iterator>().merge(
        d.channelText.c_str(), d.targets.cbegin(), d.targets.cend(), d.statuses.cbegin(), d.statuses.cend(),
        result);
    return result;
}

// The one target's data bytes: only as many as the child reported (a positive status is the
// size its data needs), never more than the caller's size; the child's status is the result.
template <size_t K, typename... Kinds>
ViInt32 copyBytes(const Dispatch<Kinds...>& d, ViInt32 size, ViAddr caller) {
    if (d.tuples.empty()) {
        return 0;
    }
    const ViStatus status = d.statuses.front();
    const auto& child = std::get<K>(d.tuples.front());
    if (caller != nullptr && size > 0 && child.pointer != nullptr) {
        const ViInt32 n = status > 0 ? std::min(status, size) : size;
        std::memcpy(caller, child.pointer, static_cast<size_t>(n));
    }
    return status;
}

}  // namespace qvamporazel::dispatchMethods
