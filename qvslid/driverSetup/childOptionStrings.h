// Option strings of the child sessions of an independent-channels session: the caller's
// option string reduced to one device's DriverSetup group, then given the tags that tell
// a child its parent. The resource-name parsing reads the same per-device strings when it
// looks the devices up; the child session manager adds the parent tags.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ivi/ivitypes.h"
#include "qvslid/driverSetup/optionStringUtilities.h"
#include "qvslid/driverSetup/utilities.h"
#include "support/qvsstutf8/qvsstutf8.h"

namespace zel {

// The option string with which the sessions of one device are opened: the caller's,
// with its DriverSetup reduced to that device's group when the groups name their
// devices. Failures of the DriverSetup text raise qverr::Exception.
std::string optionStringForDevice(const char* optionString, const char* deviceName);

// optionStringForDevice for the many devices of one resource name: the DriverSetup is
// read and split once, at the first device (so its errors come where they came for one
// device), and each device's group is found through an index of the resource names.
class DeviceOptionStrings {
  public:
    explicit DeviceOptionStrings(const char* optionString)
        : options_(optionString != nullptr ? optionString : "") {}
    // The index points into the object's own groups.
    DeviceOptionStrings(const DeviceOptionStrings&) = delete;
    DeviceOptionStrings& operator=(const DeviceOptionStrings&) = delete;

    // Valid until the next call.
    const std::string& forDevice(const char* deviceName);

  private:
    void read();
    const std::string& withDriverSetup(const std::string& driverSetup);

    std::string options_;
    bool read_ = false;
    bool hasDriverSetup_ = false;
    bool byName_ = false;  // the groups name their devices
    hedron::TagGroups groups_;
    // Position of the first group of each resource name; the views point into groups_,
    // which no longer changes once read.
    std::map<std::string_view, size_t, qvsstutf8::LessNoCase> groupOfName_;
    std::optional<hedron::DriverSetupPlace> place_;
    std::optional<std::string> shared_;  // the one result when the groups name no device
    std::string result_;
};

// The option string with the DriverSetup tags that tell a child its parent: ParentSession
// (the handle in decimal) and ParentResource (the resource name, "," replaced by "|"). A
// DriverSetup that already holds either tag is refused.
std::string childOptionString(const std::string& optionString, const std::string& resourceName,
                              ViSession parentSession);

}  // namespace zel
