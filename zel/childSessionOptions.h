// What a child session learns of its parent through its option string, and the check that
// a session's devices are all simulated or all real.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "ivi/ivitypes.h"
#include "support/exception.h"

namespace zel {

// The option string with the DriverSetup tags that tell a child its parent: ParentSession
// (the handle in decimal) and ParentResource (the resource name, "," replaced by "|"). A
// DriverSetup that already holds either tag is refused.
std::string childOptionString(const std::string& optionString, const std::string& resourceName,
                              ViSession parentSession);

namespace detail {

[[noreturn]] void raiseMixedSimulatedAndReal(const char* resourceName);
void raiseLookupStatus(qverr::Status& status);

}  // namespace detail

// Refuses a session whose devices are partly simulated and partly real. `source` takes a
// device name and a status and returns the device's information record (isSimulated).
template <typename Source>
void throwIfMixedSimulatedAndRealDevices(const char* resourceName,
                                         const std::vector<std::string>& deviceNames, Source&& source) {
    std::set<bool> seen;
    for (const std::string& device : deviceNames) {
        qverr::Status status;
        const auto record = source(device.c_str(), status);
        detail::raiseLookupStatus(status);
        seen.insert(static_cast<bool>(record.isSimulated));
        if (seen.size() == 2) {
            detail::raiseMixedSimulatedAndReal(resourceName);
        }
    }
}

}  // namespace zel
