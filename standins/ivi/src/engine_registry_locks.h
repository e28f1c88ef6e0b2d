// The locks of the engine stand-in's session registry: the registry mutex that knows its holder,
// each thread's record of the stripes it holds, and the test signals raised inside them.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "abi/lookup_holds.h"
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

// Each thread's record of the registry's stripes it holds (abi/lookup_holds.h), on a key of its
// own, made while the library loads.
inline const qvapal::LookupHoldsKey gLookupHoldsKey;
using LookupHolds = qvapal::LookupHolds<gLookupHoldsKey>;

}  // namespace ivistandin
