// Each thread's record of the stripes it holds in a table whose lookups count themselves on
// stripes and whose changes close them in turn (abi/closing_stripes.h), the lookup's hold of its
// stripe that keeps that record, and a fork's child's count of the stripes from it. The engine
// stand-in's registry and the simulated instrument's table of sessions both look sessions up so, a
// signal handler's lookup inside its own thread's lookup included, which is why it lives here.
#pragma once


#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "abi/owned_lock.h"

namespace qvapal {

// Names one table's LookupHolds: a lookup in one table may call into another's.
struct LookupHoldsKey {
    constexpr LookupHoldsKey() noexcept {}
};

// The stripes of the table each thread holds for its lookups, innermost last: a signal handler
// may look a session up inside a lookup of its thread. Kept in one word of the thread's own, so
// that a child of a fork made inside a lookup counts the forking thread's holds and no other's.
// The innermost hold is marked before it is counted on its stripe and while its count is given
// back, so that the word never says "nothing" while the thread is counted: a signal handler's
// lookup that a change must let in is never taken for one that may wait. The word also says when
// the child counted the holds: the thread, interrupted between changing its word and counting
// itself on the stripe (or giving its count back), then leaves the count as the child made it.
// A hold below the innermost keeps in its entry whether its count was being given back when the
// handler's lookup above it began, so that a child forked inside that lookup leaves it out too.
// Every change of the word replaces the word it was made from, or is made again from the word a
// signal handler left: a fork in a handler between the reading and the writing would otherwise
// have its child's mark written over, and the holds then give back counts the child never made.
template <const LookupHoldsKey& Key>
class LookupHolds {
  public:
    // Only the thread and its own signal handlers touch a slot (a child of a fork goes on as the
    // forking thread), so its word needs no order against other threads, only against the handlers.
    struct Slot {
        uintptr_t word;
    };

    static constexpr uintptr_t kDepthMask = 0xF;
    static constexpr uintptr_t kCountedByChild = 0x10;
    // The innermost hold may or may not be counted on its stripe yet: it is being counted...
    static constexpr uintptr_t kCounting = 0x20;
    // ...or its count is being given back (a child of a fork then leaves it out).
    static constexpr uintptr_t kReleasing = 0x40;
    // A hold below the innermost is counted for certain, or a count that stands for one is held
    // (StripeLookupHold): a change waits for the thread, whatever the innermost hold's state.
    static constexpr uintptr_t kCountedBelow = 0x80;
    static constexpr uintptr_t kFlags = kCountedByChild | kCounting | kReleasing | kCountedBelow;
    static constexpr unsigned kFirstEntryBit = 8;
    static constexpr unsigned kStripeBits = 5;
    static constexpr unsigned kEntryReleasing = 1u << kStripeBits;
    static constexpr unsigned kEntryBits = kStripeBits + 1;
    // Deeper holds are counted on their stripes but not kept in the word: a child of a fork does
    // not count them, and they leave its count alone (StripeLookupHold).
    static constexpr unsigned kCapacity =
        std::min<unsigned>((sizeof(uintptr_t) * 8 - kFirstEntryBit) / kEntryBits, kDepthMask);

    // The calling thread's slot (never null: the callers also serve holds that have none).
    static Slot* own() noexcept { return &slot_; }
    static Slot* touch() noexcept { return &slot_; }
    static uintptr_t word(const Slot& slot) noexcept {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const uintptr_t word = __atomic_load_n(&slot.word, __ATOMIC_RELAXED);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return word;
    }
    // Writes `next` in place of `seen`, the word it was made from; false, with `seen` the word now,
    // when a signal handler changed the word since, so that the caller makes it again from there.
    static bool replace(Slot& slot, uintptr_t& seen, uintptr_t next) noexcept {
#if defined(__x86_64__)
        // One instruction, which no signal handler splits: with no other thread to keep out, the
        // bus lock of an atomic exchange would only double a lookup's cost.
        bool replaced;
        __asm__ __volatile__("cmpxchgq %3, %1"
                             : "=@ccz"(replaced), "+m"(slot.word), "+a"(seen)
                             : "r"(next)
                             : "memory");
        return replaced;
#else
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const bool replaced =
            __atomic_compare_exchange_n(&slot.word, &seen, next, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return replaced;
#endif
    }
    static unsigned depth(uintptr_t word) noexcept { return static_cast<unsigned>(word & kDepthMask); }
    static unsigned entry(uintptr_t word, unsigned i) noexcept {
        return static_cast<unsigned>((word >> (kFirstEntryBit + i * kEntryBits)) & ((1u << kStripeBits) - 1));
    }
    // Whether the hold at `i` gives its count back: a child of a fork then leaves it out.
    static bool givesBack(uintptr_t word, unsigned i) noexcept {
        if (i + 1 == depth(word)) {
            return (word & kReleasing) != 0;
        }
        return ((word >> (kFirstEntryBit + i * kEntryBits)) & kEntryReleasing) != 0;
    }
    static bool innermostInDoubt(uintptr_t word) noexcept { return (word & (kCounting | kReleasing)) != 0; }
    // Whether the thread is counted for certain on a stripe that a change may wait for.
    static bool holdsCounted(uintptr_t word) noexcept {
        return depth(word) > 0 && ((word & kCountedBelow) != 0 || !innermostInDoubt(word));
    }
    // `word` with `stripe` held innermost and being counted, and without the child's mark; the hold
    // it covers keeps in its entry whether it was giving its count back.
    static uintptr_t pushed(uintptr_t word, unsigned stripe, bool countedBelow) noexcept {
        const unsigned d = depth(word);
        const uintptr_t entryMask = (uintptr_t{1} << kEntryBits) - 1;
        const uintptr_t entryShift = kFirstEntryBit + d * kEntryBits;
        uintptr_t next = word & ~(kDepthMask | kFlags) & ~(entryMask << entryShift);
        if (d > 0) {
            const uintptr_t coveredBit = uintptr_t{kEntryReleasing} << (entryShift - kEntryBits);
            next = (word & kReleasing) != 0 ? next | coveredBit : next & ~coveredBit;
        }
        return next | (uintptr_t{stripe} << entryShift) | kCounting | (countedBelow ? kCountedBelow : 0) | (d + 1);
    }
    // `word` with its innermost hold's count being given back. A child's mark made earlier is
    // dropped: that child counted the hold, which it gives back.
    static uintptr_t releasing(uintptr_t word) noexcept {
        return (word & ~(kCountedByChild | kCounting)) | kReleasing;
    }
    // `word` without its innermost hold, as `before` it was pushed for the rest. A child's mark,
    // whether made inside this hold or before it, stays for an outer hold still being counted or
    // given back (the caller adds one made inside this hold before it gave its count back).
    static uintptr_t popped(uintptr_t word, uintptr_t before) noexcept {
        return (word & ~(kDepthMask | kFlags)) | (before & (kCounting | kReleasing | kCountedBelow)) |
               ((word | before) & kCountedByChild) | (depth(word) - 1);
    }

  private:
    // In the thread's static block of thread-local storage, which the C library lays out with the
    // thread: a thread's first lookup allocates nothing (a signal handler's lookup may interrupt
    // the allocator), nothing is freed as the thread ends, and the thread sanitizer follows it as
    // it does the thread's stack, which it does not for the blocks of a library loaded at run time
    // that other models make on first use.
    static inline thread_local Slot slot_ __attribute__((tls_model("initial-exec"))) = {0};
};

// A lookup's hold of its stripe. A change closes the stripes one by one and waits at each until
// no lookup is counted on it, then seals it; it changes the sessions once every stripe is sealed.
// When a lookup may go into a closed stripe, and why no thread waits in a cycle:
//  - A lookup whose thread holds a count for certain (its word says so, or the lookup has just
//    counted itself on the stripe of its thread's innermost hold: vouch) goes in, closed or sealed.
//    Its thread's oldest count was taken on an open stripe, which the change then waits at: so the
//    change changes nothing until that count is given back, after this lookup.
//  - A signal handler may interrupt its thread's lookup while it is being counted or gives its
//    count back, when the thread's word cannot say whether it is counted. The handler's lookup then
//    counts itself on that stripe unless it is sealed: unsealed, the change has not passed it and
//    waits there for the handler too, so the handler goes in as above; sealed, the change found it
//    empty after closing it, so the thread is counted nowhere the change waits for.
//  - Any other lookup waits at a closed stripe: its thread holds no count, so the change, which
//    waits only for counts, never waits for it.
// A lookup that waits thus holds no count, and one that holds a count never waits (nor does the
// code between its counting and giving back, but for its thread's signal handlers, which are
// lookups themselves): a change waits only for threads that go on, and no cycle forms. The word
// is never taken for "nothing" while its thread is counted: a hold is marked before it is counted
// and stays until its count is given back, and the word needs nothing made on a thread's first
// lookup that a handler's lookup could interrupt (LookupHolds).
//
// `Table` has `kStripes` stripes, each an atomic 64-bit `word` whose `kCountMask` bits count the
// lookups in it, with its `kClosed` and `kSealed` bits (closeStripesInTurn) and the forks made
// since from `kGeneration` up (a child's count of the stripe is never a value the parent's had).
template <typename Table, typename Holds>
class StripeLookupHold {
    using Slot = typename Holds::Slot;

  public:
    StripeLookupHold(typename Table::Stripe* stripes, unsigned stripe) noexcept
        : stripes_(stripes), stripe_(stripes[stripe].word) {
        Slot* slot = Holds::own();
        if (slot == nullptr) {
            slot = Holds::touch();
        }
        uintptr_t word = slot != nullptr ? Holds::word(*slot) : 0;
        bool holdsOne = Holds::holdsCounted(word);
        if (!holdsOne && Holds::depth(word) > 0) {
            holdsOne = vouch(Holds::entry(word, Holds::depth(word) - 1));
        }
        if (slot != nullptr && Holds::depth(word) < Holds::kCapacity) {
            while (!Holds::replace(*slot, word,
                                   Holds::pushed(word, stripe, holdsOne || Holds::holdsCounted(word)))) {
            }
            slot_ = slot;
            before_ = word;
        }
        for (unsigned tries = 0;; ++tries) {
            uint64_t now = stripe_.load(std::memory_order_relaxed);
            if (countedByChild()) {
                break;
            }
            if ((now & Table::kClosed) != 0 && !holdsOne) {
                // A few yields only: the change needs the processor more than the lookups it keeps out.
                OwnedLock::pauseWaiting(tries + 56);
                continue;
            }
            if (stripe_.compare_exchange_weak(now, now + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
                countedIn_ = now;
                break;
            }
        }
        if (slot_ != nullptr) {
            uintptr_t counted = Holds::word(*slot_);
            while (!Holds::replace(*slot_, counted, counted & ~Holds::kCounting)) {
            }
        }
    }
    ~StripeLookupHold() {
        // A child of a fork made inside this hold counted the holds around it too, or left them out,
        // as it did this one: each outer hold must find the mark when it goes on.
        uintptr_t forkedInside = 0;
        if (slot_ != nullptr) {
            uintptr_t word = Holds::word(*slot_);
            do {
                forkedInside = word & Holds::kCountedByChild;
            } while (!Holds::replace(*slot_, word, Holds::releasing(word)));
        }
        for (;;) {
            uint64_t now = stripe_.load(std::memory_order_relaxed);
            if (countedByChild() || (slot_ == nullptr && forkedSince(now, countedIn_))) {
                break;
            }
            if (stripe_.compare_exchange_weak(now, now - 1, std::memory_order_release, std::memory_order_relaxed)) {
                break;
            }
        }
        if (slot_ != nullptr) {
            uintptr_t word = Holds::word(*slot_);
            while (!Holds::replace(*slot_, word, Holds::popped(word, before_) | forkedInside)) {
            }
        }
        if (vouched_ != nullptr) {
            // A child of a fork made since counts only the holds in the word: it has no such count.
            for (;;) {
                uint64_t now = vouched_->load(std::memory_order_relaxed);
                if (forkedSince(now, vouchedIn_) ||
                    vouched_->compare_exchange_weak(now, now - 1, std::memory_order_release,
                                                    std::memory_order_relaxed)) {
                    break;
                }
            }
        }
    }
    StripeLookupHold(const StripeLookupHold&) = delete;
    StripeLookupHold& operator=(const StripeLookupHold&) = delete;

  private:
    // Counts the thread once more on `stripe`, where its innermost hold may be counted, unless a
    // change sealed it; true when it did.
    bool vouch(unsigned stripe) noexcept {
        std::atomic<uint64_t>& word = stripes_[stripe].word;
        uint64_t now = word.load(std::memory_order_relaxed);
        while ((now & Table::kSealed) == 0) {
            if (word.compare_exchange_weak(now, now + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
                vouched_ = &word;
                vouchedIn_ = now;
                return true;
            }
        }
        return false;
    }
    // Whether a child of a fork has counted this hold as the word says it was (or left it out).
    bool countedByChild() const noexcept {
        return slot_ != nullptr && (Holds::word(*slot_) & Holds::kCountedByChild) != 0;
    }
    // Whether a fork's child has counted the stripe, which was `in` when a count of this hold went
    // on it, since: a count that is not in the word is then not in the stripe either.
    static bool forkedSince(uint64_t now, uint64_t in) noexcept {
        return ((now ^ in) & ~(Table::kGeneration - 1)) != 0;
    }

    typename Table::Stripe* const stripes_;
    std::atomic<uint64_t>& stripe_;
    // The thread's slot, when this hold is kept in it; null for a hold the word has no room for.
    Slot* slot_ = nullptr;
    uint64_t countedIn_ = 0;
    std::atomic<uint64_t>* vouched_ = nullptr;
    uint64_t vouchedIn_ = 0;
    uintptr_t before_ = 0;
};

// In a fork's child: the lookups of the parent's other threads end with the threads, and so does a
// change of another thread. Each stripe counts the forking thread's own lookups alone, those its
// word records, and stays closed (and sealed) only for a change of that thread (`ownChange`),
// which goes on once its signal handler returns.
template <typename Table, typename Holds>
void countForkingThreadsHolds(typename Table::Stripe (&stripes)[Table::kStripes], bool ownChange) noexcept {
    uint64_t held[Table::kStripes] = {};
    // A hold whose count is being given back is left out: its thread gives back no more.
    typename Holds::Slot* const slot = Holds::own();
    uintptr_t word = slot != nullptr ? Holds::word(*slot) : 0;
    for (unsigned i = 0; i < Holds::depth(word); ++i) {
        if (!Holds::givesBack(word, i)) {
            ++held[Holds::entry(word, i)];
        }
    }
    for (size_t i = 0; i < Table::kStripes; ++i) {
        std::atomic<uint64_t>& stripe = stripes[i].word;
        const uint64_t before = stripe.load(std::memory_order_relaxed);
        const uint64_t closed = ownChange ? before & (Table::kClosed | Table::kSealed) : 0;
        stripe.store(((before & ~(Table::kGeneration - 1)) + Table::kGeneration) | closed | held[i],
                     std::memory_order_relaxed);
    }
    if (slot != nullptr) {
        while (!Holds::replace(*slot, word, (word | Holds::kCountedByChild) & ~Holds::kCounting)) {
        }
    }
}

}  // namespace qvapal
