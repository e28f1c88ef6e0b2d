/*
 * Builds and throws the error for a session handle that a registry lookup did not find, outside
 * the templates so that every session type shares it.
 */
#include "koivi/sessionregistry.h"

namespace koivi {
namespace detail {

void raiseUnknownSession() {
    static const qverr::ErrorSite site{"koivigen/includes/koivi/session/SessionRegistry", 64,
                                       qverr::kComponent, "ivierrors::ERR_INVALID_SESSION_HANDLE"};
    qverr::Status status;
    if (status.setCode(ivierrors::ERR_INVALID_SESSION_HANDLE, site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
    }
    qverr::throwStatus(status);
}

}  // namespace detail
}  // namespace koivi
