#include "zel/childSessionOptions.h"

#include <algorithm>

#include "qvslid/driverSetup/optionStringUtilities.h"
#include "support/json_report.h"
#include "support/qvmxl_errors.h"

namespace zel {

std::string childOptionString(const std::string& optionString, const std::string& resourceName,
                              ViSession parentSession) {
    std::string parentResource = resourceName;
    std::replace(parentResource.begin(), parentResource.end(), ',', '|');
    const std::string withSession = hedron::addDriverSetupTag(
        optionString, "ParentSession", std::to_string(static_cast<unsigned>(parentSession)));
    return hedron::addDriverSetupTag(withSession, "ParentResource", parentResource);
}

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
    if (status.isError()) {
        qverr::throwStatus(status);
    }
}

}  // namespace detail

}  // namespace zel
