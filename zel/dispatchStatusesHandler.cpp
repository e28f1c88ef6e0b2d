/*
 * Raises the parent's error for a failed child call, from the bare status or with the child's
 * device and text, and converts locale text to UTF-8.
 */
#include "zel/dispatchStatusesHandler.h"

#include "support/exception.h"
#include "support/json_report.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace zel {

namespace detail {

// Used when the child's error information cannot be read or no child holds an error, so there is
// no text to add.
void raiseMergedStatus(ViStatus merged) {
    static const qverr::ErrorSite site{__FILE__, __LINE__, qverr::kComponent, "mergedErrorCode"};
    qverr::Status status;
    if (status.setCode(merged, site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
    }
    qverr::throwStatus(status);
}

void raiseChildStatus(ViStatus code, const std::string& deviceText, const std::string& elaboration) {
    static const qverr::ErrorSite site{__FILE__, __LINE__, qverr::kComponent, "errorCode"};
    qverr::Status status;
    if (status.setCode(code, site)) {
        qverr::ElaborationWriter out = qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
        if (!deviceText.empty()) {
            out.addUsage("kUsageTypeDevice", deviceText.c_str()).addEmpty();
        }
        // The text is already UTF-8 here, since raiseFor converts it; raiseChildSessionStatus
        // converts its own.
        out.addElaboration(elaboration.c_str());
    }
    qverr::throwStatus(status);
}

std::string localeToUtf8(const char* text) {
    return qvsstutf8::mbsToUtf8OrThrow(text);
}

}  // namespace detail

}  // namespace zel
