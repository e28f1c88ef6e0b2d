// A child of a fork made by a signal handler inside its thread's lookups counts each stripe as the
// forking thread holds it, whatever the state of the lookups the handler's lookup interrupted:
// a count left behind keeps every change of the child's table waiting for ever.
#include "abi/lookup_holds.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

struct Table {
    static constexpr unsigned kStripes = 32;
    static constexpr uint64_t kCountMask = 0x3FFFFFFF;
    static constexpr uint64_t kSealed = uint64_t{1} << 30;
    static constexpr uint64_t kClosed = uint64_t{1} << 31;
    static constexpr uint64_t kGeneration = uint64_t{1} << 32;
    struct alignas(64) Stripe {
        std::atomic<uint64_t> word{0};
    };
    Stripe stripes[kStripes];
};

const qvapal::LookupHoldsKey gKey;
using Holds = qvapal::LookupHolds<gKey>;
using Hold = qvapal::StripeLookupHold<Table, Holds>;

constexpr unsigned kOuter = 3;
constexpr unsigned kInner = 7;

Table* gTable = nullptr;
std::atomic<bool> gForked{false};
uint64_t gCountsAtFork[2] = {};

uint64_t count(const Table& t, unsigned stripe) {
    return t.stripes[stripe].word.load() & Table::kCountMask;
}

// The handler's lookup, and the child's count of the stripes made inside it (this process then
// goes on as that child would).
void lookUpAndForkInside(Table& t) {
    Hold inner(t.stripes, kInner);
    qvapal::countForkingThreadsHolds<Table, Holds>(t.stripes, false);
    gCountsAtFork[0] = count(t, kOuter);
    gCountsAtFork[1] = count(t, kInner);
    gForked.store(true);
}

// On the interrupted thread: forks inside its own lookup only once that lookup has marked itself.
void onSignal(int) {
    if (Holds::depth(Holds::own()) > 0 && !gForked.load()) {
        lookUpAndForkInside(*gTable);
    }
}

// A lookup on another thread waiting at a stripe a change closed, which the handler interrupts.
void interruptAWaitingLookup(Table& t) {
    t.stripes[kOuter].word.store(Table::kClosed | 1);  // another thread's lookup, a change waiting for it
    std::thread outer([&t] { Hold hold(t.stripes, kOuter); });
    while (!gForked.load()) {
        (void)pthread_kill(outer.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    outer.join();
}

void interruptAHoldingLookup(Table& t) {
    Hold outer(t.stripes, kOuter);
    lookUpAndForkInside(t);
}

// The outer hold has marked that it gives its count back; the handler may come in before or after
// the count is given back, which the word cannot tell, so the child leaves it out and the outer
// hold must then leave the child's count alone.
void interruptALookupGivingBack(Table& t) {
    t.stripes[kOuter].word.store(1);
    const uintptr_t before = Holds::touch();
    ASSERT_TRUE(Holds::store(Holds::releasing(Holds::pushed(before, kOuter, false) & ~Holds::kCounting)));
    lookUpAndForkInside(t);
    const uintptr_t after = Holds::own();
    EXPECT_NE(after & Holds::kCountedByChild, 0u) << "the outer hold would give back a count the child never made";
    EXPECT_EQ(Holds::depth(after), 1u);
    EXPECT_NE(after & Holds::kReleasing, 0u);
    ASSERT_TRUE(Holds::store(Holds::popped(after, before)));
}

TEST(LookupHoldsAcrossAFork, AChildForkedInsideAHandlersLookupEndsEveryHoldWithNoCountLeft) {
    struct Case {
        const char* name;
        void (*run)(Table&);
        uint64_t outerCountInChild;
    };
    const Case cases[] = {
        {"a lookup waiting at a closed stripe", &interruptAWaitingLookup, 1},
        {"a lookup holding its stripe", &interruptAHoldingLookup, 1},
        {"a lookup giving its count back", &interruptALookupGivingBack, 0},
    };
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        gTable = &t;
        gForked.store(false);
        // Each case on a thread of its own: a fresh word, as the key's value is per thread.
        std::thread runner([&] { c.run(t); });
        runner.join();
        ASSERT_TRUE(gForked.load()) << "the handler's lookup did not run";
        EXPECT_EQ(gCountsAtFork[0], c.outerCountInChild) << "the child's count of the interrupted lookup's stripe";
        EXPECT_EQ(gCountsAtFork[1], 1u) << "the child's count of the handler's stripe";
        EXPECT_EQ(count(t, kOuter), 0u) << "a count left on the interrupted lookup's stripe";
        EXPECT_EQ(count(t, kInner), 0u) << "a count left on the handler's stripe";
    }
    signal(SIGUSR1, SIG_DFL);
}

}  // namespace
