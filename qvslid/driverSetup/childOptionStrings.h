// Option strings of the child sessions of an independent-channels session.
#pragma once

#include <string>

namespace zel {

// The option string with which the sessions of one device are opened: the caller's,
// with its DriverSetup reduced to that device's group when the groups name their
// devices. Failures of the DriverSetup text raise qverr::Exception.
std::string optionStringForDevice(const char* optionString, const char* deviceName);

}  // namespace zel
