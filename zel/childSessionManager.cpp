/*
 * Raises a child session's non-zero status as an exception that carries the device name and the
 * driver's elaboration text.
 */
#include "zel/childSessionManager.h"

#include "support/exception.h"
#include "support/json_report.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace zel {
namespace detail {

void raiseChildSessionStatus(ViStatus code, const std::string& deviceName, const char* elaboration) {
    static const qverr::ErrorSite site{"zel/session/AutoSession", 143, qverr::kComponent, "errorCode"};
    // Converted before the status is built, so text that cannot be decoded raises its own error in
    // place of `code`.
    const std::string text = qvsstutf8::mbsToUtf8OrThrow(elaboration);
    qverr::Status status;
    if (status.setCode(code, site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addUsage("kUsageTypeDevice", deviceName.c_str())
            .addEmpty()
            .addElaboration(text.c_str());
    }
    qverr::throwStatus(status);
}

}  // namespace detail
}  // namespace zel
