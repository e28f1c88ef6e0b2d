#include "driver/dvl/closing.h"

#include "driver/dvl/frontend.h"
#include "driver/dvl/opening.h"
#include "driver/dvl/session.h"
#include "driver/plugins/plugin.h"

namespace dvl {
namespace {

constexpr const char* kPublicUnit = "qvampora_implementations";
constexpr const char* kGxUnit = "qvamporaGx_implementations";

void clearSessionlessErrorInformation() {
    koivi::IviWrapper none(0);
    none.ClearErrorInfo(0);
}

// What a graphical-host close needs of the session before the plug-in runs.
struct GxClosing {
    qvampora::Plugin* plugin;
    int32_t language;
};
GxClosing gxClosingOf(ViSession handle) {
    // The reference is dropped here: nothing of the session is held while the plug-in runs.
    const SessionPtr session = lookUpSession(handle);
    return {session->getPlugin(), session->getLanguage()};
}

// Runs the plug-in's close of a session opened in `language`. A close disposes of the session
// whatever it answers, so the plug-in records a refusal on this thread's session-less record,
// in the session's language: the code's sentence, made here when handle 0 is read, must speak
// it too, as after a refused opening. Each library keeps its own note of that language, so
// this one learns it here.
template <typename Close>
ViStatus closeSpeakingTheSessionsLanguage(int32_t language, Close&& close) {
    const koivi::IviWrapperFactory factory;
    return callSpeakingOnSessionlessRecord(factory, language, close);
}

// The engine's lock of the session, held from before the handle leaves the registry until the
// plug-in's close has returned. A close on one thread thus waits for another thread that holds
// the session (with LockSession, or in a call), and that thread's unlock still finds the
// handle; once the close has the lock, the handle is gone for everyone. The plug-in's own
// lock of the session nests in this one. A handle the engine does not know (a plug-in that
// keeps its sessions elsewhere) is closed without it. Any other refusal fails the close while
// the handle is still registered: a plug-in that cannot take its own lock then would keep its
// session, and its children, under a handle nobody could reach again; so the session stays
// whole and open, of either kind, and a later close ends it.
class CloseLock {
  public:
    explicit CloseLock(koivi::IviWrapperInterface& vi) : vi_(vi), held_(taken(vi)) {}
    ~CloseLock() {
        if (held_) {
            // Fails when the plug-in disposed of the session, which ended its lock.
            (void)vi_.UnlockSession(VI_NULL, 1);
        }
    }
    CloseLock(const CloseLock&) = delete;
    CloseLock& operator=(const CloseLock&) = delete;

  private:
    static bool taken(koivi::IviWrapperInterface& vi) {
        const ViStatus locked = vi.LockSession(VI_NULL, 1);
        if (locked >= VI_SUCCESS || locked == IVI_ERROR_INVALID_SESSION_HANDLE) {
            return locked == VI_SUCCESS;
        }
        static const qverr::ErrorSite site{kPublicUnit, 0, qverr::kComponent, "error"};
        qverr::Status status;
        if (status.setCode(locked, site)) {
            qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
        }
        qverr::throwStatus(status);
    }

    koivi::IviWrapperInterface& vi_;
    const bool held_;
};

}  // namespace

ViStatus closeImpl(koivi::IviWrapperInterface& vi) {
    const ViSession handle = vi.getSession();
    const SessionPtr session = lookUpSession(handle);
    const qvampora::qvamporaWrapperInterface& table = session->getPlugin()->getWrapper();
    if (!table.hasclose()) {
        raiseNotSupported(notSupportedSite(kPublicUnit, 128));
    }
    const int32_t language = session->getLanguage();
    const CloseLock lock(vi);
    (void)takeSession(handle);
    return closeSpeakingTheSessionsLanguage(language, [&] { return table.close(handle); });
}

ViStatus closeExtCalImpl(koivi::IviWrapperInterface& vi, ViInt32 action) {
    const ViSession handle = vi.getSession();
    const SessionPtr session = lookUpSession(handle);
    const qvampora::qvamporaWrapperInterface& table = session->getPlugin()->getWrapper();
    if (!table.hasCloseExtCal()) {
        raiseNotSupported(notSupportedSite(kPublicUnit, 281));
    }
    const int32_t language = session->getLanguage();
    const CloseLock lock(vi);
    (void)takeSession(handle);
    return closeSpeakingTheSessionsLanguage(language, [&] { return table.CloseExtCal(handle, action); });
}

ViStatus gxCloseImpl(ViInt32 errorBufferSize, ViChar* errorMessage, koivi::IviWrapperInterface& vi) {
    clearSessionlessErrorInformation();
    const ViSession handle = vi.getSession();
    const GxClosing closing = gxClosingOf(handle);
    const qvampora::qvamporaGxWrapperInterface& table = closing.plugin->getGxWrapper();
    if (!table.hasclose()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 360));
    }
    const CloseLock lock(vi);
    (void)takeSession(handle);
    return closeSpeakingTheSessionsLanguage(
        closing.language, [&] { return table.close(handle, errorBufferSize, errorMessage); });
}

ViStatus gxCloseExtCalImpl(ViInt32 action, ViInt32 errorBufferSize, ViChar* errorMessage,
                           koivi::IviWrapperInterface& vi) {
    clearSessionlessErrorInformation();
    const ViSession handle = vi.getSession();
    const GxClosing closing = gxClosingOf(handle);
    const qvampora::qvamporaGxWrapperInterface& table = closing.plugin->getGxWrapper();
    if (!table.hasCloseExtCal()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 583));
    }
    const CloseLock lock(vi);
    (void)takeSession(handle);
    return closeSpeakingTheSessionsLanguage(
        closing.language, [&] { return table.CloseExtCal(handle, action, errorBufferSize, errorMessage); });
}

ViStatus detachGrpcSessionImpl(ViInt32 errorBufferSize, ViChar* errorMessage,
                               koivi::IviWrapperInterface& vi) {
    clearSessionlessErrorInformation();
    const ViSession handle = vi.getSession();
    const GxClosing closing = gxClosingOf(handle);
    const qvampora::qvamporaGxWrapperInterface& table = closing.plugin->getGxWrapper();
    if (!table.hasDetachGrpcSession()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 702));
    }
    const CloseLock lock(vi);
    (void)takeSession(handle);
    return closeSpeakingTheSessionsLanguage(
        closing.language, [&] { return table.DetachGrpcSession(handle, errorBufferSize, errorMessage); });
}

}  // namespace dvl
