// Folding of the status codes of lower layers into the driver's own range, and back.
//
// The driver returns and records only codes of its own range (0xBFFA0000 and up for
// errors, 0x3FFA0000 and up for warnings). Codes of the platform layer and of a few
// neighbouring families are folded into that range before they leave the library, and
// unfolded again before their text is looked up, because explanation files and error
// tables are keyed by the codes as the lower layers report them.
#pragma once

#include <cstdint>

namespace qvmxl {

// One half-entry of the range table: the codes low..high fold onto the range that ends
// at top, keeping their order.
struct CodeRange {
    int32_t low;
    int32_t high;
    int32_t top;
};

constexpr int kCodeRangeHalfEntries = 14;

// Even k: row k/2 of the table as stored; odd k: the point mirror of the row before it,
// which folds the positive codes onto the negation of that row's target range.
CodeRange getCodeRange(int k) noexcept;

int32_t foldByRangeTable(int32_t code) noexcept;
int32_t unfoldByRangeTable(int32_t code) noexcept;

int32_t mapErrorCode(int32_t code) noexcept;
int32_t unmapErrorCode(int32_t code) noexcept;

}  // namespace qvmxl
