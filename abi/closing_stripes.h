// A change of a table whose lookups count themselves on stripes: it closes the stripes in turn and
// waits at each for the lookups in it to end, and the table's mutex, which a fork takes so that its
// child finds the table whole, is held once every stripe is closed and empty. The mutex is never
// held while the change waits for a lookup: a signal handler that forks may have interrupted a
// lookup of its own thread, which ends only once the handler returns, and a change that waited for
// that lookup holding the mutex would wait with the fork for ever. So the change gives the mutex
// back while it waits, keeping the stripes it closed, and takes it again. Each stripe found empty
// after its closing is sealed: the change waits no more for it, which a signal handler's lookup
// that cannot tell whether its own thread is counted there reads (the engine stand-in's registry,
// engine_state.h). The engine stand-in's registry and the simulated instrument's table of
// sessions both change so, which is why it lives here.
#pragma once

#include <atomic>
#include <cstddef>

#include "abi/owned_lock.h"

namespace qvapal {

// Requires: one change at a time (the caller holds its own lock for changes, which a fork never
// takes), and `mutex` not held by the caller. `Stripe` has an atomic `word` whose `countMask` bits
// count the lookups in it, whose `closed` bit keeps new lookups out and whose `sealed` bit says the
// change found it closed and empty. On return `mutex` is held and every stripe closed, sealed and
// with no lookup in it; `waiting` counts the changes waiting meanwhile.
template <typename Word, typename Stripe, size_t N>
void closeStripesInTurn(OwnedLock& mutex, Stripe (&stripes)[N], Word closed, Word sealed, Word countMask,
                        std::atomic<int>& waiting) noexcept {
    // Before any stripe is closed: lookups go on while another thread holds the mutex.
    mutex.lock();
    for (Stripe& stripe : stripes) {
        Word now = stripe.word.fetch_or(closed, std::memory_order_acquire) | closed;
        // Sealed only while empty: a lookup that counts itself there meanwhile keeps the change
        // waiting.
        bool waited = false;
        for (unsigned tries = 0;; ++tries) {
            if ((now & countMask) == 0) {
                if (stripe.word.compare_exchange_weak(now, now | sealed, std::memory_order_acquire,
                                                      std::memory_order_relaxed)) {
                    break;
                }
                continue;
            }
            if (!waited) {
                waited = true;
                mutex.unlock();
                waiting.fetch_add(1, std::memory_order_relaxed);
            }
            OwnedLock::pauseWaiting(tries);
            now = stripe.word.load(std::memory_order_acquire);
        }
        if (waited) {
            waiting.fetch_sub(1, std::memory_order_relaxed);
            mutex.lock();
        }
    }
}

// Ends what closeStripesInTurn began: gives the mutex back, then opens the stripes.
template <typename Word, typename Stripe, size_t N>
void openStripes(OwnedLock& mutex, Stripe (&stripes)[N], Word closed, Word sealed) noexcept {
    mutex.unlock();
    for (Stripe& stripe : stripes) {
        stripe.word.fetch_and(static_cast<Word>(~(closed | sealed)), std::memory_order_release);
    }
}

}  // namespace qvapal
