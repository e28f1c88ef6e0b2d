#include "qvslid/driverSetup/childOptionStrings.h"

#include "qvslid/driverSetup/optionStringUtilities.h"
#include "qvslid/driverSetup/utilities.h"

namespace zel {

std::string optionStringForDevice(const char* optionString, const char* deviceName) {
    const std::string options = optionString != nullptr ? optionString : "";
    const std::string driverSetup = hedron::getDriverSetupValue(options);
    if (driverSetup.empty()) {
        return options;
    }
    const hedron::TagGroups groups = hedron::splitDriverSetup(driverSetup, {});
    const hedron::TagGroups mine =
        hedron::selectResourceGroup(groups, deviceName != nullptr ? deviceName : "");
    return hedron::setDriverSetupValue(options, hedron::joinDriverSetup(mine));
}

}  // namespace zel
