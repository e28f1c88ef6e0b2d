/*
 * Checks 128-bit shifting and the conversions between AbsTime and the C calendar type struct tm.
 * AbsTime counts whole seconds from its own epoch plus a 64-bit binary fraction, so the tests add
 * kUnixEpochOffset to Unix seconds before comparing. The shift test is a plain table. The
 * conversion tests share a fixture that saves TZ and puts it back afterwards, because the results
 * depend on the process-wide time zone. Each of them has to call useZone before its first
 * conversion.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "support/dsc/abstime.h"
#include "support/dsc/exception.h"

namespace {

namespace ex = qv::dsc::exception;
using qv::dsc::AbsTime;
using qv::dsc::Int128;

TEST(ShiftRight128, Table) {
    struct Case {
        Int128 in;
        // The sign gives the direction: {1, 0} by -64 moves left into the high word as {0, 1},
        // while {0, 1} by 64 moves right and gives {1, 0}.
        int32_t count;
        // Chooses what fills the vacated top bits. {0, kNeg} by 127 gives {1, 0} with zeros but
        // all ones with the sign bit; {5, 3} by 128 still gives zero because its sign bit is
        // clear.
        bool arithmetic;
        Int128 out;
    };
    const int64_t kNeg = INT64_MIN;  // only the top bit
    for (const Case& c : {
             Case{{0x10, 0}, 0, false, {0x10, 0}},
             Case{{0, 1}, 1, false, {uint64_t{1} << 63, 0}},
             Case{{0, 1}, 64, false, {1, 0}},
             Case{{0, 1}, 65, false, {0, 0}},
             Case{{1, 0}, -64, false, {0, 1}},
             Case{{1, 0}, -1, false, {2, 0}},
             Case{{uint64_t{1} << 63, 0}, -1, false, {0, 1}},
             Case{{1, 0}, -127, false, {0, kNeg}},
             Case{{1, 0}, -128, false, {0, 0}},
             Case{{0, kNeg}, 127, false, {1, 0}},
             Case{{0, kNeg}, 127, true, {~uint64_t{0}, -1}},
             Case{{0, kNeg}, 1, true, {0, static_cast<int64_t>(0xC000000000000000ull)}},
             Case{{0, kNeg}, 64, true, {uint64_t{1} << 63, -1}},
             Case{{0, kNeg}, 128, true, {~uint64_t{0}, -1}},
             Case{{5, 3}, 128, true, {0, 0}},
             Case{{0, kNeg}, 128, false, {0, 0}},
             Case{{0, -1}, 4, false, {0xF000000000000000ull, 0x0FFFFFFFFFFFFFFF}},
         }) {
        // The shift changes its argument in place, and the table entry is const, so it works on a
        // copy.
        Int128 v = c.in;
        qv::dsc::shiftRight128(v, c.count, c.arithmetic);
        EXPECT_EQ(v.low, c.out.low) << c.count;
        EXPECT_EQ(v.high, c.out.high) << c.count;
    }
}

// Runs a test body under a fixed time zone and restores the previous one.
class DscTime : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* previous = std::getenv("TZ");
        hadZone_ = previous != nullptr;
        if (hadZone_) {
            // The text is copied because a later setenv may change or free the storage that getenv
            // returned.
            previous_ = previous;
        }
    }
    void TearDown() override {
        if (hadZone_) {
            setenv("TZ", previous_.c_str(), 1);
        } else {
            // A variable that was not set is removed again; setting it to an empty string would
            // leave a different environment behind.
            unsetenv("TZ");
        }
        // The C library keeps the zone it last parsed, so it has to read TZ again after the
        // restore.
        tzset();
    }
    // Takes a POSIX zone string, in which the offset is counted west of Greenwich: EST5 is UTC-5
    // and CET-1 is UTC+1.
    static void useZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

  private:
    bool hadZone_ = false;
    std::string previous_;
};

// The fraction counts units of 2^-64 second, so its top bit alone is half a second and the next
// bit a quarter.
constexpr uint64_t kHalf = uint64_t{1} << 63;
constexpr uint64_t kQuarter = uint64_t{1} << 62;

TEST_F(DscTime, RoundingAndTruncation) {
    useZone("UTC0");
    struct Case {
        // Together with the fraction this describes negative times as well: -1.5 is -2 plus a
        // half, and -1.25 is -2 plus three quarters.
        int64_t unixSeconds;  // whole part of the time, floor
        uint64_t fraction;
        // True rounds to the nearest second with ties to even; false drops the fraction toward the
        // Unix epoch, so 2.75 becomes 2 and -1.25 becomes -1.
        bool round;
        int64_t expected;
    };
    for (const Case& c : {
             Case{0, kHalf, true, 0}, Case{0, kHalf, false, 0},  // 0.5: 0 is even
             Case{2, kHalf, true, 2}, Case{3, kHalf, true, 4},   // half to even
             Case{2, kHalf + 1, true, 3}, Case{2, kHalf - 1, true, 2}, Case{2, kHalf + kQuarter, false, 2},
             Case{-2, kHalf, true, -2},              // -1.5 to -2
             Case{-2, kHalf + kQuarter, false, -1},  // -1.25 toward zero
             Case{-2, kHalf + kQuarter, true, -1}, Case{-1, 0, false, -1}, Case{-1, 0, true, -1},
             Case{-3, kHalf, true, -2},  // -2.5 to -2
         }) {
        const AbsTime t{c.fraction, c.unixSeconds + qv::dsc::kUnixEpochOffset};
        struct tm out {};
        qv::dsc::AbsTimeToLocalTime(out, t, c.round);
        // timegm reads the fields as UTC, which matches the local time in out only because the
        // zone is UTC0.
        EXPECT_EQ(static_cast<int64_t>(timegm(&out)), c.expected)
            << c.unixSeconds << " + " << c.fraction << (c.round ? " rounded" : " truncated");
    }
}

TEST_F(DscTime, EpochInTheLocalZone) {
    useZone("EST5");
    struct tm out {};
    // The half second is a tie and rounds to the even second 0. Five hours west of UTC that is
    // 1969-12-31 19:00:00, with tm_year counted from 1900 and tm_mon from 0.
    qv::dsc::AbsTimeToLocalTime(out, AbsTime{kHalf, qv::dsc::kUnixEpochOffset}, true);
    EXPECT_EQ(out.tm_year, 69);
    EXPECT_EQ(out.tm_mon, 11);
    EXPECT_EQ(out.tm_mday, 31);
    EXPECT_EQ(out.tm_hour, 19);
    EXPECT_EQ(out.tm_min, 0);
    EXPECT_EQ(out.tm_sec, 0);
}

TEST_F(DscTime, TimesBeyondTheCalendarAreOutOfRange) {
    useZone("UTC0");
    struct tm out {};
    // A 64-bit count of seconds spans about 292 billion years either way, far more than the int in
    // tm_year can hold, so both extremes must throw.
    EXPECT_THROW(qv::dsc::AbsTimeToLocalTime(out, qv::dsc::kMinAbsTime, false), ex::OutOfRange);
    EXPECT_THROW(qv::dsc::AbsTimeToLocalTime(out, AbsTime{0, INT64_MAX}, true), ex::OutOfRange);
    EXPECT_EQ(qv::dsc::kMinAbsTime.seconds, INT64_MIN);
    EXPECT_EQ(qv::dsc::kMinAbsTime.fraction, 0u);
}

TEST_F(DscTime, LocalCalendarTimeToAbsoluteTime) {
    useZone("CET-1");
    struct tm local {};
    local.tm_year = 123;  // 2023-06-15 12:30:05 at UTC+1
    local.tm_mon = 5;
    local.tm_mday = 15;
    local.tm_hour = 12;
    local.tm_min = 30;
    local.tm_sec = 5;
    local.tm_isdst = 0;
    // Starts with junk in both fields to show that the conversion overwrites the fraction too.
    AbsTime t{99, 99};
    qv::dsc::LocalDateTimeToAbsTime(t, local);
    // 12:30:05 at UTC+1 is 11:30:05 UTC, which is 1686828605 in Unix seconds.
    EXPECT_EQ(t.seconds, 1686828605 + qv::dsc::kUnixEpochOffset);
    EXPECT_EQ(t.fraction, 0u);
    EXPECT_EQ(local.tm_yday, 0);  // the caller's record is not normalised

    // Round trip.
    struct tm back {};
    qv::dsc::AbsTimeToLocalTime(back, t, false);
    EXPECT_EQ(back.tm_hour, 12);
    EXPECT_EQ(back.tm_sec, 5);

    // The epoch itself and anything earlier are refused.
    struct tm epoch {};
    epoch.tm_year = 70;
    epoch.tm_mday = 1;
    epoch.tm_hour = 1;  // 1970-01-01 01:00 at UTC+1 is the epoch
    EXPECT_THROW(qv::dsc::LocalDateTimeToAbsTime(t, epoch), ex::OutOfRange);
    // One second past the epoch is the earliest whole second accepted, which puts the limit
    // exactly between 0 and 1.
    epoch.tm_sec = 1;
    qv::dsc::LocalDateTimeToAbsTime(t, epoch);
    EXPECT_EQ(t.seconds, 1 + qv::dsc::kUnixEpochOffset);
    struct tm early {};
    early.tm_year = 60;
    early.tm_mday = 1;
    EXPECT_THROW(qv::dsc::LocalDateTimeToAbsTime(t, early), ex::OutOfRange);
}

}  // namespace
