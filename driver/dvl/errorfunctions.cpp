#include "driver/dvl/errorfunctions.h"

#include "driver/dvl/frontend.h"
#include "driver/dvl/session.h"
#include "driver/plugins/plugin.h"
#include "koivi/entryguard.h"
#include "koivi/erroraccessor.h"

namespace dvl {
namespace {

constexpr const char* kPublicUnit = "qvampora_implementations";

uint32_t defaultLanguage(koivi::IviWrapperInterface& vi) {
    return static_cast<uint32_t>(LanguageAccessor::instance().getLanguage(vi));
}

}  // namespace

ViStatus getErrorImpl(ViStatus* errorCode, ViInt32 bufferSize, ViChar* description,
                      koivi::IviWrapperInterface& vi) {
    const ViSession handle = vi.getSession();
    if (handle != 0) {
        const SessionPtr session = lookUpSession(handle);
        const qvampora::qvamporaWrapperInterface& table = session->getPlugin()->getWrapper();
        if (!table.hasGetError()) {
            raiseNotSupported(notSupportedSite(kPublicUnit, 321));
        }
        return table.GetError(handle, errorCode, bufferSize, description);
    }
    // The record's code is described in the language its elaboration was made in, which a later
    // opening in another thread does not change; the default only for a record made elsewhere.
    const int32_t recorded = koivi::sessionlessRecordLanguage();
    const uint32_t language = recorded >= 0 ? static_cast<uint32_t>(recorded) : defaultLanguage(vi);
    return koivi::processErrorAccessor().getError(language, vi, true, errorCode, bufferSize, description,
                                                  koivi::kEntryTranslationFlags);
}

ViStatus errorMessageImpl(ViStatus errorCode, ViChar* errorMessage, koivi::IviWrapperInterface& vi) {
    const ViSession handle = vi.getSession();
    if (handle != 0) {
        const SessionPtr session = lookUpSession(handle);
        const qvampora::qvamporaWrapperInterface& table = session->getPlugin()->getWrapper();
        if (!table.haserror_message()) {
            raiseNotSupported(notSupportedSite(kPublicUnit, 372));
        }
        return table.error_message(handle, errorCode, errorMessage);
    }
    koivi::processErrorAccessor().errorMessage(defaultLanguage(vi), errorCode, errorMessage,
                                               koivi::kEntryTranslationFlags);
    return 0;
}

ViStatus clearErrorImpl(koivi::IviWrapperInterface& vi) {
    const ViSession handle = vi.getSession();
    if (handle != 0) {
        const SessionPtr session = lookUpSession(handle);
        const qvampora::qvamporaWrapperInterface& table = session->getPlugin()->getWrapper();
        if (!table.hasClearError()) {
            raiseNotSupported(notSupportedSite(kPublicUnit, 409));
        }
        return table.ClearError(handle);
    }
    return vi.ClearErrorInfo(0);
}

}  // namespace dvl
