// A child of a fork made by a signal handler inside its thread's lookups counts each stripe as the
// forking thread holds it, whatever the state of the lookups the handler's lookup interrupted:
// a count left behind keeps every change of the child's table waiting for ever.
#include "abi/lookup_holds.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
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
    const Holds::Slot* slot = Holds::own();
    if (slot != nullptr && Holds::depth(Holds::word(*slot)) > 0 && !gForked.load()) {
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
    Holds::Slot* slot = Holds::touch();
    ASSERT_NE(slot, nullptr);
    const uintptr_t before = Holds::word(*slot);
    uintptr_t seen = before;
    ASSERT_TRUE(Holds::replace(*slot, seen,
                               Holds::releasing(Holds::pushed(before, kOuter, false) & ~Holds::kCounting)));
    lookUpAndForkInside(t);
    uintptr_t after = Holds::word(*slot);
    EXPECT_NE(after & Holds::kCountedByChild, 0u) << "the outer hold would give back a count the child never made";
    EXPECT_EQ(Holds::depth(after), 1u);
    EXPECT_NE(after & Holds::kReleasing, 0u);
    ASSERT_TRUE(Holds::replace(*slot, after, Holds::popped(after, before)));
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

// Every moment at which a signal handler can come in: between any two touches of the thread's
// word, whether the thread is reading it or writing what it made from it. Each touch by a
// `Stepped` hold is a point; the handler runs at one chosen point and, when `forks`, makes a
// child there (this process then goes on as that child). Whatever the point, every stripe ends
// with no count: a count left behind keeps the child's changes waiting for ever, and a count given
// back that the child never made drives the stripe below zero and does the same.
struct Stepped : Holds {
    static uintptr_t word(const Slot& slot) noexcept {
        at();
        return Holds::word(slot);
    }
    static bool replace(Slot& slot, uintptr_t& seen, uintptr_t next) noexcept {
        at();
        return Holds::replace(slot, seen, next);
    }
    static void at() noexcept;
};
using SteppedHold = qvapal::StripeLookupHold<Table, Stepped>;

struct Moment {
    unsigned point = 0;  // 0: never
    void (*handler)(Table&) = nullptr;
};
Table* gSteppedTable = nullptr;
Moment gMoments[2];
unsigned gPoints = 0;
unsigned gDepth = 0;  // of handlers running: the points inside a handler belong to the next moment

void Stepped::at() noexcept {
    ++gPoints;
    if (gDepth >= 2) {
        return;
    }
    Moment& m = gMoments[gDepth];
    if (m.handler == nullptr || m.point != gPoints) {
        return;
    }
    void (*const handler)(Table&) = m.handler;
    m = {};
    const unsigned resume = gPoints;
    gPoints = 0;
    ++gDepth;
    handler(*gSteppedTable);
    --gDepth;
    gPoints = resume;
}

void forkHere(Table& t) {
    qvapal::countForkingThreadsHolds<Table, Stepped>(t.stripes, false);
}
void lookUp(Table& t) {
    SteppedHold hold(t.stripes, kInner);
}
void lookUpAndFork(Table& t) {
    SteppedHold hold(t.stripes, kInner);
    forkHere(t);
}
void lookUpTheSameStripeAndFork(Table& t) {
    SteppedHold hold(t.stripes, kOuter);
    forkHere(t);
}

// The points a body makes with no handler.
template <typename Body>
unsigned pointsOf(Body body) {
    Table t;
    gSteppedTable = &t;
    gMoments[0] = {};
    gMoments[1] = {};
    gPoints = 0;
    gDepth = 0;
    body(t);
    return gPoints;
}

std::string stripesWithCounts(const Table& t) {
    std::string left;
    for (unsigned i = 0; i < Table::kStripes; ++i) {
        if (count(t, i) != 0) {
            left += " stripe " + std::to_string(i) + ": " + std::to_string(count(t, i));
        }
    }
    return left;
}

TEST(LookupHoldsAcrossAFork, EveryMomentAHandlerForksAtLeavesNoCountBehindNorGivesBackOneTheChildNeverMade) {
    struct Handler {
        const char* name;
        void (*run)(Table&);
    };
    const Handler handlers[] = {
        {"a fork", &forkHere},
        {"a lookup of another stripe with a fork inside", &lookUpAndFork},
        {"a lookup of the same stripe with a fork inside", &lookUpTheSameStripeAndFork},
        {"a lookup with no fork", &lookUp},
    };
    // A second handler inside the first one's lookup, at each of its points.
    const Handler inner[] = {{"no second handler", nullptr}, {"a fork", &forkHere}};
    const auto outerLookup = [](Table& t) { SteppedHold hold(t.stripes, kOuter); };
    const auto nestedLookups = [](Table& t) {
        SteppedHold outer(t.stripes, kOuter);
        SteppedHold nested(t.stripes, kInner + 1);
    };
    struct Body {
        const char* name;
        void (*run)(Table&);
    };
    const Body bodies[] = {{"one lookup", +outerLookup}, {"a lookup inside a lookup", +nestedLookups}};
    std::thread runner([&] {
        for (const Body& body : bodies) {
            const unsigned points = pointsOf(body.run);
            ASSERT_GT(points, 0u);
            for (const Handler& h : handlers) {
                const unsigned handlerPoints = pointsOf(h.run);
                for (const Handler& second : inner) {
                    for (unsigned at = 1; at <= points; ++at) {
                        for (unsigned within = 1; within <= (second.run != nullptr ? handlerPoints : 1);
                             ++within) {
                            Table t;
                            gSteppedTable = &t;
                            gPoints = 0;
                            gDepth = 0;
                            gMoments[0] = {at, h.run};
                            gMoments[1] = {second.run != nullptr ? within : 0, second.run};
                            body.run(t);
                            EXPECT_EQ(stripesWithCounts(t), "")
                                << body.name << ", " << h.name << " at point " << at << " of " << points
                                << ", " << second.name << " at its point " << within;
                        }
                    }
                }
            }
        }
    });
    runner.join();
}

// A signal handler's lookups nested deeper than the word keeps: each is counted on its stripe
// while it holds it, as a change must wait for it. With a fork inside the deepest, the holds the
// word has no room for are not the child's and give it back nothing; and the child's own deep
// lookups after it (its stripes in a later fork generation) give back what they took.
TEST(LookupHoldsAcrossAFork, HoldsDeeperThanTheWordKeepsLeaveTheChildsCountAlone) {
    struct Counts {
        uint64_t of[Table::kStripes] = {};
        void take(const Table& table) {
            for (unsigned i = 0; i < Table::kStripes; ++i) {
                of[i] = count(table, i);
            }
        }
    };
    struct Nest {
        // Holds stripes 0 to depth - 1, one inside the other; at the deepest, notes the counts,
        // and forks when asked (then notes the child's counts too).
        static void in(Table& table, unsigned level, unsigned depth, bool fork, Counts& held, Counts& inChild) {
            if (level == depth) {
                held.take(table);
                if (fork) {
                    qvapal::countForkingThreadsHolds<Table, Holds>(table.stripes, false);
                    inChild.take(table);
                }
                return;
            }
            Hold hold(table.stripes, level % Table::kStripes);
            in(table, level + 1, depth, fork, held, inChild);
        }
    };
    for (unsigned depth = Holds::kCapacity - 1; depth <= Holds::kCapacity + 3; ++depth) {
        SCOPED_TRACE("lookups nested " + std::to_string(depth) + " deep");
        Table t;
        Counts held;
        Counts inChild;
        Counts heldInChild;
        Counts unused;
        std::thread runner([&] {
            Nest::in(t, 0, depth, true, held, inChild);
            Nest::in(t, 0, depth, false, heldInChild, unused);
        });
        runner.join();
        for (unsigned i = 0; i < depth; ++i) {
            EXPECT_EQ(held.of[i], 1u) << "stripe " << i << " while its lookup holds it";
            EXPECT_EQ(heldInChild.of[i], 1u) << "stripe " << i << " while the child's lookup holds it";
        }
        for (unsigned i = 0; i < std::min(depth, Holds::kCapacity); ++i) {
            EXPECT_EQ(inChild.of[i], 1u) << "the child's count of stripe " << i << ", held in the word";
        }
        EXPECT_EQ(stripesWithCounts(t), "");
    }
}
