// The stand-in IVI engine's record queues, error information, resource names and the test
// hooks over its state.
#include <cxxabi.h>

#include "engine_state.h"

namespace ivistandin {
namespace engine {

// --- record queues ------------------------------------------------------------------------

ViStatus Ivi_GetNextCoercionString(ViSession vi, ViInt32 bufferSize, ViChar* coercionRecord) {
    // This and the interchange check below read through the same helper and differ only in the
    // session's queue they hand it.
    return withSession(vi,
                       [&](Session& s) { return nextRecord(s.coercionRecords, bufferSize, coercionRecord); });
}

ViStatus Ivi_GetNextInterchangeCheckString(ViSession vi, ViInt32 bufferSize, ViChar* interchangeWarning) {
    return withSession(
        vi, [&](Session& s) { return nextRecord(s.interchangeWarnings, bufferSize, interchangeWarning); });
}

ViStatus Ivi_ClearInterchangeWarnings(ViSession vi) {
    return withSession(vi, [&](Session& s) {
        s.interchangeWarnings.clear();
        return VI_SUCCESS;
    });
}

ViStatus Ivi_ResetInterchangeCheck(ViSession vi) {
    // Checks the handle and does nothing else: warnings already queued stay until they are read or
    // cleared.
    return withSession(vi, [&](Session&) { return VI_SUCCESS; });
}

ViStatus Ivi_LogInterchangeWarning(ViSession vi, ViConstString warning) {
    if (warning == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withSession(vi, [&](Session& s) {
        // Copied into a string of the session, at the end of the queue, so the caller's buffer may
        // go after the call.
        s.interchangeWarnings.emplace_back(warning);
        return VI_SUCCESS;
    });
}

// --- error information ------------------------------------------------------------------

namespace {
// Runs `body` on the error record of the session, or of the calling thread for handle 0.
template <typename Body>
ViStatus withErrorRecord(ViSession vi, Body&& body) {
    // Handle 0 never reaches the session lookup, so errors can be recorded before a session
    // exists, for instance when opening one fails.
    if (vi == 0) {
        return body(threadErrorRecord());
    }
    return withSession(vi, [&](Session& s) { return body(s.error); });
}
}  // namespace

// Returns success even when the new error is dropped. With overwrite off, a recorded -5 survives a
// new -7, while a recorded warning of 3 gives way to it.
ViStatus Ivi_SetErrorInfo(ViSession vi, ViBoolean overwrite, ViStatus primaryError, ViStatus secondaryError,
                          ViConstString errorElaboration) {
    return withErrorRecord(vi, [&](ErrorRecord& record) {
        // Without overwrite an error already recorded stays; a warning may be replaced.
        if (overwrite == VI_FALSE && record.primary < 0) {
            return VI_SUCCESS;
        }
        // The three fields are replaced together, so an elaboration never outlives the error it
        // belongs to; a null one becomes empty.
        record.primary = primaryError;
        record.secondary = secondaryError;
        record.elaboration = errorElaboration == nullptr ? std::string() : std::string(errorElaboration);
        return VI_SUCCESS;
    });
}

// Reading also clears: a second call finds an empty record. Each output may be null when the
// caller does not want it, and the record is cleared even then.
ViStatus Ivi_GetErrorInfo(ViSession vi, ViStatus* primaryError, ViStatus* secondaryError,
                          ViChar* errorElaboration) {
    return withErrorRecord(vi, [&](ErrorRecord& record) {
        if (primaryError != nullptr) {
            *primaryError = record.primary;
        }
        if (secondaryError != nullptr) {
            *secondaryError = record.secondary;
        }
        if (errorElaboration != nullptr) {
            // No size is passed in, so the caller's buffer must hold IVI_MAX_MESSAGE_BUF_SIZE
            // characters.
            copyFixed(record.elaboration, errorElaboration, IVI_MAX_MESSAGE_BUF_SIZE);
        }
        // Last, after the outputs are copied out of the record.
        record = ErrorRecord();
        return VI_SUCCESS;
    });
}

ViStatus Ivi_ClearErrorInfo(ViSession vi) {
    return withErrorRecord(vi, [&](ErrorRecord& record) {
        record = ErrorRecord();
        return VI_SUCCESS;
    });
}

ViStatus Ivi_ParamPositionError(ViInt32 parameterPosition) {
    // Positions 1 to 9 have an error code of their own; 0 and 10 both give
    // IVI_ERROR_INVALID_VALUE.
    if (parameterPosition < 1 || parameterPosition > 9) {
        return IVI_ERROR_INVALID_VALUE;
    }
    return IVI_ERROR_PARAMETER(parameterPosition);
}

// --- resource names -----------------------------------------------------------------------

ViStatus Ivi_GetInfoFromResourceName(ViConstRsrc resourceName, ViConstString optionString,
                                     ViChar* newResourceName, ViChar* newOptionString,
                                     ViBoolean* isLogicalName) {
    // The option string is the one input that may be null, and it then counts as empty.
    if (resourceName == nullptr || newResourceName == nullptr || newOptionString == nullptr ||
        isLogicalName == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    // Trimmed for the comparison only; a name that matches nothing is passed on below exactly as
    // it was given.
    const std::string name = trim(resourceName);
    const std::string options = optionString == nullptr ? std::string() : std::string(optionString);
    Registry& r = registry();
    std::lock_guard<OwnedLock> guard(r.mutex);
    // The first match wins, and names are appended as they are added, so of two entries with the
    // same name the older one is used.
    for (const LogicalName& entry : r.logicalNames) {
        if (equalsNoCase(entry.name, name)) {
            copyFixed(entry.resource, newResourceName, IVI_MAX_MESSAGE_BUF_SIZE);
            // Options stored with the logical name replace the caller's, even if they are empty;
            // the caller's pass through only when the entry was added without any.
            copyFixed(entry.hasOptions ? entry.options : options, newOptionString, IVI_MAX_MESSAGE_BUF_SIZE);
            *isLogicalName = VI_TRUE;
            return VI_SUCCESS;
        }
    }
    copyFixed(resourceName, newResourceName, IVI_MAX_MESSAGE_BUF_SIZE);
    copyFixed(options, newOptionString, IVI_MAX_MESSAGE_BUF_SIZE);
    *isLogicalName = VI_FALSE;
    return VI_SUCCESS;
}

}  // namespace engine
}  // namespace ivistandin

// =======================================================================================
// Test hooks over the engine's state

using namespace ivistandin;

extern "C" IVI_ENGINE_API int ivistandin_AddLogicalName(const char* logicalName, const char* resourceName,
                                                        const char* optionString) {
    if (logicalName == nullptr || resourceName == nullptr) {
        return -1;
    }
    try {
        LogicalName entry;
        entry.name = trim(logicalName);
        entry.resource = resourceName;
        // Keeps "no options given" apart from "given but empty", which the string alone could not
        // tell.
        entry.hasOptions = optionString != nullptr;
        entry.options = optionString == nullptr ? std::string() : std::string(optionString);
        Registry& r = registry();
        // The entry is complete before the lock is taken, so only the append happens under it.
        std::lock_guard<OwnedLock> guard(r.mutex);
        r.logicalNames.push_back(std::move(entry));
        return 0;
    } catch (const abi::__forced_unwind&) {
        // With glibc, cancelling a thread unwinds its stack through this exception. It has to be
        // passed on, since swallowing it ends the process, and its handler must stand before the
        // catch-all.
        throw;
    } catch (...) {
        // The function is called through a C interface, so a failure such as lack of memory
        // becomes a return value, not an exception.
        return -1;
    }
}

extern "C" IVI_ENGINE_API void ivistandin_ClearLogicalNames(void) {
    Registry& r = registry();
    std::lock_guard<OwnedLock> guard(r.mutex);
    r.logicalNames.clear();
}

extern "C" IVI_ENGINE_API ViStatus ivistandin_QueueCoercionRecord(ViSession vi, const char* record) {
    if (record == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    try {
        // Puts a record in the queue that Ivi_GetNextCoercionString reads, as nothing else in
        // these functions fills it.
        return withSession(vi, [&](Session& s) {
            s.coercionRecords.emplace_back(record);
            return VI_SUCCESS;
        });
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Any other exception is reported as out of memory, whatever its type.
        return IVI_ERROR_OUT_OF_MEMORY;
    }
}

extern "C" IVI_ENGINE_API ViInt32 ivistandin_OpenSessionCount(void) {
    Registry& r = registry();
    std::lock_guard<OwnedLock> guard(r.mutex);
    return static_cast<ViInt32>(r.sessions.size());
}

// Arms a signal for the calling thread; 0 only disarms.
extern "C" IVI_ENGINE_API void ivistandin_RaiseInsideLookup(ViInt32 signalNumber) {
    // Disarmed first, so the old signal is not seen paired with the new thread.
    gLookupSignal.store(0, std::memory_order_relaxed);
    if (signalNumber != 0) {
        gLookupSignalThread.store(pthread_self(), std::memory_order_release);
        // Stored after the thread, with release: whoever loads this number with acquire also sees
        // the thread it is meant for. Swapping the two stores would lose that.
        gLookupSignal.store(signalNumber, std::memory_order_release);
    }
}

// Same protocol as ivistandin_RaiseInsideLookup, on a separate pair of variables, so both can be
// armed at once.
extern "C" IVI_ENGINE_API void ivistandin_RaiseInsideChange(ViInt32 signalNumber) {
    gChangeSignal.store(0, std::memory_order_relaxed);
    if (signalNumber != 0) {
        gChangeSignalThread.store(pthread_self(), std::memory_order_release);
        gChangeSignal.store(signalNumber, std::memory_order_release);
    }
}

extern "C" IVI_ENGINE_API ViInt32 ivistandin_SessionChangesWaiting(void) {
    // Read without the registry's mutex, so it does not block behind a holder of it; the number
    // may be out of date once returned.
    return registry().waitingChanges.load(std::memory_order_relaxed);
}

extern "C" IVI_ENGINE_API ViInt32 ivistandin_LockDepth(ViSession vi) {
    auto s = findSession(vi);
    if (!s) {
        return -1;
    }
    // The depth is that of the calling thread, so two threads may get different answers for one
    // session. -1 means an unknown session.
    return s->lock.depthOfCaller();
}

// Three answers: 1 held, 0 free, -1 no such session. A caller must compare with 1, since -1 is
// true as a condition.
extern "C" IVI_ENGINE_API ViInt32 ivistandin_IsLocked(ViSession vi) {
    auto s = findSession(vi);
    if (!s) {
        return -1;
    }
    return s->lock.held() ? 1 : 0;
}

extern "C" IVI_ENGINE_API ViInt32 ivistandin_LockWaiters(ViSession vi) {
    auto s = findSession(vi);
    if (!s) {
        return -1;
    }
    // A snapshot: threads may start or stop waiting before the caller looks at it, so a test has
    // to poll for the number it expects.
    return s->lock.waiters();
}
