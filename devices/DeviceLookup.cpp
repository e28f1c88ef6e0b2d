/*
 * Finds devices by name in the system configuration and reads their product ID, identity and
 * simulation state from the property bag found. SysAPIPropertyBagRetriever searches through the
 * framework and raises its failures as exceptions. SystemAPIDeviceInformationRetriever makes its
 * own lookup and records failures in the caller's status, so its result counts only once that
 * status has been checked. ProductIDResolver decides whether a product ID comes from a found
 * device or from the product table.
 */
#include "devices/DeviceLookup.h"

#include <cstdio>

#include "devices/SysAPIFrameworkLoader.h"
#include "devices/raise.h"
#include "qvslid/COMString.h"
#include "support/json_report.h"
#include "support/qvamporaerrors.h"
#include "support/qvmxl_errors.h"

using namespace qvsysapi;

namespace kosysapiaccessor {

namespace {

constexpr const char* kRetrieverSource = "SysAPIPropertyBagRetriever";

}  // namespace

SysAPIPropertyBagRetriever::SysAPIPropertyBagRetriever(sysapicpp::Framework& framework,
                                                       const std::string& expertList,
                                                       int32_t resourceNotFoundErrorCode)
    : framework_(framework), expertList_(expertList), resourceNotFoundErrorCode_(resourceNotFoundErrorCode) {}

SysAPIPropertyBagRetriever::~SysAPIPropertyBagRetriever() = default;

// The filter is itself a property bag with one string set, so the alias and accessory lookups
// differ only in the tag they pass.
sysapicpp::AccessorList SysAPIPropertyBagRetriever::search(uint32_t tag, const std::string& name) {
    sysapicpp::PropertyBagAccessor filter = framework_.createPropertyBag();
    filter.setString(tag, name);
    return framework_.findPropertyBags(expertList_, 2, filter);
}

// No match answers false and leaves out untouched, and a single match is taken without looking at
// its eligibility. Among several, exactly one must be marked eligible: of three matches with one
// marked, that one wins, while none or two marked raises the ambiguity error.
bool SysAPIPropertyBagRetriever::findPropertyBag(const std::string& name,
                                                 sysapicpp::PropertyBagAccessor& out) {
    sysapicpp::AccessorList found = search(tag::kUserAlias, name);
    if (found.empty()) {
        return false;
    }
    if (found.size() == 1) {
        out = found.front();
        return true;
    }
    const sysapicpp::PropertyBagAccessor* chosen = nullptr;
    size_t eligible = 0;
    for (const sysapicpp::PropertyBagAccessor& candidate : found) {
        // Testing for the tag first makes a bag without it count as not eligible, so the value is
        // read only where it exists.
        if (candidate.hasTag(tag::kEligible) && candidate.getInt32(tag::kEligible) == 1) {
            chosen = &candidate;
            ++eligible;
        }
    }
    if (eligible != 1) {
        const qverr::ErrorSite site{kRetrieverSource, 73, qverr::kComponent,
                                    "qvmxl::kErrorAmbiguousResourceName"};
        qvamporasharedsource::raiseAt(qvmxl::kErrorAmbiguousResourceName, site,
                                      "kUsageTypeRequestedDeviceName", name);
    }
    // The chosen pointer refers to an element of found, so the copy has to happen while that list
    // is alive.
    out = *chosen;
    return true;
}

sysapicpp::PropertyBagAccessor SysAPIPropertyBagRetriever::getPropertyBag(const std::string& name) {
    sysapicpp::PropertyBagAccessor result = sysapicpp::newEmptyBagAccessor();
    if (!findPropertyBag(name, result)) {
        const qverr::ErrorSite site{kRetrieverSource, 83, qverr::kComponent, "resourceNotFoundErrorCode"};
        qvamporasharedsource::raiseAt(resourceNotFoundErrorCode_, site, "kUsageTypeInvalidIdentifier", name);
    }
    return result;
}

// A missing accessory is no error here: the caller gets the empty bag. Several matches raise at
// once, with no choice by eligibility as for aliases.
sysapicpp::PropertyBagAccessor SysAPIPropertyBagRetriever::getAccessoryPropertyBag(const std::string& name) {
    sysapicpp::PropertyBagAccessor result = sysapicpp::newEmptyBagAccessor();
    sysapicpp::AccessorList found = search(tag::kAccessoryName, name);
    if (found.size() > 1) {
        const qverr::ErrorSite site{kRetrieverSource, 114, qverr::kComponent,
                                    "qvmxl::kErrorOnlyOneAccessoryAllowed"};
        qvamporasharedsource::raiseAt(qvmxl::kErrorOnlyOneAccessoryAllowed, site, "kUsageTypeAccessory",
                                      name);
    }
    if (found.size() == 1) {
        result = found.front();
    }
    return result;
}

}  // namespace kosysapiaccessor

namespace qvslid {

namespace {

constexpr const char* kInfoSource = "SystemAPIDeviceInformationRetriever";

// Records a failing result at a site of the device information with its translator.
void recordAt(qverr::Status& status, int32_t code, int32_t line, const char* constant) {
    const qverr::ErrorSite site{kInfoSource, line, qverr::kComponent, constant};
    if (status.setCode(code, site)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status);
    }
}

// Reads one property; a failure is recorded at `line` and answers false.
template <typename T, typename Read>
bool readProperty(qverr::Status& status, int32_t line, T& out, Read&& read) {
    // An earlier error skips the read and leaves the output as it was, so a run of calls keeps its
    // first failure.
    if (status.isError()) {
        return false;
    }
    const HResult result = read(out);
    // Only negative results are failures; zero and positive ones pass.
    if (result < 0) {
        recordAt(status, result, line, "error");
        return false;
    }
    return true;
}

bool isZero(const Guid& guid) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&guid);
    for (size_t i = 0; i < sizeof guid; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// The identity composed from its three parts; all zero on any failure.
Guid composedIdentity(ImxSysPropertyBag* bag, qverr::Status& caller) {
    // Failures gather in a separate status and reach the caller's through the single merge at the
    // end.
    qverr::Status own;
    Guid identity{};
    uint32_t composed = 0;
    uint32_t part1 = 0;
    uint32_t part2 = 0;
    uint32_t part3 = 0;
    // The parts are used only if this flag reads as 1. Any other value is recorded as an error,
    // which makes the reads below answer false.
    if (readProperty(own, 225, composed,
                     [&](uint32_t& v) { return bag->getUInt32(tag::kIdentityComposed, &v); }) &&
        composed != 1) {
        recordAt(own, -52003, 273, "qvapalerr_softwareFaultAPALInternalUseOnly");
    }
    const bool ok =
        readProperty(own, 236, part1, [&](uint32_t& v) { return bag->getUInt32(tag::kIdentityPart1, &v); }) &&
        readProperty(own, 245, part2, [&](uint32_t& v) { return bag->getUInt32(tag::kIdentityPart2, &v); }) &&
        readProperty(own, 254, part3, [&](uint32_t& v) { return bag->getUInt32(tag::kIdentityPart3, &v); });
    if (ok && !own.isError()) {
        // With part2 = 0x12345678, data2 is 0x5678 and data3 is 0x1234. With part3 = 0xAABBCCDD,
        // data4[2] to data4[5] are DD, CC, BB, AA; the other data4 bytes stay zero.
        identity.data1 = part1;
        identity.data2 = static_cast<uint16_t>(part2 & 0xFFFF);
        identity.data3 = static_cast<uint16_t>(part2 >> 16);
        identity.data4[2] = static_cast<uint8_t>(part3);
        identity.data4[3] = static_cast<uint8_t>(part3 >> 8);
        identity.data4[4] = static_cast<uint8_t>(part3 >> 16);
        identity.data4[5] = static_cast<uint8_t>(part3 >> 24);
    }
    caller.mergeMove(own);
    return identity;
}

}  // namespace

// Decodes UTF-8 into UTF-16 units, one per wchar_t, even where wchar_t is wide enough for a whole
// code point. Null gives an empty text, and an error in the status ends the loop.
void toSurrogateWide(const char* utf8, WideText& out, qverr::Status& status) {
    out.assign(L"", status);
    const auto* cursor = reinterpret_cast<const unsigned char*>(utf8 != nullptr ? utf8 : "");
    while (*cursor != 0 && !status.isError()) {
        uint32_t code = *cursor++;
        int extra = 0;
        // The lead byte tells how many bytes follow, and the mask keeps its payload bits: C3 A9
        // gives 0x03, then 0x03 << 6 | 0x29 = 0xE9. A byte outside the three ranges is taken as a
        // code by itself.
        if (code >= 0xF0 && code < 0xF8) {
            code &= 0x07;
            extra = 3;
        } else if (code >= 0xE0 && code < 0xF0) {
            code &= 0x0F;
            extra = 2;
        } else if (code >= 0xC0 && code < 0xE0) {
            code &= 0x1F;
            extra = 1;
        }
        // Following bytes are taken as they are, but never past the terminator.
        for (; extra > 0 && *cursor != 0; --extra) {
            code = (code << 6) | (*cursor++ & 0x3F);
        }
        if (code > 0xFFFF) {
            // Adding 0xD7C0 combines the high surrogate base 0xD800 with the subtraction of
            // 0x10000: 0x1F600 >> 10 is 0x7D, which gives 0xD83D, and the low half is 0xDE00.
            out.push(static_cast<wchar_t>((code >> 10) + 0xD7C0), status);
            out.push(static_cast<wchar_t>((code & 0x3FF) | 0xDC00), status);
        } else {
            out.push(static_cast<wchar_t>(code), status);
        }
    }
}

// An error already in the status, or a failed lookup, returns zeroed information. A failure after
// the bag is found still returns the fields read so far, with the remaining ones at zero.
DeviceInformation SystemAPIDeviceInformationRetriever::getDeviceInformation(const char* name,
                                                                            qverr::Status& status) {
    DeviceInformation info{};
    if (status.isError()) {
        return info;
    }
    WideText experts;
    WideText wideName;
    toSurrogateWide(expertList_, experts, status);
    toSurrogateWide(name, wideName, status);
    startFrameworkInitThread(experts.c_str(), status);
    ImxSysPropertyBag* raw = nullptr;
    findPropertyBagByName(wideName.c_str(), &raw, status);
    QVComRef<ImxSysPropertyBag> bag(raw);
    // A lookup without a bag, whatever the cause, and an ambiguous name both end in the configured
    // not-found code; the original code survives only as a comment in the report.
    if (!bag || status.code == kAmbiguousName) {
        char comment[48];
        // The code has to be printed before the status is reset below. The text needs at most 28
        // bytes: 16 for the prefix, 11 for the number and the terminator.
        std::snprintf(comment, sizeof comment, "Original error: %d", status.code);
        status.copyFrom(qverr::Status());
        status.setReportText("{}");
        recordAt(status, errorCodeIfAliasNotFound_, 92, "errorCodeIfAliasNotFound");
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status).addComment(comment);
        return DeviceInformation{};
    }
    if (status.isError()) {
        return DeviceInformation{};
    }

    Guid identity{};
    // A stored identity that can't be read or is all zero counts as absent, and its result code is
    // not recorded; the composed parts are tried instead.
    if (bag->getGuid(tag::kIdentity, &identity) != kOk || isZero(identity)) {
        identity = composedIdentity(bag.get(), status);
    }
    uint32_t productId = 0;
    if (!status.isError()) {
        HResult result = bag->getUInt32(tag::kProductIdNewer, &productId);
        // The older tag is tried only when the newer one is absent; another failure of the newer
        // tag is recorded without a second attempt.
        if (result == kTagAbsent) {
            result = bag->getUInt32(tag::kProductId, &productId);
        }
        if (result < 0) {
            productId = 0;
            recordAt(status, result, 154, "error");
        }
    }
    int32_t simulated = 0;
    readProperty(status, 174, simulated, [&](int32_t& v) { return bag->getBool(tag::kSimulated, &v); });
    int32_t hexValue = 0;
    if (!status.isError()) {
        COMString text;
        const HResult result = bag->getString(tag::kHexText, &text);
        if (result < 0) {
            // Missing or empty text is not an error and leaves the value at 0.
            recordAt(status, result, 198, "error");
        } else if (text.get() != nullptr && text.get()[0] != L'\0') {
            uint32_t value = 0;
            text.toInteger(&value, status);
            hexValue = static_cast<int32_t>(value);
        }
    }
    info.identity = identity;
    info.productId = productId;
    info.isSimulated = simulated == 1;
    info.hexPropertyValue = hexValue;
    return info;
}

}  // namespace qvslid

namespace qvamporasharedsource {

// Without simulation the device must exist, and the driver setup's model and board type have no
// influence. With simulation, a found device decides only if neither of them is set; otherwise the
// product table does.
uint32_t ProductIDResolver::resolve(const char* deviceName, bool simulate) {
    const std::optional<std::string> model = driverSetup_.getModel();
    const std::optional<std::string> boardType = driverSetup_.getBoardType();
    const std::string name = deviceName != nullptr ? deviceName : "";
    sysapicpp::PropertyBagAccessor device = sysapicpp::newEmptyBagAccessor();
    // An empty name is never searched. The lookup runs in both modes, so whatever it raises also
    // surfaces when simulating.
    const bool found = !name.empty() && retriever_.findPropertyBag(name, device);
    if (!simulate) {
        if (!found) {
            const qverr::ErrorSite site{"ProductIDResolver", 55, qverr::kComponent,
                                        "qvamporaerrors::ERROR_UNKNOWN_DEVICE"};
            raiseAt(qvamporaerrors::ERROR_UNKNOWN_DEVICE, site, "kUsageTypeInvalidIdentifier", name);
        }
        return device.getUInt32(tag::kProductId);
    }
    if (found && !model && !boardType) {
        return device.getUInt32(tag::kProductId);
    }
    return productTable_.findProductID(model, boardType);
}

}  // namespace qvamporasharedsource
