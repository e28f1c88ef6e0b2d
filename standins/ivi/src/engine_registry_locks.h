// The locks of the engine stand-in's session registry: the registry mutex that knows its holder,
// each thread's record of the stripes it holds, and the test signals raised inside them.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "abi/owned_lock.h"
#include "thread_keyed.h"

namespace ivistandin {

// A test's signal, raised inside the next lookup of one thread while it holds its stripe
// (ivistandin_RaiseInsideLookup), or inside its next change while it holds the registry
// (ivistandin_RaiseInsideChange): 0 while none is due.
inline std::atomic<int> gLookupSignal{0};
inline std::atomic<pthread_t> gLookupSignalThread{};
inline std::atomic<int> gChangeSignal{0};
inline std::atomic<pthread_t> gChangeSignalThread{};

inline void raiseFor(std::atomic<int>& due, const std::atomic<pthread_t>& thread) noexcept {
    if (pthread_equal(thread.load(std::memory_order_acquire), pthread_self()) == 0) {
        return;
    }
    const int signal = due.exchange(0, std::memory_order_acq_rel);
    if (signal != 0) {
        (void)raise(signal);
    }
}

inline void raiseInsideLookup() noexcept {
    raiseFor(gLookupSignal, gLookupSignalThread);
}

// The registry's mutex, which knows its holder (abi/owned_lock.h).
using qvapal::OwnedLock;

// The key of each thread's LookupHolds word, made while the library loads and never in a lookup:
// a lookup made it once, and a signal handler's lookup that interrupted the making (its guard
// held, inside the allocator) waited for its own thread for ever, with every other thread's
// first lookup behind it. Nothing to delete: threads may look sessions up while the process ends.
struct LookupHoldsKey {
    pthread_key_t key{};
    bool made = pthread_key_create(&key, nullptr) == 0;
};
inline const LookupHoldsKey gLookupHoldsKey;

// The stripes of the registry each thread holds for its lookups, innermost last: a signal handler
// may look a session up inside a lookup of its thread. Kept in one word on a thread key (the
// thread sanitizer does not follow thread-local variables of a library loaded at run time), so
// that a child of a fork made inside a lookup counts the forking thread's holds and no other's.
// The innermost hold is marked before it is counted on its stripe and while its count is given
// back, so that the word never says "nothing" while the thread is counted: a signal handler's
// lookup that a change must let in is never taken for one that may wait. The word also says when
// the child counted the holds: the thread, interrupted between changing its word and counting
// itself on the stripe (or giving its count back), then leaves the count as the child made it.
class LookupHolds {
  public:
    static constexpr uintptr_t kDepthMask = 0xF;
    static constexpr uintptr_t kCountedByChild = 0x10;
    // The innermost hold may or may not be counted on its stripe yet: it is being counted...
    static constexpr uintptr_t kCounting = 0x20;
    // ...or its count is being given back (a child of a fork then leaves it out).
    static constexpr uintptr_t kReleasing = 0x40;
    // A hold below the innermost is counted for certain, or a count that stands for one is held
    // (LookupHold): a change waits for the thread, whatever the innermost hold's state.
    static constexpr uintptr_t kCountedBelow = 0x80;
    static constexpr uintptr_t kFlags = kCountedByChild | kCounting | kReleasing | kCountedBelow;
    // The thread has stored its word (touch): a word of 0 is one never stored.
    static constexpr uintptr_t kTouched = 0x100;
    static constexpr unsigned kFirstEntryBit = 9;
    static constexpr unsigned kEntryBits = 5;
    // Deeper holds are counted on their stripes but not kept in the word.
    static constexpr unsigned kCapacity =
        std::min<unsigned>((sizeof(uintptr_t) * 8 - kFirstEntryBit) / kEntryBits, kDepthMask);

    // The calling thread's word; 0 without a key, and before the thread's first store.
    static uintptr_t own() noexcept {
        const LookupHoldsKey& k = gLookupHoldsKey;
        return k.made ? reinterpret_cast<uintptr_t>(pthread_getspecific(k.key)) : 0;
    }
    // Stores the calling thread's word; false when it cannot be kept (no key, or no memory for
    // the thread's first store).
    static bool store(uintptr_t word) noexcept {
        const LookupHoldsKey& k = gLookupHoldsKey;
        return k.made && pthread_setspecific(k.key, reinterpret_cast<void*>(word)) == 0;
    }
    // The calling thread's first store, with kTouched, which every later word keeps; returns the
    // word stored, 0 when it could not be. The C library may allocate a thread's first value of a
    // key, and a signal handler's lookup that stored inside it would allocate again while its
    // thread holds the allocator: so no signal is taken meanwhile.
    static uintptr_t touch() noexcept {
        sigset_t all;
        sigset_t was;
        (void)sigfillset(&all);
        if (pthread_sigmask(SIG_BLOCK, &all, &was) != 0) {
            return 0;
        }
        const bool stored = own() != 0 || store(kTouched);
        (void)pthread_sigmask(SIG_SETMASK, &was, nullptr);
        return stored ? own() : 0;
    }
    static unsigned depth(uintptr_t word) noexcept { return static_cast<unsigned>(word & kDepthMask); }
    static unsigned entry(uintptr_t word, unsigned i) noexcept {
        return static_cast<unsigned>((word >> (kFirstEntryBit + i * kEntryBits)) & ((1u << kEntryBits) - 1));
    }
    static bool innermostInDoubt(uintptr_t word) noexcept { return (word & (kCounting | kReleasing)) != 0; }
    // Whether the thread is counted for certain on a stripe that a change may wait for.
    static bool holdsCounted(uintptr_t word) noexcept {
        return depth(word) > 0 && ((word & kCountedBelow) != 0 || !innermostInDoubt(word));
    }
    // `word` with `stripe` held innermost and being counted, and without the child's mark.
    static uintptr_t pushed(uintptr_t word, unsigned stripe, bool countedBelow) noexcept {
        const unsigned d = depth(word);
        const uintptr_t entryShift = kFirstEntryBit + d * kEntryBits;
        return (word & ~(kDepthMask | kFlags) & ~((uintptr_t{(1u << kEntryBits) - 1}) << entryShift)) |
               (uintptr_t{stripe} << entryShift) | kCounting | (countedBelow ? kCountedBelow : 0) | (d + 1);
    }
    // `word` with its innermost hold's count being given back. A child's mark made earlier is
    // dropped: that child counted the hold, which it gives back.
    static uintptr_t releasing(uintptr_t word) noexcept {
        return (word & ~(kCountedByChild | kCounting)) | kReleasing;
    }
    // `word` without its innermost hold, as `before` it was pushed for the rest. A child's mark,
    // whether made inside this hold or before it, stays for an outer hold still being counted or
    // given back.
    static uintptr_t popped(uintptr_t word, uintptr_t before) noexcept {
        return (word & ~(kDepthMask | kFlags)) | (before & (kCounting | kReleasing | kCountedBelow)) |
               ((word | before) & kCountedByChild) | (depth(word) - 1);
    }

};

}  // namespace ivistandin
