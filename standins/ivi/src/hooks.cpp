// Call counting and result injection of the stand-in engine.
#include <atomic>
#include <cstring>

#include "ivi/ivistandin_hooks.h"
#include "ivistandin/engine_functions.h"
#include "ivistandin_dispatch.h"

namespace ivistandin {
namespace {

// Counts the calls of each engine function and can make a chosen function answer a set value. A
// call comes in through enterCall, which counts it on the calling thread's stripe, then looks at
// the function's injection and tells whether a result is to be used in place of its own. The
// exported functions work on the same two tables, turning a name into its index first. The shared
// state is atomic and no lock is taken, so a sum read while calls run is no exact snapshot.
struct Injection {
    std::atomic<bool> active{false};
    std::atomic<ViInt32> value{0};
};

Injection g_injections[kFunctionCount];

// Calls are counted per stripe of threads and summed when asked: every call of a driver locks
// its session, and one counter that every thread writes would be a cache line they all fight
// over. Threads take the stripes in turn as they first call.
constexpr int kCountStripes = 16;
struct alignas(128) CountStripe {
    std::atomic<long long> counts[kFunctionCount];
};
CountStripe g_callCounts[kCountStripes];
std::atomic<unsigned> g_nextStripe{0};

CountStripe& callerStripe() noexcept {
    // Initialised once per thread, so a thread keeps its stripe; the 17th thread to call gets 16 %
    // 16 = 0 and shares the first one's.
    thread_local CountStripe& stripe =
        g_callCounts[g_nextStripe.fetch_add(1, std::memory_order_relaxed) % kCountStripes];
    return stripe;
}

int indexOf(const char* name) noexcept {
    if (name == nullptr) {
        return -1;
    }
    for (int i = 0; i < kFunctionCount; ++i) {
        if (std::strcmp(kFunctionNames[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

}  // namespace

// `index` is not checked and must lie within 0 to kFunctionCount - 1; `injected` is written only
// when the answer is true.
bool enterCall(int index, ViInt32* injected) noexcept {
    callerStripe().counts[index].fetch_add(1, std::memory_order_relaxed);
    Injection& injection = g_injections[index];
    if (!injection.active.load(std::memory_order_acquire)) {
        return false;
    }
    *injected = injection.value.load(std::memory_order_relaxed);
    return true;
}

}  // namespace ivistandin

using ivistandin::CountStripe;
using ivistandin::g_callCounts;
using ivistandin::g_injections;
using ivistandin::indexOf;
using ivistandin::kFunctionCount;

extern "C" IVI_ENGINE_API int ivistandin_InjectResult(const char* functionName, ViInt32 value) {
    const int index = indexOf(functionName);
    if (index < 0) {
        return -1;
    }
    // Value before flag: the release store pairs with the acquire load in enterCall, so a call
    // that sees the flag set here does not read an older value.
    g_injections[index].value.store(value, std::memory_order_relaxed);
    g_injections[index].active.store(true, std::memory_order_release);
    return 0;
}

// Null clears every injection; an unknown name gives -1 and changes nothing.
extern "C" IVI_ENGINE_API int ivistandin_ClearInjection(const char* functionName) {
    if (functionName == nullptr) {
        for (auto& injection : g_injections) {
            injection.active.store(false, std::memory_order_release);
        }
        return 0;
    }
    const int index = indexOf(functionName);
    if (index < 0) {
        return -1;
    }
    g_injections[index].active.store(false, std::memory_order_release);
    return 0;
}

extern "C" IVI_ENGINE_API long long ivistandin_CallCount(const char* functionName) {
    const int index = indexOf(functionName);
    if (index < 0) {
        return -1;
    }
    long long total = 0;
    for (const CountStripe& stripe : g_callCounts) {
        total += stripe.counts[index].load(std::memory_order_relaxed);
    }
    return total;
}

extern "C" IVI_ENGINE_API void ivistandin_ResetCallCounts(void) {
    // A call counted while this runs may remain in a stripe already cleared.
    for (CountStripe& stripe : g_callCounts) {
        for (std::atomic<long long>& count : stripe.counts) {
            count.store(0, std::memory_order_relaxed);
        }
    }
}

extern "C" IVI_ENGINE_API void ivistandin_Reset(void) {
    ivistandin_ClearInjection(nullptr);
    ivistandin_ResetCallCounts();
    ivistandin_ClearLogicalNames();
}
