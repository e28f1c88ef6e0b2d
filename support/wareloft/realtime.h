// Facts about the system that the shared COM-style code asks for.
#pragma once

#include <cstdint>

namespace Wareloft {

// Whether the kernel reports real-time scheduling ("/sys/kernel/realtime" starts with
// "1"); asked once per process.
bool isRealtimeKernel() noexcept;

// The reference-count operation of interface tables whose objects are not counted.
uint32_t noopAddRef(void* object) noexcept;

}  // namespace Wareloft
