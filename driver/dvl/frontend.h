// The frame shared by the hand-written exported functions of the public library: whatever
// the work throws ends as the returned status, with its description recorded as the IVI
// error information of the call's handle (handle 0 for calls that have no session yet).
#pragma once

#include <cxxabi.h>

#include "driver/dvl/session.h"
#include "ivi/iviengine.h"
#include "koivi/exportguard.h"
#include "koivi/mxlwrapper.h"
#include "support/status.h"

namespace dvl {

// The status of the front end merged with the plug-in's result: an error of the front end
// wins; a warning of the front end wins only over a result that is not negative.
constexpr ViStatus mergeResult(ViStatus frontEnd, ViStatus result) noexcept {
    return (frontEnd < 0 || (frontEnd > 0 && result >= 0)) ? frontEnd : result;
}

// The handle a failure of a call on `vi` is recorded under: `vi` while it names a
// registered session, else handle 0, where the engine keeps what no session can hold.
ViSession errorTarget(ViSession vi) noexcept;

// Runs `work` (answering the plug-in's ViStatus). A failure is recorded under
// errorTarget(vi) and decides the result: in `*language` when given, as it stands when the
// failure is caught, else in that handle's language. `frontEndFailed`, when given, tells
// whether it did. Throws nothing but a thread's cancellation, which unwinds on.
template <typename Work>
ViStatus runFrontEnd(ViSession vi, Work&& work, bool* frontEndFailed = nullptr,
                     const int32_t* language = nullptr) {
    qverr::Status status;
    ViStatus result = 0;
    try {
        result = work();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        try {
            koivi::MxlWrapper mxl;
            if (language != nullptr) {
                koivi::detail::recordCaughtIn(status, errorTarget(vi), mxl, *language);
            } else {
                koivi::detail::recordCaught<Session>(status, errorTarget(vi), mxl);
            }
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
            koivi::detail::recordUndescribed(status);
        }
    }
    const ViStatus merged = mergeResult(status.code, result);
    if (frontEndFailed != nullptr) {
        *frontEndFailed = status.code != 0 && merged == status.code;
    }
    return merged;
}

// Raises 0xBFFA0011 (the plug-in lacks the function) at `site`, with the translator section.
[[noreturn]] void raiseNotSupported(const qverr::ErrorSite& site);

// A raise site of the hand-written front-end sources, named by their source unit.
constexpr qverr::ErrorSite notSupportedSite(const char* file, int32_t line) noexcept {
    return {file, line, qverr::kComponent, "(((-2147483647L-1) + 0x3FFA0000L) + 0x11)"};
}

}  // namespace dvl
