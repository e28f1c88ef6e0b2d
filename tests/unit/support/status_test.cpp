/*
 * Pins down how qverr::Status pairs an integer code with a JSON report in a buffer that its
 * reportAllocator makes, grows and frees. One table of code pairs drives both updateCode and the
 * two merges, because a merge takes the other's report exactly when it takes the other's code. The
 * remaining tests follow the buffer through its life: none on a new status, 512 bytes on first
 * use, doubling as text grows, handed over or copied by a merge, freed by a request for 0 bytes. A
 * second allocator capped at 40 bytes makes writes fail, so that the code and the report can be
 * checked separately.
 */
#include "support/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "support/json_report.h"

namespace {

using qverr::Status;

// The values stand in the order file, line, component, constant, while the report writes the
// constant first and the component last. The second site has a null component, which its reports
// leave out.
const qverr::ErrorSite kSite{"support/x.cpp", 42, "qvamporazel", "ivierrors::ERR_INVALID_VALUE"};
const qverr::ErrorSite kOtherSite{"other.cpp", 7, nullptr, "error"};

// Gives a status without a buffer a text of its own, since building a std::string from a null
// pointer is undefined, and so keeps it apart from an empty report.
std::string reportOf(const Status& s) {
    return s.report != nullptr ? s.report : "<none>";
}

// The buffer must always hold the text, zero bytes and the end mark in its last byte.
void expectValidBuffer(const Status& s) {
    ASSERT_NE(s.report, nullptr);
    const size_t length = std::strlen(s.report);
    // Strict, because the text needs at least one zero byte after it as well as the mark: length +
    // 2 may equal the capacity but not exceed it.
    ASSERT_LT(length + 1, s.reportCapacity);
    // Stops one byte early, since the last byte holds the mark instead of a zero.
    for (size_t i = length; i + 1 < s.reportCapacity; ++i) {
        ASSERT_EQ(s.report[i], '\0') << "byte " << i;
    }
    EXPECT_EQ(s.report[s.reportCapacity - 1], 'J');
}

// One step of a status: the code it holds, the code offered to it, and whether the offer wins.
struct SeverityCase {
    int32_t current;
    int32_t next;
    bool taken;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SeverityCase; failures then show the codes instead of raw bytes.
void PrintTo(const SeverityCase& c, std::ostream* os) {
    *os << c.current << " then " << c.next << (c.taken ? " (taken)" : " (kept)");
}

class SeverityRule : public ::testing::TestWithParam<SeverityCase> {};

TEST_P(SeverityRule, DecidesWhichCodeAStatusKeeps) {
    const SeverityCase c = GetParam();
    Status s;
    s.code = c.current;
    EXPECT_EQ(s.updateCode(c.next), c.taken);
    EXPECT_EQ(s.code, c.taken ? c.next : c.current);
}

// A merge follows the same rule, and the report goes with the code: a status that does
// not take the other's code keeps its own file, line and items.
TEST_P(SeverityRule, MergesTakeTheOthersReportOnlyWithItsCode) {
    const SeverityCase c = GetParam();
    // Both ways of merging need fresh statuses in each pass, because a merge that is taken changes
    // s and a move may also empty other.
    for (const bool move : {false, true}) {
        Status s;
        s.setCode(c.current, kSite);
        const std::string ownReport = reportOf(s);
        Status other;
        other.setCode(c.next, kOtherSite);
        // Saved before the merge, since after a move the report can no longer be read from other.
        const std::string otherReport = reportOf(other);
        EXPECT_EQ(move ? s.mergeMove(other) : s.mergeFrom(other), c.taken) << "move " << move;
        EXPECT_EQ(s.code, c.taken ? c.next : c.current) << "move " << move;
        EXPECT_EQ(reportOf(s), c.taken ? otherReport : ownReport) << "move " << move;
    }
}

// Success gives way to any nonzero code, a positive code only to a negative one, and a negative
// code to nothing. So 5 then -5 is taken, while 5 then 6 and -5 then -6 keep the first code.
INSTANTIATE_TEST_SUITE_P(AllTransitions, SeverityRule,
                         ::testing::Values(SeverityCase{0, 0, false}, SeverityCase{0, 5, true},
                                           SeverityCase{0, -5, true}, SeverityCase{5, -5, true},
                                           SeverityCase{5, 0, false}, SeverityCase{5, 6, false},
                                           SeverityCase{5, 5, false}, SeverityCase{-5, -6, false},
                                           SeverityCase{-5, 0, false}, SeverityCase{-5, 5, false}));

TEST(Status, NewStatusIsSuccessWithoutBuffer) {
    Status s;
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.reportCapacity, 0u);
    EXPECT_EQ(s.report, nullptr);
    EXPECT_EQ(s.reportAllocator, &Status::defaultAllocator);
}

TEST(Status, SetCodeWritesTheSiteMembersInOrder) {
    Status s;
    bool written = false;
    EXPECT_TRUE(s.setCode(-10, kSite, &written));
    EXPECT_TRUE(written);
    EXPECT_EQ(s.code, -10);
    EXPECT_EQ(s.reportCapacity, 512u);
    EXPECT_EQ(reportOf(s),
              R"({"error_constant":"ivierrors::ERR_INVALID_VALUE","file":"support/x.cpp","line":42,)"
              R"("component":"qvamporazel"})");
    expectValidBuffer(s);
}

TEST(Status, SetCodeWithLocationOmitsTheConstantAndANullComponent) {
    Status s;
    EXPECT_TRUE(s.setCodeWithLocation(3, kOtherSite));
    EXPECT_EQ(reportOf(s), R"({"file":"other.cpp","line":7})");
}

// The flag tells whether report writing failed, not whether the code was taken: the call returns
// false and still sets it to true. It starts as false to show that the call stores it.
TEST(Status, SetCodeOnAnErrorChangesNothingButSetsTheFlag) {
    Status s;
    s.setCode(-1, kSite);
    const std::string before = reportOf(s);
    bool written = false;
    EXPECT_FALSE(s.setCode(-2, kOtherSite, &written));
    EXPECT_TRUE(written);
    EXPECT_EQ(s.code, -1);
    EXPECT_EQ(reportOf(s), before);
}

TEST(Status, RepeatedWarningKeepsTheFirstReportAndAnErrorRestartsIt) {
    Status s;
    s.setCode(7, kSite);
    const std::string first = reportOf(s);
    EXPECT_FALSE(s.setCode(7, kOtherSite));
    EXPECT_FALSE(s.setCode(8, kOtherSite));
    EXPECT_EQ(reportOf(s), first);
    // Going from 7 to -3 is taken, and the report is started afresh: nothing of the first site is
    // left in it, not even its component, which the second site lacks.
    EXPECT_TRUE(s.setCode(-3, kOtherSite));
    EXPECT_EQ(reportOf(s), R"({"error_constant":"error","file":"other.cpp","line":7})");
}

TEST(Status, CodeZeroIsNeverTakenAndLeavesTheReport) {
    Status s;
    s.setCode(4, kSite);
    const std::string before = reportOf(s);
    EXPECT_FALSE(s.setCode(0, kOtherSite));
    EXPECT_EQ(s.code, 4);
    EXPECT_EQ(reportOf(s), before);
}

// updateCode has no site to write, so a new status stays without a buffer. Where one exists, its
// text goes back to an empty object and its capacity stays, so that no old location remains beside
// the new code.
TEST(Status, UpdateCodeMakesNoBufferAndRestartsAnExistingOne) {
    Status s;
    EXPECT_TRUE(s.updateCode(5));
    EXPECT_EQ(s.report, nullptr);
    EXPECT_TRUE(s.setCode(-5, kSite));
    EXPECT_EQ(s.reportCapacity, 512u);

    Status t;
    t.setCode(5, kSite);
    EXPECT_TRUE(t.updateCode(-6));
    EXPECT_EQ(reportOf(t), "{}");
    EXPECT_EQ(t.reportCapacity, 512u);
}

// Capacities are 512 doubled until the request fits: 513 gives 1024 and 1025 gives 2048. The two
// requests from 0x80000000 up are refused and leave the capacity at 0.
TEST(Status, DefaultAllocatorCapacities) {
    struct Case {
        uint32_t request;
        bool ok;
        uint32_t capacity;
    };
    for (const Case c :
         {Case{1, true, 512}, Case{512, true, 512}, Case{513, true, 1024}, Case{1024, true, 1024},
          Case{1025, true, 2048}, Case{0x80000000u, false, 0}, Case{0xFFFFFFFFu, false, 0}}) {
        Status s;
        EXPECT_EQ(Status::defaultAllocator(s, c.request), c.ok) << c.request;
        EXPECT_EQ(s.reportCapacity, c.capacity) << c.request;
        if (c.ok) {
            EXPECT_EQ(reportOf(s), "{}");
            expectValidBuffer(s);
        }
    }
}

TEST(Status, DefaultAllocatorKeepsTheTextWhenGrowingAndIgnoresSmallerRequests) {
    Status s;
    s.setCode(-1, kSite);
    const std::string before = reportOf(s);
    char* old = s.report;
    // A request for 100 bytes is already met by 512, so even the address stays the same. The
    // request for 600 doubles the buffer and carries the text over, and 0 frees it.
    EXPECT_TRUE(Status::defaultAllocator(s, 100));
    EXPECT_EQ(s.report, old);
    EXPECT_TRUE(Status::defaultAllocator(s, 600));
    EXPECT_EQ(s.reportCapacity, 1024u);
    EXPECT_EQ(reportOf(s), before);
    expectValidBuffer(s);
    EXPECT_TRUE(Status::defaultAllocator(s, 0));
    EXPECT_EQ(s.report, nullptr);
    EXPECT_EQ(s.reportCapacity, 0u);
}

// A path of 3000 characters does not fit in 512, 1024 or 2048 bytes, so the buffer ends at 4096.
// Finding the component at the end shows that writing went on correctly after the growth.
TEST(Status, LongMembersDoubleTheBufferAsOftenAsNeeded) {
    const std::string longFile(3000, 'f');
    const qverr::ErrorSite site{longFile.c_str(), 1, "qvampora", "c"};
    Status s;
    bool written = false;
    EXPECT_TRUE(s.setCode(-1, site, &written));
    EXPECT_TRUE(written);
    EXPECT_EQ(s.reportCapacity, 4096u);
    EXPECT_NE(reportOf(s).find(longFile), std::string::npos);
    EXPECT_NE(reportOf(s).find(R"("component":"qvampora"})"), std::string::npos);
    expectValidBuffer(s);
}

// An allocator that never grows beyond a fixed capacity, to see failures handled.
bool smallAllocator(Status& s, uint32_t size) {
    constexpr uint32_t kMax = 40;
    if (size == 0) {
        delete[] s.report;
        s.report = nullptr;
        s.reportCapacity = 0;
        return true;
    }
    if (size <= s.reportCapacity) {
        return true;
    }
    if (size > kMax) {
        return false;
    }
    char* buffer = new char[kMax];
    // The old text has to be copied before its buffer is deleted; a status without one starts with
    // an empty object.
    qverr::json::initBuffer(buffer, kMax, s.report != nullptr ? s.report : "{}");
    delete[] s.report;
    s.report = buffer;
    s.reportCapacity = kMax;
    return true;
}

// Taking the code and writing the report succeed or fail separately, so setCode returns true while
// the flag turns false. The constant with its name, quotes and colon takes 47 characters, more
// than the 40 bytes allowed.
TEST(Status, MembersThatDoNotFitLeaveTheCodeAndAnIncompleteReport) {
    Status s;
    s.reportAllocator = &smallAllocator;
    bool written = true;
    EXPECT_TRUE(s.setCode(-1, kSite, &written));
    EXPECT_FALSE(written);
    EXPECT_EQ(s.code, -1);
    EXPECT_EQ(reportOf(s), "{}");  // "error_constant" alone does not fit in 40 bytes
}

TEST(Status, MergeFromCopiesTheOthersReportWhenTaken) {
    Status a;
    Status b;
    b.setCode(-2, kSite);
    bool written = false;
    EXPECT_TRUE(a.mergeFrom(b, &written));
    EXPECT_TRUE(written);
    EXPECT_EQ(a.code, -2);
    EXPECT_EQ(reportOf(a), reportOf(b));
    // Two different addresses show that each status owns a buffer of its own after the copy.
    EXPECT_NE(a.report, b.report);
    EXPECT_FALSE(a.mergeFrom(b));
}

TEST(Status, MergeMoveHandsTheBufferOverAndTheOtherKeepsItsCode) {
    Status a;
    Status b;
    b.setCode(-2, kSite);
    char* buffer = b.report;
    EXPECT_TRUE(a.mergeMove(b));
    EXPECT_EQ(a.report, buffer);
    EXPECT_EQ(a.code, -2);
    EXPECT_EQ(b.code, -2);
    // The giver must let go of the buffer, otherwise two statuses would own the same memory.
    EXPECT_EQ(b.report, nullptr);
    EXPECT_EQ(b.reportCapacity, 0u);
}

TEST(Status, MergeMoveThatIsNotTakenMovesNothing) {
    Status success;
    Status error;
    error.setCode(-1, kSite);
    Status other;
    other.setCode(-2, kOtherSite);
    const std::string otherReport = reportOf(other);

    EXPECT_FALSE(error.mergeMove(other));
    EXPECT_EQ(reportOf(other), otherReport);

    // A status with code 0 can still carry a report, but as 0 is not taken, that report stays
    // where it is.
    Status zero;
    zero.setReportText("{\"a\":1}");
    EXPECT_FALSE(success.mergeMove(zero));
    EXPECT_EQ(reportOf(zero), "{\"a\":1}");
    EXPECT_EQ(success.report, nullptr);
}

// The buffer is not handed over when the allocators differ: b still has its text after the move.
// The seven characters fit within the 40 bytes that a may use.
TEST(Status, MergeMoveBetweenDifferentAllocatorsCopies) {
    Status a;
    a.reportAllocator = &smallAllocator;
    Status b;
    b.updateCode(3);
    b.setReportText("{\"k\":2}");
    bool written = false;
    EXPECT_TRUE(a.mergeMove(b, &written));
    EXPECT_TRUE(written);
    EXPECT_EQ(reportOf(a), "{\"k\":2}");
    EXPECT_EQ(reportOf(b), "{\"k\":2}");
}

// copyFrom does not apply the severity rule: it replaces -1 by 0 and drops the report, since the
// source has none.
TEST(Status, CopyFromMayTurnAnErrorIntoSuccess) {
    Status error;
    error.setCode(-1, kSite);
    Status success;
    EXPECT_TRUE(error.copyFrom(success));
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.report, nullptr);

    Status warning;
    warning.setCode(9, kOtherSite);
    EXPECT_TRUE(error.copyFrom(warning));
    EXPECT_EQ(error.code, 9);
    EXPECT_EQ(reportOf(error), reportOf(warning));
}

TEST(Status, CopyFromFailureKeepsTheCode) {
    Status target;
    target.reportAllocator = &smallAllocator;
    target.updateCode(-1);
    Status source;
    source.setCode(-2, kSite);  // longer than 40 bytes
    EXPECT_FALSE(target.copyFrom(source));
    EXPECT_EQ(target.code, -1);
}

TEST(Status, SetReportTextAndCursor) {
    Status s;
    char* last = s.setReportText(nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(*last, '}');
    EXPECT_EQ(s.reportCapacity, 512u);

    last = s.setReportText("[1,2]");
    EXPECT_EQ(*last, ']');
    EXPECT_EQ(s.reportCursor(2), last);

    // An empty text has no last character to point at, so the cursor is null; addString passes
    // that null on and leaves the report alone.
    s.setReportText("");
    EXPECT_EQ(s.reportCursor(2), nullptr);
    EXPECT_EQ(qverr::json::addString(s.reportCursor(2), "k", "v", {&qverr::statusReportGrow, &s}), nullptr);
    EXPECT_EQ(reportOf(s), "");

    EXPECT_EQ(s.reportCursor(0x80000000u - 2), nullptr);
}

TEST(Status, ReportCursorGrowsToTheRequestedCapacity) {
    Status s;
    ASSERT_NE(s.reportCursor(2), nullptr);
    EXPECT_EQ(s.reportCapacity, 512u);
    ASSERT_NE(s.reportCursor(600), nullptr);
    EXPECT_EQ(s.reportCapacity, 1024u);
}

// Growing may move the buffer, so callers must go on with the returned pointer and not the old
// one. Here the closing brace is at offset 6 before and after. A status without a buffer has no
// position to keep and gives null.
TEST(Status, GrowReportAtKeepsTheOffset) {
    Status s;
    char* pos = s.setReportText("{\"a\":1}");
    const ptrdiff_t offset = pos - s.report;
    char* moved = s.growReportAt(pos);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(s.reportCapacity, 1024u);
    EXPECT_EQ(moved - s.report, offset);
    EXPECT_EQ(*moved, '}');

    Status empty;
    EXPECT_EQ(empty.growReportAt(nullptr), nullptr);
}

// The constant in the report is the text of the macro's argument, here the variable's name and not
// -77.
TEST(Status, RaiseMacroRecordsTheCodeTextAndComponent) {
    Status s;
    constexpr int32_t statusCode = -77;
    EXPECT_TRUE(QVERR_SET_CODE(s, statusCode));
    EXPECT_NE(reportOf(s).find(R"("error_constant":"statusCode")"), std::string::npos);
    EXPECT_NE(reportOf(s).find(R"("file":"tests/unit/support/status_test.cpp")"), std::string::npos);
    EXPECT_NE(reportOf(s).find(std::string(R"("component":")") + QV_COMPONENT_WORD), std::string::npos);
}

}  // namespace
