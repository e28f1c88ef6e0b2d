/*
 * Shifts two-word 128-bit integers, and converts between seconds counted from 1904 and local
 * calendar time by way of time_t. Both conversions move the epoch by kUnixEpochOffset, and the
 * calendar fields depend on the time zone the C library has in force.
 */
#include "support/dsc/abstime.h"

#include <climits>

#include "support/dsc/exception.h"

namespace qv::dsc {

void shiftRight128(Int128& value, int32_t count, bool arithmetic) noexcept {
    if (count == 0) {
        return;
    }
    const uint64_t fill = arithmetic && value.high < 0 ? ~uint64_t{0} : 0;
    uint64_t low = value.low;
    uint64_t high = static_cast<uint64_t>(value.high);
    if (count > 127) {
        low = fill;
        high = fill;
    } else if (count < -127) {
        low = 0;
        high = 0;
    } else if (count > 0) {
        if (count >= 64) {
            // A whole word first.
            low = high;
            high = fill;
            count -= 64;
        }
        // A count of 64 is complete after the word move. Going on with 0 would shift a 64-bit word
        // by 64, which is undefined.
        if (count > 0) {
            low = (low >> count) | (high << (64 - count));
            high = (high >> count) | (fill << (64 - count));
        }
    } else {
        int32_t left = -count;
        if (left >= 64) {
            high = low;
            low = 0;
            left -= 64;
        }
        if (left > 0) {
            high = (high << left) | (low >> (64 - left));
            low <<= left;
        }
    }
    value.low = low;
    value.high = static_cast<int64_t>(high);
}

struct tm& AbsTimeToLocalTime(struct tm& out, const AbsTime& time, bool round) {
    // The epoch moves by whole seconds, so the fraction stays as it is. Keeping the
    // whole seconds apart from it leaves room below the smallest time.
    __int128 whole = static_cast<__int128>(time.seconds) - kUnixEpochOffset;
    const uint64_t fraction = time.fraction;
    if (round) {
        constexpr uint64_t kHalf = uint64_t{1} << 63;
        // The whole part is a floor, so rounding only ever adds: 1.5 goes up to 2, while -1.5,
        // held as -2 plus a half, stays at the even -2.
        if (fraction > kHalf || (fraction == kHalf && (whole & 1) != 0)) {
            whole += 1;
        }
    } else if (whole < 0 && fraction != 0) {
        // Truncation toward zero must undo the floor: -1.5, held as -2 plus a half, becomes -1.
        whole += 1;
    }
    if (whole < static_cast<__int128>(LLONG_MIN) || whole > static_cast<__int128>(LLONG_MAX)) {
        QV_DSC_THROW(OutOfRange);
    }
    const time_t seconds = static_cast<time_t>(whole);
    if (localtime_r(&seconds, &out) == nullptr) {
        QV_DSC_THROW(OutOfRange);
    }
    return out;
}

AbsTime& LocalDateTimeToAbsTime(AbsTime& out, const struct tm& local) {
    struct tm copy = local;
    const time_t result = mktime(&copy);
    int64_t seconds = 0;
    // mktime reports failure as -1, so this test covers that too; out is written only once every
    // check has passed.
    if (result <= 0 || __builtin_add_overflow(static_cast<int64_t>(result), kUnixEpochOffset, &seconds)) {
        QV_DSC_THROW(OutOfRange);
    }
    out.seconds = seconds;
    out.fraction = 0;
    return out;
}

}  // namespace qv::dsc
