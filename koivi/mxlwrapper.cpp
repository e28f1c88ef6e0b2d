/*
 * Forwards both calls to the qvmxl functions and holds no state; normalising passes status.code by
 * reference, so the caller's status itself may change.
 */
#include "koivi/mxlwrapper.h"

#include "koivi/mxlate.h"

namespace koivi {

void MxlWrapper::translate(const qverr::Status& status, uint32_t language, uint32_t flags,
                           qvhtl::BasicString& text, qverr::Status& result) {
    qvmxl::translateStatus(status, language, flags, text, result);
}

int32_t MxlWrapper::normaliseCode(qverr::Status& status) {
    return qvmxl::normaliseCode(status.code);
}

}  // namespace koivi
