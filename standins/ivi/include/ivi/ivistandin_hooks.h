/* Test hooks of the stand-in IVI engine. They exist in the stand-in only; product code
 * never calls them. Function names are the engine's own ("Ivi_GetAttributeViString"). */
#ifndef QV_IVI_IVISTANDIN_HOOKS_H
#define QV_IVI_IVISTANDIN_HOOKS_H

#include "ivi/ivitypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* From now on every call of the named function does nothing and returns `value`
 * (converted to the function's result type; functions returning a pointer return null).
 * Returns 0, or -1 for a name the engine does not have. */
IVI_ENGINE_API int ivistandin_InjectResult(const char* functionName, ViInt32 value);
/* Ends the injection for the named function, or for every function when the name is null.
 * Returns 0, or -1 for an unknown name. */
IVI_ENGINE_API int ivistandin_ClearInjection(const char* functionName);
/* Calls of the named function since the last reset, injected ones included; -1 for an
 * unknown name. */
IVI_ENGINE_API long long ivistandin_CallCount(const char* functionName);
IVI_ENGINE_API void ivistandin_ResetCallCounts(void);

/* Logical names that Ivi_GetInfoFromResourceName resolves (none by default). A null
 * option string resolves to the caller's. Returns 0, or -1 for a null name or resource. */
IVI_ENGINE_API int ivistandin_AddLogicalName(const char* logicalName, const char* resourceName,
                                             const char* optionString);
IVI_ENGINE_API void ivistandin_ClearLogicalNames(void);

/* Appends a coercion record to the session's queue, as the engine does when it coerces a
 * value while recording coercions. */
IVI_ENGINE_API ViStatus ivistandin_QueueCoercionRecord(ViSession vi, const char* record);

/* Sessions created and not yet disposed of. */
IVI_ENGINE_API ViInt32 ivistandin_OpenSessionCount(void);
/* The calling thread's next lookup of a session (any call that names one, Ivi_LockSession
 * among them) raises `signalNumber` while it holds its part of the session registry, as a
 * timer's signal landing there would; 0 disarms. One thread is armed at a time: arming
 * another disarms the first. */
IVI_ENGINE_API void ivistandin_RaiseInsideLookup(ViInt32 signalNumber);
/* The calling thread's next opening or disposal of a session raises `signalNumber` while it
 * holds the whole session registry to change it, as a timer's signal landing there would; 0
 * disarms. One thread is armed at a time: arming another disarms the first. */
IVI_ENGINE_API void ivistandin_RaiseInsideChange(ViInt32 signalNumber);
/* Openings and disposals of sessions that wait now for lookups of other threads to end
 * before they change the registry. */
IVI_ENGINE_API ViInt32 ivistandin_SessionChangesWaiting(void);
/* How often the calling thread holds the session's lock (0 when it does not hold it);
 * -1 for a handle that is not open. */
IVI_ENGINE_API ViInt32 ivistandin_LockDepth(ViSession vi);
/* 1 when any thread holds the session's lock, 0 when none does, -1 for a handle that is
 * not open. */
IVI_ENGINE_API ViInt32 ivistandin_IsLocked(ViSession vi);
/* Threads waiting for their turn to take the session's lock; -1 for a handle that is not
 * open. */
IVI_ENGINE_API ViInt32 ivistandin_LockWaiters(ViSession vi);
/* Ivi_LockSession(vi, VI_NULL) that waits no longer than `seconds` (0 or less: not at all) for
 * another thread's unlock. Answers as Ivi_LockSession, or IVISTANDIN_LOCK_TIMED_OUT when the
 * time passed first; the calling thread then holds no level it did not hold before. For the
 * simulated instrument, whose waits give the session's lock back while they wait and take it
 * again within their own timeout. */
#define IVISTANDIN_LOCK_TIMED_OUT ((ViStatus)1)
IVI_ENGINE_API ViStatus ivistandin_LockSessionWithin(ViSession vi, ViReal64 seconds);
/* How long the first thread waiting for a session's lock lets threads that run take the lock
 * while it is free before it is handed the lock, for every session from now on; a negative
 * time restores the engine's own (a millisecond). */
IVI_ENGINE_API void ivistandin_SetLockHandOff(ViReal64 seconds);

/* Clears injections, call counts and logical names. Sessions stay open. */
IVI_ENGINE_API void ivistandin_Reset(void);

#ifdef __cplusplus
}
#endif

#endif
