// How every exported engine function runs: counted, possibly replaced by an injected
// result, and never letting an exception out but a thread's cancellation, which unwinds the
// calling thread through the caller's frames (a wait for a session lock is a cancellation
// point).
#pragma once

#include <cxxabi.h>
#include <new>
#include <type_traits>

#include "ivi/ivitypes.h"

namespace ivistandin {

// Counts the call; true (with the value) when a result is injected for the function.
bool enterCall(int index, ViInt32* injected) noexcept;

template <typename R>
R resultFromValue(ViInt32 value) noexcept {
    if constexpr (std::is_pointer_v<R>) {
        (void)value;
        return nullptr;
    } else {
        return static_cast<R>(value);
    }
}

// The result of a failed call: the status for functions that return one, else the
// type's neutral value (VI_FALSE, handle 0, null).
template <typename R>
R failureResult(ViStatus status) noexcept {
    if constexpr (std::is_same_v<R, ViStatus>) {
        return status;
    } else if constexpr (std::is_pointer_v<R>) {
        (void)status;
        return nullptr;
    } else {
        (void)status;
        return R{};
    }
}

template <typename R, typename Body>
R dispatch(int index, Body&& body) {
    ViInt32 injected = 0;
    if (enterCall(index, &injected)) {
        return resultFromValue<R>(injected);
    }
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return failureResult<R>(IVI_ERROR_OUT_OF_MEMORY);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return failureResult<R>(IVI_ERROR_CANNOT_RECOVER);
    }
}

template <typename R>
R notSupported(int index) noexcept {
    ViInt32 injected = 0;
    if (enterCall(index, &injected)) {
        return resultFromValue<R>(injected);
    }
    return failureResult<R>(IVI_ERROR_NOT_SUPPORTED_BY_ENGINE);
}

}  // namespace ivistandin
