// The stand-in IVI engine: sessions with their option values, session locks and channel
// tables. The attribute store and the error information live beside it.
#include <cxxabi.h>
#include <chrono>
#include <cmath>

#include "engine_state.h"

namespace ivistandin {
namespace engine {

ViStatus Ivi_SpecificDriverNew(ViConstString driverPrefix, ViConstString optionString, ViSession* newVi) {
    if (newVi == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    *newVi = 0;
    if (driverPrefix == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    Options options;
    std::string refusal;
    const ViStatus status = parseOptions(optionString, &options, &refusal);
    if (status != VI_SUCCESS) {
        // No session exists: the refusal is the calling thread's error information (an error
        // recorded earlier stays).
        (void)Ivi_SetErrorInfo(0, VI_FALSE, status, 0, refusal.c_str());
        return status;
    }
    Registry& r = registry();
    const SessionsChange guard(r);
    ViSession handle = r.lastHandle;
    do {
        ++handle;
    } while (handle == 0 || r.sessions.count(handle) != 0);
    auto s = std::make_shared<Session>(handle);
    const IviAttrFlags readOnly = IVI_VAL_NOT_USER_WRITABLE;
    addBuiltin(*s, IVI_ATTR_RANGE_CHECK, IVI_VAL_BOOLEAN, "IVI_ATTR_RANGE_CHECK", 0,
               boolValue(options.rangeCheck));
    addBuiltin(*s, IVI_ATTR_QUERY_INSTRUMENT_STATUS, IVI_VAL_BOOLEAN, "IVI_ATTR_QUERY_INSTRUMENT_STATUS", 0,
               boolValue(options.queryInstrStatus));
    addBuiltin(*s, IVI_ATTR_CACHE, IVI_VAL_BOOLEAN, "IVI_ATTR_CACHE", 0, boolValue(options.cache));
    addBuiltin(*s, IVI_ATTR_SIMULATE, IVI_VAL_BOOLEAN, "IVI_ATTR_SIMULATE", readOnly,
               boolValue(options.simulate));
    addBuiltin(*s, IVI_ATTR_RECORD_COERCIONS, IVI_VAL_BOOLEAN, "IVI_ATTR_RECORD_COERCIONS", 0,
               boolValue(options.recordCoercions));
    addBuiltin(*s, IVI_ATTR_DRIVER_SETUP, IVI_VAL_STRING, "IVI_ATTR_DRIVER_SETUP", 0,
               stringValue(cutDriverSetup(std::move(options.driverSetup))));
    addBuiltin(*s, IVI_ATTR_INTERCHANGE_CHECK, IVI_VAL_BOOLEAN, "IVI_ATTR_INTERCHANGE_CHECK", 0,
               boolValue(options.interchangeCheck));
    addBuiltin(*s, IVI_ATTR_SPY, IVI_VAL_BOOLEAN, "IVI_ATTR_SPY", 0, boolValue(false));
    addBuiltin(*s, IVI_ATTR_USE_SPECIFIC_SIMULATION, IVI_VAL_BOOLEAN, "IVI_ATTR_USE_SPECIFIC_SIMULATION", 0,
               boolValue(options.simulate));
    addBuiltin(*s, IVI_ATTR_PRIMARY_ERROR, IVI_VAL_INT32, "IVI_ATTR_PRIMARY_ERROR", IVI_VAL_NOT_WRITABLE,
               int32Value(0));
    addBuiltin(*s, IVI_ATTR_SECONDARY_ERROR, IVI_VAL_INT32, "IVI_ATTR_SECONDARY_ERROR", IVI_VAL_NOT_WRITABLE,
               int32Value(0));
    addBuiltin(*s, IVI_ATTR_ERROR_ELABORATION, IVI_VAL_STRING, "IVI_ATTR_ERROR_ELABORATION",
               IVI_VAL_NOT_WRITABLE, stringValue(std::string()));
    addBuiltin(*s, IVI_ATTR_CHANNEL_COUNT, IVI_VAL_INT32, "IVI_ATTR_CHANNEL_COUNT", readOnly, int32Value(0));
    addBuiltin(*s, IVI_ATTR_SPECIFIC_DRIVER_PREFIX, IVI_VAL_STRING, "IVI_ATTR_SPECIFIC_DRIVER_PREFIX",
               IVI_VAL_NOT_WRITABLE, stringValue(driverPrefix));
    addBuiltin(*s, IVI_ATTR_IO_RESOURCE_DESCRIPTOR, IVI_VAL_STRING, "IVI_ATTR_IO_RESOURCE_DESCRIPTOR", 0,
               stringValue(std::string()));
    addBuiltin(*s, IVI_ATTR_LOGICAL_NAME, IVI_VAL_STRING, "IVI_ATTR_LOGICAL_NAME", 0,
               stringValue(std::string()));
    r.sessions.emplace(handle, std::move(s));
    r.lastHandle = handle;
    *newVi = handle;
    return VI_SUCCESS;
}

ViStatus Ivi_ValidateSession(ViSession vi) {
    return findSession(vi) ? VI_SUCCESS : IVI_ERROR_INVALID_SESSION_HANDLE;
}

ViBoolean Ivi_SessionIsAvailable(ViSession vi) {
    return findSession(vi) ? VI_TRUE : VI_FALSE;
}

ViStatus Ivi_Dispose(ViSession vi) {
    auto s = findSession(vi);
    if (!s) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    // The session ends in its turn for the lock (at once for its holder); waiters then fail.
    if (!s->lock.dispose()) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    Registry& r = registry();
    const SessionsChange guard(r);
    r.sessions.erase(vi);
    return VI_SUCCESS;
}

}  // namespace engine

namespace {

const bool gForksHandled = (registry(), pthread_atfork(&prepareFork, &parentAfterFork, &childAfterFork) == 0);

}  // namespace

namespace {

// Whether the fork under way took the registry's mutex: a signal handler that forks may have
// interrupted its own thread's change, or its reading of the logical names, which holds it.
bool gForkTookMutex = false;

}  // namespace

void prepareFork() noexcept {
    Registry& r = registry();
    // Every change of the sessions holds the mutex while it changes them: with it, no change is
    // half-way but the forking thread's own, which goes on in the child as in the parent. Lookups,
    // which change nothing, are dropped in the child with their threads. No step takes it.
    gForkTookMutex = !r.mutex.heldByCaller();
    if (gForkTookMutex) {
        r.mutex.lock();
    }
    EngineSteps::prepareFork();
    SessionLock::prepareFork();
}

void parentAfterFork() noexcept {
    SessionLock::parentAfterFork();
    EngineSteps::parentAfterFork();
    if (gForkTookMutex) {
        registry().mutex.unlock();
    }
}

void childAfterFork() noexcept {
    SessionLock::childAfterFork();
    EngineSteps::childAfterFork();
    Registry& r = registry();
    // The lookups of the parent's other threads end with the threads, and so does a change of
    // another thread: each stripe counts the forking thread's own lookups alone, and stays closed
    // only for a change of that thread, which goes on once its signal handler returns.
    const bool ownChange = r.changes.heldByCaller();
    qvapal::countForkingThreadsHolds<Registry, LookupHolds>(r.stripes, ownChange);
    if (!ownChange) {
        r.waitingChanges.store(0, std::memory_order_relaxed);
    }
    r.changes.childAfterFork();
    if (gForkTookMutex) {
        r.mutex.unlock();
    }
}

namespace engine {

ViBoolean Ivi_Simulating(ViSession vi) {
    return sessionFlag(vi, IVI_ATTR_SIMULATE) ? VI_TRUE : VI_FALSE;
}

ViBoolean Ivi_RangeChecking(ViSession vi) {
    return sessionFlag(vi, IVI_ATTR_RANGE_CHECK) ? VI_TRUE : VI_FALSE;
}

ViBoolean Ivi_QueryInstrStatus(ViSession vi) {
    return sessionFlag(vi, IVI_ATTR_QUERY_INSTRUMENT_STATUS) ? VI_TRUE : VI_FALSE;
}

ViBoolean Ivi_UseSpecificSimulation(ViSession vi) {
    return sessionFlag(vi, IVI_ATTR_USE_SPECIFIC_SIMULATION) ? VI_TRUE : VI_FALSE;
}

ViBoolean Ivi_Spying(ViSession vi) {
    return sessionFlag(vi, IVI_ATTR_SPY) ? VI_TRUE : VI_FALSE;
}

ViBoolean Ivi_InterchangeCheck(ViSession vi) {
    return sessionFlag(vi, IVI_ATTR_INTERCHANGE_CHECK) ? VI_TRUE : VI_FALSE;
}

// --- locks ------------------------------------------------------------------------------

// The lock of session `vi`; null for a handle that is not open. A thread reaches a lock it
// holds without looking its session up (every call of a driver locks and unlocks its session);
// any other is reached through the session, which `s` then keeps.
namespace {

SessionLock* sessionLock(ViSession vi, std::shared_ptr<Session>& s) {
    if (SessionLock* held = SessionLock::heldByCaller(vi)) {
        return held;
    }
    s = findSession(vi);
    return s ? &s->lock : nullptr;
}

// Without a deadline, waits as long as another thread holds the lock.
ViStatus lockSession(ViSession vi, ViBoolean* callerHasLock, const SessionLock::Clock::time_point* deadline) {
    std::shared_ptr<Session> s;
    SessionLock* lock = sessionLock(vi, s);
    if (lock == nullptr) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    if (callerHasLock != nullptr && *callerHasLock != VI_FALSE) {
        return VI_SUCCESS;
    }
    const ViStatus status = deadline != nullptr ? lock->lockUntil(*deadline) : lock->lock();
    if (status == VI_SUCCESS && callerHasLock != nullptr) {
        *callerHasLock = VI_TRUE;
    }
    return status;
}

}  // namespace

ViStatus Ivi_LockSession(ViSession vi, ViBoolean* callerHasLock) {
    return lockSession(vi, callerHasLock, nullptr);
}

ViStatus Ivi_UnlockSession(ViSession vi, ViBoolean* callerHasLock) {
    std::shared_ptr<Session> s;
    SessionLock* lock = sessionLock(vi, s);
    if (lock == nullptr) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    if (callerHasLock != nullptr && *callerHasLock == VI_FALSE) {
        return VI_SUCCESS;
    }
    const ViStatus status = lock->unlock();
    if (status == VI_SUCCESS && callerHasLock != nullptr) {
        *callerHasLock = VI_FALSE;
    }
    return status;
}

// --- channel table ----------------------------------------------------------------------

ViStatus Ivi_BuildChannelTable(ViSession vi, ViConstString defaultChannelList, ViBoolean, ViString) {
    return withSession(vi, [&](Session& s) {
        std::vector<const std::string*> previous;
        previous.swap(s.channels);
        const ViStatus status = addChannels(s, defaultChannelList);
        if (status != VI_SUCCESS) {
            s.channels.swap(previous);
        }
        return status;
    });
}

ViStatus Ivi_AddToChannelTable(ViSession vi, ViConstString channelsToAdd) {
    return withSession(vi, [&](Session& s) { return addChannels(s, channelsToAdd); });
}

ViStatus Ivi_CoerceChannelName(ViSession vi, ViConstString channelName, ViConstString* coercedChannelName) {
    if (coercedChannelName == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withSession(vi, [&](Session& s) {
        const std::string* channel = nullptr;
        const ViStatus status = coerceChannel(s, channelName, &channel);
        if (status == VI_SUCCESS) {
            *coercedChannelName = channel->c_str();
        }
        return status;
    });
}

ViStatus Ivi_GetChannelIndex(ViSession vi, ViConstString channelName, ViInt32* index) {
    if (index == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withSession(vi, [&](Session& s) {
        const std::string* channel = nullptr;
        const ViStatus status = coerceChannel(s, channelName, &channel);
        if (status == VI_SUCCESS) {
            const auto it = std::find(s.channels.begin(), s.channels.end(), channel);
            *index = static_cast<ViInt32>(it - s.channels.begin()) + 1;
        }
        return status;
    });
}

ViStatus Ivi_GetNthChannelString(ViSession vi, ViInt32 index, ViConstString* channelString) {
    if (channelString == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return withSession(vi, [&](Session& s) {
        if (index < 1) {
            return IVI_ERROR_INDEX_IS_ONE_BASED;
        }
        if (static_cast<size_t>(index) > s.channels.size()) {
            return IVI_ERROR_INDEX_IS_TOO_HIGH;
        }
        *channelString = s.channels[static_cast<size_t>(index) - 1]->c_str();
        return VI_SUCCESS;
    });
}

ViStatus lockSessionWithin(ViSession vi, ViReal64 seconds) {
    if (std::isnan(seconds)) {
        return IVI_ERROR_INVALID_VALUE;
    }
    // Beyond a year is as good as for ever, and keeps the time point within its range.
    const double bounded = std::min(std::max(seconds, 0.0), 365.0 * 24 * 3600);
    const auto deadline =
        SessionLock::Clock::now() +
        std::chrono::duration_cast<SessionLock::Clock::duration>(std::chrono::duration<double>(bounded));
    return lockSession(vi, nullptr, &deadline);
}

}  // namespace engine
}  // namespace ivistandin

extern "C" IVI_ENGINE_API ViStatus ivistandin_LockSessionWithin(ViSession vi, ViReal64 seconds) {
    try {
        return ivistandin::engine::lockSessionWithin(vi, seconds);
    } catch (const std::bad_alloc&) {
        return IVI_ERROR_OUT_OF_MEMORY;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return IVI_ERROR_CANNOT_RECOVER;
    }
}

extern "C" IVI_ENGINE_API void ivistandin_SetLockHandOff(ViReal64 seconds) {
    using ivistandin::SessionLock;
    // Beyond a year is as good as for ever, as for the lock's own wait.
    const double bounded = seconds < 0.0 ? -1.0 : std::min(seconds, 365.0 * 24 * 3600);
    SessionLock::setHandOff(
        std::chrono::duration_cast<SessionLock::Clock::duration>(std::chrono::duration<double>(bounded)));
}
