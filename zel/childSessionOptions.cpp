/*
 * Raises the errors that end the check for mixed devices: the mix itself, or a failed device
 * lookup.
 */
#include "zel/childSessionOptions.h"

#include "support/json_report.h"
#include "support/qvmxl_errors.h"

namespace zel {

namespace detail {

void raiseMixedSimulatedAndReal(const char* resourceName) {
    qverr::Status status;
    if (QVERR_SET_CODE(status, qvmxl::kErrorCannotMixSimulatedAndRealDevices)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addUsage("kUsageTypeInvalidIdentifier", resourceName != nullptr ? resourceName : "");
    }
    qverr::throwStatus(status);
}

void raiseLookupStatus(qverr::Status& status) {
    // Without an error this returns, and the caller goes on to read the device's record.
    if (status.isError()) {
        qverr::throwStatus(status);
    }
}

}  // namespace detail

}  // namespace zel
