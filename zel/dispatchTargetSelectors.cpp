/*
 * Raises the errors with which the target selectors refuse a call, and compares device names for
 * them. Each raiser sets its code on a fresh status, adds translator data only when QVERR_SET_CODE
 * yields true, and then throws. The throw stands outside that condition because the raisers are
 * declared [[noreturn]]: control must not come back to a selector.
 */
#include "zel/dispatchTargetSelectors.h"

#include "support/ivierrors.h"
#include "support/json_report.h"
#include "support/qvamporaerrors.h"
#include "support/qvmxl_errors.h"
#include "support/qvsstutf8/qvsstutf8.h"
#include "zel/errors.h"

namespace zel {
namespace detail {

void raiseChannelNotAllowed(const char* channelText) {
    qverr::Status status;
    if (QVERR_SET_CODE(status, ivierrors::ERR_REPEATED_CAPABILITY_NAME_NOT_ALLOWED)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status).addUsage("kUsageTypeString", channelText);
    }
    qverr::throwStatus(status);
}

// Reached when an item matches no child's device name but contains a slash, such as "Dev/0".
void raiseUseDeviceName(const std::string& item) {
    qverr::Status status;
    if (QVERR_SET_CODE(status, zel::errors::kErrorUseDeviceNameNotChannelName)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status).addUsage("kUsageTypeChannel", item.c_str());
    }
    qverr::throwStatus(status);
}

void raiseDeviceNotFound(const std::string& item, const char* channelText) {
    qverr::Status status;
    if (QVERR_SET_CODE(status, qvmxl::kErrorDeviceEntryNotFound)) {
        // For the list "Dev1,Dev9" without a Dev9, the device is "Dev9" and the specified value
        // the whole list; the empty entry stands between them.
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addUsage("kUsageTypeDevice", item.c_str())
            .addEmpty()
            .addUsage("kUsageTypeSpecifiedValue", channelText);
    }
    qverr::throwStatus(status);
}

void raiseMultiInstrument() {
    qverr::Status status;
    if (QVERR_SET_CODE(status, zel::errors::kErrorFunctionNotSupportedInMultiInstrumentSession)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
    }
    qverr::throwStatus(status);
}

void raiseRequiresSingleChannel(const char* channelText) {
    qverr::Status status;
    if (QVERR_SET_CODE(status, qvamporaerrors::ERROR_FUNCTION_REQUIRES_SINGLE_CHANNEL)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addUsage("kUsageTypeChannelName", channelText);
    }
    qverr::throwStatus(status);
}

// The name is a full channel name from the channel selectors, but the caller's unchanged text,
// possibly empty, from the first-child selector.
void raiseNoOpenChild(const std::string& channelName) {
    qverr::Status status;
    if (QVERR_SET_CODE(status, ivierrors::ERR_INVALID_SESSION_HANDLE)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addUsage("kUsageTypeChannelName", channelName.c_str());
    }
    qverr::throwStatus(status);
}

// Being noexcept, it would end the program if the comparison threw.
bool equalNoCase(const std::string& a, const std::string& b) noexcept {
    return qvsstutf8::compareNoCase(a, b) == 0;
}

}  // namespace detail
}  // namespace zel
