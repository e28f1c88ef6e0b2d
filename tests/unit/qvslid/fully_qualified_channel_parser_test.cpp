/*
 * Feeds FullyQualifiedChannelParser texts such as "devA/0-1, devB/2" and reads back the device and
 * channel pairs they select. A parser is built over one device or a table of them, each with its
 * channel set; parse then fills a selection that the query methods read until the next parse
 * replaces it. Pairs keep the order of the text, not of the table. A text refused midway keeps the
 * pairs taken before the failure, whereas a status that already holds an error leaves the old
 * selection alone.
 */
#include "qvslid/FullyQualifiedChannelParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "report_reading.h"
#include "support/ivierrors.h"

namespace {

using Names = std::vector<std::string>;
using Items = std::vector<std::pair<std::string, std::string>>;

// Copies into standard types, which the test macros can compare and print.
Names toNames(const qvslid::StringList& list) {
    Names out;
    for (const auto& s : list) {
        out.emplace_back(s.c_str());
    }
    return out;
}

// Two devices of four channels each, or one of them alone.
class Table : public ::testing::Test {
  protected:
    // Members are initialised in the order of declaration and each one below uses some above it,
    // so the order must stay. Destruction runs backwards, which keeps the channel sets and the
    // table alive as long as the parsers that were given pointers to them.
    qverr::Status built_;
    qvslid::ChanCapInfo infoA_{4, built_};
    qvslid::ChanCapInfo infoB_{4, built_};
    const qvslid::DeviceDescription devices_[2] = {{"devA", &infoA_}, {"devB", &infoB_}};
    qvslid::FullyQualifiedChannelParser two_{devices_, 2, built_};
    qvslid::FullyQualifiedChannelParser one_{"devA", &infoA_, built_};

    // Uses a status of its own, so the selection can also be read after a parse that failed.
    Names qualified(const qvslid::FullyQualifiedChannelParser& parser) {
        qvslid::StringList list;
        qverr::Status status;
        parser.getFullyQualifiedNames(list, status);
        EXPECT_EQ(status.code, 0);
        return toNames(list);
    }
};

struct Accepted {
    const char* text;
    bool oneDevice;
    Names selected;
    // Each device once, in the order the text first names it.
    Names devices;
};

// A range may run downwards, so "DEVA/3:2" selects 3 and then 2, and the result carries the
// table's spelling "devA". With a single device its name may be left out. A trailing comma adds
// nothing, and "devA/ " with a blank after the slash selects nothing without an error.
TEST_F(Table, AcceptedTextsSelectDeviceChannelPairs) {
    const std::vector<Accepted> cases = {
        {"devA/0-1, devB/2", false, {"devA/0", "devA/1", "devB/2"}, {"devA", "devB"}},
        {"devB/0, devA/1", false, {"devB/0", "devA/1"}, {"devB", "devA"}},
        {"devA /1", false, {"devA/1"}, {"devA"}},
        {"devA/ 1", false, {"devA/1"}, {"devA"}},
        {"DEVA/3:2", false, {"devA/3", "devA/2"}, {"devA"}},
        {"devA/ ", false, {}, {}},
        {"devA/0,", false, {"devA/0"}, {"devA"}},
        {"   ", false, {}, {}},
        {"1", true, {"devA/1"}, {"devA"}},
        {"0,1", true, {"devA/0", "devA/1"}, {"devA"}},
        {"devA/2, 3", true, {"devA/2", "devA/3"}, {"devA"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto& parser = c.oneDevice ? one_ : two_;
        qverr::Status status;
        parser.parse(c.text, true, status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(qualified(parser), c.selected);
        qvslid::StringList devices;
        parser.getSelectedDevices(devices, status);
        EXPECT_EQ(toNames(devices), c.devices);
    }
}

struct Refused {
    const char* text;
    bool oneDevice;
    // Unsigned so that the codes can be written in hex; the signed status code is cast before the
    // comparison.
    uint32_t code;
    const char* constant;
    Items items;
    Names kept;  // what the selection holds after the failure
};

// Nothing is rolled back on failure: "devB/0, devA/1-" keeps devB/0. A channel may be taken once
// only, even if a range took it, so "devA/0-2, devA/1" is refused at its second entry. The item
// repeats the name as the text spells it, without the blank before the slash: "dEvA /2" is
// reported as "dEvA/2". An empty entry names no item, and its code depends on which parser reads
// it.
TEST_F(Table, RefusedTextsNameTheOffendingItem) {
    const char* item = "statusCode";
    const std::vector<Refused> cases = {
        {"/1", false, 0xBFFA0054u, item, {{"kUsageTypeChannelName", "/1"}}, {}},
        {"devA/", false, 0xBFFA0054u, item, {{"kUsageTypeChannelName", "devA/"}}, {}},
        {"1", false, 0xBFFA0020u, item, {{"kUsageTypeChannelName", "1"}}, {}},
        {"devA/0,,devA/1", false, 0xBFFA0020u, item, {}, {"devA/0"}},
        {"devA/0,,devA/1", true, 0xBFFA0054u, item, {}, {"devA/0"}},
        {",1", true, 0xBFFA0054u, item, {}, {}},
        {"devA/0, devA/0", false, 0xBFFA003Eu, item, {{"kUsageTypeChannelName", "devA/0"}}, {"devA/0"}},
        {"devA/0-2, devA/1",
         false,
         0xBFFA003Eu,
         item,
         {{"kUsageTypeChannelName", "devA/1"}},
         {"devA/0", "devA/1", "devA/2"}},
        {"devA/1-2,dEvA /2",
         false,
         0xBFFA003Eu,
         item,
         {{"kUsageTypeChannelName", "dEvA/2"}},
         {"devA/1", "devA/2"}},
        {"devA/0-1,1", true, 0xBFFA003Eu, item, {{"kUsageTypeChannelName", "1"}}, {"devA/0", "devA/1"}},
        {"devA/1,1:1", true, 0xBFFA003Eu, item, {{"kUsageTypeChannelName", "1"}}, {"devA/1"}},
        {"devA/9", false, 0xBFFA0020u, item, {{"kUsageTypeChannelName", "devA/9"}}, {}},
        {"devB/0 x", false, 0xBFFA0054u, item, {{"kUsageTypeChannelName", "devB/0 x"}}, {}},
        {"devB/0, devA/1-", false, 0xBFFA0054u, item, {{"kUsageTypeChannelName", "devA/1-"}}, {"devB/0"}},
        {"devC/0",
         false,
         0xBFFA917Fu,
         "qvmxl::kErrorDeviceEntryNotFound",
         {{"kUsageTypeDevice", "devC"}},
         {}},
        {"devB/devA/1", false, 0xBFFA0020u, item, {{"kUsageTypeChannelName", "devB/devA"}}, {}},
    };
    for (const auto& c : cases) {
        // The text alone would be ambiguous, as "devA/0,,devA/1" is run on both parsers.
        SCOPED_TRACE(std::string(c.text) + (c.oneDevice ? " (one device)" : ""));
        auto& parser = c.oneDevice ? one_ : two_;
        qverr::Status status;
        parser.parse(c.text, true, status);
        EXPECT_EQ(static_cast<uint32_t>(status.code), c.code);
        EXPECT_EQ(qvtest::errorConstant(status), c.constant);
        EXPECT_TRUE(qvtest::hasTranslatorSection(status));
        EXPECT_EQ(qvtest::usageItems(status), c.items);
        EXPECT_EQ(qualified(parser), c.kept);
    }
}

// One parser takes text after text: each starts with no channel taken, whatever the texts
// before it took or where they failed.
TEST_F(Table, EachTextStartsWithNoChannelTaken) {
    // Left-over marks would show as a false repetition: the second text takes devA/3 again after
    // the first took 0 to 3, and the fourth takes devB/1 right after a text that failed on it.
    const std::vector<std::pair<const char*, uint32_t>> texts = {
        {"devA/0-3", 0},
        {"devA/3, devB/0-3", 0},
        {"devB/1, devB/1", 0xBFFA003Eu},
        {"devB/1", 0},
        {"", 0},
        {"devA/0-3, devB/0-3", 0},
        {"devA/2, devA/2", 0xBFFA003Eu},
        {"devA/2,devB/3,devA/1", 0},
    };
    for (const auto& [text, code] : texts) {
        SCOPED_TRACE(text);
        qverr::Status status;
        two_.parse(text, true, status);
        EXPECT_EQ(static_cast<uint32_t>(status.code), code);
    }
    EXPECT_EQ(qualified(two_), (Names{"devA/2", "devB/3", "devA/1"}));
}

// The reports name the parser's own source unit and lines, wherever its code stands.
TEST_F(Table, ReportsNameTheParsersSourceUnitAndLines) {
    const struct {
        const char* text;
        bool oneDevice;
        const char* site;
    } cases[] = {
        {"1", false, "FullyQualifiedChannelParser:32"},
        {"devA/0, devA/0", false, "FullyQualifiedChannelParser:32"},
        {",1", true, "FullyQualifiedChannelParser:27"},
        {"devC/0", false, "FullyQualifiedChannelParser:525"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto& parser = c.oneDevice ? one_ : two_;
        qverr::Status status;
        parser.parse(c.text, true, status);
        EXPECT_EQ(qvtest::site(status), c.site);
    }
}

// Null and "" are treated alike, and the second argument decides between every channel, device by
// device in table order, and none. A text of blanks is not empty in this sense: "   " selects
// nothing even with true.
TEST_F(Table, EmptyTextSelectsEverythingOnlyWhenAsked) {
    // The cast gives both list elements the type const char*; a plain nullptr beside "" would
    // leave the list without a common type.
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        qverr::Status all;
        two_.parse(text, true, all);
        EXPECT_EQ(all.code, 0);
        EXPECT_EQ(qualified(two_),
                  (Names{"devA/0", "devA/1", "devA/2", "devA/3", "devB/0", "devB/1", "devB/2", "devB/3"}));
        qverr::Status none;
        // Follows a parse that selected all eight channels, so an empty result also shows that the
        // old selection was cleared.
        two_.parse(text, false, none);
        EXPECT_EQ(none.code, 0);
        EXPECT_TRUE(qualified(two_).empty());
    }
}

// The two devB entries stand apart in the text, yet a query for devB gathers both in text order,
// "3,0". The device name matches in any case.
TEST_F(Table, DeviceQueriesReadTheLastSelection) {
    qverr::Status status;
    two_.parse("devB/3, devA/1-2, devB/0", true, status);
    ASSERT_EQ(status.code, 0);

    qvslid::StringList names;
    two_.getDeviceChannelNames("DEVB", names, status);
    EXPECT_EQ(toNames(names), (Names{"3", "0"}));
    qvhtl::BasicString joined;
    two_.getDeviceChannelNamesString("devB", joined, status);
    EXPECT_STREQ(joined.c_str(), "3,0");
    qvhtl::Vector<uint32_t> indices;
    two_.getDeviceChannelIndices("devA", indices, status);
    EXPECT_EQ(std::vector<uint32_t>(indices.begin(), indices.end()), (std::vector<uint32_t>{1, 2}));
    qvhtl::BasicString all;
    two_.getFullyQualifiedNamesString(all, status);
    EXPECT_STREQ(all.c_str(), "devB/3,devA/1,devA/2,devB/0");
    EXPECT_EQ(status.code, 0);

    // devB is still in the table but no longer selected, which gives an empty string and no error;
    // the earlier "3,0" is overwritten.
    two_.parse("devA/0", true, status);
    two_.getDeviceChannelNamesString("devB", joined, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_STREQ(joined.c_str(), "");
}

TEST_F(Table, QueriesForAnUnknownOrNullDevice) {
    qverr::Status status;
    two_.parse("devA/1", true, status);

    qvhtl::BasicString kept("untouched", status);
    qvslid::StringList names;
    names.pushBack(qvhtl::BasicString("untouched", status), status);
    // A null device name does nothing at all: no error, and both outputs stay as they were.
    qverr::Status nullName;
    two_.getDeviceChannelNames(nullptr, names, nullName);
    two_.getDeviceChannelNamesString(nullptr, kept, nullName);
    EXPECT_EQ(nullName.code, 0);
    EXPECT_EQ(names.size(), 1u);
    EXPECT_STREQ(kept.c_str(), "untouched");

    qverr::Status unknown;
    // For an unknown device the two queries differ: this one empties the list, while the joined
    // form below leaves its string untouched.
    two_.getDeviceChannelNames("devC", names, unknown);
    EXPECT_EQ(static_cast<uint32_t>(unknown.code), 0xBFFA917Fu);
    EXPECT_EQ(qvtest::usageItems(unknown), (Items{{"kUsageTypeDevice", "devC"}}));
    EXPECT_TRUE(names.empty());

    // unknown already holds an error, so the next query gets a new status to show its own.
    qverr::Status unknownJoined;
    two_.getDeviceChannelNamesString("devC", kept, unknownJoined);
    EXPECT_EQ(static_cast<uint32_t>(unknownJoined.code), 0xBFFA917Fu);
    EXPECT_STREQ(kept.c_str(), "untouched");
}

TEST_F(Table, AFailedStatusChangesNothing) {
    qverr::Status status;
    two_.parse("devA/1", true, status);
    qverr::Status failed;
    // The error set beforehand must come out unchanged, and the valid text must not replace
    // devA/1.
    failed.setCode(-2, qverr::ErrorSite{"x.cpp", 1, "qvamporazel", "earlier"});
    two_.parse("devB/2", true, failed);
    EXPECT_EQ(qualified(two_), Names{"devA/1"});
    EXPECT_EQ(failed.code, -2);
}

TEST(FullyQualifiedChannelParser, NamedMembersAndAnEmptyTable) {
    qverr::Status status;
    // Here the channels are named members, "2" at position 0 and "3" at position 1.
    qvslid::RepCapInfo members("2,3", status);
    qvslid::FullyQualifiedChannelParser parser("devA", &members, status);
    parser.parse("devA/3, 2", true, status);
    EXPECT_EQ(status.code, 0);
    qvslid::StringList names;
    parser.getFullyQualifiedNames(names, status);
    EXPECT_EQ(toNames(names), (Names{"devA/3", "devA/2"}));
    qvhtl::Vector<uint32_t> indices;
    parser.getDeviceChannelIndices("devA", indices, status);
    // Indices are positions in the member list, not the numbers in the names: "devA/3, 2" gives 1
    // and then 0.
    EXPECT_EQ(std::vector<uint32_t>(indices.begin(), indices.end()), (std::vector<uint32_t>{1, 0}));

    // The typed pointer selects the constructor that takes a table and its count, not the one that
    // starts with a device name.
    const qvslid::DeviceDescription* none = nullptr;
    qvslid::FullyQualifiedChannelParser empty(none, 0, status);
    qverr::Status refused;
    empty.parse("0", true, refused);
    EXPECT_EQ(refused.code, ivierrors::ERR_UNKNOWN_CHANNEL_NAME);
    qverr::Status all;
    // Selecting everything in an empty table is no error, although any channel named in a text is
    // unknown there.
    empty.parse("", true, all);
    EXPECT_EQ(all.code, 0);
}

}  // namespace
