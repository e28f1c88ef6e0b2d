// Absolute times: a signed 128-bit fixed-point count of seconds since 1904-01-01
// 00:00:00 UTC, and their conversion to and from local calendar time.
#pragma once

#include <cstdint>
#include <ctime>

namespace qv::dsc {

// A 128-bit value as two words.
struct Int128 {
    uint64_t low;
    int64_t high;
};

// Shifts right by `count` bits, or left by -count bits when negative. An arithmetic
// shift of a negative value fills with ones. Counts beyond 127 either way leave only
// fill bits (zero for a left shift).
void shiftRight128(Int128& value, int32_t count, bool arithmetic) noexcept;

struct AbsTime {
    uint64_t fraction;  // units of 2^-64 second, never negative
    int64_t seconds;    // whole seconds, floor of the value
};

// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochOffset = 2082844800;

// The smallest absolute time, defined with the load-time objects of the library.
extern const AbsTime kMinAbsTime;

// Local calendar time of an absolute time, truncated toward zero or rounded to the
// nearest second (half to even). exception::OutOfRange when it cannot be computed.
struct tm& AbsTimeToLocalTime(struct tm& out, const AbsTime& time, bool round);
// Absolute time of a local calendar time; exception::OutOfRange for a time at or before
// 1970-01-01 00:00:00 UTC or one that cannot be converted.
AbsTime& LocalDateTimeToAbsTime(AbsTime& out, const struct tm& local);

}  // namespace qv::dsc
