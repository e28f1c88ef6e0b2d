/*
 * Checks how a channel list text becomes indices or a refusal, and how the tables of names behind
 * that lookup behave. Most tests build a table, give its address to a parser, call parse with a
 * status, then read the code from the status and the indices or the offending text from the
 * parser. A status that already carries an error goes through untouched, so a call expected to do
 * work needs one whose code is 0. The last test covers the character classes and the skipping
 * functions alone.
 */
#include "qvslid/ChannelParser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qvslid/indexParser/parseIndicesString.h"
#include "report_reading.h"
#include "support/ivierrors.h"

namespace {

std::vector<uint32_t> indicesOf(const qvslid::ChannelParser& parser) {
    return {parser.getIndices().begin(), parser.getIndices().end()};
}

struct Accepted {
    const char* text;
    std::vector<uint32_t> indices;
};

// Members are built in declaration order, and each initialiser uses the one before it: the table
// needs the status, the parser the table's address. Reordering them would use an object before it
// is built. The four names are "0" to "3".
class FourChannels : public ::testing::Test {
  protected:
    qverr::Status built_;
    qvslid::ChanCapInfo info_{4, built_};
    qvslid::ChannelParser parser_{&info_};
};

TEST_F(FourChannels, AcceptedListsGiveIndicesInInputOrder) {
    const std::vector<Accepted> cases = {
        {"0-3", {0, 1, 2, 3}},
        {"3:0", {3, 2, 1, 0}},
        {" 1 - 2 , 0 ", {1, 2, 0}},
        {"0,", {0}},
        {"0, ", {0}},
        {"1-1", {1}},
        {"2", {2}},
        {"\t3\n,\r0\f", {3, 0}},
        {"", {}},
        {"   ", {}},
        {nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        qverr::Status status;
        parser_.parse(c.text, status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(indicesOf(parser_), c.indices);
    }
}

struct Refused {
    const char* text;
    int32_t code;
    const char* constant;
    const char* token;
};

TEST_F(FourChannels, RefusedListsReportCodeAndOffendingText) {
    const char* bad = "ivierrors::ERR_BAD_CHANNEL_NAME";
    const char* unknown = "ivierrors::ERR_UNKNOWN_CHANNEL_NAME";
    const char* repeat = "ivierrors::ERR_DUPLICATE_CHANNEL_STRING";
    // The token of a syntax error runs from the item's first non-blank character up to the next
    // comma, so "2, 1 x ,3" gives "1 x " with its last blank. "0-9" gives "9" alone, since 0 is
    // known and the lookup fails at the far end. "0-2,1" expands to 0, 1, 2, 1 and the second 1 is
    // the repeat.
    const std::vector<Refused> cases = {
        {",0", ivierrors::ERR_BAD_CHANNEL_NAME, bad, ""},
        {"0,,1", ivierrors::ERR_BAD_CHANNEL_NAME, bad, ""},
        {"0-", ivierrors::ERR_BAD_CHANNEL_NAME, bad, "0-"},
        {"0-#,1", ivierrors::ERR_BAD_CHANNEL_NAME, bad, "0-#"},
        {"0-3-5", ivierrors::ERR_BAD_CHANNEL_NAME, bad, "0-3-5"},
        {"0 1,2", ivierrors::ERR_BAD_CHANNEL_NAME, bad, "0 1"},
        {"2, 1 x ,3", ivierrors::ERR_BAD_CHANNEL_NAME, bad, "1 x "},
        {"+1", ivierrors::ERR_BAD_CHANNEL_NAME, bad, "+1"},
        {"0.5", ivierrors::ERR_BAD_CHANNEL_NAME, bad, "0.5"},
        {"4", ivierrors::ERR_UNKNOWN_CHANNEL_NAME, unknown, "4"},
        {"0-9", ivierrors::ERR_UNKNOWN_CHANNEL_NAME, unknown, "9"},
        {"1_", ivierrors::ERR_UNKNOWN_CHANNEL_NAME, unknown, "1_"},
        {"00", ivierrors::ERR_UNKNOWN_CHANNEL_NAME, unknown, "00"},
        {"0-2,1", ivierrors::ERR_DUPLICATE_CHANNEL_STRING, repeat, "1"},
        {"3,2:3", ivierrors::ERR_DUPLICATE_CHANNEL_STRING, repeat, "3"},
        // Syntax errors win over repeats found before them.
        {"0,0,#", ivierrors::ERR_BAD_CHANNEL_NAME, bad, "#"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        qverr::Status status;
        parser_.parse(c.text, status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(qvtest::errorConstant(status), c.constant);
        EXPECT_TRUE(qvtest::hasTranslatorSection(status));
        EXPECT_TRUE(qvtest::usageItems(status).empty());
        EXPECT_STREQ(parser_.getErrorToken(), c.token);
    }
}

TEST_F(FourChannels, EachParseStartsAfresh) {
    qverr::Status failed;
    // The 0 is known and only 9 fails, so the next parse must give {2} and not {0, 2}, with the
    // token emptied as well.
    parser_.parse("0,9", failed);
    ASSERT_EQ(failed.code, ivierrors::ERR_UNKNOWN_CHANNEL_NAME);
    qverr::Status ok;
    parser_.parse("2", ok);
    EXPECT_EQ(ok.code, 0);
    EXPECT_EQ(indicesOf(parser_), std::vector<uint32_t>{2});
    EXPECT_STREQ(parser_.getErrorToken(), "");
}

TEST_F(FourChannels, AFailedStatusIsLeftAloneAndTheLastResultKept) {
    qverr::Status ok;
    parser_.parse("1,2", ok);
    qverr::Status failed;
    failed.setCode(-7, qverr::ErrorSite{"x.cpp", 1, "qvamporazel", "other"});
    const std::string report = failed.report;
    parser_.parse("bad text", failed);
    EXPECT_EQ(failed.code, -7);
    EXPECT_EQ(std::string(failed.report), report);
    EXPECT_EQ(indicesOf(parser_), (std::vector<uint32_t>{1, 2}));
}

// A table far larger than any device has, answering without holding its names: only
// such a table lets a list expand to more indices than an index list may hold.
class HugeTable : public qvslid::iRepCapInfo {
  public:
    // An empty name needs its own check: strtoul converts nothing, returns 0 and leaves end on the
    // terminator, which would pass as channel 0. A number too large for unsigned long comes back
    // as ULONG_MAX and fails the kCount test.
    int32_t getIndex(const char* name) const override {
        char* end = nullptr;
        const unsigned long value = std::strtoul(name, &end, 10);
        return *name != '\0' && *end == '\0' && value < kCount ? static_cast<int32_t>(value) : -1;
    }
    // The text lives in one shared buffer, so the returned pointer holds only until the next
    // getName call.
    const char* getName(uint32_t index) const override {
        name_ = std::to_string(index);
        return name_.c_str();
    }
    const char* getNameList() const override { return ""; }
    uint32_t getCount() const override { return kCount; }

  private:
    // Has to exceed kMaxIndexListValues, or "0-2999999" would fit the limit and not be refused.
    static constexpr uint32_t kCount = 3000000;
    mutable std::string name_;
};

TEST(ChannelParserLimit, ListsBeyondTheIndexListLimitAreRefused) {
    const HugeTable table;
    qvslid::ChannelParser parser(&table);
    // Both ends count, so this range expands to exactly kMaxIndexListValues indices, the longest
    // list accepted.
    const std::string largest = "0-" + std::to_string(qvslid::kMaxIndexListValues - 1);
    struct Case {
        std::string text;
        int32_t code;
        const char* token;
    };
    // "5, " before the largest range would exceed the limit by one, yet 5 returns as the seventh
    // index, so the repeat is the answer. In "7, 2999999:0 ,1" the descending range would reach 7
    // only at its 2999993rd value, beyond the limit, so that item is refused as too long.
    const std::vector<Case> cases = {
        {largest, 0, ""},
        {"5, " + largest, ivierrors::ERR_DUPLICATE_CHANNEL_STRING, "5"},
        {"0-2999999", ivierrors::ERR_BAD_CHANNEL_NAME, "0-2999999"},
        {"7, 2999999:0 ,1", ivierrors::ERR_BAD_CHANNEL_NAME, "2999999:0 "},
        // A repeat among the indices held before the limit is still a repeat.
        {"0-5,5-2999999", ivierrors::ERR_DUPLICATE_CHANNEL_STRING, "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        qverr::Status status;
        parser.parse(c.text.c_str(), status);
        EXPECT_EQ(status.code, c.code);
        EXPECT_STREQ(parser.getErrorToken(), c.token);
        if (c.code == 0) {
            EXPECT_EQ(parser.getIndices().size(), qvslid::kMaxIndexListValues);
            EXPECT_EQ(parser.getIndices()[qvslid::kMaxIndexListValues - 1], qvslid::kMaxIndexListValues - 1);
        }
    }
}

TEST(ChanCapInfo, NamesAreDecimalTexts) {
    qverr::Status status;
    qvslid::ChanCapInfo info(12, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(info.getCount(), 12u);
    EXPECT_STREQ(info.getNameList(), "0,1,2,3,4,5,6,7,8,9,10,11");
    EXPECT_STREQ(info.getName(11), "11");
    EXPECT_STREQ(info.getName(12), "");
    EXPECT_EQ(info.getIndex("10"), 10);
    // Only the exact text a channel is listed under matches, so signs, blanks and leading zeros
    // miss. The twenty-digit number exceeds 64 bits and must not wrap round to a valid index.
    for (const char* none :
         {"00", "+1", " 1", "12", "", "a", "010", "1 ", "-1", "1a", "99999999999999999999"}) {
        EXPECT_EQ(info.getIndex(none), -1) << none;
    }
    EXPECT_EQ(info.getIndex(nullptr), -1);

    // Where the names gain a digit.
    qvslid::ChanCapInfo many(1001, status);
    EXPECT_EQ(status.code, 0);
    for (uint32_t index : {0u, 9u, 10u, 99u, 100u, 999u, 1000u}) {
        EXPECT_EQ(many.getName(index), std::to_string(index));
    }
}

TEST(ChanCapInfo, NoChannelsKnowsNoName) {
    qverr::Status status;
    qvslid::ChanCapInfo info(0, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(info.getCount(), 0u);
    EXPECT_STREQ(info.getNameList(), "");
    qvslid::ChannelParser parser(&info);
    for (const char* text : {"0", "0-1", "x"}) {
        qverr::Status s;
        parser.parse(text, s);
        EXPECT_EQ(s.code, ivierrors::ERR_UNKNOWN_CHANNEL_NAME) << text;
    }
}

TEST(ChanCapInfo, BuiltOnAFailedStatusAnswersAsNotInitialised) {
    qverr::Status status;
    status.setCode(-3, qverr::ErrorSite{"x.cpp", 1, "qvamporazel", "other"});
    qvslid::ChanCapInfo info(4, status);
    EXPECT_EQ(status.code, -3);
    EXPECT_EQ(info.getCount(), 0xFFFFFFFFu);
    EXPECT_EQ(info.getIndex("0"), -1);
    EXPECT_STREQ(info.getName(0), "");
    EXPECT_STREQ(info.getNameList(), "");
}

TEST(ChanCapInfo, AnImpossibleCountIsRefusedBeforeAllocating) {
    qverr::Status status;
    qvslid::ChanCapInfo info(0xFFFFFFF0u, status);
    EXPECT_EQ(status.code, -52000);
    // The refused count is not kept: the answer is the same 0xFFFFFFFF as for a table built on a
    // failed status, not 0xFFFFFFF0.
    EXPECT_EQ(info.getCount(), 0xFFFFFFFFu);
}

TEST(RepCapInfo, SplitsAtSpacesAndCommasAndMatchesWithoutCase) {
    qverr::Status status;
    qvslid::RepCapInfo info(" a , B,,c", status);
    EXPECT_EQ(status.code, 0);
    EXPECT_STREQ(info.getNameList(), "a,B,c");
    EXPECT_EQ(info.getCount(), 3u);
    EXPECT_EQ(info.getIndex("b"), 1);
    EXPECT_EQ(info.getIndex("C"), 2);
    EXPECT_EQ(info.getIndex("bb"), -1);
    EXPECT_STREQ(info.getName(1), "B");
    EXPECT_STREQ(info.getName(3), "");
}

TEST(RepCapInfo, RangesFollowTheCapabilityOrderAndRepeatsNameTheHeldSpelling) {
    qverr::Status status;
    qvslid::RepCapInfo info("a,b,c", status);
    qvslid::ChannelParser parser(&info);
    qverr::Status s1;
    parser.parse("c:a", s1);
    EXPECT_EQ(s1.code, 0);
    EXPECT_EQ(indicesOf(parser), (std::vector<uint32_t>{2, 1, 0}));

    qverr::Status s2;
    // Both spellings find index 0, so the list expands to 0, 0; the token is the table's "a", not
    // the "A" typed first.
    parser.parse("A,a", s2);
    EXPECT_EQ(s2.code, ivierrors::ERR_DUPLICATE_CHANNEL_STRING);
    EXPECT_STREQ(parser.getErrorToken(), "a");
}

TEST(RepCapInfo, RepeatedMemberYieldsTheFirst) {
    qverr::Status status;
    qvslid::RepCapInfo info("x y X", status);
    // Case aside, x and X are the same name. Both keep their place in the count, but lookup
    // answers with index 0.
    EXPECT_EQ(info.getIndex("x"), 0);
    EXPECT_EQ(info.getCount(), 3u);
}

TEST(RepCapInfo, BlanksAndCommasOnlyGiveAnEmptyInitialisedList) {
    qverr::Status status;
    qvslid::RepCapInfo info("  , ,", status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(info.getCount(), 0u);
    EXPECT_STREQ(info.getNameList(), "");
}

TEST(RepCapInfo, MembersWithOtherCharactersAreListedButNeverSelected) {
    qverr::Status status;
    qvslid::RepCapInfo info("a-b,c.d,e\tf,g\xC3\xA9,ok", status);
    // A tab does not split members here, though the parser skips it as a blank.
    ASSERT_EQ(info.getCount(), 5u);
    // The table itself finds this member; it is the parser's reading of names that rules it out,
    // since a dot is no name character.
    EXPECT_EQ(info.getIndex("c.d"), 1);
    qvslid::ChannelParser parser(&info);
    for (const char* text : {"a-b", "c.d", "e\tf", "g\xC3\xA9"}) {
        qverr::Status s;
        parser.parse(text, s);
        EXPECT_TRUE(s.isError()) << text;
    }
    qverr::Status s;
    parser.parse("OK", s);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(indicesOf(parser), std::vector<uint32_t>{4});
}

TEST(RepCapInfo, BuiltOnAFailedStatusBuildsNothing) {
    qverr::Status status;
    status.setCode(-3, qverr::ErrorSite{"x.cpp", 1, "qvamporazel", "other"});
    qvslid::RepCapInfo info("a,b", status);
    EXPECT_EQ(info.getCount(), 0xFFFFFFFFu);
    EXPECT_EQ(info.getIndex("a"), -1);
}

TEST(CharacterClasses, HighBytesAreNeitherNameCharactersNorBlanks) {
    // Where char is signed these values turn negative, so the classes must hold for negative
    // arguments too.
    for (int c = 0x80; c <= 0xFF; ++c) {
        EXPECT_FALSE(qvslid::isNameChar(static_cast<char>(c))) << c;
        EXPECT_FALSE(qvslid::isBlank(static_cast<char>(c))) << c;
    }
    EXPECT_TRUE(qvslid::isNameChar('!'));
    EXPECT_TRUE(qvslid::isNameChar('_'));
    EXPECT_FALSE(qvslid::isNameChar('-'));
    EXPECT_EQ(qvslid::skipWhitespace(nullptr), nullptr);
    EXPECT_EQ(qvslid::skipToComma(nullptr), nullptr);
    const char* text = "ab,c";
    EXPECT_EQ(qvslid::skipToComma(text), text + 2);
    EXPECT_EQ(qvslid::skipToComma(text + 3), text + 4);
}

}  // namespace
