/*
 * Tests how channel positions, index lists and channel texts become fully qualified names such as
 * "A/0", and how those names are copied into C buffers. ChannelNameGetter answers from a fixed
 * list of names, which the copy functions and the channel count attribute use in turn. The
 * resolver instead parses a text against the devices' channels and keeps the result, so its
 * getters answer for the last resolved text. A parser that counts its calls shows when a text is
 * parsed again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/qvslid/raised.h"
#include "tests/unit/qvslid/report_reading.h"
#include "tests/unit/zel/session_channels.h"
#include "zel/channelResolution.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

// What a refused call reports; code 0 with no items means that nothing was raised.
struct Raised {
    uint32_t code = 0;
    std::string constant;
    Items items;
};

template <typename F>
Raised raisedBy(F&& f) {
    try {
        f();
    } catch (const qverr::Exception& e) {
        return {static_cast<uint32_t>(e.status().code), qvtest::errorConstant(e.status()),
                qvtest::usageItems(e.status())};
    }
    return {};
}

zel::ChannelNameGetter sessionNames() {
    return zel::ChannelNameGetter({"A/0", "A/1", "B/0"});
}

// Single positions run from 1 to 3. One below the range and one above it give different codes, but
// both report the same bounds and the value that was asked for.
TEST(ChannelNameGetter, NamesByOneBasedPositionAndRefusesOthersWithTheBounds) {
    const zel::ChannelNameGetter getter = sessionNames();
    EXPECT_EQ(getter.getChannelCount(), 3u);
    EXPECT_EQ(getter.getChannelName(1), "A/0");
    EXPECT_EQ(getter.getChannelName(3), "B/0");
    struct Case {
        int32_t index;
        uint32_t code;
        Items items;
    };
    const std::vector<Case> cases = {
        {0,
         0xBFFA0050u,
         {{"kUsageTypeMinValue", "1"}, {"kUsageTypeMaxValue", "3"}, {"kUsageTypeSpecifiedValue", "0"}}},
        {-5,
         0xBFFA0050u,
         {{"kUsageTypeMinValue", "1"}, {"kUsageTypeMaxValue", "3"}, {"kUsageTypeSpecifiedValue", "-5"}}},
        {4,
         0xBFFA0051u,
         {{"kUsageTypeMinValue", "1"}, {"kUsageTypeMaxValue", "3"}, {"kUsageTypeSpecifiedValue", "4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const Raised r = raisedBy([&] { getter.getChannelName(c.index); });
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.items, c.items);
    }
}

// Index lists start at 0, unlike single positions, so their errors report the bounds 0 and 2. The
// names come in the order of the list, as "2,0" shows, and one index out of range refuses the
// whole list: "0,3" gives no names at all.
TEST(ChannelNameGetter, IndexListsCountFromZero) {
    const zel::ChannelNameGetter getter = sessionNames();
    struct Case {
        const char* list;
        std::string names;
        uint32_t code;
        Items items;
    };
    const std::vector<Case> cases = {
        {"0", "A/0", 0, {}},
        {"2,0", "B/0,A/0", 0, {}},
        {"0-2", "A/0,A/1,B/0", 0, {}},
        {"", "", 0xBFFA003Du, {}},  // the index grammar's own refusal
        {"3",
         "",
         0xBFFA0051u,
         {{"kUsageTypeMinValue", "0"}, {"kUsageTypeMaxValue", "2"}, {"kUsageTypeSpecifiedValue", "3"}}},
        {"0,3",
         "",
         0xBFFA0051u,
         {{"kUsageTypeMinValue", "0"}, {"kUsageTypeMaxValue", "2"}, {"kUsageTypeSpecifiedValue", "3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::string got;
        const Raised r = raisedBy([&] { got = getter.getChannelNames(c.list); });
        EXPECT_EQ(r.code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(got, c.names);
        } else if (!c.items.empty()) {
            EXPECT_EQ(r.items, c.items);
        }
    }
    EXPECT_EQ(raisedBy([&] { getter.getChannelNames("x"); }).code,
              0xBFFA0054u);  // grammar error raised as it is
}

TEST(ChannelNameCopies, FollowTheBufferConvention) {
    const zel::ChannelNameGetter getter = sessionNames();
    char buffer[8];
    // Fills the buffer with a known letter, so that a size query that wrote something would show.
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(zel::copyChannelName(getter, 1, 0, buffer), 4);
    EXPECT_EQ(buffer[0], 'z');  // size query writes nothing
    EXPECT_EQ(zel::copyChannelName(getter, 1, 8, buffer), 0);
    EXPECT_STREQ(buffer, "A/0");
    // "A/1" needs 4 bytes with its end mark. Given 3, the call writes a cut but terminated "A/"
    // and returns 4.
    EXPECT_EQ(zel::copyChannelName(getter, 2, 3, buffer), 4);
    EXPECT_STREQ(buffer, "A/");
    EXPECT_EQ(zel::copyChannelNamesFromString(getter, "0,2", 0, nullptr), 8);
    // The joined names take 7 characters and the end mark, which fills the 8 bytes exactly.
    EXPECT_EQ(zel::copyChannelNamesFromString(getter, "0,2", 8, buffer), 0);
    EXPECT_STREQ(buffer, "A/0,B/0");

    const Raised nullList = raisedBy([&] { zel::copyChannelNamesFromString(getter, nullptr, 8, buffer); });
    EXPECT_EQ(nullList.code, 0xBFFA0058u);
    EXPECT_EQ(nullList.items, (Items{{"kUsageTypeParameterName", "index"}}));
    EXPECT_EQ(raisedBy([&] { zel::copyChannelName(getter, 1, -1, buffer); }).code, 0xBFFA0010u);
}

// The count belongs to the whole session, so a null or empty name is accepted and any other is
// refused. A single blank counts as a name, because the text is not trimmed.
TEST(ChannelCountAttribute, TakesNoChannelAndANonNullAddress) {
    const zel::ChannelNameGetter getter = sessionNames();
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        ViInt32 count = -1;
        zel::getChannelCountAttribute(getter, name, &count);
        EXPECT_EQ(count, 3);
    }
    struct Case {
        const char* name;
        bool nullValue;
        uint32_t code;
        Items items;
    };
    const std::vector<Case> cases = {
        {"A/0", false, 0xBFFA0045u, {{"kUsageTypeString", "A/0"}}},
        {" ", false, 0xBFFA0045u, {{"kUsageTypeString", " "}}},
        {"A/0",
         true,
         0xBFFA0058u,
         {{"kUsageTypeParameterName", "channelCount"}}},  // the pointer is checked first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViInt32 count = 7;
        const Raised r =
            raisedBy([&] { zel::getChannelCountAttribute(getter, c.name, c.nullValue ? nullptr : &count); });
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.items, c.items);
        // A refused call must leave the caller's variable alone.
        EXPECT_EQ(count, 7);
    }
}

// Counts the parses of the resolver's parser.
class CountingParser : public qvslid::FullyQualifiedChannelParser {
  public:
    using FullyQualifiedChannelParser::FullyQualifiedChannelParser;
    void parse(const char* text, bool selectAllWhenEmpty, qverr::Status& status) override {
        // Counted before the parse, so an attempt that fails counts too.
        ++parses;
        FullyQualifiedChannelParser::parse(text, selectAllWhenEmpty, status);
    }
    // Static because the resolver creates its own parser, which the test cannot reach; the test
    // therefore has to reset it before counting.
    static inline int parses = 0;
};

TEST(FullyQualifiedChannelResolver, ParsesANewTextOnlyAndForgetsAFailedOne) {
    // Declared before the resolver, whose device list points to the channels held here.
    zeltest::SessionChannels session;
    qverr::Status built;
    const std::vector<qvslid::DeviceDescription> devices = {{"A", &session.channelsA},
                                                            {"B", &session.channelsB}};
    zel::BasicFullyQualifiedChannelResolver<CountingParser> resolver(devices, built);
    ASSERT_EQ(built.code, 0);
    CountingParser::parses = 0;
    resolver.resolve("B/0, A/1");
    resolver.resolve("B/0, A/1");
    // The second call has the same text, so the stored result is used and the count stays at 1.
    EXPECT_EQ(CountingParser::parses, 1);
    EXPECT_EQ(resolver.getFullyQualifiedNames(), (Names{"B/0", "A/1"}));
    EXPECT_EQ(resolver.getFullyQualifiedNamesString(), "B/0,A/1");
    // Devices come in the order in which the text first names them, not in that of the device
    // list.
    EXPECT_EQ(resolver.getSelectedDevices(), (Names{"B", "A"}));
    EXPECT_TRUE(resolver.isDeviceSelected("A"));
    EXPECT_FALSE(resolver.isDeviceSelected("a"));  // byte for byte
    EXPECT_EQ(resolver.getDeviceChannelNamesString("A"), "1");

    // The failed text is the second parse. It also drops the stored result, so the text that
    // worked before has to be parsed a third time.
    EXPECT_EQ(raisedBy([&] { resolver.resolve("A/9"); }).code, 0xBFFA0020u);
    resolver.resolve("B/0, A/1");  // parsed again after the failure
    EXPECT_EQ(CountingParser::parses, 3);
    EXPECT_EQ(resolver.getFullyQualifiedNames(), (Names{"B/0", "A/1"}));

    // A null text selects every channel of every device, in the order of the device list.
    resolver.resolve(nullptr);
    EXPECT_EQ(resolver.getFullyQualifiedNames(), (Names{"A/0", "A/1", "B/0"}));
    EXPECT_EQ(resolver.getDeviceChannelNames("A"), (Names{"0", "1"}));
    EXPECT_EQ(raisedBy([&] { resolver.getDeviceChannelNamesString("C"); }).code, 0xBFFA917Fu);
}

// The list is split at its commas and nothing is cleaned up: " 2" keeps its blank, and the empty
// item after a last comma still gets the device, as "I/". A list that is empty as a whole stays
// empty.
TEST(QualifyChannelList, PutsTheDeviceBeforeEveryItem) {
    struct Case {
        const char* device;
        const char* list;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Inst1", "1,2", "Inst1/1,Inst1/2"},
        {"Inst1", "", ""},
        {"Inst1", "0", "Inst1/0"},
        {"I", "1, 2", "I/1,I/ 2"},  // items are not trimmed
        {"I", "1,", "I/1,I/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zel::qualifyChannelList(c.device, c.list), c.expected) << c.list;
    }
    EXPECT_EQ(zel::makeFullyQualifiedChannelName("Inst 1", " 0"), "Inst 1/ 0");
}

}  // namespace
