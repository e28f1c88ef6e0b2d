/*
 * Holds the untemplated half of the merged-channels read and write: raising their refusals,
 * testing the value text and copying the result out. A refusal starts as a raise-site number, from
 * which both the status code and the reported site are chosen, so the two switches must stay in
 * step. The write tests for blank text first, because only other text is resolved to devices, and
 * compares the device names last.
 */
#include "zel/mergedChannelsAttributeOperations.h"

#include "koivi/stringutilities.h"
#include "support/ascii_text.h"
#include "support/json_report.h"
#include "support/qvamporaerrors.h"
#include "support/qvmxl_errors.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace zel {
namespace detail {

namespace {

constexpr const char* kFile = "zel/attribute/mergedChannelsAttributeOperations";

// Static storage lets a reference be returned; an unlisted number falls to the read site, matching
// the default of mergedCode.
const qverr::ErrorSite& mergedSite(int line) noexcept {
    static const qverr::ErrorSite readOverDevices{kFile, kMergedReadOverDevices, qverr::kComponent,
                                                  "qvmxl::kErrorGetAttributeFailedDueToDifferentValues"};
    static const qverr::ErrorSite writeOverDevices{kFile, kMergedWriteOverDevices, qverr::kComponent,
                                                   "qvamporaerrors::ERROR_FUNCTION_REQUIRES_SINGLE_CHANNEL"};
    static const qverr::ErrorSite valueOverDevices{
        kFile, kMergedValueOverDevices, qverr::kComponent,
        "qvamporaerrors::ERROR_CHANNEL_NOT_SUPPORTED_MERGING_CHANNELS"};
    static const qverr::ErrorSite valueOtherDevice{
        kFile, kMergedValueOtherDevice, qverr::kComponent,
        "qvamporaerrors::ERROR_CHANNEL_NOT_SUPPORTED_MERGING_CHANNELS"};
    switch (line) {
        case kMergedWriteOverDevices:
            return writeOverDevices;
        case kMergedValueOverDevices:
            return valueOverDevices;
        case kMergedValueOtherDevice:
            return valueOtherDevice;
        default:
            return readOverDevices;
    }
}

int32_t mergedCode(int line) noexcept {
    switch (line) {
        case kMergedWriteOverDevices:
            return qvamporaerrors::ERROR_FUNCTION_REQUIRES_SINGLE_CHANNEL;
        case kMergedValueOverDevices:
        case kMergedValueOtherDevice:
            return qvamporaerrors::ERROR_CHANNEL_NOT_SUPPORTED_MERGING_CHANNELS;
        default:
            return qvmxl::kErrorGetAttributeFailedDueToDifferentValues;
    }
}

}  // namespace

// The throw stands outside the setCode test, so control never returns even when no elaboration is
// written. Reads pass a null value, which leaves the specified value out of the report.
void raiseMergedChannels(int line, const std::string& channelText, ViAttr attributeId,
                         const std::string* value) {
    qverr::Status status;
    if (status.setCode(mergedCode(line), mergedSite(line))) {
        qverr::ElaborationWriter out = qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
        out.addUsage("kUsageTypeChannelName", channelText.c_str())
            .addUsageUInt32("kUsageTypeAttributeIdentifier", attributeId);
        if (value != nullptr) {
            out.addUsage("kUsageTypeSpecifiedValue", value->c_str());
        }
    }
    qverr::throwStatus(status);
}

// Empty text counts as blank, so a write of it skips resolution and sends the children an empty
// string.
bool blank(const std::string& text) noexcept {
    for (char c : text) {
        if (!qvascii::isSpace(c)) {
            return false;
        }
    }
    return true;
}

bool sameDevice(const std::string& a, const std::string& b) noexcept {
    return qvsstutf8::compareNoCase(a, b) == 0;
}

// Converts before copying, so bufferSize is applied to locale bytes, the form the caller receives,
// and not to UTF-8 bytes.
ViInt32 copyOut(const std::string& utf8, ViInt32 bufferSize, char* buffer) {
    const std::string text = toLocale(utf8);
    return koivi::copyStringToBuffer(text.c_str(), bufferSize, buffer);
}

}  // namespace detail
}  // namespace zel
