#include "support/process_lifetime.h"

#include <atomic>
#include <cstdlib>

namespace qvapal {
namespace {

std::atomic<bool> gProcessEnding{false};
std::atomic<bool> gUnloading{false};

// Registered with std::atexit, so that an unload takes it off the list with the library's
// code; at dlclose it runs after the finaliser and changes nothing.
void markProcessEnding() noexcept {
    if (!gUnloading.load(std::memory_order_acquire)) {
        gProcessEnding.store(true, std::memory_order_release);
    }
}

// The library's finaliser: at dlclose it runs before the destructors of its static objects,
// at process exit after the exit handlers (see the header).
__attribute__((destructor)) void atLibraryEnd() noexcept {
    if (!gProcessEnding.load(std::memory_order_acquire)) {
        gUnloading.store(true, std::memory_order_release);
    }
}

}  // namespace

bool libraryUnloading() noexcept {
    return gUnloading.load(std::memory_order_acquire);
}

namespace detail {

void noteProcessWideObject() noexcept {
    // Fails once the exit handlers have all run, or for want of memory: either way the
    // objects are left alone from now on.
    if (std::atexit(&markProcessEnding) != 0) {
        gProcessEnding.store(true, std::memory_order_release);
    }
}

}  // namespace detail
}  // namespace qvapal
