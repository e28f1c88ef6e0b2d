#include <cxxabi.h>

#include "impexp/parser/JSONDocumentParser.h"

#include "impexp/importexport/ErrorReport.h"
#include "impexp/importexport/errors.h"
#include "impexp/parser/JsonValues.h"
#include "support/ascii_text.h"
#include "support/exception.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace impexp {
namespace {

constexpr const char* kSiteFile = "impexp/parser/JSONDocumentParser";

const rapidjson::Value& emptyArray() {
    static const rapidjson::Value value(rapidjson::kArrayType);
    return value;
}

// The "devices" array of the document; an absent or odd member reads as no devices.
const rapidjson::Value& documentDevices(const rapidjson::Value& root) {
    const rapidjson::Value* devices = jsonvalue::member(root, "devices");
    return devices != nullptr && devices->IsArray() ? *devices : emptyArray();
}

int32_t modelNumberOf(const rapidjson::Value& device) {
    const rapidjson::Value* model = jsonvalue::member(device, "modelNumber");
    return model == nullptr ? 0 : jsonvalue::int32(*model, "modelNumber");
}

// The instrument part of a channel name as a session reads it: the text before the first "/",
// blanks around the name and around the part not counted; "" when there is no "/".
std::string deviceNameOf(const std::string& channel) {
    const std::string_view name = qvascii::trim(channel, qvascii::kWhiteSpace);
    const size_t slash = name.find('/');
    return slash == std::string_view::npos
               ? std::string()
               : std::string(qvascii::trim(name.substr(0, slash), qvascii::kWhiteSpace));
}

[[noreturn]] void raiseModelMismatch(int line, const std::string* documentChannel,
                                     const std::string* sessionChannel,
                                     const std::string& reason = std::string()) {
    const qverr::ErrorSite site = IMPEXP_SITE(kSiteFile, line, "errors::incompatibleModelNumber");
    ErrorReport report(errors::incompatibleModelNumber, site);
    if (!reason.empty()) {
        report.items().addElaboration(reason.c_str());
    }
    if (documentChannel != nullptr) {
        report.items().addUsage(kUsageChannelName, documentChannel->c_str());
    }
    if (sessionChannel != nullptr) {
        report.items().addUsage(kUsageChannelName, sessionChannel->c_str());
    }
    report.raise();
}

void checkFormatVersions(const rapidjson::Value& root, const ConfigurationHeader& header) {
    const rapidjson::Value* format = jsonvalue::member(root, "formatVersion");
    const rapidjson::Value* oldest = jsonvalue::member(root, "oldestCompatibleFormatVersion");
    const int32_t documentFormat = format != nullptr ? jsonvalue::int32(*format, "formatVersion") : 0;
    const int32_t documentOldest =
        oldest != nullptr ? jsonvalue::int32(*oldest, "oldestCompatibleFormatVersion") : 0;
    if (documentFormat < documentOldest) {
        static const qverr::ErrorSite site = IMPEXP_SITE(kSiteFile, 52, "errors::corruptedFormat");
        ErrorReport(errors::corruptedFormat, site).raise();
    }
    if (header.formatVersion < documentOldest) {
        static const qverr::ErrorSite site = IMPEXP_SITE(kSiteFile, 63, "errors::libraryOutOfDate");
        ErrorReport report(errors::libraryOutOfDate, site);
        report.items()
            .addUsageInt32(kUsageOldestCompatibleVersion, header.oldestCompatibleFormatVersion)
            .addUsageInt32(kUsageExpectedVersion, documentOldest);
        report.raise();
    }
}

// The model of a document channel's instrument. Devices without "alias" cannot match.
int32_t documentModelOf(const rapidjson::Value& devices, const std::string& channel) {
    const std::string device = deviceNameOf(channel);
    for (const auto& entry : devices.GetArray()) {
        const rapidjson::Value* alias = jsonvalue::member(entry, "alias");
        if (alias != nullptr && qvsstutf8::equalNoCase(jsonvalue::text(*alias, "alias"), device)) {
            return modelNumberOf(entry);
        }
    }
    // No model to compare: say so, rather than let the code's text speak of two models.
    raiseModelMismatch(120, &channel, nullptr,
                       "The document's channel list names the channel " + channel + ", whose instrument \"" +
                           device + "\" is none of the document's devices.");
}

int32_t sessionModelOf(const ConfigurationHeader& header, const std::string& channel) {
    const std::string device = deviceNameOf(channel);
    for (const DeviceEntry& entry : header.devices) {
        if (qvsstutf8::equalNoCase(entry.alias, device)) {
            return entry.modelNumber;
        }
    }
    return 0;
}

void checkModelNumbers(const rapidjson::Value& devices, const ChannelMap& channels,
                       const ConfigurationHeader& header) {
    if (devices.Size() < 2) {
        // A document without devices compares as model 0, like a device without a model.
        const int32_t documentModel = devices.Empty() ? 0 : modelNumberOf(devices[0]);
        const int32_t sessionModel = header.devices.empty() ? 0 : header.devices.front().modelNumber;
        if (documentModel != sessionModel) {
            raiseModelMismatch(85, nullptr, nullptr);
        }
        return;
    }
    for (const auto& [documentChannel, sessionChannel] : channels) {
        if (documentModelOf(devices, documentChannel) != sessionModelOf(header, sessionChannel)) {
            raiseModelMismatch(165, &documentChannel, &sessionChannel);
        }
    }
}

// Reads one number at `p`: "0" alone or a digit 1-9 followed by digits, at most `limit`.
bool readNumber(const std::string& text, size_t& p, unsigned limit) {
    if (p >= text.size() || text[p] < '0' || text[p] > '9') {
        return false;
    }
    if (text[p] == '0') {
        ++p;
        // No leading zeros: "0" is a number only on its own.
        return p >= text.size() || text[p] < '0' || text[p] > '9';
    }
    unsigned value = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[p] - '0');
        if (value > limit) {
            return false;
        }
        ++p;
    }
    return true;
}

bool isVersionText(const std::string& text) {
    size_t p = 0;
    if (!readNumber(text, p, 255) || p >= text.size() || text[p++] != '.') {
        return false;
    }
    if (!readNumber(text, p, 15) || p >= text.size() || text[p++] != '.') {
        return false;
    }
    if (!readNumber(text, p, 15) || p >= text.size()) {
        return false;
    }
    const char phase = text[p++];
    if (phase != 'a' && phase != 'b' && phase != 'd' && phase != 'f') {
        return false;
    }
    // Whatever follows the build number is not looked at.
    return readNumber(text, p, 16383);
}

}  // namespace

void checkVersionText(const std::string& version) {
    if (!isVersionText(version)) {
        static const qverr::ErrorSite site = IMPEXP_SITE(kSiteFile, 230, "errors::invalidVersionFormat");
        ErrorReport report(errors::invalidVersionFormat, site);
        report.items().addUsage(kUsageVersion, version.c_str());
        report.raise();
    }
}

JSONDocumentParser::Checked JSONDocumentParser::checkHeader(const rapidjson::Value& root) const {
    Checked checked;
    const rapidjson::Value& devices = documentDevices(root);
    for (const auto& device : devices.GetArray()) {
        if (const rapidjson::Value* alias = jsonvalue::member(device, "alias")) {
            checked.documentNames.push_back(jsonvalue::text(*alias, "alias"));
            jsonvalue::refuseNul("alias", checked.documentNames.back());
        }
    }
    for (const DeviceEntry& device : header_.devices) {
        checked.sessionNames.push_back(device.alias);
    }

    checkFormatVersions(root, header_);

    const rapidjson::Value* session = jsonvalue::member(root, "session");
    const std::string documentChannels =
        session != nullptr ? jsonvalue::textOr(*session, "channels", "") : "";
    jsonvalue::refuseNul("channels", documentChannels);
    const RetargetingMaps maps(documentChannels, header_.channels, checked.documentNames,
                               checked.sessionNames);

    checkModelNumbers(devices, maps.channelMap(), header_);

    const rapidjson::Value* generatedBy = jsonvalue::member(root, "generatedBy");
    checkVersionText(generatedBy != nullptr ? jsonvalue::textOr(*generatedBy, "version", "") : "");

    maps.getDeviceMapNames(checked.documentNames, checked.sessionNames);
    checked.channelMap = maps.channelMap();
    return checked;
}

void JSONDocumentParser::parse(const JsonDocumentPtr& document, const Parsers& parsers) {
    const Checked checked = checkHeader(*document);
    // Every section pairs the i-th names of the two lists. A document may list more
    // instruments than the session has; those extra names pair with themselves, so
    // their values stay as written instead of being read past the session's list.
    std::vector<std::string> sessionNames = checked.sessionNames;
    for (size_t i = sessionNames.size(); i < checked.documentNames.size(); ++i) {
        sessionNames.push_back(checked.documentNames[i]);
    }
    // Every section reads and checks its part of the document before anything of the session
    // changes: only what the session itself refuses can stop the import after this.
    for (const auto& parser : parsers) {
        parser->read(document, checked.channelMap, retargeters_, checked.documentNames.begin(),
                     checked.documentNames.end(), sessionNames.begin());
    }
    if (reset_) {
        reset_();
    }
    try {
        for (const auto& parser : parsers) {
            parser->apply();
        }
    } catch (const qverr::Exception& refusal) {
        resetAfterRefusal(&refusal.status());
        throw;
    } catch (...) {
        resetAfterRefusal(nullptr);
        throw;
    }
}

// What the session refused ends the import; what earlier sections applied goes with another
// reset, so that the session is left as a reset leaves it (a sequence half made leaves no
// channel in sequence mode without a sequence). The refusal stays what the caller learns. A
// reset that fails as well leaves the session holding part of the document, which no export
// tells from a whole state: the refusal's report says so, or the caller would take the
// session for reset.
void JSONDocumentParser::resetAfterRefusal(qverr::Status* refusal) {
    if (!reset_) {
        return;
    }
    int32_t failed = 0;
    try {
        reset_();
        return;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (const qverr::Exception& e) {
        failed = e.status().code;
    } catch (...) {
    }
    if (refusal != nullptr) {
        noteFailedReset(*refusal, failed);
    }
}

void JSONDocumentParser::addAttributeValueRetargeter(int32_t id,
                                                     std::shared_ptr<StringRetargeter> retargeter) {
    retargeters_.addRetargeter(id, std::move(retargeter));
}

}  // namespace impexp
