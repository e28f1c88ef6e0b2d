/*
 * Tests tStatus, a fixed-size record of a code, a component, a file, a line and extra words. A
 * severity rule decides whether a new code is taken: a warning fills a clean record, an error also
 * replaces a warning, and the first error stays. setCode and mergeFrom both follow it and return
 * whether the code was taken. The allocation functions use the same record: they report failure in
 * it and do nothing if it already holds an error.
 */
#include "support/qvapal/tstatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/json_report.h"

namespace {

using nQVAPAL000::tStatus;

TEST(TStatus, FreshRecordIsFullSizeAndClean) {
    tStatus s;
    EXPECT_EQ(s.structSize, 216u);
    EXPECT_EQ(s.code, 0);
    EXPECT_STREQ(s.component, "");
    EXPECT_STREQ(s.file, "");
    EXPECT_EQ(s.line, 0u);
    EXPECT_EQ(s.extra[0], 0u);
}

// One step of the severity rule: the code already in the record, the code offered next, and
// whether the offer is accepted.
struct SeverityCase {
    int64_t current;
    int64_t next;
    bool taken;
};

class TStatusSeverity : public ::testing::TestWithParam<SeverityCase> {};

TEST_P(TStatusSeverity, FollowsTheRule) {
    const SeverityCase c = GetParam();
    tStatus s;
    // Code 0 is never taken, so setting it up through setCode would fail the assertion. A fresh
    // record is that state already.
    if (c.current != 0) {
        ASSERT_TRUE(s.setCode(c.current, "first", "first.cpp", 1));
    }
    EXPECT_EQ(s.setCode(c.next, "second", "second.cpp", 2), c.taken);
    EXPECT_EQ(s.code, c.taken ? c.next : c.current);
    // Code and location must change together or not at all. The location is skipped only where the
    // record stayed clean and has none.
    if (c.current != 0 || c.taken) {
        EXPECT_STREQ(s.component, c.taken ? "second" : "first");
        EXPECT_STREQ(s.file, c.taken ? "second.cpp" : "first.cpp");
        EXPECT_EQ(s.line, c.taken ? 2u : 1u);
    }
}

// Zero is no event, positive codes are warnings and negative ones errors. Size does not matter
// within a kind: 7 does not replace 5, and -52008 does not replace -52000.
INSTANTIATE_TEST_SUITE_P(Table, TStatusSeverity,
                         ::testing::Values(SeverityCase{0, 0, false}, SeverityCase{0, 5, true},
                                           SeverityCase{0, -52000, true}, SeverityCase{5, 0, false},
                                           SeverityCase{5, 5, false}, SeverityCase{5, 7, false},
                                           SeverityCase{5, -52008, true}, SeverityCase{-52000, -52008, false},
                                           SeverityCase{-52000, 5, false}, SeverityCase{-52000, 0, false}));

TEST(TStatus, ShortRecordKeepsCodesButNoLocation) {
    tStatus s;
    // With a stated size of 40 the severity rule still works, but the location fields count as
    // absent and must not be written.
    s.structSize = 40;
    EXPECT_TRUE(s.setCode(3, "comp", "file.cpp", 10));
    EXPECT_TRUE(s.setCode(-52000, "comp", "file.cpp", 10));
    EXPECT_FALSE(s.setCode(-52008, "comp", "file.cpp", 10));
    EXPECT_EQ(s.code, -52000);
    EXPECT_STREQ(s.component, "");
    EXPECT_STREQ(s.file, "");
    EXPECT_EQ(s.line, 0u);
}

TEST(TStatus, ComponentIsCutToNineCharacters) {
    tStatus s;
    s.setCode(-1, "qvamporazel", "f", 1);
    EXPECT_STREQ(s.component, "qvamporaz");
}

TEST(TStatus, LongPathsKeepBothEnds) {
    const std::string exact(100, 'a');
    tStatus a;
    a.setCode(-1, "c", exact.c_str(), 1);
    EXPECT_EQ(std::string(a.file), exact);

    // 49 + 3 + 49 is 101, one more than fits. The middle gives way to two dots, and 49 + 2 + 49
    // fills the 100 characters again.
    const std::string longer = std::string(49, 'h') + "XYZ" + std::string(49, 't');  // 101
    tStatus b;
    b.setCode(-1, "c", longer.c_str(), 1);
    EXPECT_EQ(std::string(b.file), std::string(49, 'h') + ".." + std::string(49, 't'));

    // A shorter path after a longer one leaves no trace of it.
    tStatus c;
    c.setCode(1, "c", longer.c_str(), 1);
    // The error code -1 is needed here, since a second warning would be refused and leave the long
    // path in place.
    c.setCode(-1, "c", "x", 2);
    EXPECT_STREQ(c.file, "x");
    // Index 2 lies behind the terminator of "x", so a zero there shows that the rest of the field
    // was cleared too.
    EXPECT_EQ(c.file[2], '\0');
}

TEST(TStatus, MergeCarriesLocationAndExtraWords) {
    tStatus source;
    source.setCode(-52005, "qvampora", "src.cpp", 12);
    // The extra words are a list ended by a zero: 7, 8 and the 0 are copied, and the copy stops
    // there. The target's fourth word is preset to 1 so that a stray copy of the 99 would show.
    source.extra[0] = 7;
    source.extra[1] = 8;
    source.extra[2] = 0;
    source.extra[3] = 99;  // beyond the end mark: not copied
    tStatus target;
    target.extra[3] = 1;
    EXPECT_TRUE(target.mergeFrom(source));
    EXPECT_EQ(target.code, -52005);
    EXPECT_STREQ(target.component, "qvampora");
    EXPECT_STREQ(target.file, "src.cpp");
    EXPECT_EQ(target.line, 12u);
    EXPECT_EQ(target.extra[0], 7u);
    EXPECT_EQ(target.extra[1], 8u);
    EXPECT_EQ(target.extra[2], 0u);
    EXPECT_EQ(target.extra[3], 1u);

    // The first error stays.
    tStatus other;
    other.setCode(-52008, "x", "y", 3);
    EXPECT_FALSE(target.mergeFrom(other));
    EXPECT_EQ(target.code, -52005);
    EXPECT_STREQ(target.file, "src.cpp");
}

TEST(TStatus, MergeFromShortRecordGivesEmptyLocation) {
    tStatus shortOne;
    shortOne.structSize = 40;
    shortOne.setCode(-52003, "c", "f", 1);
    tStatus target;
    // The target starts with a warning and its location. Merging an error without one has to clear
    // these fields, or the error would appear to come from warn.cpp.
    target.setCode(4, "warn", "warn.cpp", 9);
    EXPECT_TRUE(target.mergeFrom(shortOne));
    EXPECT_EQ(target.code, -52003);
    EXPECT_STREQ(target.component, "");
    EXPECT_STREQ(target.file, "");
    EXPECT_EQ(target.line, 0u);
}

TEST(TStatus, CopyFromStatusReadsTheLocationMembers) {
    qverr::Status st;
    // The path has 2 + 99 + 2 + 98 = 201 characters, each literal here standing for two
    // backslashes. It is too long for the file field, and the cut falls right in front of the
    // second pair.
    const std::string path = std::string("\\\\") + std::string(99, 'p') + "\\\\" + std::string(98, 'q');
    const qverr::ErrorSite site{path.c_str(), 77, "qvamporazel", "qvapalerr_osFault"};
    st.setCode(-52008, site);
    const tStatus t = tStatus::copyFromStatus(st);
    EXPECT_EQ(t.code, -52008);
    EXPECT_STREQ(t.component, "qvamporaz");
    EXPECT_EQ(t.line, 77u);
    // The last 100 characters are "\\" + 98 q's... minus leading backslashes.
    EXPECT_EQ(std::string(t.file), std::string(98, 'q'));
}

TEST(TStatus, CopyFromStatusWithoutReportOrCode) {
    qverr::Status clean;
    EXPECT_EQ(tStatus::copyFromStatus(clean).code, 0);

    // updateCode sets a code without a report, so there are no members to read and the location
    // stays empty.
    qverr::Status bare;
    bare.updateCode(-52000);
    const tStatus t = tStatus::copyFromStatus(bare);
    EXPECT_EQ(t.code, -52000);
    EXPECT_STREQ(t.file, "");
    EXPECT_STREQ(t.component, "");
    EXPECT_EQ(t.line, 0u);

    qverr::Status escaped;
    escaped.updateCode(2);
    escaped.setReportText("{\"file\":\"a\\\"b\",\"component\":\"c\\u0041\"}");
    const tStatus e = tStatus::copyFromStatus(escaped);
    EXPECT_EQ(e.code, 2);
    EXPECT_STREQ(e.file, "a\"b");
    EXPECT_STREQ(e.component, "cA");
    EXPECT_EQ(e.line, 0u);
}

TEST(Allocate, ZeroSizeGivesABlockAndAnErrorGivesNothing) {
    tStatus s;
    void* block = nQVAPAL000::allocate(0, s);
    ASSERT_NE(block, nullptr);
    // Even a request for zero bytes must give a block with at least one writable byte.
    static_cast<char*>(block)[0] = 'x';
    nQVAPAL000::deallocate(block);
    nQVAPAL000::deallocate(nullptr);

    tStatus failed;
    failed.setCode(-1, "c", "f", 1);
    // An error already in the record makes both functions return null without replacing it, so
    // several requests can share one record and be checked once at the end.
    EXPECT_EQ(nQVAPAL000::allocate(16, failed), nullptr);
    EXPECT_EQ(nQVAPAL000::newArrayNoThrow(16, failed), nullptr);
    EXPECT_EQ(failed.code, -1);
}

TEST(Allocate, ExhaustionIsRecordedAtItsSite) {
    struct Case {
        bool array;
        const char* source;
        uint64_t line;
    };
    // Each function records its own fixed place, so the file and line tell which of the two ran
    // out of memory. The request of 2^63 - 1 bytes is more than an allocator can supply.
    for (const Case& c :
         {Case{false, "quarks/memory", 393}, Case{true, "protons/cppNewDelete/memoryAllocation", 329}}) {
        tStatus s;
        void* block = c.array ? static_cast<void*>(nQVAPAL000::newArrayNoThrow(UINT64_MAX / 2, s))
                              : nQVAPAL000::allocate(UINT64_MAX / 2, s);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(s.code, -52000);
        EXPECT_STREQ(s.file, c.source);
        EXPECT_EQ(s.line, c.line);
        // Comparing with the first nine characters of the constant keeps the check valid whatever
        // its length, since the record cuts it there.
        EXPECT_EQ(std::string(s.component), std::string(qverr::kComponent).substr(0, 9));
    }
    tStatus s;
    char* array = nQVAPAL000::newArrayNoThrow(8, s);
    ASSERT_NE(array, nullptr);
    // Blocks from newArrayNoThrow go back through deleteArray and those from allocate through
    // deallocate; the two pairs must not be mixed.
    nQVAPAL000::deleteArray(array);
}

}  // namespace
