#include "driver/dvl/closing.h"

#include "driver/dvl/frontend.h"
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

qvampora::Plugin* pluginOf(ViSession handle) {
    // The reference is dropped here: nothing of the session is held while the plug-in runs.
    return lookUpSession(handle)->getPlugin();
}

}  // namespace

ViStatus closeImpl(koivi::IviWrapperInterface& vi) {
    const ViSession handle = vi.getSession();
    const SessionPtr session = lookUpSession(handle);
    const qvampora::qvamporaWrapperInterface& table = session->getPlugin()->getWrapper();
    if (!table.hasclose()) {
        raiseNotSupported(notSupportedSite(kPublicUnit, 128));
    }
    (void)takeSession(handle);
    return table.close(handle);
}

ViStatus closeExtCalImpl(koivi::IviWrapperInterface& vi, ViInt32 action) {
    const ViSession handle = vi.getSession();
    const SessionPtr session = lookUpSession(handle);
    const qvampora::qvamporaWrapperInterface& table = session->getPlugin()->getWrapper();
    if (!table.hasCloseExtCal()) {
        raiseNotSupported(notSupportedSite(kPublicUnit, 281));
    }
    (void)takeSession(handle);
    return table.CloseExtCal(handle, action);
}

ViStatus gxCloseImpl(ViInt32 errorBufferSize, ViChar* errorMessage, koivi::IviWrapperInterface& vi) {
    clearSessionlessErrorInformation();
    const ViSession handle = vi.getSession();
    const qvampora::qvamporaGxWrapperInterface& table = pluginOf(handle)->getGxWrapper();
    if (!table.hasclose()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 360));
    }
    (void)takeSession(handle);
    return table.close(handle, errorBufferSize, errorMessage);
}

ViStatus gxCloseExtCalImpl(ViInt32 action, ViInt32 errorBufferSize, ViChar* errorMessage,
                           koivi::IviWrapperInterface& vi) {
    clearSessionlessErrorInformation();
    const ViSession handle = vi.getSession();
    const qvampora::qvamporaGxWrapperInterface& table = pluginOf(handle)->getGxWrapper();
    if (!table.hasCloseExtCal()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 583));
    }
    (void)takeSession(handle);
    return table.CloseExtCal(handle, action, errorBufferSize, errorMessage);
}

ViStatus detachGrpcSessionImpl(ViInt32 errorBufferSize, ViChar* errorMessage,
                               koivi::IviWrapperInterface& vi) {
    clearSessionlessErrorInformation();
    const ViSession handle = vi.getSession();
    const qvampora::qvamporaGxWrapperInterface& table = pluginOf(handle)->getGxWrapper();
    if (!table.hasDetachGrpcSession()) {
        raiseNotSupported(notSupportedSite(kGxUnit, 702));
    }
    (void)takeSession(handle);
    return table.DetachGrpcSession(handle, errorBufferSize, errorMessage);
}

}  // namespace dvl
