#include "support/wareloft/realtime.h"

#include <cstdio>

#include "support/sync/cancellation.h"
#include "support/sync/wait.h"

namespace Wareloft {

namespace {

struct OnceValue {
    uint64_t lock;
    bool done;
    unsigned char result;
    void (*probe)(OnceValue&);
};

void probeRealtime(OnceValue& value) {
    // A short read of a system file; no unwinding may leave isRealtimeKernel.
    const qvapal::CancellationDeferred deferred;
    value.result = 0;
    if (FILE* file = std::fopen("/sys/kernel/realtime", "re")) {
        char byte = 0;
        if (std::fread(&byte, 1, 1, file) == 1 && byte == '1') {
            value.result = 1;
        }
        std::fclose(file);
    }
}

OnceValue gRealtime{0, false, 0, &probeRealtime};

}  // namespace

bool isRealtimeKernel() noexcept {
    if (__atomic_load_n(&gRealtime.done, __ATOMIC_ACQUIRE)) {
        return gRealtime.result != 0;
    }
    // The spin lock's sleeps and the probe's opening, reading and closing are cancellation
    // points, where an unwinding would end the process, leave the spin lock taken or the file
    // open.
    const qvapal::CancellationDeferred deferred;
    qv::dsc::SpinLock::acquire(&gRealtime.lock);
    if (!__atomic_load_n(&gRealtime.done, __ATOMIC_RELAXED)) {
        gRealtime.probe(gRealtime);
        __atomic_store_n(&gRealtime.done, true, __ATOMIC_RELEASE);
    }
    qv::dsc::SpinLock::release(&gRealtime.lock);
    return gRealtime.result != 0;
}

uint32_t noopAddRef(void*) noexcept {
    return 0;
}

}  // namespace Wareloft
