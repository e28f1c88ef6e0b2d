/*
 * Builds a not-supported status, attaches the refused operation's name for the message, and throws
 * it.
 */
#include "plugin/session/PluginSession.h"

#include "support/ivierrors.h"
#include "support/json_report.h"

namespace qvamporazel {

void PluginSession::raiseNotWritten(const char* operation) {
    qverr::Status status;
    if (QVERR_SET_CODE(status, ivierrors::ERR_FUNCTION_NOT_SUPPORTED)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addUsage("kUsageTypeFunctionName", operation);
    }
    // Kept outside the condition, because a [[noreturn]] function must not return on either path.
    qverr::throwStatus(status);
}

}  // namespace qvamporazel
