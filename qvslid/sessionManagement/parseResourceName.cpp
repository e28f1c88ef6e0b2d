/*
 * Reads a resource name item by item and asks the supplied device interface about the devices it
 * names. The channels of the current device gather in a local list, which is closed into one
 * comma-joined text when another device begins and once more after the last item; this keeps the
 * four result lists the same length. The helpers report through a status, which is turned into an
 * exception here, so the first error drops the partial result. The capability infos are built
 * afterwards from the finished channel lists.
 */
#include "qvslid/sessionManagement/parseResourceName.h"

#include <map>

#include "qvslid/FullyQualifiedChannelParser.h"
#include "qvslid/checkName.h"
#include "qvslid/driverSetup/childOptionStrings.h"
#include "qvslid/utilities/parserStringUtils.h"
#include "qvslid/utilities/textUtilities.h"
#include "support/ascii_text.h"
#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/json_report.h"
#include "support/qvamporaerrors.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace qvamporazel {

namespace {

// The source unit the raise sites of the resource-name parsing name in their reports.
constexpr const char* kSiteFile = "parseResourceName";

// Raises a negative status; a status without an error is left alone.
void raiseIfError(qverr::Status& status) {
    if (status.isError()) {
        qverr::throwStatus(status);
    }
}

// Both reports carry the whole resource name and the channel with its device, such as "devA/3".
// They differ in code and stated site; a code other than the duplicate one is reported as out of
// order.
[[noreturn]] void channelRepeated(int32_t code, const char* resourceName, const std::string& device,
                                  const std::string& channel) {
    qverr::Status status;
    const std::string qualified = device + "/" + channel;
    if (code == ivierrors::ERR_DUPLICATE_CHANNEL_STRING) {
        QVSLID_RECORD_AT(status, ivierrors::ERR_DUPLICATE_CHANNEL_STRING, kSiteFile, 91)
            .addUsage("kUsageTypeInvalidIdentifier", resourceName)
            .addUsage("kUsageTypeChannelName", qualified.c_str());
    } else {
        QVSLID_RECORD_AT(status, qvamporaerrors::ERROR_CHANNELS_OUT_OF_ORDER, kSiteFile, 112)
            .addUsage("kUsageTypeInvalidIdentifier", resourceName)
            .addUsage("kUsageTypeChannelName", qualified.c_str());
    }
    qverr::throwStatus(status);
}

// The names of the channels one item selects, over a fresh info of the device.
std::vector<std::string> selectedChannels(const std::string& device, const std::string& channels,
                                          const qvslid::ChanCapInfo& info) {
    // One status runs through construction, parsing and the reading of names, and is tested once
    // after the last step, before names are copied out. The parser gets a pointer to the caller's
    // info, which outlives it.
    qverr::Status status;
    qvslid::FullyQualifiedChannelParser parser(device.c_str(), &info, status);
    parser.parse(channels.c_str(), true, status);
    qvslid::StringList names;
    parser.getDeviceChannelNames(device.c_str(), names, status);
    raiseIfError(status);
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& name : names) {
        out.emplace_back(name.c_str());
    }
    return out;
}

}  // namespace

ParsedResourceName parseResourceName(DeviceInfoGetterInterface& deviceInfo, const char* resourceName,
                                     const char* optionString) {
    ParsedResourceName result;
    // The channels of the latest device, as gathered so far: the items of one device
    // follow each other, so a device's list is complete when the next device begins.
    std::vector<std::string> gathered;
    // Joins the gathered channels, "0" and "1" becoming "0,1", as the entry of the latest device,
    // then empties the list for the next one. It must run before the next device's channels are
    // gathered.
    const auto closeList = [&result, &gathered] {
        std::string joined;
        for (const std::string& channel : gathered) {
            if (!joined.empty()) {
                joined += ',';
            }
            joined += channel;
        }
        result.channelLists.push_back(std::move(joined));
        gathered.clear();
    };
    // Position of each device in result.deviceNames, for finding a device named again.
    std::map<std::string, size_t, qvsstutf8::LessNoCase> devicePositions;
    zel::DeviceOptionStrings deviceOptionStrings(optionString);

    for (const std::string& item : zel::splitCommaSeparatedList(resourceName)) {
        // Without a slash the position is npos and the whole item becomes the device name. The cut
        // is at the first slash, so a further one stays in the channel text.
        const size_t slash = item.find('/');
        const std::string device(
            qvascii::trim(std::string_view(item).substr(0, slash), qvascii::kWhiteSpace));

        // The name check keeps option-string separators out of device names: they are
        // written into the children's DriverSetup later.
        {
            // An empty item, as in "devA,,devB", arrives here as an empty device name.
            qverr::Status status;
            qvcheckname::checkName(device.c_str(), false, status);
            if (status.isError()) {
                qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
                    .addUsage("kUsageTypeParameterName", "resourceName");
                qverr::throwStatus(status);
            }
        }

        const std::string channels =
            slash == std::string::npos
                ? std::string()
                : std::string(qvascii::trim(std::string_view(item).substr(slash + 1), qvascii::kWhiteSpace));
        // "devA" and "devA/" both leave the channel text empty; the slash tells them apart, and a
        // slash with nothing after it is refused.
        if (slash != std::string::npos && channels.empty()) {
            qverr::Status status;
            QVSLID_RECORD_AT(status, ivierrors::ERR_BAD_CHANNEL_NAME, kSiteFile, 48)
                .addUsage("kUsageTypeDevice", item.c_str());
            qverr::throwStatus(status);
        }

        // Items of one device follow each other: a device seen before, other than the
        // latest one, is out of order.
        {
            // In "devA/0, devB/0, devA/1" the third item finds devA at position 0 of 2 devices,
            // and 0 + 1 < 2 refuses it. The latest device, at position 1, passes because 1 + 1 is
            // not below 2.
            const auto seen = devicePositions.find(device);
            if (seen != devicePositions.end() && seen->second + 1 < result.deviceNames.size()) {
                qverr::Status status;
                QVSLID_RECORD_AT(
                    status, qvamporaerrors::ERROR_CHANNELS_IN_RESOURCE_NAME_MUST_BE_ORDERED_BY_INSTRUMENT,
                    kSiteFile, 71)
                    .addUsage("kUsageTypeCorrespondingValue", resourceName)
                    .addUsage("kUsageTypeDevice", device.c_str());
                qverr::throwStatus(status);
            }
        }

        const std::string& deviceOptions = deviceOptionStrings.forDevice(device.c_str());
        // Asked for each item, also when the device is repeated, because the channel count below
        // needs the product.
        const uint32_t productId = deviceInfo.getProductID(device.c_str(), deviceOptions.c_str());

        // Compared without regard to case, like the position map, so "DEVA/1" after "devA/0"
        // continues the same device under its first spelling.
        if (result.deviceNames.empty() || qvsstutf8::compareNoCase(result.deviceNames.back(), device) != 0) {
            if (!result.deviceNames.empty()) {
                closeList();
            }
            // The size before the push is the position the new name is about to take, so this line
            // must come first.
            devicePositions.emplace(device, result.deviceNames.size());
            result.deviceNames.push_back(device);
            result.productIds.push_back(productId);
            result.capabilityFlags.push_back(deviceInfo.hasDeviceCapability(device.c_str(), productId));
        }

        qverr::Status built;
        // Covers the channels of the whole product, so the indexes compared below are positions on
        // the device and not within the selection.
        const qvslid::ChanCapInfo info(deviceInfo.getChannelCount(productId), built);
        raiseIfError(built);

        for (const std::string& channel : selectedChannels(device, channels, info)) {
            // Compares with what earlier items of this device selected as well, so "devA/0-1,
            // devA/1" is refused. Coming before the order check, it reports a channel named again
            // as a duplicate even when it is also out of order.
            for (const std::string& held : gathered) {
                if (qvsstutf8::compareNoCase(held, channel) == 0) {
                    channelRepeated(ivierrors::ERR_DUPLICATE_CHANNEL_STRING, resourceName, device, channel);
                }
            }
            // Looking at the last held channel is enough, because the list is kept in ascending
            // index order: index 1 after index 2 is refused, while gaps are accepted.
            if (!gathered.empty() && static_cast<uint32_t>(info.getIndex(channel.c_str())) <
                                         static_cast<uint32_t>(info.getIndex(gathered.back().c_str()))) {
                channelRepeated(qvamporaerrors::ERROR_CHANNELS_OUT_OF_ORDER, resourceName, device, channel);
            }
            gathered.push_back(channel);
        }
    }

    // No further device follows to close the last list. Without any device nothing is added, so
    // the result lists stay equally long.
    if (!result.deviceNames.empty()) {
        closeList();
    }
    return result;
}

// Follows the order of the channel lists, so info and device share a position. The caller owns the
// infos; when one fails, the exception releases those already built.
std::vector<std::unique_ptr<qvslid::iRepCapInfo>> makeRepCapInfos(const ParsedResourceName& parsed) {
    std::vector<std::unique_ptr<qvslid::iRepCapInfo>> infos;
    infos.reserve(parsed.channelLists.size());
    for (const std::string& channels : parsed.channelLists) {
        qverr::Status status;
        auto info = std::make_unique<qvslid::RepCapInfo>(channels.c_str(), status);
        raiseIfError(status);
        infos.push_back(std::move(info));
    }
    return infos;
}

}  // namespace qvamporazel
