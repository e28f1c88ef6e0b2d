// The graphical host's memory manager as far as the plug-ins use it: handles to blocks that
// the host owns. A handle is a pointer to the host's pointer to the block.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "abi/fork_held_mutexes.h"
#include "gxhost/gxhost_control.h"

namespace {

struct ForkTag;
using ForkHeldMutex = qvapal::ForkHeldMutexes<ForkTag>::Mutex;

struct Host {
    ForkHeldMutex mutex;
    std::map<void**, size_t> sizes;
    int32_t failures = 0;
    int64_t calls = 0;

    bool takeFailure() {
        if (failures > 0) {
            --failures;
            return true;
        }
        return false;
    }

    // A new block in place of the old one, never at the same address.
    int32_t resize(void** handle, size_t size, int fill) {
        const std::lock_guard<ForkHeldMutex> lock(mutex);
        ++calls;
        const auto found = sizes.find(handle);
        if (found == sizes.end() || takeFailure()) {
            return 2;
        }
        auto* block = static_cast<unsigned char*>(std::malloc(std::max<size_t>(size, 1)));
        if (block == nullptr) {
            return 2;
        }
        const size_t kept = std::min(size, found->second);
        std::memcpy(block, *handle, kept);
        std::memset(block + kept, fill, size - kept);
        std::free(*handle);
        *handle = block;
        found->second = size;
        return 0;
    }
};

Host& host() {
    static Host instance;
    // Its sections are short: a fork waits for the one under way, and the child finds it free.
    static const bool held = (qvapal::ForkHeldMutexes<ForkTag>::hold(instance.mutex), true);
    (void)held;
    return instance;
}

// Listed when the program loads: plug-ins call the host while they hold their sessions' locks,
// and their forks wait for those locks before the host's handler (pthread_atfork, and the driver
// for the work handed to it, run the latest prepare first), so the host's must be in place before
// theirs.
const bool gListedAtLoad = (host(), true);

}  // namespace

extern "C" {

void** DSNewHClr(size_t size) {
    Host& h = host();
    const std::lock_guard<ForkHeldMutex> lock(h.mutex);
    ++h.calls;
    if (h.takeFailure()) {
        return nullptr;
    }
    void* block = std::calloc(std::max<size_t>(size, 1), 1);
    if (block == nullptr) {
        return nullptr;
    }
    auto** handle = new void*(block);
    h.sizes[handle] = size;
    return handle;
}

int32_t DSSetHSzClr(void** handle, size_t size) {
    return host().resize(handle, size, 0);
}

// Added bytes are not cleared: a plug-in that relies on them being zero shows.
int32_t DSSetHandleSize(void** handle, size_t size) {
    return host().resize(handle, size, 0xA5);
}

size_t DSGetHandleSize(void** handle) {
    Host& h = host();
    const std::lock_guard<ForkHeldMutex> lock(h.mutex);
    ++h.calls;
    const auto found = h.sizes.find(handle);
    return found != h.sizes.end() ? found->second : 0;
}

void gxhost_FailNextAllocations(int32_t count) {
    Host& h = host();
    const std::lock_guard<ForkHeldMutex> lock(h.mutex);
    h.failures = std::max(count, 0);
}

int32_t gxhost_LiveHandles(void) {
    Host& h = host();
    const std::lock_guard<ForkHeldMutex> lock(h.mutex);
    return static_cast<int32_t>(h.sizes.size());
}

void gxhost_DisposeHandle(void** handle) {
    Host& h = host();
    const std::lock_guard<ForkHeldMutex> lock(h.mutex);
    if (h.sizes.erase(handle) == 1) {
        std::free(*handle);
        delete handle;
    }
}

int64_t gxhost_MemoryCalls(void) {
    Host& h = host();
    const std::lock_guard<ForkHeldMutex> lock(h.mutex);
    return h.calls;
}

}  // extern "C"
