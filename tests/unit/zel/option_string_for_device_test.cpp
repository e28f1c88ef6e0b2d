#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvslid/driverSetup/childOptionStrings.h"
#include "support/exception.h"

namespace {

TEST(OptionStringForDevice, KeepsTheDevicesGroupOnly) {
    struct Case {
        const char* options;
        const char* device;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Simulate=1", "devA", "Simulate=1"},
        {"", "devA", ""},
        {"Simulate=1, DriverSetup=Model:x ; BoardType:y", "devA",
         "Simulate=1, DriverSetup=Model:x;BoardType:y"},
        {"DriverSetup=ResourceName:devA;Model:x&ResourceName:devB;Model:y, Cache=0", "DEVB",
         "DriverSetup=ResourceName:devB;Model:y, Cache=0"},
        {"Simulate=1,DriverSetup=ResourceName:devA;Model:x&ResourceName:devB;Model:y", "devA",
         "Simulate=1,DriverSetup=ResourceName:devA;Model:x"},
        {"Model:x", "devA", "DriverSetup=Model:x"},
        {"ResourceName:devA;Model:x", "devA", "DriverSetup=ResourceName:devA;Model:x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " / " + c.device);
        EXPECT_EQ(zel::optionStringForDevice(c.options, c.device), c.expected);
    }
}

TEST(OptionStringForDevice, RefusesDriverSetupTheDeviceCannotUse) {
    struct Case {
        const char* options;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"DriverSetup=ResourceName:devB;Model:x&ResourceName:devC;Model:y", 0xBFFA8CF1u},
        {"DriverSetup=ResourceName:devB;Model:x", 0xBFFA8CF1u},
        {"DriverSetup=Model:x;;BoardType:y", 0xBFFA8CF0u},
        {"DriverSetup=Model:x&BoardType:y", 0xBFFA8CF0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        try {
            zel::optionStringForDevice(c.options, "devA");
            ADD_FAILURE() << "accepted";
        } catch (const qverr::Exception& e) {
            EXPECT_EQ(static_cast<uint32_t>(e.status().code), c.code);
        }
    }
}

}  // namespace
