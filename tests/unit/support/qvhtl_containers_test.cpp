/*
 * Checks the growth, reuse and failure behaviour of the string and vector containers. Both take a
 * status with each call that may allocate: a status holding an error turns the call into a no-op,
 * and a failed allocation sets the status and leaves the contents as they were. Capacities count
 * elements, and for the string they leave out the terminating NUL.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "support/qvhtl/basic_string.h"
#include "support/qvhtl/vector.h"

namespace {

using qvhtl::BasicString;
using qvhtl::Vector;

// Both containers name the one allocator site, whichever of them ran out of memory.
void expectAllocatorSite(const qverr::Status& status) {
    // A failed ASSERT returns from this helper only, which is enough to keep the null report from
    // being turned into a string below; the calling test goes on.
    ASSERT_NE(status.report, nullptr);
    EXPECT_NE(
        std::string(status.report)
            .find(
                R"("error_constant":"qvapalerr_memoryFull","file":"qvhtl/includes/qvhtl/err/Allocator","line":32)"),
        std::string::npos)
        << status.report;
}

TEST(BasicString, EmptyByDefaultAndNeverANullText) {
    BasicString s;
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.capacity(), 0u);
}

TEST(BasicString, AssignUsesAtLeast127AndReusesTheBuffer) {
    qverr::Status status;
    BasicString s;
    s.assign("abc", status);
    EXPECT_STREQ(s.c_str(), "abc");
    EXPECT_EQ(s.capacity(), 127u);
    // Compared as an address, not as text: a second assign that fits must keep the same buffer.
    const char* buffer = s.c_str();
    s.assign("defg", status);
    EXPECT_EQ(s.c_str(), buffer);
    EXPECT_STREQ(s.c_str(), "defg");
    const std::string big(300, 'x');
    s.assign(big.c_str(), status);
    EXPECT_EQ(s.capacity(), 300u);
    EXPECT_EQ(s.c_str(), big);
    s.assign("", status);
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(status.code, 0);
}

TEST(BasicString, AppendGrowsByHalfAndHandlesItsOwnText) {
    qverr::Status status;
    BasicString s("0123456789", status);
    for (int i = 0; i < 12; ++i) {
        // The source is the string's own buffer, so growth must not release the old block before
        // copying from it. The length doubles from 10 to 160 in four rounds, then eight rounds of
        // 5 bring it to 200.
        s.append(s.c_str(), s.length() < 100 ? s.length() : 5, status);
    }
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(std::strncmp(s.c_str(), "0123456789012345", 16), 0);
    EXPECT_EQ(std::strlen(s.c_str()), s.length());
    const size_t capacity = s.capacity();
    // One character more than the free room, which forces a growth just where the minimum need is
    // far below half the capacity.
    s.append(std::string(capacity - s.length() + 1, 'y').c_str(), status);
    EXPECT_GE(s.capacity(), capacity + capacity / 2);
}

TEST(BasicString, NothingHappensOnAnErrorStatus) {
    qverr::Status status;
    status.updateCode(-1);
    BasicString s;
    s.assign("abc", status);
    s.append("def", status);
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(status.code, -1);
}

TEST(BasicString, ImpossibleSizesReportMemoryFullAndKeepTheText) {
    qverr::Status status;
    BasicString s("keep", status);
    EXPECT_FALSE(s.reserve(std::numeric_limits<size_t>::max() / 2, status));
    EXPECT_EQ(status.code, -52000);
    EXPECT_NE(std::string(status.report).find("qvapalerr_memoryFull"), std::string::npos);
    EXPECT_STREQ(s.c_str(), "keep");
    expectAllocatorSite(status);

    qverr::Status second;
    // Adding this length to the 4 characters held would wrap round to 3, so the sum must be
    // checked before use. The source has one character, so none of it may be read on the strength
    // of the given length.
    s.append("x", std::numeric_limits<size_t>::max(), second);
    EXPECT_EQ(second.code, -52000);
    EXPECT_STREQ(s.c_str(), "keep");
    expectAllocatorSite(second);
}

TEST(Vector, GrowsToEightThenByHalfAndMovesElements) {
    qverr::Status status;
    Vector<BasicString> v;
    for (int i = 0; i < 20; ++i) {
        BasicString s(std::to_string(i).c_str(), status);
        ASSERT_TRUE(v.pushBack(std::move(s), status));
        if (i == 0) {
            EXPECT_EQ(v.capacity(), 8u);
        }
        // The ninth element no longer fits in 8, and 8 + 8 / 2 gives 12.
        if (i == 8) {
            EXPECT_EQ(v.capacity(), 12u);
        }
    }
    EXPECT_EQ(v.size(), 20u);
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(std::string(v[i].c_str()), std::to_string(i));
    }
}

TEST(Vector, ImpossibleSizesReportMemoryFullAndKeepTheElements) {
    qverr::Status status;
    Vector<int> v;
    v.pushBack(1, status);
    EXPECT_FALSE(v.reserve(std::numeric_limits<size_t>::max() / 2, status));
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(v.size(), 1u);
    expectAllocatorSite(status);
    EXPECT_EQ(v[0], 1);
    EXPECT_FALSE(v.pushBack(2, status));  // the status holds an error now
    EXPECT_EQ(v.size(), 1u);
}

}  // namespace
