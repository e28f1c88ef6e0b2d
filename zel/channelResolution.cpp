/*
 * Builds "device/channel" names and answers questions about a session's channels by position.
 * Lookups go through a getter that holds the names; the copy functions convert its text to the
 * caller's locale and then fill the caller's buffer. Two index bases meet here: a single lookup
 * counts from 1, an index list from 0. Errors leave as exceptions carrying a status, with the
 * offending value or parameter name attached before the throw.
 */
#include "zel/channelResolution.h"

#include "koivi/stringutilities.h"
#include "qvslid/indexParser/parseIndicesString.h"
#include "qvslid/utilities/textUtilities.h"
#include "support/ivierrors.h"
#include "support/json_report.h"

namespace zel {

std::string makeFullyQualifiedChannelName(const std::string& deviceName, const std::string& channelName) {
    return deviceName + "/" + channelName;
}

// The prefix goes in at the start and again after each comma, so "Dev1" with "0,1" gives
// "Dev1/0,Dev1/1". A space after a comma ends up behind the slash: "0, 1" gives "Dev1/0,Dev1/ 1".
std::string qualifyChannelList(const std::string& deviceName, const std::string& childList) {
    // Without this return an empty list would come out as a bare "Dev1/".
    if (childList.empty()) {
        return std::string();
    }
    const std::string prefix = deviceName + "/";
    std::string out = prefix;
    for (char c : childList) {
        out += c;
        if (c == ',') {
            out += prefix;
        }
    }
    return out;
}

namespace detail {

// Returning does not prove success: while another exception is in flight the error stays in the
// status, so a caller that must not go on has to test it again, as resolve does.
void raiseIfError(qverr::Status& status) {
    if (status.isError() && std::uncaught_exceptions() == 0) {
        qverr::throwStatus(status);
    }
}

// Copies by stored length, not up to the first zero byte, and the result no longer depends on the
// list's storage.
std::vector<std::string> toStrings(const qvslid::StringList& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const qvhtl::BasicString& s : list) {
        out.emplace_back(s.c_str(), s.length());
    }
    return out;
}

}  // namespace detail

namespace {

[[noreturn]] void raiseNullPointer(const char* parameterName) {
    qverr::Status status;
    if (QVERR_SET_CODE(status, ivierrors::ERR_NULL_POINTER)) {
        qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
            .addUsage("kUsageTypeParameterName", parameterName);
    }
    qverr::throwStatus(status);
}

}  // namespace

std::string ChannelNameGetter::getChannelName(int32_t index) const {
    const uint64_t count = names_.size();
    // Tested before the unsigned comparison below, where -1 would turn into a huge number and be
    // reported as too high.
    if (index < 1) {
        qverr::Status status;
        if (QVERR_SET_CODE(status, ivierrors::ERR_INDEX_IS_ONE_BASED)) {
            qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
                .addUsageInt32("kUsageTypeMinValue", 1)
                .addUsageUInt64("kUsageTypeMaxValue", count)
                .addUsageInt32("kUsageTypeSpecifiedValue", index);
        }
        qverr::throwStatus(status);
    }
    if (static_cast<uint64_t>(index) > count) {
        qverr::Status status;
        if (QVERR_SET_CODE(status, ivierrors::ERR_INDEX_IS_TOO_HIGH)) {
            qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
                .addUsageInt32("kUsageTypeMinValue", 1)
                .addUsageUInt64("kUsageTypeMaxValue", count)
                .addUsageInt32("kUsageTypeSpecifiedValue", index);
        }
        qverr::throwStatus(status);
    }
    // With four names, index 4 passes both tests and reads element 3.
    return names_[static_cast<size_t>(index - 1)];
}

std::string ChannelNameGetter::getChannelNames(const char* indexList) const {
    qvhtl::Vector<uint32_t> indices;
    qverr::Status status;
    qvslid::parseIndicesString(indexList, indices, status);
    if (status.isError()) {
        qverr::throwStatus(status);
    }
    std::string out;
    bool first = true;
    for (uint32_t index : indices) {
        // Positions count from 0 here, so an index equal to the size is already out of range: with
        // four names, 3 is the last. One bad index abandons the names gathered so far.
        if (index >= names_.size()) {
            qverr::Status tooHigh;
            if (QVERR_SET_CODE(tooHigh, ivierrors::ERR_INDEX_IS_TOO_HIGH)) {
                qvmxl::openTranslatorData(qvmxl::kTranslatorName, tooHigh)
                    .addUsageInt32("kUsageTypeMinValue", 0)
                    .addUsageUInt64("kUsageTypeMaxValue", static_cast<uint64_t>(names_.size()) - 1)
                    .addUsageUInt32("kUsageTypeSpecifiedValue", index);
            }
            qverr::throwStatus(tooHigh);
        }
        if (!first) {
            out += ",";
        }
        first = false;
        out += names_[index];
    }
    return out;
}

ViInt32 copyChannelName(const ChannelNameGetterInterface& getter, ViInt32 index, ViInt32 bufferSize,
                        ViChar* buffer) {
    // Converted before the copy because the locale form can differ in length from the UTF-8 form,
    // and the buffer size applies to what the caller receives.
    const std::string name = toLocale(getter.getChannelName(index));
    return koivi::copyStringToBuffer(name.c_str(), bufferSize, buffer);
}

ViInt32 copyChannelNamesFromString(const ChannelNameGetterInterface& getter, const char* indexList,
                                   ViInt32 bufferSize, ViChar* buffer) {
    if (indexList == nullptr) {
        raiseNullPointer("index");
    }
    const std::string names = toLocale(getter.getChannelNames(indexList));
    return koivi::copyStringToBuffer(names.c_str(), bufferSize, buffer);
}

// A null result pointer is reported ahead of a forbidden channel name, and the count is written
// only once both checks have passed. Null and "" both count as no channel name.
void getChannelCountAttribute(const ChannelNameGetterInterface& getter, const char* channelName,
                              ViInt32* value) {
    if (value == nullptr) {
        raiseNullPointer("channelCount");
    }
    if (channelName != nullptr && channelName[0] != '\0') {
        const std::string name = toUtf8(channelName);
        qverr::Status status;
        if (QVERR_SET_CODE(status, ivierrors::ERR_CHANNEL_NAME_NOT_ALLOWED)) {
            qvmxl::openTranslatorData(qvmxl::kTranslatorName, status)
                .addUsage("kUsageTypeString", name.c_str());
        }
        qverr::throwStatus(status);
    }
    *value = static_cast<ViInt32>(getter.getChannelCount());
}

}  // namespace zel
