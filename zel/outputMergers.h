// Output mergers: the children's outputs of one call become the one output the caller
// receives. The ensure-equal merger insists that every child agrees (doubles within a
// relative 1e-12) and otherwise raises 0xBFFA9193 naming the first target and the first
// one that differs; the passthrough merger copies the first target's outputs.
//
// Every copy from a child is bounded by the caller's buffer and terminated, and counts a
// child reports are clamped to what the caller's arrays hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

#include "abi/text_cut.h"
#include "support/exception.h"
#include "support/json_report.h"
#include "zel/childParams.h"
#include "zel/dispatchTargets.h"

namespace zel {

constexpr int32_t kErrorDifferentValues = static_cast<int32_t>(0xBFFA9193u);

// 0 when a and b agree within a relative 1e-12 (absolute next to zero), else -1 or 1.
// A NaN never agrees.
int compareWithTolerance(double a, double b) noexcept;

namespace detail {

// Writes one side's value into a disagreement report.
inline void addValue(qverr::ElaborationWriter& out, int32_t v) { out.addUsageInt32("kUsageTypeValue", v); }
inline void addValue(qverr::ElaborationWriter& out, long v) { out.addUsageInt64("kUsageTypeValue", v); }
inline void addValue(qverr::ElaborationWriter& out, unsigned long v) { out.addUsageUInt64("kUsageTypeValue", v); }
inline void addValue(qverr::ElaborationWriter& out, uint16_t v) { out.addUsageUInt16("kUsageTypeValue", v); }
inline void addValue(qverr::ElaborationWriter& out, uint32_t v) { out.addUsageUInt32("kUsageTypeValue", v); }
inline void addValue(qverr::ElaborationWriter& out, double v) { out.addUsageDouble("kUsageTypeValue", v); }
inline void addValue(qverr::ElaborationWriter& out, const std::string& v) { out.addUsage("kUsageTypeValue", v.c_str()); }

template <typename T>
bool equalValues(const T& a, const T& b) {
    if constexpr (std::is_floating_point_v<T>) {
        return compareWithTolerance(a, b) == 0;
    } else {
        return a == b;
    }
}

// The merger's raise site for one rule.
const qverr::ErrorSite& mergerSite(int line) noexcept;

// Raises `code` naming both targets with their values (and the index for arrays).
template <typename V>
[[noreturn]] void raiseDisagreement(int32_t code, int line, const DispatchTarget& first, const V& firstValue,
                                    const DispatchTarget& other, const V& otherValue, int64_t index = -1) {
    qverr::Status status;
    if (status.setCode(code, mergerSite(line))) {
        qverr::ElaborationWriter out = qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
        addDeviceChannelContext(out, first);
        if (index >= 0) {
            out.addUsageInt64("kUsageTypeIndex", index);
        }
        addValue(out, firstValue);
        out.addEmpty();
        addDeviceChannelContext(out, other);
        if (index >= 0) {
            out.addUsageInt64("kUsageTypeIndex", index);
        }
        addValue(out, otherValue);
    }
    qverr::throwStatus(status);
}

// A text from a child's buffer of `size` bytes, cut at the terminator or at the end.
template <typename T>
std::string boundedText(const T* buffer, size_t size) {
    const char* p = reinterpret_cast<const char*>(buffer);
    return std::string(p, strnlen(p, size));
}

// The child's locale text in UTF-8, for a report.
std::string reportText(const std::string& localeText);

}  // namespace detail

template <typename TargetIt, typename Output, typename OutputIt>
class OutputMergerInterface {
  public:
    virtual ~OutputMergerInterface() = default;
    virtual void merge(const char* channelText, TargetIt firstTarget, TargetIt lastTarget, OutputIt firstOutput,
                       OutputIt lastOutput, Output& callerOutput) const = 0;
};

template <typename TargetIt, typename Output, typename OutputIt, int32_t errorCode = kErrorDifferentValues>
class EnsureEqualOutputMerger;

// Scalar rule.
template <typename TargetIt, typename T, typename OutputIt, int32_t errorCode>
class EnsureEqualOutputMerger<TargetIt, OutputScalarParam<T>, OutputIt, errorCode>
    : public OutputMergerInterface<TargetIt, OutputScalarParam<T>, OutputIt> {
  public:
    void merge(const char*, TargetIt firstTarget, TargetIt lastTarget, OutputIt firstOutput, OutputIt lastOutput,
               OutputScalarParam<T>& caller) const override {
        if (firstTarget == lastTarget || firstOutput == lastOutput || caller.pointer == nullptr) {
            return;
        }
        const T first = *firstOutput->pointer;
        TargetIt t = std::next(firstTarget);
        for (OutputIt o = std::next(firstOutput); o != lastOutput && t != lastTarget; ++o, ++t) {
            if (!detail::equalValues(*o->pointer, first)) {
                detail::raiseDisagreement(errorCode, 68, *firstTarget, first, *t, *o->pointer);
            }
        }
        *caller.pointer = first;
    }
};

// Returned-values rule: the children's own results, when a positive result is a size.
template <typename TargetIt, typename OutputIt, int32_t errorCode>
class EnsureEqualOutputMerger<TargetIt, int, OutputIt, errorCode> : public OutputMergerInterface<TargetIt, int, OutputIt> {
  public:
    void merge(const char*, TargetIt firstTarget, TargetIt lastTarget, OutputIt firstOutput, OutputIt lastOutput,
               int& caller) const override {
        if (firstTarget == lastTarget || firstOutput == lastOutput) {
            return;
        }
        const int first = *firstOutput;
        TargetIt t = std::next(firstTarget);
        for (OutputIt o = std::next(firstOutput); o != lastOutput && t != lastTarget; ++o, ++t) {
            if (*o != first) {
                detail::raiseDisagreement(errorCode, 121, *firstTarget, first, *t, static_cast<int>(*o));
            }
        }
        caller = first;
    }
};

// Text rule (character arrays) and numeric array rule (unsigned int arrays).
template <typename TargetIt, typename S, typename T, typename OutputIt, int32_t errorCode>
class EnsureEqualOutputMerger<TargetIt, OutputArrayParam<S, T>, OutputIt, errorCode>
    : public OutputMergerInterface<TargetIt, OutputArrayParam<S, T>, OutputIt> {
  public:
    void merge(const char*, TargetIt firstTarget, TargetIt lastTarget, OutputIt firstOutput, OutputIt lastOutput,
               OutputArrayParam<S, T>& caller) const override {
        if (firstTarget == lastTarget || firstOutput == lastOutput || caller.pointer == nullptr || caller.size <= 0) {
            return;
        }
        const size_t size = static_cast<size_t>(caller.size);
        if constexpr (std::is_same_v<T, char>) {
            const std::string first = detail::boundedText(firstOutput->pointer, size);
            TargetIt t = std::next(firstTarget);
            for (OutputIt o = std::next(firstOutput); o != lastOutput && t != lastTarget; ++o, ++t) {
                const std::string other = detail::boundedText(o->pointer, size);
                if (other != first) {
                    const std::string otherUtf8 = detail::reportText(other);
                    const std::string firstUtf8 = detail::reportText(first);
                    detail::raiseDisagreement(errorCode, 180, *firstTarget, firstUtf8, *t, otherUtf8);
                }
            }
            // Fits: at most size - 1 bytes of whole characters, then the terminator.
            qvtextcut::copyWholeCharacters(caller.pointer, size, first.data(), first.size());
        } else {
            const T* first = firstOutput->pointer;
            TargetIt t = firstTarget;
            for (OutputIt o = firstOutput; o != lastOutput && t != lastTarget; ++o, ++t) {
                for (size_t i = 0; i < size; ++i) {
                    if (o->pointer[i] != first[i]) {
                        detail::raiseDisagreement(errorCode, 252, *firstTarget, first[i], *t, o->pointer[i],
                                                  static_cast<int64_t>(i));
                    }
                }
            }
            std::copy(first, first + size, caller.pointer);
        }
    }
};

// First-target copy of a multi-point fetch. Raises nothing.
template <typename TargetIt, typename Output, typename OutputIt>
class PassthroughOutputMerger : public OutputMergerInterface<TargetIt, Output, OutputIt> {
  public:
    void merge(const char*, TargetIt firstTarget, TargetIt lastTarget, OutputIt firstOutput, OutputIt lastOutput,
               Output& caller) const override {
        if (firstTarget == lastTarget || firstOutput == lastOutput) {
            return;
        }
        copyFirstTarget(*firstOutput, caller);
    }
};

}  // namespace zel
