#include "qvslid/driverSetup/optionStringUtilities.h"

#include <exception>

#include "qvslid/DriverSetupParser.h"
#include "qvslid/driverSetup/utilities.h"
#include "qvslid/utilities/parserStringUtils.h"
#include "support/exception.h"
#include "support/ivierrors.h"
#include "support/json_report.h"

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
        QVSLID_RECORD(status, ivierrors::ERR_MISSING_OPTION_VALUE).addElaboration(optionString.c_str());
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
