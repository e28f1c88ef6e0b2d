// The check, before any child session is opened, that a session's devices are all simulated
// or all real. The child sessions' option strings are made in
// qvslid/driverSetup/childOptionStrings.h.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "support/exception.h"

namespace zel {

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
