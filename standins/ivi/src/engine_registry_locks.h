// The locks of the engine stand-in's session registry: the registry mutex that knows its holder,
// each thread's record of the stripes it holds, and the test signals raised inside them.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <new>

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

// The stripes of the registry each thread holds for its lookups, innermost last: a signal handler
// may look a session up inside a lookup of its thread. Kept in one word on a thread key (the
// thread sanitizer does not follow thread-local variables of a library loaded at run time), so
// that a child of a fork made inside a lookup counts the forking thread's holds and no other's.
// The word also says when the child counted them: the thread, interrupted between changing its
// word and counting itself on the stripe, then leaves the count as the child made it.
class LookupHolds {
  public:
    static constexpr uintptr_t kDepthMask = 0xF;
    static constexpr uintptr_t kCountedByChild = 0x10;
    // The innermost hold is marked and not yet counted on its stripe: a signal handler's lookup
    // then holds nothing that a change waits for.
    static constexpr uintptr_t kCounting = 0x20;
    static constexpr unsigned kFirstEntryBit = 6;
    static constexpr unsigned kEntryBits = 5;
    // Deeper holds are counted on their stripes but not kept in the word.
    static constexpr unsigned kCapacity =
        std::min<unsigned>((sizeof(uintptr_t) * 8 - kFirstEntryBit) / kEntryBits, kDepthMask);

    // The calling thread's word; 0 without a key.
    static uintptr_t own() noexcept {
        const Key& k = key();
        return k.made ? reinterpret_cast<uintptr_t>(pthread_getspecific(k.key)) : 0;
    }
    // The same, never making the key (a fork's child handler runs in a signal handler).
    static uintptr_t ownIfAny() noexcept {
        const Key* const k = madeKey().load(std::memory_order_acquire);
        return k != nullptr && k->made ? reinterpret_cast<uintptr_t>(pthread_getspecific(k->key)) : 0;
    }
    // Stores the calling thread's word; false when it cannot be kept (no key, or no memory for
    // the thread's first store).
    static bool store(uintptr_t word) noexcept {
        const Key& k = key();
        return k.made && pthread_setspecific(k.key, reinterpret_cast<void*>(word)) == 0;
    }
    static unsigned depth(uintptr_t word) noexcept { return static_cast<unsigned>(word & kDepthMask); }
    static unsigned entry(uintptr_t word, unsigned i) noexcept {
        return static_cast<unsigned>((word >> (kFirstEntryBit + i * kEntryBits)) & ((1u << kEntryBits) - 1));
    }
    // Whether the thread holds a stripe that a change may wait for.
    static bool holdsCounted(uintptr_t word) noexcept { return depth(word) > 0 && (word & kCounting) == 0; }
    // `word` with `stripe` held innermost and being counted, and without the child's mark.
    static uintptr_t pushed(uintptr_t word, unsigned stripe) noexcept {
        const unsigned d = depth(word);
        const uintptr_t entryShift = kFirstEntryBit + d * kEntryBits;
        return (word & ~(kDepthMask | kCountedByChild) & ~((uintptr_t{(1u << kEntryBits) - 1}) << entryShift)) |
               (uintptr_t{stripe} << entryShift) | kCounting | (d + 1);
    }
    // `word` without its innermost hold, as `before` it was pushed for the rest.
    static uintptr_t popped(uintptr_t word, uintptr_t before) noexcept {
        return (word & ~(kDepthMask | kCountedByChild | kCounting)) | (before & kCounting) | (depth(word) - 1);
    }

  private:
    struct Key {
        pthread_key_t key{};
        bool made = pthread_key_create(&key, nullptr) == 0;
    };
    static std::atomic<Key*>& madeKey() noexcept {
        static std::atomic<Key*> made{nullptr};
        return made;
    }
    // Never deleted: threads may look sessions up while the process ends.
    static Key& key() noexcept {
        static Key* const made = [] {
            Key* k = new (std::nothrow) Key;
            if (k == nullptr) {
                static Key none{pthread_key_t{}, false};
                return &none;
            }
            madeKey().store(k, std::memory_order_release);
            return k;
        }();
        return *made;
    }
};

}  // namespace ivistandin
