// Reading and rewriting the DriverSetup entry of a whole option string. Failures are
// raised as qverr::Exception.
#pragma once

#include <string>

namespace hedron {

// The DriverSetup value as qvslid::DriverSetupParser::getDriverSetup finds it.
std::string getDriverSetupValue(const std::string& optionString);
// The option string with its DriverSetup value replaced (or a DriverSetup entry added).
std::string setDriverSetupValue(const std::string& optionString, const std::string& driverSetup);

// Checks the syntax of a whole (UTF-8) option string before anything reads it: items
// separated by ",", each a name, "=", a value, taken as written (blanks included), no name
// twice whatever its case. The empty string passes. Raises on the first fault.
void validateOptionString(const std::string& optionString);
// The part of that check the engine would answer otherwise: an item with a name, "=" and
// nothing after it (for DriverSetup, blanks alone) is refused as validateOptionString refuses
// it, before the engine reads the string and takes the empty text for a bad value. Other
// faults pass, for the engine or validateOptionString to name.
void checkOptionValuesGiven(const std::string& optionString);

// Where setDriverSetupValue writes a value into an option string: the result is `before`,
// the value, then `after`. Lets one option string take many values at the cost of the
// text around the value only.
struct DriverSetupPlace {
    std::string before;
    std::string after;
};
// Raises as setDriverSetupValue does for a DriverSetup entry without "=".
DriverSetupPlace placeOfDriverSetup(const std::string& optionString);
// The option string whose DriverSetup value carries the pair in every group.
std::string addDriverSetupTag(const std::string& optionString, const std::string& tag,
                              const std::string& value);

}  // namespace hedron
