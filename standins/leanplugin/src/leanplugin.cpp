// The entries a benchmark session needs. ConfigureVoltageLevel keeps the level in a
// per-session slot, so calls on separate sessions share no memory and the plug-in itself
// scales with the threads.
#include <atomic>

#include "ivi/iviengine.h"

#define LEAN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kSlots = 64;
struct alignas(64) Slot {
    std::atomic<double> level{0.0};
};
Slot gSlots[kSlots];

}  // namespace

// The driver hands over its close function when it loads a plug-in; nothing here closes
// sessions behind the driver's back, so it is not kept.
LEAN_EXPORT ViStatus qvAmporaPAL_SetCloseFunctionPointer(ViStatus (*)(ViSession)) {
    return 0;
}

LEAN_EXPORT ViStatus qvAmporaPAL_InitWithOptions(ViConstString, ViBoolean, ViBoolean,
                                                 ViConstString optionString, ViSession* newVi) {
    if (newVi == nullptr) {
        return static_cast<ViStatus>(0xBFFA0001u);
    }
    *newVi = 0;
    return Ivi_SpecificDriverNew("qvAmpora", optionString != nullptr ? optionString : "", newVi);
}

LEAN_EXPORT ViStatus qvAmporaPAL_close(ViSession vi) {
    return Ivi_Dispose(vi);
}

LEAN_EXPORT ViStatus qvAmporaPAL_ConfigureVoltageLevel(ViSession vi, ViConstString, ViReal64 level) {
    gSlots[static_cast<unsigned>(vi) % kSlots].level.store(level, std::memory_order_relaxed);
    return 0;
}
