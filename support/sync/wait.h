// Waiting: a millisecond sleep and a spin lock that backs off with growing sleeps.
#pragma once

#include <cstdint>

namespace qv::dsc {

// Sleeps on the monotonic clock; a signal does not shorten the sleep.
void sleepMilliseconds(uint32_t milliseconds) noexcept;

// A lock over one 64-bit word that is 0 when free. It has no owner and does not nest:
// a thread that acquires a word it already holds waits for ever.
struct SpinLock {
    // requires: not held by this thread.
    static void acquire(uint64_t* word) noexcept;
    // requires: held by this thread (the word records no owner, so nothing checks it).
    static void release(uint64_t* word) noexcept;
};

}  // namespace qv::dsc
