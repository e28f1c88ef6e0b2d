// The largest text a length-prefixed wide string holds, 2^30 - 3 characters (a block of
// 2^32 - 4 bytes), is copied whole. The copy needs 4 GiB of memory and minutes on a busy
// machine, so it runs by hand, not in the suite, which checks the refusal one character above.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "support/dsc/bstr.h"
#include "tests/support/long_wide_text.h"

namespace {

TEST(BStrLargest, TheLargestTextThatFitsIsCopiedWhole) {
    const size_t length = (size_t{1} << 30) - 3;
    qvtest::LongWideText text(length);
    if (!text.ready()) {
        GTEST_SKIP() << "no address space for the long text";
    }
    // The kernel grants such a block at once and only finds out on the copy that the memory is
    // not there, so the copy is tried only with room to spare; otherwise the machine's other
    // processes pay.
    constexpr uint64_t kBlock = (uint64_t{1} << 32) - 4;
    if (qvtest::availableMemory() < 2 * kBlock) {
        GTEST_SKIP() << "too little free memory for a copy of 4 GiB";
    }
    wchar_t* fits = allocBStr(text.text());
    ASSERT_NE(fits, nullptr) << "the largest text that fits was refused (or the block could not be had)";
    EXPECT_EQ(bstrLength(fits), length);
    EXPECT_EQ(fits[length - 1], L'a');
    EXPECT_EQ(fits[length], L'\0');
    freeBStr(fits);
}

}  // namespace
