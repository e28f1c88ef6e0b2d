#include "qvslid/driverSetup/optionStringUtilities.h"

#include <exception>
#include <vector>

#include "qvslid/DriverSetupParser.h"
#include "qvslid/driverSetup/utilities.h"
#include "qvslid/utilities/parserStringUtils.h"
#include "support/ascii_text.h"
#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/json_report.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace hedron {

std::string getDriverSetupValue(const std::string& optionString) {
    qvslid::DriverSetupParser parser;
    qverr::Status status;
    qvhtl::BasicString value;
    parser.getDriverSetup(optionString.c_str(), value, status);
    if (status.isError() && std::uncaught_exceptions() == 0) {
        qverr::throwStatus(status);
    }
    return std::string(value.c_str(), value.length());
}

std::string setDriverSetupValue(const std::string& optionString, const std::string& driverSetup) {
    if (driverSetup.empty()) {
        qverr::Status status;
        QVSLID_RECORD(status, ivierrors::ERR_MISSING_OPTION_VALUE);
        qverr::throwStatus(status);
    }
    const DriverSetupPlace place = placeOfDriverSetup(optionString);
    return place.before + driverSetup + place.after;
}

namespace {

// The unit the option-string check reports its faults from.
constexpr const char* kCheckUnit = "hedron/driverSetup/optionStringUtilities";

// The pieces of `text` between every `separator`, empty pieces kept.
std::vector<std::string> splitKeepingEmpty(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// Blanks alone are no DriverSetup: the engine would drop one and leave the tag reader the
// others, so that one blank opened a session and two were refused as no tags.
bool holdsNoValue(const std::string& name, const std::string& value) {
    return value.empty() ||
           (qvascii::trim(value, qvascii::kWhiteSpace).empty() &&
            qvsstutf8::compareNoCase(std::string(qvascii::trim(name, qvascii::kSpaceTabCrLf)),
                                     "DriverSetup") == 0);
}

[[noreturn]] void raiseNoValue(const std::string& item) {
    qverr::Status status;
    QVSLID_RECORD_AT(status, ivierrors::ERR_MISSING_OPTION_VALUE, kCheckUnit, 136)
        .addElaboration(echoed(item).c_str());
    qverr::throwStatus(status);
}

}  // namespace

void checkOptionValuesGiven(const std::string& optionString) {
    for (const std::string& item : splitKeepingEmpty(optionString, ',')) {
        const size_t equals = item.find('=');
        if (equals != std::string::npos && equals != 0 &&
            holdsNoValue(item.substr(0, equals), splitKeepingEmpty(item.substr(equals + 1), '=')[0])) {
            raiseNoValue(item);
        }
    }
}

void validateOptionString(const std::string& optionString) {
    if (optionString.empty()) {
        return;
    }
    std::vector<std::string> seen;
    size_t start = 0;  // of the item in the string
    for (const std::string& item : splitKeepingEmpty(optionString, ',')) {
        const size_t itemStart = start;
        start += item.size() + 1;
        qverr::Status status;
        if (item.empty()) {
            // The elaboration only repeats the string: the position says which "," is one too
            // many (counted from 0), the first of a string that begins with one.
            const size_t comma = itemStart == 0 ? 0 : itemStart - 1;
            QVSLID_RECORD_AT(status, ivierrors::ERR_MISSING_OPTION_NAME, kCheckUnit, 116)
                .addElaboration(echoed(optionString).c_str())
                .addUsage("kUsageTypePositionOfInvalidCharacter", std::to_string(comma).c_str());
            qverr::throwStatus(status);
        }
        if (item.find('=') == std::string::npos) {
            // The string alone does not say which item lacks its "=": a blank one is hard to see.
            // Elaborations are written one after the other as they are: the sentence begins a
            // line of its own below the string.
            const std::string which = "\nThe item \"" + echoed(item) + "\" at position " +
                                      std::to_string(itemStart) +
                                      " (counted from 0) names no option: it has no \"=\".";
            QVSLID_RECORD_AT(status, ivierrors::ERR_MISSING_OPTION_VALUE, kCheckUnit, 126)
                .addElaboration(echoed(optionString).c_str())
                .addElaboration(which.c_str());
            qverr::throwStatus(status);
        }
        const std::vector<std::string> parts = splitKeepingEmpty(item, '=');
        const std::string& name = parts[0];
        if (name.empty()) {
            QVSLID_RECORD_AT(status, ivierrors::ERR_MISSING_OPTION_NAME, kCheckUnit, 132)
                .addElaboration(echoed(item).c_str());
            qverr::throwStatus(status);
        }
        if (holdsNoValue(name, parts[1])) {
            raiseNoValue(item);
        }
        if (parts.size() > 2) {
            QVSLID_RECORD_AT(status, ivierrors::ERR_BAD_OPTION_VALUE, kCheckUnit, 140)
                .addElaboration(echoed(item).c_str());
            qverr::throwStatus(status);
        }
        for (const std::string& earlier : seen) {
            if (qvsstutf8::compareNoCase(earlier, name) == 0) {
                const std::string twice = "The option string names the option " + echoed(name) + " twice.";
                QVSLID_RECORD_AT(status, ivierrors::ERR_BAD_OPTION_VALUE, kCheckUnit, 160)
                    .addElaboration(twice.c_str());
                qverr::throwStatus(status);
            }
        }
        seen.push_back(name);
    }
}

DriverSetupPlace placeOfDriverSetup(const std::string& optionString) {
    if (optionString.find('=') == std::string::npos) {
        // A bare DriverSetup value: replaced whole.
        return {"DriverSetup=", ""};
    }
    const size_t name = qvslid::findNoCase(optionString, "DriverSetup");
    if (name == std::string::npos) {
        return {optionString + ",DriverSetup=", ""};
    }
    const size_t equal = optionString.find('=', name + 11);
    if (equal == std::string::npos) {
        qverr::Status status;
        QVSLID_RECORD(status, ivierrors::ERR_MISSING_OPTION_VALUE)
            .addElaboration(echoed(optionString).c_str());
        qverr::throwStatus(status);
    }
    const size_t comma = optionString.find(',', equal + 1);
    return {optionString.substr(0, equal + 1),
            comma == std::string::npos ? std::string() : optionString.substr(comma)};
}

std::string addDriverSetupTag(const std::string& optionString, const std::string& tag,
                              const std::string& value) {
    const TagGroups groups = splitDriverSetup(getDriverSetupValue(optionString), {});
    return setDriverSetupValue(optionString, joinDriverSetup(addTag(groups, TagValue{tag, value})));
}

}  // namespace hedron
