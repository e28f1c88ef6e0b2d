/*
 * Fills a status with the code and site, adds a translator section with an optional usage item
 * when setCode returns true, and throws the status either way.
 */
#include "devices/raise.h"

#include "support/exception.h"
#include "support/json_report.h"

namespace qvamporasharedsource {

void raiseAt(int32_t code, const qverr::ErrorSite& site, const char* usageKey, const std::string& value) {
    qverr::Status status;
    if (status.setCode(code, site)) {
        qverr::ElaborationWriter writer = qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
        if (usageKey != nullptr) {
            writer.addUsage(usageKey, value.c_str());
        }
    }
    qverr::throwStatus(status);
}

}  // namespace qvamporasharedsource
