/*
 * Turns a channel text into a list of device and channel index pairs and answers queries from that
 * list. The constructors fill the device table, parse() cuts the text at commas, and parseItem()
 * finds the device of each item and lets that device's channel parser read the rest. The picks
 * land in selection_ in text order, and the const queries read them from there until the next
 * parse() replaces them. A selection entry holds positions in devices_, so the table must keep its
 * order. An item that fails ends the parse, and the picks made before it stay in selection_.
 */
#include "qvslid/FullyQualifiedChannelParser.h"

#include <cstring>
#include <string_view>

#include "qvslid/utilities/parserStringUtils.h"
#include "support/ivierrors.h"
#include "support/json_report.h"
#include "support/qvmxl_errors.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace qvslid {

namespace {

// The source unit the raise sites of this parser name in their reports.
constexpr const char* kSiteFile = "FullyQualifiedChannelParser";

// An info that failed to build names no channel.
uint32_t channelCount(const iRepCapInfo* info) noexcept {
    const uint32_t count = info != nullptr ? info->getCount() : 0;
    // Taken as a real count, 0xFFFFFFFF would send the select-all loop of parse() over some four
    // billion channels.
    return count == 0xFFFFFFFFu ? 0 : count;
}

// The code of a failed item, with the text that shows where it failed.
void reportItemError(int32_t statusCode, const char* token, qverr::Status& status) noexcept {
    if (token == nullptr || *token == '\0') {
        QVSLID_RECORD_AT(status, statusCode, kSiteFile, 27);
        return;
    }
    QVSLID_RECORD_AT(status, statusCode, kSiteFile, 32).addUsage("kUsageTypeChannelName", token);
}

void reportItemError(int32_t statusCode, const char* begin, const char* end, qverr::Status& status) noexcept {
    // The copy has its own status, so running out of memory here does not take the place of the
    // item's statusCode, which is raised either way.
    qverr::Status own;
    qvhtl::BasicString token;
    token.assign(begin, static_cast<size_t>(end - begin), own);
    reportItemError(statusCode, token.c_str(), status);
}

void appendCopy(StringList& out, const char* text, qverr::Status& status) noexcept {
    qvhtl::BasicString copy(text, status);
    if (!status.isError()) {
        out.pushBack(std::move(copy), status);
    }
}

void join(const StringList& list, qvhtl::BasicString& out, qverr::Status& status) noexcept {
    out.clear();
    for (const auto& item : list) {
        // The comma goes in only once out holds text, so "devA/0" and "devA/1" give
        // "devA/0,devA/1" with none at either end.
        if (!out.empty()) {
            out.append(',', status);
        }
        out.append(item.c_str(), item.length(), status);
    }
}

}  // namespace

FullyQualifiedChannelParser::FullyQualifiedChannelParser(const DeviceDescription* devices, size_t count,
                                                         qverr::Status& status) {
    for (size_t i = 0; i < count && !status.isError(); ++i) {
        addDevice(devices[i].name, devices[i].info, status);
    }
}

FullyQualifiedChannelParser::FullyQualifiedChannelParser(const char* name, const iRepCapInfo* info,
                                                         qverr::Status& status) {
    addDevice(name, info, status);
}

void FullyQualifiedChannelParser::addDevice(const char* name, const iRepCapInfo* info,
                                            qverr::Status& status) {
    if (status.isError()) {
        return;
    }
    // The parser and the name object come from the throwing allocator; their control
    // blocks and the name's text report -52000 instead.
    qvhtl::SharedPtr<ChannelParser> parser(new ChannelParser(info), status);
    qvhtl::SharedPtr<qvhtl::BasicString> copy(new qvhtl::BasicString(), status);
    if (copy) {
        copy->assign(name, status);
    }
    // An entry enters the table only when its parser, name object and name text were all made. The
    // lookups and parseItem() rely on this and use both pointers without a check.
    if (!status.isError()) {
        devices_.pushBack(DeviceEntry{std::move(copy), info, std::move(parser)}, status);
    }
}

// Looks through the table from the start without recording anything, so the caller decides whether
// a miss is an error. If two entries have names equal but for case, the first one is found.
int64_t FullyQualifiedChannelParser::indexOfDevice(const char* name) const noexcept {
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (qvsstutf8::compareNoCase(devices_[i].name->c_str(), name) == 0) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

int64_t FullyQualifiedChannelParser::findDevice(const char* name, qverr::Status& status) const noexcept {
    const int64_t found = indexOfDevice(name);
    if (found >= 0) {
        return found;
    }
    QVSLID_RECORD_AT(status, qvmxl::kErrorDeviceEntryNotFound, kSiteFile, 525)
        .addUsage("kUsageTypeDevice", name);
    return -1;
}

void FullyQualifiedChannelParser::parse(const char* text, bool selectAllWhenEmpty, qverr::Status& status) {
    if (status.isError()) {
        return;
    }
    selection_.clear();
    // Only the devices the previous text named carry marks: clearing just those keeps the
    // cost of a text in proportion to the channels it names, not to the whole table.
    for (const size_t d : marked_) {
        // An empty mark list is how parseItem() knows that the current text has not yet named the
        // device, so old marks must go before any item is read.
        marks_[d].clear();
    }
    marked_.clear();
    // Gives each device its mark list, empty at first. The constructors alone add devices, so once
    // this has succeeded later calls find nothing to add.
    while (marks_.size() < devices_.size()) {
        if (marks_.emplaceBack(status) == nullptr) {
            return;
        }
    }
    if (text == nullptr || *text == '\0') {
        if (selectAllWhenEmpty) {
            // Goes through the table in order: devices with two channels and one channel give
            // (0,0), (0,1), (1,0). No pair can come up twice, so the marks are left alone.
            for (size_t d = 0; d < devices_.size() && !status.isError(); ++d) {
                const uint32_t count = channelCount(devices_[d].repCapInfo);
                for (uint32_t c = 0; c < count && !status.isError(); ++c) {
                    selection_.pushBack(SelectedChannel{d, c}, status);
                }
            }
        }
        return;
    }
    const char* p = skipWhitespace(text);
    while (*p != '\0') {
        const char* itemEnd = skipToComma(p);
        parseItem(p, itemEnd, status);
        if (status.isError()) {
            return;
        }
        // Steps over the comma and the blanks after it, so a comma at the very end of the text
        // adds no item. A comma with nothing before it does make an empty item, which parseItem()
        // refuses.
        p = skipWhitespace(*itemEnd == ',' ? itemEnd + 1 : itemEnd);
    }
}

void FullyQualifiedChannelParser::parseItem(const char* itemStart, const char* itemEnd,
                                            qverr::Status& status) noexcept {
    // The search stops at the item's end. In "0, devB/2" the first item must not pick up the slash
    // of the second.
    const void* slashAt = std::memchr(itemStart, '/', static_cast<size_t>(itemEnd - itemStart));
    const char* slash = static_cast<const char*>(slashAt);
    const char* channelStart = itemStart;
    const char* deviceEnd = itemStart;
    size_t deviceIndex = 0;
    if (slash != nullptr) {
        deviceEnd = slash;
        // Drops blanks before the slash, so "devA /0" names "devA". An item such as "/0" is left
        // with no device name and is refused below.
        while (deviceEnd > itemStart && isBlank(deviceEnd[-1])) {
            --deviceEnd;
        }
        if (deviceEnd == itemStart) {
            reportItemError(ivierrors::ERR_BAD_CHANNEL_NAME, itemStart, itemEnd, status);
            return;
        }
        qvhtl::BasicString device;
        device.assign(itemStart, static_cast<size_t>(deviceEnd - itemStart), status);
        if (status.isError()) {
            return;
        }
        // Tested before findDevice(), which would already have recorded the device-not-found
        // error. With the flag set, "devX/3" is reported as the unknown channel "devX/3", while
        // "devX/" is a bad channel name.
        if (unknownDeviceIsUnknownChannel_ && indexOfDevice(device.c_str()) < 0) {
            const std::string_view channels =
                trimmed(std::string_view(slash + 1, static_cast<size_t>(itemEnd - slash - 1)));
            if (channels.empty()) {
                reportItemError(ivierrors::ERR_BAD_CHANNEL_NAME, itemStart, itemEnd, status);
                return;
            }
            // Named as the session's other unknown channels are: the device, "/", its channels.
            qverr::Status own;
            qvhtl::BasicString qualified;
            qualified.assign(device.c_str(), device.length(), own);
            qualified.append('/', own);
            qualified.append(channels.data(), channels.size(), own);
            reportItemError(ivierrors::ERR_UNKNOWN_CHANNEL_NAME, qualified.c_str(), status);
            return;
        }
        const int64_t found = findDevice(device.c_str(), status);
        if (found < 0) {
            return;
        }
        deviceIndex = static_cast<size_t>(found);
        channelStart = slash + 1;
    } else if (devices_.size() != 1) {
        // An item without a device is clear only when the table has exactly one; deviceIndex then
        // stays 0. With two devices, "0" is refused as an unknown channel.
        reportItemError(ivierrors::ERR_UNKNOWN_CHANNEL_NAME, itemStart, itemEnd, status);
        return;
    }
    // Catches "devA/" with nothing after the slash, and the empty item of a one-device table.
    if (channelStart == itemEnd) {
        reportItemError(ivierrors::ERR_BAD_CHANNEL_NAME, itemStart, itemEnd, status);
        return;
    }

    // The channel parser reads up to a terminator, so it gets the channel text alone.
    qvhtl::BasicString channels;
    channels.assign(channelStart, static_cast<size_t>(itemEnd - channelStart), status);
    if (status.isError()) {
        return;
    }
    const DeviceEntry& entry = devices_[deviceIndex];
    // A status apart from the caller's, so that the channel parser's error code can be raised
    // again below with a token that also names the device.
    qverr::Status parsed;
    entry.channelParser->parse(channels.c_str(), parsed);

    int32_t failure = 0;
    const char* token = "";
    if (parsed.isError()) {
        failure = parsed.code;
        token = entry.channelParser->getErrorToken();
    } else {
        qvhtl::Vector<unsigned char>& marks = marks_[deviceIndex];
        if (marks.empty()) {
            // First item of this text on the device: one mark per channel, none set.
            const uint32_t count = channelCount(entry.repCapInfo);
            // The device is listed in marked_ before its marks are filled. If that fails, the
            // marks are still empty, so no marks can be left behind that the next parse() would
            // not clear.
            if (count > 0 && !marked_.pushBack(deviceIndex, status)) {
                return;
            }
            if (!marks.reserve(count, status)) {
                return;
            }
            for (uint32_t c = 0; c < count; ++c) {
                marks.pushBack(0, status);
            }
        }
        for (uint32_t index : entry.channelParser->getIndices()) {
            // Marks last for the whole text, so repeats are caught across items: "devA/0-1,
            // devA/1" fails at the second item, naming channel 1. The size test comes first to
            // keep the read of marks in range.
            if (index >= marks.size() || marks[index] != 0) {
                failure = ivierrors::ERR_DUPLICATE_CHANNEL_STRING;
                token = entry.repCapInfo->getName(index);
                break;
            }
            marks[index] = 1;
            if (!selection_.pushBack(SelectedChannel{deviceIndex, index}, status)) {
                return;
            }
        }
    }
    if (failure == 0) {
        return;
    }
    if (slash == nullptr) {
        reportItemError(failure, token, status);
        return;
    }
    qverr::Status own;
    qvhtl::BasicString qualified;
    // Puts the device before the failing token as the text spelled it, without the blanks ahead of
    // the slash. An item with no slash was reported above by its token alone.
    qualified.assign(itemStart, static_cast<size_t>(deviceEnd - itemStart), own);
    qualified.append('/', own);
    qualified.append(token, own);
    reportItemError(failure, qualified.c_str(), status);
}

// Keeps one flag per device so that each is listed once, at its first pick: picks on devB, devA,
// devB give devB, devA. An error already in the status leaves out untouched.
void FullyQualifiedChannelParser::getSelectedDevices(StringList& out, qverr::Status& status) const {
    if (status.isError()) {
        return;
    }
    out.clear();
    qvhtl::Vector<unsigned char> seen;
    if (!seen.reserve(devices_.size(), status)) {
        return;
    }
    for (size_t d = 0; d < devices_.size(); ++d) {
        seen.pushBack(0, status);
    }
    for (const auto& pick : selection_) {
        if (seen[pick.deviceIndex] == 0) {
            seen[pick.deviceIndex] = 1;
            appendCopy(out, devices_[pick.deviceIndex].name->c_str(), status);
            if (status.isError()) {
                return;
            }
        }
    }
}

// Channel names come in selection order, not table order. An unknown device is an error and leaves
// out empty; a known device with nothing selected gives an empty list and no error.
void FullyQualifiedChannelParser::getDeviceChannelNames(const char* device, StringList& out,
                                                        qverr::Status& status) const {
    if (status.isError() || device == nullptr) {
        return;
    }
    out.clear();
    const int64_t found = findDevice(device, status);
    if (found < 0) {
        return;
    }
    for (const auto& pick : selection_) {
        if (pick.deviceIndex == static_cast<uint64_t>(found)) {
            appendCopy(out, devices_[pick.deviceIndex].repCapInfo->getName(pick.channelIndex), status);
            if (status.isError()) {
                return;
            }
        }
    }
}

// Collects into a local list first, so a failed lookup leaves out as it was, where the list form
// has already cleared it.
void FullyQualifiedChannelParser::getDeviceChannelNamesString(const char* device, qvhtl::BasicString& out,
                                                              qverr::Status& status) const {
    if (status.isError() || device == nullptr) {
        return;
    }
    StringList names;
    getDeviceChannelNames(device, names, status);
    if (!status.isError()) {
        join(names, out, status);
    }
}

void FullyQualifiedChannelParser::getFullyQualifiedNames(StringList& out, qverr::Status& status) const {
    if (status.isError()) {
        return;
    }
    out.clear();
    for (const auto& pick : selection_) {
        const DeviceEntry& entry = devices_[pick.deviceIndex];
        // The name comes from the table, not from the text: with "devA" in the table, the item
        // "DEVA/0" is listed under "devA".
        qvhtl::BasicString name(entry.name->c_str(), status);
        name.append('/', status);
        name.append(entry.repCapInfo->getName(pick.channelIndex), status);
        if (!status.isError()) {
            out.pushBack(std::move(name), status);
        }
        if (status.isError()) {
            return;
        }
    }
}

void FullyQualifiedChannelParser::getFullyQualifiedNamesString(qvhtl::BasicString& out,
                                                               qverr::Status& status) const {
    if (status.isError()) {
        return;
    }
    StringList names;
    getFullyQualifiedNames(names, status);
    if (!status.isError()) {
        join(names, out, status);
    }
}

// Gives the selected channels as the indices that the device's iRepCapInfo takes in getName(), in
// selection order. If memory runs out, out keeps the indices added so far.
void FullyQualifiedChannelParser::getDeviceChannelIndices(const char* device, qvhtl::Vector<uint32_t>& out,
                                                          qverr::Status& status) const {
    if (status.isError() || device == nullptr) {
        return;
    }
    out.clear();
    const int64_t found = findDevice(device, status);
    if (found < 0) {
        return;
    }
    for (const auto& pick : selection_) {
        if (pick.deviceIndex == static_cast<uint64_t>(found) && !out.pushBack(pick.channelIndex, status)) {
            return;
        }
    }
}

}  // namespace qvslid
