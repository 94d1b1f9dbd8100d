// Absolute times, their fixed-point arithmetic and their conversion to local calendar time.
#include <gtest/gtest.h>

#include <cmath>

#include "TestSupport.h"
#include "zq/vul/exception.h"
#include "zq/vul/osdep/AbsTime.h"

using namespace zq::vul;

namespace {

// Checks times held as a 64-bit fraction followed by signed whole seconds, counted from the start
// of 1904 in UTC. Calendar conversions depend on the process time zone, so those tests set it
// before converting. Unit conversion moves a time to another epoch, scales it and rounds it,
// reporting errors through a status that the caller must clear. The last tests cover the 128-bit
// fixed-point arithmetic, the day count and the runtime's std::tm form.
constexpr int64_t k1904To1970 = 2082844800;
// The fraction counts 2^-64 seconds, so its top bit alone is exactly half a second.
constexpr uint64_t kHalf = uint64_t{1} << 63;

CalendarTime calendar(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return CalendarTime{year, month, day, hour, minute, second};
}

TEST(CalendarToAbsTime, DependsOnTheTimeZoneAndTheRange) {
  zqtest::useTimeZone("EST5");  // five hours west of UTC
  // Local midnight five hours west is 05:00 UTC, hence the 5 * 3600 seconds on top of the epoch
  // distance.
  EXPECT_EQ(CalendarTimeToAbsTime(calendar(1970, 1, 1)), (AbsTime{0, k1904To1970 + 5 * 3600}));
  zqtest::useTimeZone("CET-1");  // one hour east: the time would be before 1970-01-01 00:00:01 UTC
  EXPECT_TRUE(CalendarTimeToAbsTime(calendar(1970, 1, 1)).isZero());
  // Times that cannot be converted come back as the zero time, not as an exception.
  EXPECT_TRUE(CalendarTimeToAbsTime(calendar(1903, 12, 31, 23, 59, 59)).isZero());
  EXPECT_TRUE(CalendarTimeToAbsTime(CalendarTime{}).isZero());
  zqtest::useTimeZone("UTC0");
  EXPECT_EQ(CalendarTimeToAbsTime(calendar(2000, 1, 1)), (AbsTime{0, k1904To1970 + 946684800}));
  EXPECT_TRUE(CalendarTimeToAbsTime(calendar(3001, 1, 1)).isZero());
}

TEST(AbsTimeToCalendar, ConvertsThroughTheRuntimeOrTheFileTimePath) {
  zqtest::useTimeZone("EST5");
  EXPECT_EQ(AbsTimeToCalendarTime(AbsTime{}), CalendarTime{}) << "the zero time is no time";
  // Midnight UTC on 1 January 2000 is still 19:00 on the previous day in this zone, so the date
  // and the year change too.
  EXPECT_EQ(AbsTimeToCalendarTime(AbsTime{0, k1904To1970 + 946684800}), calendar(1999, 12, 31, 19));
  // 1960-06-01 12:00 UTC lies before 1970 and goes through file times.
  const int64_t june1960 = k1904To1970 - 3501 * 86400 + 12 * 3600;
  // From 1 June 1960 to 1 January 1970 there are 3501 days. Noon UTC becomes 7:00 because the
  // five-hour offset also applies on the file time path.
  EXPECT_EQ(AbsTimeToCalendarTime(AbsTime{0, june1960}), calendar(1960, 6, 1, 7));
  // Year 12000 is past what either path converts.
  const int64_t year12000 = int64_t{10096} * 365 * 86400;
  EXPECT_EQ(AbsTimeToCalendarTime(AbsTime{0, year12000}), CalendarTime{});
  // Before 1601 there is no file time either.
  EXPECT_EQ(AbsTimeToCalendarTime(AbsTime{0, -int64_t{400} * 366 * 86400}), CalendarTime{});
}

TEST(AbsTimeToCalendar, HalfSecondsRoundToTheEvenSecond) {
  zqtest::useTimeZone("UTC0");
  EXPECT_EQ(AbsTimeToCalendarTime(AbsTime{kHalf, k1904To1970 + 10}).second, 10);
  EXPECT_EQ(AbsTimeToCalendarTime(AbsTime{kHalf, k1904To1970 + 11}).second, 12);
  EXPECT_EQ(AbsTimeToCalendarTime(AbsTime{kHalf + 1, k1904To1970 + 10}).second, 11);
  EXPECT_EQ(AbsTimeToCalendarTime(AbsTime{0, k1904To1970 + 10}, 61.0).minute, 1)
      << "the offset is added";
}

TEST(AbsTimeToUnits, EpochsUnitsAndRounding) {
  struct Case {
    AbsTime time;
    int32_t epoch;
    uint32_t unit;
    uint32_t mode;
    int64_t expected;
  };
  const AbsTime halfPast1970{kHalf, k1904To1970};
  // The fraction always adds upward, even to negative seconds: {kHalf, -1} is -0.5, which lies
  // 2082844800.5 seconds before 1970. Rounding down gives -2082844801, rounding toward zero
  // -2082844800. In the 90-second row the exact result is -34714078.5 minutes; the even neighbour
  // is -34714078, which the truncating integer division in the expected value also yields.
  const Case cases[] = {
      {halfPast1970, 1970, kUnitMillisecond, kRoundNearestEven, 500},
      {halfPast1970, 1970, kUnitSecond, kRoundNearestEven, 0},
      {halfPast1970, 1970, kUnitSecond, kRoundUp, 1},
      {halfPast1970, 1970, kUnitNanosecond, kRoundTowardZero, 500'000'000},
      {AbsTime{0, 0}, 1970, kUnitSecond, kRoundNearestEven, -k1904To1970},
      {AbsTime{0, 0}, 1601, kUnitFileTimeTick, kRoundNearestEven, int64_t{9561628800} * 10'000'000},
      {AbsTime{0, 0}, 1, kUnitDay, kRoundNearestEven, 60052752000 / 86400},
      {AbsTime{0, 7200}, 1970, kUnitHour, kRoundTowardZero, -k1904To1970 / 3600 + 2},
      {AbsTime{0, 90}, 1970, kUnitMinute, kRoundNearestEven, (-k1904To1970 + 90) / 60},
      {AbsTime{kHalf, -1}, 1970, kUnitSecond, kRoundDown, -k1904To1970 - 1},
      {AbsTime{kHalf, -1}, 1970, kUnitSecond, kRoundTowardZero, -k1904To1970},
      {AbsTime{kHalf >> 1, k1904To1970}, 1970, kUnitMicrosecond, kRoundNearestEven, 250000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Starts at zero for each case, because an error already stored would survive a successful
    // conversion.
    int32_t status = 0;
    EXPECT_EQ(AbsTimeToUnits(c.time, c.epoch, c.unit, c.mode, &status), c.expected);
    EXPECT_EQ(status, 0);
  }
}

TEST(AbsTimeToUnits, InvalidArgumentsAndOverflowSetTheStatus) {
  int32_t status = 0;
  EXPECT_EQ(AbsTimeToUnits(AbsTime{0, 5}, 1900, kUnitSecond, kRoundNearestEven, &status), 5)
      << "epoch unchanged";
  EXPECT_EQ(status, kFixedPointInvalidArgument);
  status = 0;
  AbsTimeToUnits(AbsTime{0, 5}, 1970, 0x12345678, kRoundNearestEven, &status);
  EXPECT_EQ(status, kFixedPointInvalidArgument);
  status = 0;
  AbsTimeToUnits(AbsTime{0, 5}, 1970, kUnitSecond, 9, &status);
  EXPECT_EQ(status, kFixedPointInvalidArgument);
  status = 0;
  AbsTimeToUnits(AbsTime{0, INT64_MAX}, 1, kUnitSecond, kRoundNearestEven, &status);
  EXPECT_EQ(status, kFixedPointOutOfRange) << "the epoch offset overflows";
  status = 0;
  // About 1.5 * 2^63 milliseconds: the product's sign bit is set.
  AbsTimeToUnits(AbsTime{0, 13835058055282163}, 1970, kUnitMillisecond, kRoundNearestEven, &status);
  EXPECT_EQ(status, kFixedPointOutOfRange) << "the scaled value leaves the 64-bit range";
  status = kFixedPointInvalidArgument;
  AbsTimeToUnits(AbsTime{0, INT64_MAX}, 1, kUnitSecond, kRoundNearestEven, &status);
  EXPECT_EQ(status, kFixedPointInvalidArgument) << "a stored error is kept";
}

TEST(FixedPoint, MultiplyDivideAndFromDouble) {
  // Fixed128 has 64 fraction bits, so 1.0 is 2^64 and the plain integer 1 is the smallest step.
  const Fixed128 one = Fixed128{1} << 64;
  EXPECT_EQ(multiplyFixed(3 * one, -2 * one), -6 * one);
  EXPECT_EQ(multiplyFixed(one / 2, one / 2), one / 4);
  // The raw product is 2^63 + 1. Dropping 64 bits leaves 0, and the set bit 63 rounds it up to 1.
  EXPECT_EQ(multiplyFixed(1, one / 2 + 1), 1) << "rounds half up on the highest discarded bit";
  EXPECT_EQ(divideFixed(-7 * one, 2 * one), -7 * one / 2);
  EXPECT_EQ(divideFixed(0, 3 * one), 0);
  EXPECT_EQ(fixedFromDouble(1.5), one + one / 2);
  EXPECT_EQ(fixedFromDouble(-0.25), -one / 4);
  EXPECT_EQ(fixedFromDouble(0.0), 0);
  // 1e-30 is far below the smallest step of 2^-64, about 5.4e-20, and vanishes.
  EXPECT_EQ(fixedFromDouble(1e-30), 0);
  EXPECT_GT(fixedFromDouble(INFINITY), 0);
  EXPECT_LT(fixedFromDouble(-INFINITY), 0);
}

TEST(DayOfYear, CountsLeapDaysAfterFebruary) {
  // The count starts at 0. 1 March is 31 + 29 = 60 in 2000 but 59 in 1900, a century year without
  // a leap day.
  EXPECT_EQ(dayOfYear(1, 1, 2001), 0);
  EXPECT_EQ(dayOfYear(1, 3, 2000), 60);
  EXPECT_EQ(dayOfYear(1, 3, 1900), 59);
  EXPECT_EQ(dayOfYear(31, 12, 2004), 365);
}

TEST(LocalDateTime, RoundTripsThroughTheRuntime) {
  zqtest::useTimeZone("UTC0");
  std::tm fields{};
  fields.tm_year = 124;
  fields.tm_mon = 1;
  fields.tm_mday = 29;
  fields.tm_hour = 12;
  fields.tm_isdst = -1;
  const AbsTime time = LocalDateTimeToAbsTime(fields);
  const std::tm back = AbsTimeToLocalDateTime(time, true);
  EXPECT_EQ(back.tm_year, 124);
  EXPECT_EQ(back.tm_mon, 1);
  EXPECT_EQ(back.tm_mday, 29);
  EXPECT_EQ(back.tm_yday, 59);
  std::tm epoch{};
  epoch.tm_year = 70;
  epoch.tm_mday = 1;
  EXPECT_THROW(LocalDateTimeToAbsTime(epoch), zq::vul::exception::OutOfRange)
      << "00:00:00 is below 1";
}

}  // namespace
