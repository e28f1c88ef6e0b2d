// The frame of an exported function that works on one session: the engine lock is held
// for the whole call, and whatever the body throws ends as the returned status with its
// description recorded as the IVI error information the caller reads back. Nothing ever
// leaves the frame, also when the error path itself fails.
#pragma once

#include <cxxabi.h>
#include <optional>
#include <utility>

#include "koivi/entryguard.h"
#include "koivi/iviwrapper.h"
#include "koivi/languageaccessor.h"
#include "koivi/mxlwrapper.h"
#include "koivi/sessionregistry.h"
#include "koivi/translateexception.h"
#include "support/ivierrors.h"
#include "support/status.h"

namespace koivi {

namespace detail {

// Must run inside a catch handler: describes and records the exception in flight under
// `vi` in `language`. May throw when the description cannot be had.
void recordCaughtIn(qverr::Status& status, ViSession vi, MxlWrapperInterface& mxl, int32_t language);

// The same in that handle's language. May throw when the language or the description cannot
// be had.
template <typename T>
void recordCaught(qverr::Status& status, ViSession vi, MxlWrapperInterface& mxl) {
    // The code is taken first, so that a failing language lookup cannot lose it.
    opor::translateException(status);
    const IviWrapper languageWrapper(vi);
    recordCaughtIn(status, vi, mxl, LanguageAccessor<T>::instance().getLanguage(languageWrapper));
}

// Last resort when describing failed as well: the code is recorded under handle 0 with
// the fixed text and returned. Never throws.
ViStatus recordUndescribed(qverr::Status& status) noexcept;

// Takes the session's lock for `lock`. A session that was open when the call began and that the
// engine no longer knows once the lock is had was closed by another thread while the call waited
// for it: that refusal says so, as a wait that a close ends does, not the bare code alone.
void takeLock(std::optional<SessionLock>& lock, IviWrapper& wrapper, bool openAtStart);

}  // namespace detail

// Whether a call holds the engine lock of its session around its body.
enum class SessionLocking {
    held,
    // For a body that gives back a level of the caller's own (UnlockSession): a level of the
    // frame's would be the one it takes away.
    notTaken,
};

// Runs `body` (returning the export's ViStatus), under the engine lock of `vi` when `locking`
// says so.
// - The body's failure is recorded on the session in the session's language; the lock is
//   released after that (unless the body gave it back: see SessionLock). A body whose session
//   was closed while it waited records its failure under handle 0.
// - A refused lock, or a failure while recording, is recorded under handle 0 in the
//   calling thread's default language (English unless an opening under way set it).
// - When even that fails, the code is recorded under handle 0 without a description.
// - A thread's cancellation (the wait for the lock is a cancellation point) unwinds on through
//   the caller: the frame is not `noexcept` and its catch-alls let it pass.
// T is the library's session type (the registry and language accessor it uses).
template <typename T, typename Body>
ViStatus runSessionCall(ViSession vi, MxlWrapperInterface& mxl, SessionLocking locking, Body&& body) {
    qverr::Status status;
    ViStatus result = 0;
    try {
        IviWrapper wrapper(vi);
        std::optional<SessionLock> lock;
        if (locking == SessionLocking::held) {
            detail::takeLock(lock, wrapper, vi != 0 && SessionRegistry<T>::instance().holds(vi));
        }
        try {
            result = body();
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
            // A call whose session was closed while it waited has no session left to record
            // on: it records as a call on no session does.
            detail::recordCaught<T>(status, lock.has_value() && lock->sessionClosed() ? 0 : vi, mxl);
            result = status.code;
        }
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        try {
            detail::recordCaught<T>(status, 0, mxl);
            result = status.code;
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
            result = detail::recordUndescribed(status);
        }
    }
    return result;
}

template <typename T, typename Body>
ViStatus runLockedSessionCall(ViSession vi, MxlWrapperInterface& mxl, Body&& body) {
    return runSessionCall<T>(vi, mxl, SessionLocking::held, std::forward<Body>(body));
}

// The same with the library's translator, made on the stack.
template <typename T, typename Body>
ViStatus runLockedSessionCall(ViSession vi, Body&& body) {
    MxlWrapper mxl;
    return runLockedSessionCall<T>(vi, mxl, std::forward<Body>(body));
}

}  // namespace koivi
