/*
 * Translates status codes between the numbers lower layers report and the driver's own range, in
 * both directions. Folding tries the unknown-device code first, then the platform block 52000 to
 * 52256, then a table of ranges; unfolding undoes the platform block and then the table. Both
 * table walks read their rows through one accessor, which also derives a positive mirror of each
 * stored row. Codes that match nothing pass through unchanged.
 */
#include "translator/codefold.h"

namespace qvmxl {

namespace {

constexpr int64_t kFirstPlatformCode = 52000;
constexpr int64_t kLastPlatformCode = 52256;
constexpr int64_t kFoldedPlatformBase = 0x3FFA9400;
constexpr uint32_t kSignBit = 0x80000000u;
constexpr int32_t kFoldedPlatformErrorFirst = static_cast<int32_t>(0xBFFA9400u);
constexpr int32_t kFoldedPlatformErrorLast = static_cast<int32_t>(0xBFFA9500u);
constexpr int32_t kFoldedPlatformWarningFirst = 0x3FFA9400;
constexpr int32_t kFoldedPlatformWarningLast = 0x3FFA9500;

// A code the engine of the neighbouring device layer reports for an unknown device; it
// has a folded code of its own and is never unfolded.
constexpr int32_t kUnknownDeviceCode = -88717;
constexpr int32_t kUnknownDeviceFolded = static_cast<int32_t>(0xBFFA4000u);

// Rows are aligned at their upper ends: the code at high becomes top, and lower codes count down
// from it. In the first row -223800 gives 0xBFFA47FF and -223899 gives 0xBFFA479C, just above the
// next row's top. Target ranges must stay disjoint, or unfolding could pick the wrong row.
const CodeRange codeRangeTable[kCodeRangeHalfEntries / 2] = {
    {-223899, -223800, static_cast<int32_t>(0xBFFA47FFu)},
    {-224699, -224600, static_cast<int32_t>(0xBFFA479Bu)},
    {-201023, -200000, static_cast<int32_t>(0xBFFA4BFFu)},
    {-51023, -50000, static_cast<int32_t>(0xBFFA67FFu)},
    {-89999, -88000, static_cast<int32_t>(0xBFFA6FFFu)},
    {-10999, -10000, static_cast<int32_t>(0xBFFA63FFu)},
    {-309799, -309700, static_cast<int32_t>(0xBFFA7064u)},
};

}  // namespace

CodeRange getCodeRange(int k) noexcept {
    const CodeRange& row = codeRangeTable[(k / 2) % (kCodeRangeHalfEntries / 2)];
    if (k % 2 == 0) {
        return row;
    }
    // The mirror's top is the negated lower end of the row's target. For the first row that is
    // 0x4005B864, so 223800 folds to 0x4005B801, the negation of what -223800 gives.
    const int64_t top = static_cast<int64_t>(row.high) - row.low - row.top;
    return {-row.high, -row.low, static_cast<int32_t>(top)};
}

int32_t foldByRangeTable(int32_t code) noexcept {
    for (int k = 0; k < kCodeRangeHalfEntries; ++k) {
        const CodeRange range = getCodeRange(k);
        if (range.low <= code && code <= range.high) {
            return static_cast<int32_t>(static_cast<int64_t>(code) + range.top - range.high);
        }
    }
    return code;
}

int32_t unfoldByRangeTable(int32_t code) noexcept {
    for (int k = 0; k < kCodeRangeHalfEntries; ++k) {
        const CodeRange range = getCodeRange(k);
        const int64_t bottom = static_cast<int64_t>(range.top) + range.low - range.high;
        if (bottom <= code && code <= range.top) {
            return static_cast<int32_t>(static_cast<int64_t>(code) + range.high - range.top);
        }
    }
    return code;
}

int32_t mapErrorCode(int32_t code) noexcept {
    // This test has to come first: -88717 also lies in the row -89999 to -88000, which would turn
    // it into 0xBFFA6D32.
    if (code == kUnknownDeviceCode) {
        return kUnknownDeviceFolded;
    }
    // The most negative code has no magnitude in 32 bits; the wide magnitude puts it
    // outside every range.
    const int64_t magnitude = code < 0 ? -static_cast<int64_t>(code) : code;
    if (kFirstPlatformCode <= magnitude && magnitude <= kLastPlatformCode) {
        // The error and warning forms differ in the top bit alone: -52003 becomes 0xBFFA9403 and
        // 52003 becomes 0x3FFA9403.
        const uint32_t sign = static_cast<uint32_t>(code) & kSignBit;
        return static_cast<int32_t>(sign |
                                    static_cast<uint32_t>(kFoldedPlatformBase + (magnitude - kFirstPlatformCode)));
    }
    return foldByRangeTable(code);
}

int32_t unmapErrorCode(int32_t code) noexcept {
    int32_t result = code;
    if (kFoldedPlatformErrorFirst <= code && code <= kFoldedPlatformErrorLast) {
        result = static_cast<int32_t>(-(kFirstPlatformCode + (static_cast<int64_t>(code) - kFoldedPlatformErrorFirst)));
    } else if (kFoldedPlatformWarningFirst <= code && code <= kFoldedPlatformWarningLast) {
        result = static_cast<int32_t>(kFirstPlatformCode + (static_cast<int64_t>(code) - kFoldedPlatformWarningFirst));
    }
    // 0xBFFA4000 lies in no target range: the fold of the unknown-device code is one way.
    return unfoldByRangeTable(result);
}

}  // namespace qvmxl
