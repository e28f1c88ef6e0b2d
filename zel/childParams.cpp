/*
 * Reports a negative size or count as an exception that names the parameter it came from.
 */
#include "zel/childParams.h"

#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/json_report.h"

namespace zel {

void raiseNegativeSize(const char* parameterName) {
    qverr::Status status;
    if (QVERR_SET_CODE(status, ivierrors::ERR_INVALID_VALUE)) {
        // A null name is sent as empty text.
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addUsage("kUsageTypeParameterName", parameterName != nullptr ? parameterName : "");
    }
    qverr::throwStatus(status);
}

}  // namespace zel
