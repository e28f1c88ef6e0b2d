// Attribute operation pipelines: one typed attribute function of the public library called
// on every child the selector picks for the caller's channel text, in parallel, and the
// children's statuses and values turned into one result for the parent.
//
// Reads come in two forms: the merging form insists that every child delivers the same
// value (0xBFFA9193 otherwise); the first-target form takes the first child's value as it
// is and serves selectors that yield at most one child. String reads follow the IVI
// two-call convention and return the children's common result (the size needed, or 0).
#pragma once

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "abi/text_cut.h"
#include "qvslid/utilities/textUtilities.h"
#include "zel/childParams.h"
#include "zel/dispatchStatusesHandler.h"
#include "zel/dispatchTargetSelectors.h"
#include "zel/dispatcher.h"
#include "zel/outputMergers.h"

namespace zel {

// Raise-site lines of a read that addresses no child, one per read routine.
constexpr int kNoTargetTypedRead = 62;
constexpr int kNoTargetStringRead = 146;
constexpr int kNoTargetTypedReadWithOptions = 246;
constexpr int kNoTargetStringReadWithOptions = 333;

namespace detail {

// 0xBFFA8BF8 naming the caller's channel text (UTF-8).
[[noreturn]] void raiseNoTarget(int line, const std::string& channelText);

enum class StatusRule { kErrorsAndWarnings, kErrorsOnly };

// Selects, checks, allocates, dispatches (`effect`: a read asks, a write changes) and hands the
// statuses on; then `finish` gets the UTF-8 channel text, the targets, the tuples and the statuses.
template <typename Lib, typename Fn, typename ChildIt, typename Finish, typename... Kinds>
void runOnChildren(const Lib& library, const StatusesHandlerInterface& handler, Fn fn,
                   const DispatchTargetSelectorInterface<ChildIt>& selector, ChildIt first, ChildIt last,
                   const char* channelName, int noTargetLine, StatusRule rule, CallEffect effect,
                   Finish&& finish, const Kinds&... callerSide) {
    const std::string channel = toUtf8(channelName);
    const DispatchTargets targets = selector.select(first, last, channel.c_str());
    if (targets.empty() && noTargetLine != 0) {
        raiseNoTarget(noTargetLine, channel);
    }
    auto tuples = allocateChildParams(targets, RepeatedCapabilityParam(""), callerSide...);
    const std::vector<int> statuses =
        runParts(handler, targets, [&] { return dispatch(library, fn, tuples, targets, effect); });
    if (rule == StatusRule::kErrorsAndWarnings) {
        handler.handleErrorsAndWarnings(statuses.begin(), statuses.end(), targets.begin(), targets.end(),
                                        false);
    } else {
        handler.handleErrors(statuses.begin(), statuses.end(), targets.begin(), targets.end(), false);
    }
    finish(channel, targets, tuples, statuses);
}

template <typename Tuple>
auto& outputOf(Tuple& tuple) {
    return std::get<std::tuple_size_v<Tuple> - 1>(tuple);
}

template <typename T>
auto typedFinish(T* value, bool merging) {
    return [value, merging](const std::string& channel, const DispatchTargets& targets, auto& tuples,
                            const std::vector<int>&) {
        if (value == nullptr || tuples.empty()) {
            return;
        }
        if (!merging) {
            *value = *outputOf(tuples.front()).pointer;
            return;
        }
        const auto outputs = extractOutputParams(tuples);
        OutputScalarParam<T> caller(value);
        EnsureEqualOutputMerger<TargetIterator, OutputScalarParam<T>,
                                typename decltype(outputs)::const_iterator>()
            .merge(channel.c_str(), targets.begin(), targets.end(), outputs.begin(), outputs.end(), caller);
    };
}

inline auto stringFinish(ViInt32 bufferSize, char* value, bool merging, ViInt32& result) {
    return [bufferSize, value, merging, &result](const std::string& channel, const DispatchTargets& targets,
                                                 auto& tuples, const std::vector<int>& statuses) {
        if (tuples.empty()) {
            return;
        }
        if (!merging) {
            if (bufferSize > 0 && value != nullptr) {
                const char* text = outputOf(tuples.front()).pointer;
                const size_t size = static_cast<size_t>(bufferSize);
                qvtextcut::copyWholeCharacters(value, size, text != nullptr ? text : "",
                                               text != nullptr ? strnlen(text, size) : 0);
            }
            result = statuses.front();
            return;
        }
        const auto outputs = extractOutputParams(tuples);
        OutputArrayParam<int, char> caller(bufferSize, value);
        EnsureEqualOutputMerger<TargetIterator, OutputArrayParam<int, char>,
                                typename decltype(outputs)::const_iterator>()
            .merge(channel.c_str(), targets.begin(), targets.end(), outputs.begin(), outputs.end(), caller);
        int common = result;
        EnsureEqualOutputMerger<TargetIterator, int, std::vector<int>::const_iterator>().merge(
            channel.c_str(), targets.begin(), targets.end(), statuses.begin(), statuses.end(), common);
        result = common;
    };
}

}  // namespace detail

// Typed reads: (child, channel text, attribute id, T*). With `merging` the targets' values are
// merged and must agree; the FromOneTarget reads below take the first target's instead.
template <typename T, typename Lib, typename Fn, typename ChildIt>
void getAttribute(const Lib& library, const StatusesHandlerInterface& handler, Fn fn,
                  const DispatchTargetSelectorInterface<ChildIt>& selector, ChildIt first, ChildIt last,
                  const char* channelName, ViAttr attributeId, T* value, bool merging = true) {
    detail::runOnChildren(library, handler, fn, selector, first, last, channelName, kNoTargetTypedRead,
                          detail::StatusRule::kErrorsAndWarnings, CallEffect::asks,
                          detail::typedFinish(value, merging), InputScalarParam<unsigned int>{attributeId},
                          OutputScalarParam<T>(value));
}

template <typename T, typename Lib, typename Fn, typename ChildIt>
void getAttributeFromOneTarget(const Lib& library, const StatusesHandlerInterface& handler, Fn fn,
                               const DispatchTargetSelectorInterface<ChildIt>& selector, ChildIt first,
                               ChildIt last, const char* channelName, ViAttr attributeId, T* value) {
    getAttribute(library, handler, fn, selector, first, last, channelName, attributeId, value, false);
}

// Typed reads with an options value: (child, channel text, attribute id, options, T*).
template <typename T, typename Lib, typename Fn, typename ChildIt>
void getAttributeWithOptions(const Lib& library, const StatusesHandlerInterface& handler, Fn fn,
                             const DispatchTargetSelectorInterface<ChildIt>& selector, ChildIt first,
                             ChildIt last, const char* channelName, ViAttr attributeId, ViInt32 options,
                             T* value, bool merging = true) {
    detail::runOnChildren(library, handler, fn, selector, first, last, channelName,
                          kNoTargetTypedReadWithOptions, detail::StatusRule::kErrorsAndWarnings,
                          CallEffect::asks, detail::typedFinish(value, merging),
                          InputScalarParam<unsigned int>{attributeId}, InputScalarParam<int>{options},
                          OutputScalarParam<T>(value));
}

template <typename T, typename Lib, typename Fn, typename ChildIt>
void getAttributeWithOptionsFromOneTarget(const Lib& library, const StatusesHandlerInterface& handler, Fn fn,
                                          const DispatchTargetSelectorInterface<ChildIt>& selector,
                                          ChildIt first, ChildIt last, const char* channelName,
                                          ViAttr attributeId, ViInt32 options, T* value) {
    getAttributeWithOptions(library, handler, fn, selector, first, last, channelName, attributeId, options,
                            value, false);
}

// String reads: (child, channel text, attribute id, buffer size, buffer). A positive
// status of a child is a size here: it is not posted on the parent.
template <typename Lib, typename Fn, typename ChildIt>
ViInt32 getAttributeViString(const Lib& library, const StatusesHandlerInterface& handler, Fn fn,
                             const DispatchTargetSelectorInterface<ChildIt>& selector, ChildIt first,
                             ChildIt last, const char* channelName, ViAttr attributeId, ViInt32 bufferSize,
                             char* value, bool merging = true) {
    ViInt32 result = 0;
    detail::runOnChildren(library, handler, fn, selector, first, last, channelName, kNoTargetStringRead,
                          detail::StatusRule::kErrorsOnly, CallEffect::asks,
                          detail::stringFinish(bufferSize, value, merging, result),
                          InputScalarParam<unsigned int>{attributeId},
                          OutputArrayParam<int, char>(bufferSize, value));
    return result;
}

template <typename Lib, typename Fn, typename ChildIt>
ViInt32 getAttributeViStringFromOneTarget(const Lib& library, const StatusesHandlerInterface& handler, Fn fn,
                                          const DispatchTargetSelectorInterface<ChildIt>& selector,
                                          ChildIt first, ChildIt last, const char* channelName,
                                          ViAttr attributeId, ViInt32 bufferSize, char* value) {
    return getAttributeViString(library, handler, fn, selector, first, last, channelName, attributeId,
                                bufferSize, value, false);
}

template <typename Lib, typename Fn, typename ChildIt>
ViInt32 getAttributeWithOptionsViString(const Lib& library, const StatusesHandlerInterface& handler, Fn fn,
                                        const DispatchTargetSelectorInterface<ChildIt>& selector,
                                        ChildIt first, ChildIt last, const char* channelName,
                                        ViAttr attributeId, ViInt32 options, ViInt32 bufferSize, char* value,
                                        bool merging = true) {
    ViInt32 result = 0;
    detail::runOnChildren(library, handler, fn, selector, first, last, channelName,
                          kNoTargetStringReadWithOptions, detail::StatusRule::kErrorsOnly, CallEffect::asks,
                          detail::stringFinish(bufferSize, value, merging, result),
                          InputScalarParam<unsigned int>{attributeId}, InputScalarParam<int>{options},
                          OutputArrayParam<int, char>(bufferSize, value));
    return result;
}

template <typename Lib, typename Fn, typename ChildIt>
ViInt32 getAttributeWithOptionsViStringFromOneTarget(const Lib& library,
                                                     const StatusesHandlerInterface& handler, Fn fn,
                                                     const DispatchTargetSelectorInterface<ChildIt>& selector,
                                                     ChildIt first, ChildIt last, const char* channelName,
                                                     ViAttr attributeId, ViInt32 options, ViInt32 bufferSize,
                                                     char* value) {
    return getAttributeWithOptionsViString(library, handler, fn, selector, first, last, channelName,
                                           attributeId, options, bufferSize, value, false);
}

// Writes: (child, channel text, attribute id, value). A text value is the caller's pointer,
// shared by every child. Without a target no child is called and nothing is refused.
template <typename T, typename Lib, typename Fn, typename ChildIt>
void setAttribute(const Lib& library, const StatusesHandlerInterface& handler, Fn fn,
                  const DispatchTargetSelectorInterface<ChildIt>& selector, ChildIt first, ChildIt last,
                  const char* channelName, ViAttr attributeId, T value) {
    detail::runOnChildren(
        library, handler, fn, selector, first, last, channelName, 0, detail::StatusRule::kErrorsAndWarnings,
        CallEffect::changes,
        [](const std::string&, const DispatchTargets&, auto&, const std::vector<int>&) {},
        InputScalarParam<unsigned int>{attributeId}, InputScalarParam<T>{value});
}

}  // namespace zel
