#include "driver/dvl/errorfunctions.h"

#include "driver/dvl/frontend.h"
#include "driver/dvl/session.h"
#include "driver/plugins/plugin.h"
#include "koivi/entryguard.h"
#include "koivi/erroraccessor.h"
#include "support/messageLanguage.h"

namespace dvl {
namespace {

constexpr const char* kPublicUnit = "qvampora_implementations";

// The language of handle 0's texts: the one this thread's session-less record was described in,
// which a later opening in another thread does not change; English for a thread that has none,
// never the language the latest opening in the process named: handle 0 has no session whose
// language it could speak. A code's sentence alone is the first sentence of the record's text,
// so both read it.
uint32_t sessionlessLanguage() {
    const int32_t recorded = koivi::sessionlessRecordLanguage();
    return static_cast<uint32_t>(recorded >= 0 ? recorded : qvmxl::kLanguageEnglish);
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
    return koivi::processErrorAccessor().getError(sessionlessLanguage(), vi, true, errorCode, bufferSize,
                                                  description, koivi::kEntryTranslationFlags);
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
    koivi::processErrorAccessor().errorMessage(sessionlessLanguage(), errorCode, errorMessage,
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
