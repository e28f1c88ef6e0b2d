/*
 * Builds the error reports of the import and export code and throws them. An ErrorReport takes its
 * code in the constructor, gathers items through items() and ends in raise(); the two refuse
 * functions run through that whole sequence. nameRefusedValue and noteFailedReset instead add to a
 * status the caller already holds, and return.
 */
#include "impexp/importexport/ErrorReport.h"

#include <charconv>
#include <cstdio>

#include "impexp/importexport/errors.h"
#include "support/exception.h"
#include "support/ivierrors.h"

namespace impexp {

ErrorReport::ErrorReport(int32_t code, const qverr::ErrorSite& site, bool withConstant) noexcept {
    const bool taken = withConstant ? status_.setCode(code, site) : status_.setCodeWithLocation(code, site);
    // The translator section is opened only if the status took the code; otherwise writer_ stays
    // as it was constructed.
    if (taken) {
        qvmxl::openTranslatorData(writer_, qvmxl::kTranslatorName, status_);
    }
}

void ErrorReport::raise() {
    qverr::throwStatus(status_);
}

void refuseNameOfAnotherAttribute(const qverr::ErrorSite& site, const std::string& name, uint32_t id,
                                  const std::string& idName, const std::string& channel) {
    const std::string text = "The item's \"name\" " + name + " names another attribute than its \"id\" " +
                             std::to_string(id) + ", which is " +
                             (idName.empty() ? std::string("no attribute of this driver") : idName) +
                             ": give the id and the name of one attribute. Nothing was changed.";
    ErrorReport report(ivierrors::ERR_INVALID_ATTRIBUTE, site);
    report.items().addElaboration(text.c_str()).addUsage(kUsageChannelName, channel.c_str());
    report.raise();
}

void refuseChannelOutsideList(const qverr::ErrorSite& site, const std::string& what,
                              const std::string& channel, const std::string& list) {
    const std::string text = what + " names the channel " + channel +
                             ", which the document's channel list \"" + list +
                             "\" does not hold: a document reaches the session's channels only through the "
                             "positions of its own list. Nothing was changed.";
    ErrorReport report(ivierrors::ERR_UNKNOWN_CHANNEL_NAME, site);
    report.items()
        .addElaboration(text.c_str())
        .addUsage(kUsageChannelName, channel.c_str())
        .addUsage(kUsageChannelNames, list.c_str());
    report.raise();
}

void nameRefusedValue(qverr::Status& status, uint32_t id, const std::string& channel,
                      const std::string& value) noexcept {
    qverr::ElaborationWriter out = qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
    out.addComment("The session refused a value of the imported configuration")
        .addUsageUInt32(kUsageAttributeId, id)
        .addUsage(kUsageChannelName, channel.c_str())
        .addUsage(kUsageValue, value.c_str());
}

void noteFailedReset(qverr::Status& refusal, int32_t resetCode) noexcept {
    // Fixed buffers avoid std::string, whose allocation could throw, and an exception leaving a
    // noexcept function ends the program. The suffix is 13 characters, so 24 bytes hold it.
    char code[24] = "";
    if (resetCode != 0) {
        // The cast prints a negative code as its 32-bit pattern: -1 gives " (0xFFFFFFFF)".
        std::snprintf(code, sizeof code, " (0x%08X)", static_cast<unsigned>(resetCode));
    }
    char text[160];
    // With the suffix the sentence is 105 characters, within the 160 bytes; code 0 leaves the
    // suffix empty.
    std::snprintf(text, sizeof text,
                  "The session could not be reset after the refusal%s: it keeps what the import applied "
                  "before it",
                  code);
    qvmxl::openTranslatorData(qvmxl::kTranslatorName, refusal).addComment(text);
}

std::string valueText(double value) {
    // The C form whatever locale the program or the thread chose, as the document writes it.
    char text[32];
    // Seventeen significant digits tell any two doubles apart: 0.1 becomes 0.10000000000000001.
    // The longest results, such as -1.7976931348623157e+308, take 24 characters, so 32 bytes
    // suffice.
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
    // to_chars writes no terminating NUL, so the end comes from written.ptr.
    return std::string(text, written.ptr);
}

}  // namespace impexp
