// Output kinds of the measurement functions: the multi-point fetches (one target, its
// arrays copied to the caller) and the measurements over many channels (one element per
// child, element i from the child of target i). Records of the LCR meter are opaque here:
// the kinds are templates over the record type.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "zel/childParams.h"

namespace zel {

namespace detail {

// A child's own array of n value-initialised elements, or nothing when the caller gave
// no array.
template <typename T>
std::shared_ptr<T[]> childArray(const void* callerPointer, size_t n) {
    if (callerPointer == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<T[]>(new T[n]());
}

template <typename T>
std::shared_ptr<T> childCell(const void* callerPointer) {
    return callerPointer != nullptr ? std::make_shared<T>() : nullptr;
}

template <typename T>
void copyElements(T* to, const T* from, int n) {
    if (to != nullptr && from != nullptr && n > 0) {
        std::copy(from, from + n, to);
    }
}

}  // namespace detail

// Count, three arrays and the actual count of qvAmpora_FetchMultiple.
template <typename S, typename T1, typename T2, typename T3, typename A>
struct ThreeOutputArraysWithActualParam {
    S count{};
    T1* first = nullptr;
    T2* second = nullptr;
    T3* third = nullptr;
    A* actual = nullptr;
    std::shared_ptr<T1[]> firstOwner;
    std::shared_ptr<T2[]> secondOwner;
    std::shared_ptr<T3[]> thirdOwner;
    std::shared_ptr<A> actualOwner;

    ThreeOutputArraysWithActualParam() = default;
    ThreeOutputArraysWithActualParam(S n, T1* a, T2* b, T3* c, A* actualCount)
        : count(n), first(a), second(b), third(c), actual(actualCount) {}
};

template <typename S, typename T1, typename T2, typename T3, typename A>
struct ParamTraits<ThreeOutputArraysWithActualParam<S, T1, T2, T3, A>> {
    using K = ThreeOutputArraysWithActualParam<S, T1, T2, T3, A>;
    static void check(const K& caller) {
        if (caller.count < 0 && (caller.first != nullptr || caller.second != nullptr || caller.third != nullptr)) {
            raiseNegativeSize("count");
        }
    }
    static K makeChild(const K& caller, const DispatchTarget&) {
        const size_t n = caller.count > 0 ? static_cast<size_t>(caller.count) : 0;
        K child(caller.count, nullptr, nullptr, nullptr, nullptr);
        child.firstOwner = detail::childArray<T1>(caller.first, n);
        child.secondOwner = detail::childArray<T2>(caller.second, n);
        child.thirdOwner = detail::childArray<T3>(caller.third, n);
        child.actualOwner = detail::childCell<A>(caller.actual);
        child.first = child.firstOwner.get();
        child.second = child.secondOwner.get();
        child.third = child.thirdOwner.get();
        child.actual = child.actualOwner.get();
        return child;
    }
    static std::tuple<S, T1*, T2*, T3*, A*> callArguments(K& p) {
        return std::tuple<S, T1*, T2*, T3*, A*>(p.count, p.first, p.second, p.third, p.actual);
    }
};

// Size, record array and actual count of qvAmpora_FetchMultipleLCR.
template <typename S, typename T, typename A>
struct OutputArrayWithActualParam {
    S size{};
    T* pointer = nullptr;
    A* actual = nullptr;
    std::shared_ptr<T[]> owner;
    std::shared_ptr<A> actualOwner;

    OutputArrayWithActualParam() = default;
    OutputArrayWithActualParam(S n, T* records, A* actualCount) : size(n), pointer(records), actual(actualCount) {}
};

template <typename S, typename T, typename A>
struct ParamTraits<OutputArrayWithActualParam<S, T, A>> {
    using K = OutputArrayWithActualParam<S, T, A>;
    static void check(const K& caller) {
        if (caller.size < 0 && caller.pointer != nullptr) {
            raiseNegativeSize("count");
        }
    }
    static K makeChild(const K& caller, const DispatchTarget&) {
        K child(caller.size, nullptr, nullptr);
        child.owner = detail::childArray<T>(caller.pointer, caller.size > 0 ? static_cast<size_t>(caller.size) : 0);
        child.actualOwner = detail::childCell<A>(caller.actual);
        child.pointer = child.owner.get();
        child.actual = child.actualOwner.get();
        return child;
    }
    static std::tuple<S, T*, A*> callArguments(K& p) { return std::tuple<S, T*, A*>(p.size, p.pointer, p.actual); }
};

// The first target's fetch results into the caller's memory: its actual count, then as
// many elements as it reported, never more than the caller's count nor fewer than 0.
template <typename S, typename T1, typename T2, typename T3, typename A>
void copyFirstTarget(const ThreeOutputArraysWithActualParam<S, T1, T2, T3, A>& child,
                     ThreeOutputArraysWithActualParam<S, T1, T2, T3, A>& caller) {
    if (caller.actual != nullptr && child.actual != nullptr) {
        *caller.actual = *child.actual;
    }
    if (caller.count <= 0) {
        return;
    }
    const int n = child.actual != nullptr ? std::max(0, std::min<int>(*child.actual, caller.count)) : caller.count;
    detail::copyElements(caller.first, static_cast<const T1*>(child.first), n);
    detail::copyElements(caller.second, static_cast<const T2*>(child.second), n);
    detail::copyElements(caller.third, static_cast<const T3*>(child.third), n);
}

template <typename S, typename T, typename A>
void copyFirstTarget(const OutputArrayWithActualParam<S, T, A>& child, OutputArrayWithActualParam<S, T, A>& caller) {
    if (caller.actual != nullptr && child.actual != nullptr) {
        *caller.actual = *child.actual;
    }
    if (caller.size <= 0) {
        return;
    }
    const int n = child.actual != nullptr ? std::max(0, std::min<int>(*child.actual, caller.size)) : caller.size;
    detail::copyElements(caller.pointer, static_cast<const T*>(child.pointer), n);
}

// A kind of one cell per output, written back one element per child. `Cells` is a tuple
// of the output element types in argument order.
template <typename... Ts>
struct PerChannelCells {
    std::tuple<Ts*...> pointers{};
    std::tuple<std::shared_ptr<Ts>...> owners{};

    PerChannelCells() = default;
    explicit PerChannelCells(Ts*... callerPointers) : pointers(callerPointers...) {}
};

template <typename... Ts>
struct ParamTraits<PerChannelCells<Ts...>> {
    using K = PerChannelCells<Ts...>;
    static void check(const K&) {}
    static K makeChild(const K& caller, const DispatchTarget&) {
        K child;
        child.owners = std::apply([](Ts*... p) { return std::make_tuple(detail::childCell<Ts>(p)...); },
                                  caller.pointers);
        child.pointers = std::apply([](auto&... o) { return std::make_tuple(o.get()...); }, child.owners);
        return child;
    }
    static std::tuple<Ts*...> callArguments(K& p) { return p.pointers; }
};

template <typename... Ts, size_t... I>
void writeBackEach(const std::vector<PerChannelCells<Ts...>>& children, const PerChannelCells<Ts...>& caller,
                   std::index_sequence<I...>) {
    (
        [&] {
            auto* to = std::get<I>(caller.pointers);
            if (to == nullptr) {
                return;
            }
            for (size_t i = 0; i < children.size(); ++i) {
                if (const auto* from = std::get<I>(children[i].pointers); from != nullptr) {
                    std::memcpy(&to[i], from, sizeof *from);
                }
            }
        }(),
        ...);
}

// Element i of every requested caller array receives child i's value.
template <typename... Ts>
void writeBackPerChannel(const std::vector<PerChannelCells<Ts...>>& children, const PerChannelCells<Ts...>& caller) {
    writeBackEach(children, caller, std::index_sequence_for<Ts...>());
}

}  // namespace zel

namespace qvamporazel {

// Voltage, current and in-compliance of qvAmpora_MeasureMultipleWithCompliance.
using MeasureMultipleWithComplianceParam = zel::PerChannelCells<double, double, unsigned short>;
// The record of qvAmpora_MeasureMultipleLCR.
template <typename Record>
using MeasureMultipleLCRParamOf = zel::PerChannelCells<Record>;
// The five outputs of qvAmpora_GetLastRetrievedMeasurement.
using GetLastRetrievedMeasurementParam = zel::PerChannelCells<double, double, unsigned short, unsigned long, int>;
// The four outputs of qvAmpora_GetLastRetrievedMeasurementLCR.
template <typename Record>
using GetLastRetrievedMeasurementLCRParamOf = zel::PerChannelCells<unsigned long, int, int, Record>;

}  // namespace qvamporazel
