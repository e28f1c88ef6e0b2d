#include "impexp/importexport/ErrorReport.h"

#include "support/exception.h"

namespace impexp {

ErrorReport::ErrorReport(int32_t code, const qverr::ErrorSite& site, bool withConstant) noexcept {
    const bool taken = withConstant ? status_.setCode(code, site) : status_.setCodeWithLocation(code, site);
    if (taken) {
        qvmxl::openTranslatorData(writer_, qvmxl::kTranslatorName, status_);
    }
}

void ErrorReport::raise() {
    qverr::throwStatus(status_);
}

}  // namespace impexp
