#include "support/sync/wait.h"

#include <cerrno>
#include <ctime>

#include "support/sync/cancellation.h"

namespace qv::dsc {

void sleepMilliseconds(uint32_t milliseconds) noexcept {
    // The sleep is a cancellation point, and no unwinding may leave this function (nor a spin
    // lock's wait, which sleeps while it backs off).
    const qvapal::CancellationDeferred deferred;
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    timespec request{};
    do {
        request = remaining;
    } while (clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining) == EINTR);
}

void SpinLock::acquire(uint64_t* word) noexcept {
    uint32_t backoff = 0;
    while (__atomic_fetch_or(word, uint64_t{1}, __ATOMIC_ACQUIRE) != 0) {
        sleepMilliseconds(backoff);
        if (backoff < 100) {
            ++backoff;
        }
    }
}

void SpinLock::release(uint64_t* word) noexcept {
    __atomic_exchange_n(word, uint64_t{0}, __ATOMIC_RELEASE);
}

}  // namespace qv::dsc
