// The parameter kinds through which one call on the parent session becomes one call per
// addressed child, and the allocation of one parameter tuple per target.
//
// Each kind is built once on the caller's side from the caller's arguments; allocate()
// makes each child's own copy: inputs are shared, every requested output gets fresh,
// value-initialised memory of the child's own, so no child ever writes into the caller's
// memory or another child's. The dispatcher later expands each tuple into the arguments
// of the child's call (callArguments).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ivi/ivitypes.h"
#include "support/qvsstutf8/qvsstutf8.h"
#include "zel/dispatchTargets.h"

namespace zel {

// Raises 0xBFFA0010 naming the parameter: a negative size or count never reaches an
// allocation or a child.
[[noreturn]] void raiseNegativeSize(const char* parameterName);

template <typename T>
struct InputScalarParam {
    T value;
};

// The caller's array, read by every child; its element count is a separate scalar.
template <typename T>
struct InputArrayParam {
    T* pointer;
};

// The channel text a child receives. `text` borrows the target's UTF-8 text; the
// dispatcher converts it to the caller's locale encoding into `converted`.
struct RepeatedCapabilityParam {
    const char* text = "";
    std::string converted;

    RepeatedCapabilityParam() = default;
    explicit RepeatedCapabilityParam(const char* channelText) : text(channelText != nullptr ? channelText : "") {}
    RepeatedCapabilityParam(const RepeatedCapabilityParam& other) : text(other.text) {}
    RepeatedCapabilityParam& operator=(const RepeatedCapabilityParam& other) {
        text = other.text;
        converted.clear();
        return *this;
    }
    RepeatedCapabilityParam(RepeatedCapabilityParam&&) = default;
    RepeatedCapabilityParam& operator=(RepeatedCapabilityParam&&) = default;
};

// A scalar output: the caller's pointer on the caller's side, a cell of the child's own
// (shared by copies of the parameter) on a child's side; null stays null.
template <typename T>
struct OutputScalarParam {
    T* pointer = nullptr;
    std::shared_ptr<T> storage;

    OutputScalarParam() = default;
    explicit OutputScalarParam(T* callerPointer) : pointer(callerPointer) {}
};

// An array output of `size` elements.
template <typename S, typename T>
struct OutputArrayParam {
    S size{};
    T* pointer = nullptr;
    std::shared_ptr<T[]> storage;
    const char* name = "bufferSize";  // names the size in the report of a negative size

    OutputArrayParam() = default;
    OutputArrayParam(S bufferSize, T* buffer, const char* sizeName = "bufferSize")
        : size(bufferSize), pointer(buffer), name(sizeName) {}
};

// A fixed-size text output: each child writes into a zeroed buffer held in its parameter.
template <size_t N, typename T>
struct OutputArrayWithFixedSizeParam {
    bool ownsBuffer = false;
    T buffer[N];
    T* external = nullptr;

    explicit OutputArrayWithFixedSizeParam(T* callerBuffer = nullptr) : buffer{}, external(callerBuffer) {}
    T* data() { return ownsBuffer ? buffer : external; }
    const T* data() const { return ownsBuffer ? buffer : external; }
};

// How each kind makes a child's parameter and what it gives the child's call. Kinds of
// their own (the measurement kinds) specialise this template.
template <typename K>
struct ParamTraits;

template <typename T>
struct ParamTraits<InputScalarParam<T>> {
    static void check(const InputScalarParam<T>&) {}
    static InputScalarParam<T> makeChild(const InputScalarParam<T>& caller, const DispatchTarget&) { return caller; }
    static std::tuple<T> callArguments(InputScalarParam<T>& p) { return std::tuple<T>(p.value); }
};

template <typename T>
struct ParamTraits<InputArrayParam<T>> {
    using Argument = std::conditional_t<std::is_same_v<std::remove_cv_t<T>, signed char>, void*, T*>;
    static void check(const InputArrayParam<T>&) {}
    static InputArrayParam<T> makeChild(const InputArrayParam<T>& caller, const DispatchTarget&) { return caller; }
    static std::tuple<Argument> callArguments(InputArrayParam<T>& p) {
        return std::tuple<Argument>(const_cast<std::remove_cv_t<T>*>(p.pointer));
    }
};

template <>
struct ParamTraits<RepeatedCapabilityParam> {
    static void check(const RepeatedCapabilityParam&) {}
    static RepeatedCapabilityParam makeChild(const RepeatedCapabilityParam&, const DispatchTarget& target) {
        return RepeatedCapabilityParam(target.channelText.c_str());
    }
    // Converts afresh on every expansion; a failure raises before any child is called.
    static std::tuple<const char*> callArguments(RepeatedCapabilityParam& p) {
        qvsstutf8::TextHolder holder{p.text, {}};
        qvsstutf8::utf8ToMbsOrThrow(holder);
        p.converted.swap(holder.converted);
        return std::tuple<const char*>(p.converted.c_str());
    }
};

template <typename T>
struct ParamTraits<OutputScalarParam<T>> {
    static void check(const OutputScalarParam<T>&) {}
    static OutputScalarParam<T> makeChild(const OutputScalarParam<T>& caller, const DispatchTarget&) {
        OutputScalarParam<T> child;
        if (caller.pointer != nullptr) {
            child.storage = std::make_shared<T>();
            child.pointer = child.storage.get();
        }
        return child;
    }
    static std::tuple<T*> callArguments(OutputScalarParam<T>& p) { return std::tuple<T*>(p.pointer); }
};

template <typename S, typename T>
struct ParamTraits<OutputArrayParam<S, T>> {
    using Argument = std::conditional_t<std::is_same_v<T, signed char>, void*, T*>;
    static void check(const OutputArrayParam<S, T>& caller) {
        if constexpr (std::is_signed_v<S>) {
            if (caller.size < 0 && caller.pointer != nullptr) {
                raiseNegativeSize(caller.name);
            }
        }
    }
    static OutputArrayParam<S, T> makeChild(const OutputArrayParam<S, T>& caller, const DispatchTarget&) {
        OutputArrayParam<S, T> child(caller.size, nullptr, caller.name);
        if (caller.pointer != nullptr) {
            // Value-initialised: nothing a child left unwritten is ever read as garbage.
            child.storage = std::shared_ptr<T[]>(new T[static_cast<size_t>(caller.size)]());
            child.pointer = child.storage.get();
        }
        return child;
    }
    static std::tuple<S, Argument> callArguments(OutputArrayParam<S, T>& p) {
        return std::tuple<S, Argument>(p.size, p.pointer);
    }
};

template <size_t N, typename T>
struct ParamTraits<OutputArrayWithFixedSizeParam<N, T>> {
    static void check(const OutputArrayWithFixedSizeParam<N, T>&) {}
    static OutputArrayWithFixedSizeParam<N, T> makeChild(const OutputArrayWithFixedSizeParam<N, T>&,
                                                         const DispatchTarget&) {
        OutputArrayWithFixedSizeParam<N, T> child;
        child.ownsBuffer = true;
        return child;
    }
    static std::tuple<T*> callArguments(OutputArrayWithFixedSizeParam<N, T>& p) { return std::tuple<T*>(p.data()); }
};

// The tuple of one child: its session handle, then one parameter per kind.
template <typename... Kinds>
using ChildParams = std::tuple<InputScalarParam<ViSession>, Kinds...>;

template <typename TargetIt, typename... Kinds>
class ChildParamsAllocatorInterface {
  public:
    virtual ~ChildParamsAllocatorInterface() = default;
    virtual std::vector<ChildParams<Kinds...>> allocate(TargetIt first, TargetIt last,
                                                        const Kinds&... callerSide) const = 0;
};

template <typename TargetIt, typename... Kinds>
class ChildParamsAllocator : public ChildParamsAllocatorInterface<TargetIt, Kinds...> {
  public:
    // One tuple per target, in target order. The caller-side parameters are checked
    // before anything is allocated.
    std::vector<ChildParams<Kinds...>> allocate(TargetIt first, TargetIt last,
                                                const Kinds&... callerSide) const override {
        (ParamTraits<Kinds>::check(callerSide), ...);
        std::vector<ChildParams<Kinds...>> tuples;
        tuples.reserve(static_cast<size_t>(std::distance(first, last)));
        for (TargetIt t = first; t != last; ++t) {
            tuples.emplace_back(InputScalarParam<ViSession>{t->handle},
                                ParamTraits<Kinds>::makeChild(callerSide, *t)...);
        }
        return tuples;
    }
};

// Shorthand for the allocation over a target vector.
template <typename... Kinds>
std::vector<ChildParams<Kinds...>> allocateChildParams(const DispatchTargets& targets, const Kinds&... callerSide) {
    return ChildParamsAllocator<TargetIterator, Kinds...>().allocate(targets.begin(), targets.end(), callerSide...);
}

// The arguments of one child's call, in tuple order.
template <typename... Kinds>
auto callArguments(ChildParams<Kinds...>& params) {
    return std::apply(
        [](InputScalarParam<ViSession>& handle, Kinds&... kinds) {
            return std::tuple_cat(std::tuple<ViSession>(handle.value), ParamTraits<Kinds>::callArguments(kinds)...);
        },
        params);
}

// Copies of the last element of every tuple (the output), in target order; the copies
// share the children's cells.
template <typename... Kinds>
auto extractOutputParams(const std::vector<ChildParams<Kinds...>>& tuples) {
    using Output = std::tuple_element_t<sizeof...(Kinds), ChildParams<Kinds...>>;
    std::vector<Output> outputs;
    outputs.reserve(tuples.size());
    for (const auto& t : tuples) {
        outputs.push_back(std::get<sizeof...(Kinds)>(t));
    }
    return outputs;
}

}  // namespace zel
