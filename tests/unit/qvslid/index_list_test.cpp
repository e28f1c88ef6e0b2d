/*
 * Checks how a text of indices, such as "0-3" or "3:1", turns into a vector of 32-bit numbers, and
 * which texts are refused with which code. The table cases go through a helper that starts from a
 * fresh vector and status and copies the outcome into plain members. Cases where an earlier value
 * or status code matters call the parser directly on a vector and status they have prepared.
 */
#include "qvslid/indexParser/parseIndicesString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report_reading.h"
#include "support/ivierrors.h"

namespace {

struct Parsed {
    int32_t code;
    std::vector<uint32_t> values;
    qverr::Status status;
};

void parse(const char* text, Parsed& out) {
    qvhtl::Vector<uint32_t> result;
    qvslid::parseIndicesString(text, result, out.status);
    out.code = out.status.code;
    out.values.assign(result.begin(), result.end());
}

TEST(IndexList, AcceptedListsGiveTheirValuesInOrder) {
    struct Case {
        const char* text;
        std::vector<uint32_t> values;
    };
    // Both bounds are included and the first may be the larger: "3:1" counts down to 3, 2, 1.
    // Repeated values are kept, and one comma may end the list.
    const std::vector<Case> cases = {
        {"0-3", {0, 1, 2, 3}},
        {"3:1", {3, 2, 1}},
        {"0- 3", {0, 1, 2, 3}},
        {" 2 , 007 ,", {2, 7}},
        {"1,1", {1, 1}},
        {"5-5", {5}},
        {"0:\t2,1", {0, 1, 2, 1}},
        {"4294967290-4294967295",
         {4294967290u, 4294967291u, 4294967292u, 4294967293u, 4294967294u, 4294967295u}},
        {"4294967295:4294967293", {4294967295u, 4294967294u, 4294967293u}},
        {"000000000000000000004294967295", {4294967295u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p;
        parse(c.text, p);
        EXPECT_EQ(p.code, 0);
        EXPECT_EQ(p.values, c.values);
    }
}

TEST(IndexList, AnEmptyListIsAnErrorWithoutReport) {
    for (const char* text : {static_cast<const char*>(nullptr), "", "   "}) {
        SCOPED_TRACE(text != nullptr ? text : "(null)");
        Parsed p;
        parse(text, p);
        EXPECT_EQ(p.code, static_cast<int32_t>(0xBFFA003Du));
        // Null is ruled out first because building a std::string from it is undefined. An empty
        // JSON object also counts as no report.
        EXPECT_TRUE(p.status.report == nullptr || std::string(p.status.report) == "{}");
    }
}

TEST(IndexList, MalformedListsAreRefused) {
    // A blank may follow the dash but not precede it: "0- 3" passes above, "0 - 3" is refused
    // here. The limit counts the whole list, so "0-1048575,0" fails with 1048577 values.
    for (const char* text : {"0 - 3", "1a", "-1", "+1", "1-", "1-a", ",", "1,,2", ",1", "1 2", "0x10",
                             // Numbers that do not fit 32 bits are refused, never wrapped.
                             "4294967296", "0,99999999999999999999", "1-4294967296",
                             // Expansions beyond the limit are refused before expanding.
                             "0-1048576", "4294967295-0", "0-1048575,0"}) {
        SCOPED_TRACE(text);
        Parsed p;
        parse(text, p);
        EXPECT_EQ(p.code, ivierrors::ERR_BAD_CHANNEL_NAME);
        EXPECT_EQ(qvtest::errorConstant(p.status), "ivierrors::ERR_BAD_CHANNEL_NAME");
        EXPECT_TRUE(qvtest::hasTranslatorSection(p.status));
        EXPECT_TRUE(qvtest::usageItems(p.status).empty());
    }
}

TEST(IndexList, TheLargestAllowedExpansionIsAccepted) {
    Parsed p;
    // Both ends count, so 1048575 down to 0 gives 1048576 values, one fewer than the refused
    // "0-1048576".
    parse("1048575:0", p);
    EXPECT_EQ(p.code, 0);
    ASSERT_EQ(p.values.size(), qvslid::kMaxIndexListValues);
    EXPECT_EQ(p.values.front(), 1048575u);
    EXPECT_EQ(p.values.back(), 0u);
}

TEST(IndexList, RefusedRangeIsNotExpanded) {
    qvhtl::Vector<uint32_t> result;
    qverr::Status status;
    qvslid::parseIndicesString("7,0-4294967295", result, status);
    EXPECT_EQ(status.code, ivierrors::ERR_BAD_CHANNEL_NAME);
    // The 7 read before the refused range stays in the result; no value of the range is added.
    EXPECT_EQ(result.size(), 1u);
}

TEST(IndexList, AFailedStatusIsLeftAloneWithTheResult) {
    qvhtl::Vector<uint32_t> result;
    qverr::Status ok;
    qvslid::parseIndicesString("3", result, ok);
    qverr::Status failed;
    failed.setCode(-5, qverr::ErrorSite{"x.cpp", 1, "qvamporazel", "other"});
    // This text must leave no trace: the code stays -5, and the 3 from the first call is neither
    // cleared nor joined by more.
    qvslid::parseIndicesString("bad", result, failed);
    EXPECT_EQ(failed.code, -5);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0], 3u);
}

TEST(IndexList, AWarningDoesNotStopTheParse) {
    qvhtl::Vector<uint32_t> result;
    qverr::Status status;
    status.updateCode(9);
    qvslid::parseIndicesString("1-2", result, status);
    EXPECT_EQ(status.code, 9);
    EXPECT_EQ(result.size(), 2u);
}

}  // namespace
