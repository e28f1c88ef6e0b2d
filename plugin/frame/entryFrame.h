// The frame every exported function of the plug-in runs a session operation in: the parent's
// IVI lock held from before the session is looked up until the result has been read, the
// session kept alive by a reference of the call's own, and whatever is thrown turned into the
// returned status with its description recorded as the IVI error information.
#pragma once

#include "ivi/iviengine.h"
#include "koivi/exportguard.h"
#include "koivi/ivilibrary.h"
#include "koivi/sessionregistry.h"
#include "zel/dispatchStatusesHandler.h"
#include "zel/session/session.h"

// Marks a C entry point of the plug-in. The version script of the library decides which of
// them the dynamic symbol table shows.
#define QVAMPORAZEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace qvamporazel {

enum class EntryResult {
    // The parent's pending warning, or 0: what a call that only reports its outcome returns.
    pendingWarning,
    // The operation's own value, such as the buffer size a text needs; a pending warning
    // must not replace it.
    operation,
};

// The plug-in's sessions by parent handle.
inline koivi::SessionRegistry<Session>& sessionRegistry() {
    return koivi::SessionRegistry<Session>::instance();
}

// Runs `operation(session)` on the session registered under `vi`.
// - An unknown handle fails with 0xBFFA1190, recorded on `vi`; a lock that cannot be taken
//   fails with the engine's status, recorded with no session.
// - `revoke`: a pending remote revocation of control is applied before the operation.
// - `locking`: the frame holds a level of the parent's lock from before the lookup until the
//   result has been read; UnlockSession takes none, so that the level it gives back is one its
//   caller took (a thread without one is refused and the lock stays as it was) and an unlock
//   never waits for another thread's hold.
// Throws nothing but a thread's cancellation (the wait for the lock is a cancellation point),
// which unwinds on.
template <typename Operation>
ViStatus runEntry(ViSession vi, EntryResult kind, bool revoke, koivi::SessionLocking locking,
                  Operation&& operation) {
    koivi::MxlWrapper mxl;
    return koivi::runSessionCall<Session>(vi, mxl, locking, [&]() -> ViStatus {
        ViStatus result = 0;
        {
            const koivi::SessionPtr<Session> session = sessionRegistry().getOrThrow(vi);
            session->dropParentsCallInChild();
            if (revoke) {
                session->applyRemoteRevocation();
            }
            result = operation(*session);
        }
        if (kind == EntryResult::operation) {
            return result;
        }
        return zel::warningFromPrimaryError(ivi_wrapper::getIVILibrary(), vi);
    });
}

template <typename Operation>
ViStatus runEntry(ViSession vi, EntryResult kind, bool revoke, Operation&& operation) {
    return runEntry(vi, kind, revoke, koivi::SessionLocking::held, static_cast<Operation&&>(operation));
}

template <typename Operation>
ViStatus runEntry(ViSession vi, EntryResult kind, Operation&& operation) {
    return runEntry(vi, kind, true, koivi::SessionLocking::held, static_cast<Operation&&>(operation));
}

}  // namespace qvamporazel
