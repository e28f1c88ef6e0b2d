/*
 * Checks two helpers for a session made of several devices: one builds the option string of a
 * child session, the other refuses a device list that mixes simulated and real ones. The option
 * string tests compare whole strings, so separators and spaces count as much as the tags. The
 * mixing test passes in its own lookup and records its calls, which also fixes where the check
 * stops.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qvslid/driverSetup/childOptionStrings.h"
#include "tests/unit/qvslid/report_reading.h"
#include "zel/childSessionOptions.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

TEST(ChildOptionString, TellsEveryGroupItsParent) {
    struct Case {
        const char* options;
        const char* resource;
        ViSession parent;
        const char* expected;
    };
    // A comma separates options, so commas in the resource become '|': "A,B,C" is written as
    // A|B|C. Empty options give no leading comma, and where '&' joins several groups the tags go
    // to the end of each group.
    const std::vector<Case> cases = {
        {"Simulate=1", "A/0", 1, "Simulate=1,DriverSetup=ParentSession:1;ParentResource:A/0"},
        {"", "A/0-1,B/0", 4294967295u, "DriverSetup=ParentSession:4294967295;ParentResource:A/0-1|B/0"},
        {"Simulate=1, DriverSetup=Model:x", "A,B,C", 77,
         "Simulate=1, DriverSetup=Model:x;ParentSession:77;ParentResource:A|B|C"},
        {"DriverSetup=ResourceName:A;Model:x&ResourceName:B", "A", 5,
         "DriverSetup=ResourceName:A;Model:x;ParentSession:5;ParentResource:A&ResourceName:B;ParentSession:5;"
         "ParentResource:A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(zel::childOptionString(c.options, c.resource, c.parent), c.expected);
    }
}

TEST(ChildOptionString, DeviceGroupThenParentTags) {
    const std::string options = "Simulate=1,DriverSetup=ResourceName:A;Model:x&ResourceName:B;Model:y";
    // The group of B is picked first, so a single group is left and the tags are added once.
    EXPECT_EQ(zel::childOptionString(zel::optionStringForDevice(options.c_str(), "B"), "A/0,B/0", 3),
              "Simulate=1,DriverSetup=ResourceName:B;Model:y;ParentSession:3;ParentResource:A/0|B/0");
}

TEST(ChildOptionString, RefusesAParentTagTheCallerAlreadyGave) {
    for (const char* options : {"DriverSetup=ParentSession:9", "DriverSetup=Model:x;ParentResource:Z"}) {
        SCOPED_TRACE(options);
        try {
            zel::childOptionString(options, "A", 1);
            // Reached only when nothing was thrown; without it an accepted string would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const qverr::Exception& e) {
            EXPECT_EQ(static_cast<uint32_t>(e.status().code), 0xBFFA8CF2u);
        }
    }
}

struct Record {
    bool isSimulated = false;
};

TEST(MixedSimulatedAndRealDevices, AreRefusedNamingTheResource) {
    const std::map<std::string, bool> simulated = {{"A", true}, {"B", false}, {"C", true}};
    std::vector<std::string> looked;
    auto source = [&](const char* name, qverr::Status& status) {
        looked.push_back(name);
        Record r;
        // An unknown name has to be reported through the status; at() would throw
        // std::out_of_range instead.
        if (simulated.count(name) == 0) {
            QVERR_SET_CODE(status, static_cast<int32_t>(0xBFFA0060u));
            return r;
        }
        r.isSimulated = simulated.at(name);
        return r;
    };
    struct Case {
        std::vector<std::string> devices;
        uint32_t code;
        std::vector<std::string> looked;
    };
    const std::vector<Case> cases = {
        {{}, 0, {}},
        {{"A"}, 0, {"A"}},
        {{"B"}, 0, {"B"}},
        {{"A", "C"}, 0, {"A", "C"}},
        {{"A", "B", "X"}, 0xBFFA9192u, {"A", "B"}},  // refused as soon as both kinds are seen
        {{"X", "A"}, 0xBFFA0060u, {"X"}},            // a failed lookup is raised as it is
    };
    for (const Case& c : cases) {
        looked.clear();
        try {
            zel::throwIfMixedSimulatedAndRealDevices("A/0, B/0", c.devices, source);
            // Reached only without an exception, so a case that expects a refusal fails here.
            EXPECT_EQ(c.code, 0u);
        } catch (const qverr::Exception& e) {
            EXPECT_EQ(static_cast<uint32_t>(e.status().code), c.code);
            if (c.code == 0xBFFA9192u) {
                EXPECT_EQ(qvtest::errorConstant(e.status()), "qvmxl::kErrorCannotMixSimulatedAndRealDevices");
                EXPECT_EQ(qvtest::usageItems(e.status()),
                          (Items{{"kUsageTypeInvalidIdentifier", "A/0, B/0"}}));
            }
        }
        // Placed after the try block so that the order of lookups is checked for refused and
        // accepted lists alike.
        EXPECT_EQ(looked, c.looked);
    }
}

}  // namespace
