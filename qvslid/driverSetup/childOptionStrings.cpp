/*
 * Builds the option strings for the sessions of single devices and for child sessions. The first
 * forDevice call reads and splits the DriverSetup; later calls reuse the groups and the index made
 * from them. Without a DriverSetup the caller's string is returned as it is, without named groups
 * one shared string serves every device, and otherwise the device's own group is written in.
 */
#include "qvslid/driverSetup/childOptionStrings.h"

#include <algorithm>

namespace zel {

std::string optionStringForDevice(const char* optionString, const char* deviceName) {
    DeviceOptionStrings strings(optionString);
    return strings.forDevice(deviceName);
}

void DeviceOptionStrings::read() {
    const std::string driverSetup = hedron::getDriverSetupValue(options_);
    groupOfName_.clear();
    if (!driverSetup.empty()) {
        hedron::TagGroups groups = hedron::splitDriverSetup(driverSetup, {});
        groups_.swap(groups);
        hasDriverSetup_ = true;
        byName_ = hedron::hasResourceNameTag(groups_);
        for (size_t i = 0; byName_ && i < groups_.size(); ++i) {
            const auto it = hedron::findTag(groups_[i], hedron::kResourceNameTag);
            groupOfName_.emplace(it == groups_[i].end() ? std::string_view() : std::string_view(it->value),
                                 i);
        }
    }
    // Set last: when splitting raises, the next forDevice call reads again and raises again
    // instead of using half-read state.
    read_ = true;
}

const std::string& DeviceOptionStrings::forDevice(const char* deviceName) {
    if (!read_) {
        read();
    }
    if (!hasDriverSetup_) {
        return options_;
    }
    if (!byName_) {
        if (!shared_) {
            shared_ = hedron::setDriverSetupValue(options_, hedron::joinDriverSetup(groups_));
        }
        return *shared_;
    }
    const std::string name = deviceName != nullptr ? deviceName : "";
    const auto found = groupOfName_.find(std::string_view(name));
    if (found == groupOfName_.end()) {
        // The general selection raises the error of a device without a group.
        return withDriverSetup(hedron::joinDriverSetup(hedron::selectResourceGroup(groups_, name)));
    }
    return withDriverSetup(hedron::joinDriverSetup(hedron::TagGroups{groups_[found->second]}));
}

const std::string& DeviceOptionStrings::withDriverSetup(const std::string& driverSetup) {
    if (!place_ || driverSetup.empty()) {
        // The first value, and any the general path refuses, take the general path.
        result_ = hedron::setDriverSetupValue(options_, driverSetup);
        // options_ does not change, so the place found once fits every later value. For
        // "A=1,DriverSetup=x:1,B=2" it holds "A=1,DriverSetup=" and ",B=2".
        place_ = hedron::placeOfDriverSetup(options_);
        return result_;
    }
    result_.assign(place_->before).append(driverSetup).append(place_->after);
    return result_;
}

std::string childOptionString(const std::string& optionString, const std::string& resourceName,
                              ViSession parentSession) {
    std::string parentResource = resourceName;
    // A "," would end the DriverSetup value within the option string, so "Dev1,Dev2" is written
    // "Dev1|Dev2".
    std::replace(parentResource.begin(), parentResource.end(), ',', '|');
    const std::string withSession = hedron::addDriverSetupTag(
        optionString, "ParentSession", std::to_string(static_cast<unsigned>(parentSession)));
    // Works on the result of the first call, so both tags land in the same groups.
    return hedron::addDriverSetupTag(withSession, "ParentResource", parentResource);
}

}  // namespace zel
