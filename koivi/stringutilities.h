// The IVI convention for string outputs, shared by every function that fills a caller's
// text buffer.
#pragma once

#include <cstdint>

#include "ivi/iviengine.h"
#include "support/status.h"

namespace koivi {

// Copies `text` into the caller's buffer of `bufferSize` bytes.
// - size 0: returns the size needed (length + 1); the buffer is not touched and may be null;
// - negative size: writes nothing and raises 0xBFFA0010 naming "bufferSize" (a size handed
//   on from a signed caller must never count as "unbounded");
// - null buffer with a positive size: raises 0xBFFA9053;
// - otherwise copies what fits, cut at a whole character and always terminated, and returns
//   the size needed when the text was cut, else 0.
ViInt32 copyStringToBuffer(const char* text, int64_t bufferSize, char* buffer);

// Raises 0xBFFA0010 naming "bufferSize" at `site`: the answer to a negative size for every
// text output.
[[noreturn]] void raiseNegativeBufferSize(const qverr::ErrorSite& site);

}  // namespace koivi
