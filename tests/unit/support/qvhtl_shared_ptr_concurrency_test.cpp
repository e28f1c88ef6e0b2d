/*
 * Checks shared and weak ownership by counting destroyed objects and the control blocks made and
 * freed. Strong owners keep the object alive, and the block lives on until the last weak owner has
 * gone too. The counters are globals, atomic because the last release may happen on any thread,
 * and the fixture resets them before each test. Allocators passed to the constructor supply the
 * control block, not the object, so a test can count blocks or make their creation fail.
 */
#include "support/qvhtl/shared_ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using qvhtl::SharedPtr;
using qvhtl::WeakPtr;

std::atomic<int> gDestroyed{0};
std::atomic<int> gBlocksMade{0};
std::atomic<int> gBlocksFreed{0};

struct Base {
    virtual ~Base() = default;
};

struct Counted : Base {
    explicit Counted(int v = 0) : value(v) {}
    ~Counted() override { ++gDestroyed; }
    int value;
};

// A system allocator that counts the control blocks it hands out and takes back.
struct CountingAllocator {
    static void* allocate(size_t size) noexcept {
        ++gBlocksMade;
        return std::malloc(size);
    }
    static void release(void* block) noexcept {
        ++gBlocksFreed;
        std::free(block);
    }
};

struct FailingAllocator {
    static void* allocate(size_t) noexcept { return nullptr; }
    // Has nothing to give back, since allocate hands out no block.
    static void release(void*) noexcept {}
};

class SharedPtrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gDestroyed = 0;
        gBlocksMade = 0;
        gBlocksFreed = 0;
    }
};

TEST_F(SharedPtrTest, CopiesShareOneObjectAndTheLastReleaseDestroysIt) {
    qverr::Status status;
    {
        SharedPtr<Counted> a(new Counted(7), status, CountingAllocator());
        ASSERT_TRUE(a);
        EXPECT_EQ(a.useCount(), 1);
        SharedPtr<Counted> b = a;
        // The converted pointer shares the same control block, which is why the count reaches 3
        // while a single block is made.
        SharedPtr<Base> asBase = b;  // through the virtual destructor
        EXPECT_EQ(a.useCount(), 3);
        EXPECT_EQ(b->value, 7);
        a.reset();
        b.reset();
        EXPECT_EQ(gDestroyed.load(), 0);
        EXPECT_EQ(asBase.useCount(), 1);
    }
    EXPECT_EQ(gDestroyed.load(), 1);
    EXPECT_EQ(gBlocksMade.load(), 1);
    EXPECT_EQ(gBlocksFreed.load(), 1);
    EXPECT_EQ(status.code, 0);
}

TEST_F(SharedPtrTest, MovesAndAssignments) {
    qverr::Status status;
    SharedPtr<Counted> a = qvhtl::makeShared<Counted>(status, 1);
    SharedPtr<Counted> b = qvhtl::makeShared<Counted>(status, 2);
    SharedPtr<Counted> c(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(c.useCount(), 1);
    b = c;  // the second object goes
    EXPECT_EQ(gDestroyed.load(), 1);
    EXPECT_EQ(b->value, 1);
    SharedPtr<Counted>& same = b;
    // Assignment through an alias of itself must not change the count, still 2 for b and c.
    b = same;
    EXPECT_EQ(b.useCount(), 2);
    // Leaves b as the sole owner, so a self-move that released first would destroy the object and
    // raise the count to 2 too early.
    c = SharedPtr<Counted>();
    b = std::move(same);
    EXPECT_EQ(gDestroyed.load(), 1);
    b.reset();
    EXPECT_EQ(gDestroyed.load(), 2);
}

TEST_F(SharedPtrTest, NoControlBlockMeansNoObjectAndNoLeak) {
    qverr::Status status;
    SharedPtr<Counted> p(new Counted, status, FailingAllocator());
    EXPECT_FALSE(p);
    // The constructor owns the object from the moment it is called: without a block it destroys
    // the object at once, so the caller must not delete it.
    EXPECT_EQ(gDestroyed.load(), 1);
    EXPECT_EQ(status.code, -52000);
    ASSERT_NE(status.report, nullptr);
    EXPECT_NE(std::string(status.report).find("qvapalerr_memoryFull"), std::string::npos);

    // A status that already holds an error makes nothing and keeps its code.
    qverr::Status failed;
    failed.updateCode(-3);
    SharedPtr<Counted> q(new Counted, failed);
    EXPECT_FALSE(q);
    EXPECT_EQ(gDestroyed.load(), 2);
    EXPECT_FALSE(qvhtl::makeShared<Counted>(failed));
    EXPECT_EQ(failed.code, -3);
}

TEST_F(SharedPtrTest, WeakOwnersKeepTheBlockNotTheObject) {
    qverr::Status status;
    WeakPtr<Counted> weak;
    {
        SharedPtr<Counted> p(new Counted(5), status, CountingAllocator());
        weak = WeakPtr<Counted>(p);
        SharedPtr<Counted> locked = weak.lock();
        ASSERT_TRUE(locked);
        EXPECT_EQ(locked->value, 5);
        // Counts p and locked; the weak owner is not included.
        EXPECT_EQ(p.useCount(), 2);
    }
    EXPECT_EQ(gDestroyed.load(), 1);
    EXPECT_EQ(gBlocksFreed.load(), 0);  // the weak owner still holds the block
    EXPECT_FALSE(weak.lock());
    weak = WeakPtr<Counted>();
    EXPECT_EQ(gBlocksFreed.load(), 1);
}

TEST_F(SharedPtrTest, ConcurrentReleasesDestroyOnceAndFreeOnce) {
    constexpr int kRounds = 20;
    constexpr int kThreads = 8;
    for (int round = 0; round < kRounds; ++round) {
        qverr::Status status;
        SharedPtr<Counted> original(new Counted, status, CountingAllocator());
        WeakPtr<Counted> weak(original);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Copied on this thread while original still holds the object, so every worker starts
            // out with an owner of its own and does not depend on original staying alive.
            SharedPtr<Counted> mine = original;
            WeakPtr<Counted> myWeak = weak;
            threads.emplace_back([mine = std::move(mine), myWeak, &ready]() mutable {
                ++ready;
                // Holds the workers until all eight have arrived, so their copies, locks and
                // releases overlap as much as possible.
                while (ready < kThreads) {
                    std::this_thread::yield();
                }
                for (int i = 0; i < 100; ++i) {
                    SharedPtr<Counted> copy = mine;
                    SharedPtr<Counted> fromWeak = myWeak.lock();
                }
                mine.reset();
            });
        }
        // Dropping the first owners here lets the final release fall on whichever thread happens
        // to be last.
        original.reset();
        weak = WeakPtr<Counted>();
        for (auto& t : threads) {
            t.join();
        }
        // The counters run on over the rounds, so one destruction and one freed block per round
        // give round + 1. The join comes first because a worker's weak owner goes with its lambda.
        EXPECT_EQ(gDestroyed.load(), round + 1);
        EXPECT_EQ(gBlocksFreed.load(), round + 1);
    }
    EXPECT_EQ(gBlocksMade.load(), kRounds);
}

}  // namespace
