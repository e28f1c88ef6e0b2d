// Small text helpers of the platform layer for fixed-size buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/qvapal/tstatus.h"

namespace QV_LIBRARY_NAMESPACE::nQVAPAL000 {

// Appends `text` to the NUL-terminated content of a buffer of `size` bytes, cut at a whole
// character so that everything stays within size - 1 bytes. Nothing happens for a null buffer or
// text, or a buffer without a NUL within its size. The status is not touched.
void appendString(char* buffer, const char* text, size_t size, tStatus& status) noexcept;

// Writes `value` in `base` (2 to 36): base 16 with "0x" first, bases other than 10 and
// 16 with the base in decimal and "#" first; digits above 9 are upper-case letters.
// Returns the position of the terminating NUL. The buffer must hold 68 bytes.
char* unsignedToText(char* out, uint64_t value, uint32_t base) noexcept;

}  // namespace QV_LIBRARY_NAMESPACE::nQVAPAL000
