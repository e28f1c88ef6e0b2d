/*
 * Checks the exceptions, size guards, memory helpers and string types under qv::dsc, and the
 * length-prefixed wide strings made by allocBStr. Many expectations are about capacity and
 * ownership rather than content: when a block is reused, how far it grows, and what is left after
 * a refused request. Several tests pass a string a pointer into its own block, where a careless
 * order of freeing and copying would read dead memory. In the capacity tests the steps build on
 * each other, so changing one alters the numbers expected later.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <typeinfo>

#include "support/dsc/bstr.h"
#include "support/dsc/exception.h"
#include "support/dsc/memory.h"
#include "support/dsc/string.h"
#include "tests/support/long_wide_text.h"

namespace {

namespace ex = qv::dsc::exception;
using qv::dsc::String;
using qv::dsc::WString;

// Built from start and size, so zero bytes inside the string take part in comparisons; a C string
// would end at the first one.
std::string contentOf(const String& s) {
    return std::string(s.begin(), s.size());
}

TEST(DscException, TextsAndCodes) {
    struct Case {
        // A reference keeps the derived type; a copy of the base class would lose the text and
        // code under test. The exceptions are named variables so that they outlive the loop.
        const ex::Exception& e;
        const char* what;
        uint32_t code;
    };
    const ex::Exception base("f", 1);
    const ex::OutOfRange range("f", 2);
    const ex::InvalidArgument argument("f", 3);
    const ex::DeserializationError deserialization("f", 4);
    const ex::BufferOverflow overflow("f", 5);
    const ex::InvalidSequence sequence("f", 6);
    const ex::OutOfRange2 range2("f", 7);
    for (const Case& c :
         {Case{base, "unspecified exception", 0xFFFFFFFFu}, Case{range, "Out of range", 0x8ABC7007u},
          Case{argument, "Invalid argument(s)", 0x8ABC700Fu},
          Case{deserialization, "Failed to deserialize", 0x8ABC7014u},
          Case{overflow, "Buffer overflowed", 0x8ABC7017u},
          Case{sequence, "Invalid UTF8 encoding sequence", 0x8ABC7030u},
          Case{range2, "Out of range", 0x8ABC7007u}}) {
        // Going through std::exception checks that what() is overridden and reachable for handlers
        // that know just the standard type.
        const std::exception& asStd = c.e;
        EXPECT_STREQ(asStd.what(), c.what);
        EXPECT_EQ(static_cast<uint32_t>(c.e.code()), c.code) << c.what;
    }
    EXPECT_EQ(sequence.line, 6);
    EXPECT_STREQ(sequence.file, "f");
    try {
        QV_DSC_THROW(BufferOverflow);
    } catch (const ex::Exception& e) {
        // The macro fills in the place of the throw, so the file name expected next is this file's
        // own and must follow if it is renamed.
        EXPECT_GT(e.line, 0);
        EXPECT_NE(std::strstr(e.file, "dsc_string_test"), nullptr);
    }
}

TEST(DscGuards, CountsBeyond32BitsAreOutOfRange) {
    // Each pair sits on the limit: the largest 32-bit result passes and the next step throws. For
    // the product, 0x3FFFFFFF * 4 is 0xFFFFFFFC, while 0x40000000 * 4 is 2^32.
    EXPECT_EQ(qv::dsc::checkedNarrow(0xFFFFFFFFull), 0xFFFFFFFFu);
    EXPECT_THROW(qv::dsc::checkedNarrow(0x100000000ull), ex::OutOfRange);
    EXPECT_EQ(qv::dsc::checkedAdd(0xFFFFFFFEu, 1), 0xFFFFFFFFu);
    EXPECT_THROW(qv::dsc::checkedAdd(0xFFFFFFFFu, 1), ex::OutOfRange);
    EXPECT_EQ(qv::dsc::checkedMultiply(0x3FFFFFFFu, 4), 0xFFFFFFFCu);
    EXPECT_THROW(qv::dsc::checkedMultiply(0x40000000u, 4), ex::OutOfRange);
    EXPECT_THROW(qv::dsc::mallocOrThrow(SIZE_MAX / 2), std::bad_alloc);
    void* block = qv::dsc::mallocOrThrow(4);
    EXPECT_THROW(qv::dsc::reallocOrThrow(block, SIZE_MAX / 2), std::bad_alloc);
    EXPECT_EQ(qv::dsc::tryRealloc(block, SIZE_MAX / 2), nullptr);
    qv::dsc::freeBlock(block);  // still the caller's after failed resizes
    qv::dsc::freeBlock(nullptr);
}

TEST(DscString, ConstructionAndTerminator) {
    String empty;
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_STREQ(empty.begin(), "");
    String fromNull(nullptr);
    EXPECT_EQ(fromNull.size(), 0u);
    String text("abc");
    EXPECT_EQ(text.length(), 3u);
    EXPECT_STREQ(text.data(), "abc");
    EXPECT_EQ(*text.end(), '\0');
}

TEST(DscString, AppendDoublesTheNeededSizeAndKeepsZeroBytes) {
    String s("ab");
    s.append("\0cd", 3);
    EXPECT_EQ(contentOf(s), std::string("ab\0cd", 5));
    // Two bytes plus three need five, and a growing append reserves twice that: 10.
    EXPECT_EQ(s.capacity(), 10u);
    EXPECT_EQ(*s.end(), '\0');
    s.appendFill(2, 'x');  // fits: no new block
    EXPECT_EQ(s.capacity(), 10u);
    EXPECT_EQ(contentOf(s), std::string("ab\0cdxx", 7));
    // A null source adds nothing, even with a count of 5; assign is stricter and throws for null
    // with a count above zero.
    s.append(nullptr, 5);
    EXPECT_EQ(s.size(), 7u);
    s.appendFill(4, 'y');
    // Seven plus four is 11, which no longer fits in 10, so the new capacity is 2 * 11 = 22.
    EXPECT_EQ(s.capacity(), 22u);
    EXPECT_EQ(contentOf(s), std::string("ab\0cdxxyyyy", 11));
}

TEST(DscString, AppendOfItsOwnStartReadsTheMovedBlock) {
    String s("abcd");
    // The source is the block that has to grow to hold eight characters. After the move the old
    // pointer is stale, so the text must be read from the new block.
    s.append(s.begin(), 4);
    EXPECT_EQ(contentOf(s), "abcdabcd");
}

TEST(DscString, AssignReusesShrinksAndIgnoresItsOwnStart) {
    String s("abcdefgh");
    const char* own = s.begin();
    s.assign(own, 2);  // the string's own start: nothing changes, whatever the count
    EXPECT_EQ(contentOf(s), "abcdefgh");
    s.assign("wxyz", 4);  // capacity 8 is not above twice 4: reused
    EXPECT_EQ(s.capacity(), 8u);
    EXPECT_EQ(contentOf(s), "wxyz");
    s.assign("q", 1);  // capacity 8 above twice 1: exactly 1
    EXPECT_EQ(s.capacity(), 1u);
    EXPECT_EQ(contentOf(s), "q");
    s.assign("0123456789", 10);
    // Assign reserves exactly what it needs, without the doubling that append does.
    EXPECT_EQ(s.capacity(), 10u);
    EXPECT_EQ(contentOf(s), "0123456789");
    // Capacity 10 is above twice 3, the case in which assign changes to a smaller block. The
    // source lies in the old one, so that must live until the three bytes are copied.
    s.assign(s.begin() + 7, 3);  // a part of itself
    EXPECT_EQ(contentOf(s), "789");
    s.assign(nullptr, 0);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_STREQ(s.begin(), "");
    EXPECT_THROW(s.assign(nullptr, 3), ex::InvalidArgument);
}

TEST(DscString, CopiesAndMoves) {
    String a;
    a.append("x\0y", 3);
    String b(a);
    EXPECT_EQ(contentOf(b), std::string("x\0y", 3));
    String c(std::move(a));
    EXPECT_EQ(contentOf(c), std::string("x\0y", 3));
    // A moved-from string is empty yet still usable: it has a terminator and takes the assignment
    // below.
    EXPECT_EQ(a.size(), 0u);
    EXPECT_STREQ(a.begin(), "");
    a = c;
    EXPECT_EQ(contentOf(a), std::string("x\0y", 3));
}

TEST(DscWideString, AssignAndMeasure) {
    WString w;
    EXPECT_EQ(w.length(), 0u);
    EXPECT_STREQ(w.c_str(), L"");
    w.assign(L"h\u00e9llo");
    EXPECT_EQ(w.length(), 5u);
    EXPECT_STREQ(w.c_str(), L"h\u00e9llo");
    w.assign(nullptr);
    EXPECT_EQ(w.length(), 0u);
    w.assign(L"abcdef", 3);
    EXPECT_STREQ(w.c_str(), L"abc");
    const wchar_t* own = w.c_str();
    // As with String, the own start as source leaves the text alone, though the count asks for one
    // character.
    w.assign(own, 1);
    EXPECT_STREQ(w.c_str(), L"abc");
    EXPECT_THROW(w.assign(L"x", 0xFFFFFFFFu), ex::OutOfRange);  // count + 1 leaves 32 bits
    EXPECT_THROW(w.assign(L"x", 0x40000000u), ex::OutOfRange);  // four bytes each
    // Both refused calls must leave the former text in place.
    EXPECT_STREQ(w.c_str(), L"abc");
}

TEST(BStr, AllocMeasureAndFree) {
    wchar_t* s = allocBStr(L"abc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(bstrLength(s), 3u);
    EXPECT_STREQ(s, L"abc");
    // The four bytes before the text hold the length in characters, 3 here, not in bytes. The
    // caller's pointer is to the text, behind that prefix.
    uint32_t prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 3u);
    freeBStr(s);
    // Null gives null, but an empty text gives a real block that has to be freed.
    EXPECT_EQ(allocBStr(nullptr), nullptr);
    EXPECT_EQ(bstrLength(nullptr), 0u);
    freeBStr(nullptr);
    wchar_t* empty = allocBStr(L"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(bstrLength(empty), 0u);
    freeBStr(empty);
}

TEST(BStr, TextTooLongForTheBlockGivesNull) {
    // 2^30 - 2 characters need 4 * length + 8 bytes, beyond 32 bits. The refusal comes before any
    // block is asked for. The largest text that fits, 2^30 - 3 characters, takes a real copy of
    // 4 GiB: tests/stress/bstr_largest_stress.cpp makes it, on a machine with the memory to spare.
    const size_t length = (size_t{1} << 30) - 2;
    // For this length 4 * (2^30 - 2) + 8 is exactly 2^32, one more than 32 bits can hold.
    qvtest::LongWideText text(length);
    if (!text.ready()) {
        GTEST_SKIP() << "no address space for the long text";
    }
    EXPECT_EQ(allocBStr(text.text()), nullptr);
}

}  // namespace
