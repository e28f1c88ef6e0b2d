/*
 * Checks how a resource name such as "devA/0-1, devB/2" is resolved into devices, each with its
 * product, capability flag and channel list. The parser asks a device source for what it needs;
 * here a fake one answers from fixed values and records the calls, so the tests can check the
 * results and also the order and the option string of each question. Refused names are caught as
 * exceptions and reduced to code, constant and report items. The last test passes a parsed result
 * on to the channel name objects built from it.
 */
#include "qvslid/sessionManagement/parseResourceName.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "report_reading.h"
#include "support/exception.h"
#include "support/json_report.h"

namespace {

using Strings = std::vector<std::string>;
using Items = std::vector<std::pair<std::string, std::string>>;

// Knows devA (product 10) and devB (product 20) with four channels each and devC
// (product 30), whose product has no channel count; devB has the capability. Records
// every call it gets.
class RecordingDeviceInfo : public qvamporazel::DeviceInfoGetterInterface {
  public:
    Strings calls;
    // The bare names given to the source, apart from the call texts, which contain separators of
    // their own and could not be searched for them.
    Strings devicesSeen;

    uint32_t getProductID(const char* deviceName, const char* optionString) override {
        calls.push_back(std::string("product ") + deviceName + " [" + optionString + "]");
        devicesSeen.push_back(deviceName);
        std::string lower(deviceName);
        // Names are looked up in any letter case. The detour through unsigned char is needed
        // because std::tolower is undefined for negative values.
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const std::map<std::string, uint32_t> products = {{"deva", 10}, {"devb", 20}, {"devc", 30}};
        const auto found = products.find(lower);
        // An unknown device gets product 99 instead of an error, so made-up names such as "dev"
        // and "A" can be parsed to the end.
        return found != products.end() ? found->second : 99;
    }
    uint32_t getChannelCount(uint32_t productId) override {
        calls.push_back("count " + std::to_string(productId));
        // devC stands for a source that fails halfway: its product and capability are answered,
        // and only this question throws.
        if (productId == 30) {
            qverr::Status status;
            status.setCode(static_cast<int32_t>(0xBFFA4000u),
                           qverr::ErrorSite{"fake.cpp", 1, "qvamporazel", "noCount"});
            qverr::throwStatus(status);
        }
        return 4;
    }
    bool hasDeviceCapability(const char* deviceName, uint32_t productId) override {
        calls.push_back(std::string("capability ") + deviceName + " " + std::to_string(productId));
        devicesSeen.push_back(deviceName);
        return productId == 20;
    }
};

// A code of 0 means that the name was accepted. The code is unsigned so that it compares directly
// with the hexadecimal values in the tables.
struct Failure {
    uint32_t code = 0;
    std::string constant;
    Items items;
};

Failure parseFailure(RecordingDeviceInfo& info, const char* resourceName, const char* options = "") {
    try {
        // The parsed result is dropped, as only a refusal matters here. An exception of another
        // type is not caught and fails the test.
        qvamporazel::parseResourceName(info, resourceName, options);
    } catch (const qverr::Exception& e) {
        Failure f;
        f.code = static_cast<uint32_t>(e.status().code);
        f.constant = qvtest::errorConstant(e.status());
        f.items = qvtest::usageItems(e.status());
        return f;
    }
    return {};
}

TEST(ParseResourceName, AcceptedNamesGiveDevicesInOrderWithTheirChannels) {
    struct Case {
        const char* resourceName;
        Strings devices;
        Strings channelLists;
    };
    // Items of the same device are merged into one entry with one channel list, and the first
    // spelling is kept: "DevA/0, deva/1" gives "DevA" with "0,1". A device without channels gets
    // all four that the source counts. The device may be repeated before the channel, as in
    // "devA/devA/1".
    const std::vector<Case> cases = {
        {"devA/0-1, devB/2", {"devA", "devB"}, {"0,1", "2"}},
        {"devA", {"devA"}, {"0,1,2,3"}},
        {"devA/0, devA/2, devB/1", {"devA", "devB"}, {"0,2", "1"}},
        {"DevA/0, deva/1", {"DevA"}, {"0,1"}},
        {" devA / 1 ", {"devA"}, {"1"}},
        {"devA/devA/1", {"devA"}, {"1"}},
        {"devA/0:3", {"devA"}, {"0,1,2,3"}},
        {"devB/1, devA/3", {"devB", "devA"}, {"1", "3"}},
        {"devA/1, devA/2-3", {"devA"}, {"1,2,3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resourceName);
        RecordingDeviceInfo info;
        const auto parsed = qvamporazel::parseResourceName(info, c.resourceName, "");
        EXPECT_EQ(parsed.deviceNames, c.devices);
        EXPECT_EQ(parsed.channelLists, c.channelLists);
        // These lists run parallel to the device names, so their lengths must match; their
        // contents are checked in the next test.
        EXPECT_EQ(parsed.productIds.size(), c.devices.size());
        EXPECT_EQ(parsed.capabilityFlags.size(), c.devices.size());
    }
}

TEST(ParseResourceName, AsksTheDeviceSourceInItsOrder) {
    RecordingDeviceInfo info;
    const auto parsed = qvamporazel::parseResourceName(info, "devA/0, devA/2, devB/1", "Simulate=1");
    // Product and channel count are asked for every item, but the capability only when a device
    // first appears. The second devA item therefore adds two calls, not three, and the three items
    // make eight calls in all.
    EXPECT_EQ(info.calls, (Strings{
                              "product devA [Simulate=1]",
                              "capability devA 10",
                              "count 10",
                              "product devA [Simulate=1]",
                              "count 10",
                              "product devB [Simulate=1]",
                              "capability devB 20",
                              "count 20",
                          }));
    EXPECT_EQ(parsed.productIds, (std::vector<uint32_t>{10, 20}));
    EXPECT_EQ(parsed.capabilityFlags, (std::vector<bool>{false, true}));
}

TEST(ParseResourceName, EachDeviceIsLookedUpWithItsOwnDriverSetupGroup) {
    RecordingDeviceInfo info;
    qvamporazel::parseResourceName(
        info, "devA/0, devB/1",
        "Simulate=1, DriverSetup=ResourceName:devB;Model:y & ResourceName:devA;Model:x, Cache=0");
    // The groups stand in the opposite order to the devices, so they must be chosen by name and
    // not by position. The chosen group is written without blanks, while the other options stay as
    // they were.
    EXPECT_EQ(info.calls[0], "product devA [Simulate=1, DriverSetup=ResourceName:devA;Model:x, Cache=0]");
    // devA takes calls 0 to 2 (product, capability, count), which makes this the first question
    // about devB.
    EXPECT_EQ(info.calls[3], "product devB [Simulate=1, DriverSetup=ResourceName:devB;Model:y, Cache=0]");
}

// Null differs from an empty name: "" is refused below as an empty string.
TEST(ParseResourceName, NullNameGivesNothingWithoutAsking) {
    RecordingDeviceInfo info;
    const auto parsed = qvamporazel::parseResourceName(info, nullptr, "");
    EXPECT_TRUE(parsed.deviceNames.empty());
    EXPECT_TRUE(parsed.channelLists.empty());
    EXPECT_TRUE(info.calls.empty());
}

TEST(ParseResourceName, RefusedNamesReportTheirRule) {
    struct Case {
        const char* resourceName;
        uint32_t code;
        const char* constant;
        Items items;
    };
    const Items nameItems = {{"kUsageTypeParameterName", "resourceName"}};
    // The order rule compares channels after expansion: "devA/3-1" becomes 3, 2, 1 and is refused
    // at 2, the first step down. "devA/1, devA" fails at channel 0, because the bare name stands
    // for 0 to 3. In "devA, devA/2" channel 2 is already in the list, so it is a duplicate rather
    // than out of order. Names are reported as typed, and positions count from 0.
    const std::vector<Case> cases = {
        {"devA/", 0xBFFA0054u, "ivierrors::ERR_BAD_CHANNEL_NAME", {{"kUsageTypeDevice", "devA/"}}},
        {"devA/  ", 0xBFFA0054u, "ivierrors::ERR_BAD_CHANNEL_NAME", {{"kUsageTypeDevice", "devA/"}}},
        {"devA/0, devB/1, devA/2",
         0xBFFA40A7u,
         "qvamporaerrors::ERROR_CHANNELS_IN_RESOURCE_NAME_MUST_BE_ORDERED_BY_INSTRUMENT",
         {{"kUsageTypeCorrespondingValue", "devA/0, devB/1, devA/2"}, {"kUsageTypeDevice", "devA"}}},
        {"devA/1, devA/1",
         0xBFFA003Eu,
         "ivierrors::ERR_DUPLICATE_CHANNEL_STRING",
         {{"kUsageTypeInvalidIdentifier", "devA/1, devA/1"}, {"kUsageTypeChannelName", "devA/1"}}},
        {"devA, devA/2",
         0xBFFA003Eu,
         "ivierrors::ERR_DUPLICATE_CHANNEL_STRING",
         {{"kUsageTypeInvalidIdentifier", "devA, devA/2"}, {"kUsageTypeChannelName", "devA/2"}}},
        {"devA/2, DEVA/1",
         0xBFFA4087u,
         "qvamporaerrors::ERROR_CHANNELS_OUT_OF_ORDER",
         {{"kUsageTypeInvalidIdentifier", "devA/2, DEVA/1"}, {"kUsageTypeChannelName", "DEVA/1"}}},
        {"devA/3-1",
         0xBFFA4087u,
         "qvamporaerrors::ERROR_CHANNELS_OUT_OF_ORDER",
         {{"kUsageTypeInvalidIdentifier", "devA/3-1"}, {"kUsageTypeChannelName", "devA/2"}}},
        {"devA/1, devA",
         0xBFFA4087u,
         "qvamporaerrors::ERROR_CHANNELS_OUT_OF_ORDER",
         {{"kUsageTypeInvalidIdentifier", "devA/1, devA"}, {"kUsageTypeChannelName", "devA/0"}}},
        {"devA/0,", 0xBFFA9085u, "qvmxl::kErrorEmptyString", nameItems},
        {"devA/0,,devB/1", 0xBFFA9085u, "qvmxl::kErrorEmptyString", nameItems},
        {"", 0xBFFA9085u, "qvmxl::kErrorEmptyString", nameItems},
        {"/1", 0xBFFA9085u, "qvmxl::kErrorEmptyString", nameItems},
        {"_devA",
         0xBFFA905Eu,
         "qvmxl::kErrorLeadingUnderscoreInString",
         {{"kUsageTypeInvalidString", "_devA"}, {"kUsageTypeParameterName", "resourceName"}}},
        {"dev A/0",
         0xBFFA9061u,
         "qvmxl::kErrorInvalidCharInString",
         {{"kUsageTypePositionOfInvalidCharacter", "3"},
          {"kUsageTypeInvalidString", "dev A"},
          {"comment", "whitespace is not allowed."},
          {"kUsageTypeParameterName", "resourceName"}}},
        {"devA/9", 0xBFFA0020u, "statusCode", {{"kUsageTypeChannelName", "9"}}},
        {"devA/0 1", 0xBFFA0054u, "statusCode", {{"kUsageTypeChannelName", "0 1"}}},
        {"devA/devB/1", 0xBFFA917Fu, "qvmxl::kErrorDeviceEntryNotFound", {{"kUsageTypeDevice", "devB"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resourceName);
        RecordingDeviceInfo info;
        // A new device source and an empty option string for each row, so that no row depends on
        // the one before it.
        const Failure f = parseFailure(info, c.resourceName);
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.constant, c.constant);
        EXPECT_EQ(f.items, c.items);
    }
}

// The parse's own refusals name its source unit and the line of each rule; failures of
// the parsers it calls keep their own sites.
TEST(ParseResourceName, ReportsNameItsSourceUnitAndTheLineOfEachRule) {
    const struct {
        const char* resourceName;
        const char* site;
    } cases[] = {
        {"devA/ ", "parseResourceName:48"},           {"devA/0, devB/1, devA/2", "parseResourceName:71"},
        {"devA, devA/2", "parseResourceName:91"},     {"devA/2, devA/1", "parseResourceName:112"},
        {"devA/9", "FullyQualifiedChannelParser:32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resourceName);
        RecordingDeviceInfo info;
        // Stays empty if nothing is thrown, so a name that is wrongly accepted fails the
        // comparison below.
        std::string site;
        try {
            qvamporazel::parseResourceName(info, c.resourceName, "");
        } catch (const qverr::Exception& e) {
            site = qvtest::site(e.status());
        }
        EXPECT_EQ(site, c.site);
    }
}

// Device names are written into the children's DriverSetup texts, where ";", "&", ":"
// and "," separate items. None of them reaches an option string or the device source.
TEST(ParseResourceName, SeparatorsNeverReachADeviceName) {
    for (const char* resourceName :
         {"dev;A/0", "devA&devB/0", "dev:A", "devA/0, de:vB/1", "devA=1/0", "Model:x;ResourceName:devA"}) {
        SCOPED_TRACE(resourceName);
        RecordingDeviceInfo info;
        const Failure f = parseFailure(info, resourceName);
        EXPECT_EQ(f.code, 0xBFFA9061u);
        // In "devA/0, de:vB/1" the first device is looked up before the second is refused, so
        // names may have been recorded; none of them may hold a separator.
        for (const std::string& device : info.devicesSeen) {
            EXPECT_EQ(device.find_first_of(";&:,="), std::string::npos) << device;
        }
        // Without a comma the faulty device is the only one, so the refusal must come before the
        // first question to the source.
        if (std::string(resourceName).find(',') == std::string::npos) {
            EXPECT_TRUE(info.calls.empty());
        }
    }
    // A comma always ends the device part: it separates two devices.
    RecordingDeviceInfo info;
    const auto parsed = qvamporazel::parseResourceName(info, "dev,A/0", "");
    EXPECT_EQ(parsed.deviceNames, (Strings{"dev", "A"}));
    // Each name appears twice because the product and the capability are asked by name, while the
    // channel count is asked by product number.
    EXPECT_EQ(info.devicesSeen, (Strings{"dev", "dev", "A", "A"}));
}

TEST(ParseResourceName, FailuresOfTheDeviceSourceAndTheOptionStringPassThrough) {
    RecordingDeviceInfo info;
    // devA is resolved first and devC then fails on its channel count. The code and constant set
    // by the source must arrive unchanged.
    const Failure noCount = parseFailure(info, "devA/0, devC/0");
    EXPECT_EQ(noCount.code, 0xBFFA4000u);
    EXPECT_EQ(noCount.constant, "noCount");

    RecordingDeviceInfo other;
    // The only group belongs to devB, so there is none for devA. This is found while its option
    // string is prepared, before the source is asked anything.
    const Failure noGroup = parseFailure(other, "devA/0", "DriverSetup=ResourceName:devB;Model:x");
    EXPECT_EQ(noGroup.code, 0xBFFA8CF1u);
    EXPECT_TRUE(other.calls.empty());
}

TEST(MakeRepCapInfos, NamesEachDevicesChannelsByTheirPositionInItsList) {
    RecordingDeviceInfo info;
    const auto parsed = qvamporazel::parseResourceName(info, "devA/2-3, devB", "");
    const auto infos = qvamporazel::makeRepCapInfos(parsed);
    // The checks below index both entries, so a wrong count has to end the test here.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0]->getCount(), 2u);
    EXPECT_STREQ(infos[0]->getName(0), "2");
    // Channel 3 has index 1 because the list of devA is "2,3"; the index is the position in that
    // list, not the channel number.
    EXPECT_EQ(infos[0]->getIndex("3"), 1);
    EXPECT_STREQ(infos[1]->getNameList(), "0,1,2,3");
    EXPECT_TRUE(qvamporazel::makeRepCapInfos(qvamporazel::ParsedResourceName{}).empty());
}

}  // namespace
