/*
 * Checks Wareloft::CqvCS as a recursive lock between threads and CqvBStr as the owner of a
 * length-prefixed wide string. The lock tests keep the lock on the test's thread while a second
 * thread tries to take it, then release it and join before reading the final result. The string
 * tests follow one allocation through attaching, copying, assigning and detaching, to show who
 * must free it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/dsc/bstr.h"
#include "support/dsc/string.h"
#include "support/wareloft/cqvbstr.h"
#include "support/sync/cqvcs.h"

namespace {

TEST(CqvCS, OwnerLocksRecursivelyAndOthersWait) {
    Wareloft::CqvCS cs;
    EXPECT_TRUE(cs.lock(-1));
    EXPECT_TRUE(cs.lock(-1));
    EXPECT_TRUE(cs.lock(-1));
    std::atomic<bool> otherHolds{false};
    std::thread other([&] {
        cs.lock(-1);
        otherHolds = true;
        cs.unlock();
    });
    // Three locks need three unlocks: after these two the count is still one, so the other thread
    // cannot have set its flag, whether it has started yet or not.
    cs.unlock();
    cs.unlock();
    EXPECT_FALSE(otherHolds.load());  // still held once
    cs.unlock();
    other.join();
    EXPECT_TRUE(otherHolds.load());
}

// The stranger is joined first, so its unlock is over before the waiter tries; had it released the
// lock, the waiter could get in early.
TEST(CqvCS, UnlockByANonOwnerChangesNothing) {
    Wareloft::CqvCS cs;
    cs.lock(-1);
    std::thread stranger([&] { cs.unlock(); });
    stranger.join();
    // Still ours: a thread that tries to take it now must wait until we let go.
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        cs.lock(-1);
        taken = true;
        cs.unlock();
    });
    EXPECT_FALSE(taken.load());
    cs.unlock();
    waiter.join();
    EXPECT_TRUE(taken.load());
    cs.unlock();  // not the owner any more: ignored
}

TEST(CqvCS, SerialisesThreads) {
    Wareloft::CqvCS cs;
    cs.storeValue(3);
    // A plain long on purpose: the total of 4 times 2000 relies on the lock alone. The inner
    // unlock must not release it, or increments could be lost.
    long counter = 0;
    std::thread threads[4];
    for (auto& t : threads) {
        t = std::thread([&] {
            for (int i = 0; i < 2000; ++i) {
                cs.lock(-1);
                cs.lock(-1);
                ++counter;
                cs.unlock();
                cs.unlock();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 8000);
}

TEST(CqvBStr, OwnershipCopiesAndLengths) {
    CqvBStr empty;
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_EQ(empty.detach(), nullptr);

    wchar_t* made = allocBStr(L"hello");
    // With true the object takes over the allocation itself, so the test does not free it; with
    // false it makes its own copy.
    CqvBStr attached(made, true);
    EXPECT_EQ(attached.get(), made);
    CqvBStr copied(made, false);
    EXPECT_NE(copied.get(), made);
    EXPECT_STREQ(copied.get(), L"hello");
    EXPECT_EQ(copied.length(), 5u);
    CqvBStr fromNull(nullptr, false);
    EXPECT_EQ(fromNull.get(), nullptr);

    CqvBStr assigned;
    assigned = copied;
    EXPECT_STREQ(assigned.get(), L"hello");
    const wchar_t* before = assigned.get();
    // Self-assignment must keep the very same string and not free it before copying.
    assigned = assigned;
    EXPECT_EQ(assigned.get(), before);
    assigned = empty;
    EXPECT_EQ(assigned.get(), nullptr);

    // After detach the caller owns the string and has to free it.
    wchar_t* taken = copied.detach();
    EXPECT_EQ(copied.get(), nullptr);
    freeBStr(taken);
    attached.clear();
    EXPECT_EQ(attached.get(), nullptr);
}

TEST(CqvBStr, CopyMeasuresToTheFirstZeroCharacter) {
    wchar_t* made = allocBStr(L"abcde");
    made[2] = L'\0';  // the stored length still says 5
    CqvBStr original(made, true);
    EXPECT_EQ(original.length(), 5u);
    CqvBStr copy(original);
    EXPECT_EQ(copy.length(), 2u);
    EXPECT_STREQ(copy.get(), L"ab");
}

TEST(CqvBStr, OutArgumentAndWideStringValue) {
    CqvBStr out;
    wchar_t** slot = &out;
    *slot = allocBStr(L"xyz");
    EXPECT_EQ(out.length(), 3u);
    const qv::dsc::WString wide(out);
    EXPECT_STREQ(wide.c_str(), L"xyz");
    // Braces are needed, since with parentheses this would declare a function.
    const qv::dsc::WString none{CqvBStr()};
    EXPECT_EQ(none.length(), 0u);
    EXPECT_STREQ(none.c_str(), L"");
}

}  // namespace
