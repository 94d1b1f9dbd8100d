// Absolute time: a signed 64.64 fixed-point count of seconds since 1904-01-01 00:00:00 UTC, and
// the arithmetic and conversions on it.
#pragma once

#include <cstdint>
#include <ctime>

namespace zq::vul {

struct AbsTime {
  uint64_t fraction = 0;  // units of 2^-64 s
  int64_t seconds = 0;    // whole seconds since 1904-01-01 00:00:00 UTC

  bool isZero() const noexcept { return fraction == 0 && seconds == 0; }
  friend bool operator==(const AbsTime&, const AbsTime&) = default;
};
static_assert(sizeof(AbsTime) == 16);

// Status codes of the fixed-point arithmetic (kept in its own optional status).
constexpr int32_t kFixedPointOutOfRange = -50175;
constexpr int32_t kFixedPointInvalidArgument = -50003;

// Unit codes of AbsTimeToUnits.
enum : uint32_t {
  kUnitAttosecond = 0x36CAD7B7,
  kUnitFemtosecond = 0x36CAD7BA,
  kUnitPicosecond = 0x36CAD7BD,
  kUnitNanosecond = 0x36CAD7C0,
  kUnitFileTimeTick = 0x36CAD7C2,
  kUnitMicrosecond = 0x36CAD7C3,
  kUnitMillisecond = 0x36CAD7C6,
  kUnitSecond = 0x36CAD7C9,
  kUnitMinute = 0x36CAD7CB,
  kUnitHour = 0x36CAD7CD,
  kUnitDay = 0x36CAD7CF,
};

enum RoundingMode : uint32_t {
  kRoundNearestEven = 1,
  kRoundTowardZero = 2,
  kRoundUp = 3,
  kRoundDown = 4
};

// Fixed-point helpers on 64.64 values held as signed 128-bit integers.
using Fixed128 = __int128;
Fixed128 toFixed(const AbsTime& time) noexcept;
AbsTime fromFixed(Fixed128 value) noexcept;
// Two's complement addition that wraps on overflow.
Fixed128 addFixed(Fixed128 a, Fixed128 b) noexcept;
// Magnitude product, middle 128 bits of 256, rounded half up, sign applied after.
Fixed128 multiplyFixed(Fixed128 a, Fixed128 b) noexcept;
// Long division of the magnitudes into 64.64; the divisor must not be zero.
Fixed128 divideFixed(Fixed128 dividend, Fixed128 divisor) noexcept;
// Infinity and NaN saturate; other values are shifted into place without saturation.
Fixed128 fixedFromDouble(double value) noexcept;

// Rounds `value` to a whole number in [minimum, maximum] by `mode`; failures store their code in
// `status` (when given and not already negative).
void roundFixedPoint(uint32_t mode, int64_t maximum, int64_t minimum, Fixed128& value,
                     int32_t* status);

// The whole number of `unitCode` units from the epoch `epochYear` (1, 1601 or 1970) to `time`.
int64_t AbsTimeToUnits(const AbsTime& time, int32_t epochYear, uint32_t unitCode, uint32_t mode,
                       int32_t* status = nullptr);

// 0-based day of the year of a date; the month is 1 to 12.
int dayOfYear(int day, int month, int year) noexcept;

// Local broken-down time to an absolute time; OutOfRange before 1970-01-01 00:00:01 UTC or when
// the runtime refuses the date.
AbsTime LocalDateTimeToAbsTime(const std::tm& localTime);
// Absolute time to local broken-down time, through the runtime's local time or, for dates it
// cannot handle, through Windows file times; OutOfRange when both fail.
std::tm AbsTimeToLocalDateTime(const AbsTime& time, bool roundToNearest);

// Calendar fields as a property bag hands them over; all -1 (0xFFFFFFFF) stand for no time.
struct CalendarTime {
  int32_t year = -1;
  int32_t month = -1;
  int32_t day = -1;
  int32_t hour = -1;
  int32_t minute = -1;
  int32_t second = -1;
  friend bool operator==(const CalendarTime&, const CalendarTime&) = default;
};

// The local calendar time to an absolute time; zero for years before 1904 and for times the
// conversion refuses.
AbsTime CalendarTimeToAbsTime(const CalendarTime& calendar) noexcept;
// An absolute time plus `offsetSeconds` to local calendar time; all -1 for the zero time and for
// times the conversion refuses.
CalendarTime AbsTimeToCalendarTime(const AbsTime& time, double offsetSeconds = 0.0) noexcept;

}  // namespace zq::vul
