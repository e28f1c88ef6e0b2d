/*
 * Checks how an option string is narrowed to the part that one device may use. The first two tests
 * hold the one-shot function against written-out answers and codes. The others build one
 * DeviceOptionStrings per text, ask it for several devices and compare with an answer put together
 * from the hedron functions. Two helpers turn a raised code into text, so that a refusal is
 * compared in the same way as an answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvslid/driverSetup/childOptionStrings.h"
#include "qvslid/driverSetup/optionStringUtilities.h"
#include "qvslid/driverSetup/utilities.h"
#include "support/exception.h"

namespace {

TEST(OptionStringForDevice, KeepsTheDevicesGroupOnly) {
    struct Case {
        const char* options;
        const char* device;
        const char* expected;
    };
    // Group names match without regard to case and come back as the text spells them: DEVB finds
    // devB. Blanks round a semicolon inside the driver setup go, those after a comma stay, and a
    // bare Model:x gets DriverSetup= put in front.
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
    // Two refusals are told apart by the last digit of the code: 1 when the groups name other
    // devices only, 0 for an empty entry between semicolons or for two groups that name no
    // resource.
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
            // Without this line a text accepted by mistake would pass the test unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const qverr::Exception& e) {
            EXPECT_EQ(static_cast<uint32_t>(e.status().code), c.code);
        }
    }
}

// The answer for one device as the general functions give it, or the code they raise.
std::string generalAnswer(const std::string& options, const std::string& device) {
    try {
        const std::string driverSetup = hedron::getDriverSetupValue(options);
        if (driverSetup.empty()) {
            return options;
        }
        const hedron::TagGroups groups = hedron::splitDriverSetup(driverSetup, {});
        return hedron::setDriverSetupValue(
            options, hedron::joinDriverSetup(hedron::selectResourceGroup(groups, device)));
    } catch (const qverr::Exception& e) {
        return "raised " + std::to_string(static_cast<uint32_t>(e.status().code));
    }
}

std::string answerOf(zel::DeviceOptionStrings& strings, const std::string& device) {
    try {
        return strings.forDevice(device.c_str());
    } catch (const qverr::Exception& e) {
        return "raised " + std::to_string(static_cast<uint32_t>(e.status().code));
    }
}

// One reader serves every device of a resource name: each answer, and each refusal, is
// the one the general functions give for that device alone.
TEST(DeviceOptionStrings, EveryDeviceAnswersAsTheGeneralFunctions) {
    // devA comes twice with others between, so an answer that depends on earlier questions would
    // show. The bytes C3 9F are a sharp s in UTF-8, which one text below spells as SS; the literal
    // is split because the hex escape would otherwise swallow the e.
    const std::vector<std::string> devices = {"devA",
                                              "DEVB",
                                              "devC",
                                              "devA",
                                              "Stra\xC3\x9F"
                                              "e",
                                              "",
                                              "devB"};
    const std::vector<std::string> options = {
        "",
        "Simulate=1",
        "Simulate=1, DriverSetup=Model:x ; BoardType:y, Cache=0",
        "DriverSetup=ResourceName:devA;Model:x&ResourceName:devB;Model:y, Cache=0",
        "Simulate=1,DriverSetup=ResourceName:devB;Model:y&ResourceName:STRASSE;Model:z&ResourceName:devA",
        "ResourceName:devA;Model:x",
        "Model:x",
        "DriverSetup=Model:x;;BoardType:y",
        "DriverSetup=;",
        "DriverSetup=ResourceName:devA&ResourceName:deva",
    };
    for (const std::string& text : options) {
        // The constructor runs outside the try block in answerOf, so a malformed text has to be
        // refused by forDevice; an exception here would end the test.
        zel::DeviceOptionStrings strings(text.c_str());
        for (const std::string& device : devices) {
            EXPECT_EQ(answerOf(strings, device), generalAnswer(text, device)) << text << " / " << device;
        }
    }
}

// Many devices, each with its own group: the answers stay those of the general path.
TEST(DeviceOptionStrings, ManyDevicesFindTheirOwnGroups) {
    std::string driverSetup;
    for (int k = 0; k < 2000; ++k) {
        // Group 1999 reads ResourceName:d1999;Model:m4, since 1999 % 7 is 4. The capital D in the
        // questions below makes the lookup ignore case here too.
        driverSetup += (k > 0 ? "&" : "") + std::string("ResourceName:d") + std::to_string(k) + ";Model:m" +
                       std::to_string(k % 7);
    }
    const std::string text = "Simulate=1,DriverSetup=" + driverSetup + ",Cache=0";
    zel::DeviceOptionStrings strings(text.c_str());
    for (int k : {0, 1999, 7, 1000, 7}) {
        const std::string device = "D" + std::to_string(k);
        EXPECT_EQ(strings.forDevice(device.c_str()), "Simulate=1,DriverSetup=ResourceName:d" +
                                                         std::to_string(k) + ";Model:m" +
                                                         std::to_string(k % 7) + ",Cache=0");
    }
    // One past the last group, so this compares a refusal.
    EXPECT_EQ(answerOf(strings, "d2000"), generalAnswer(text, "d2000"));
}

}  // namespace
