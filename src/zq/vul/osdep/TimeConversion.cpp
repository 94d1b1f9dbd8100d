// Conversion between absolute times and local calendar time.
//
// The runtime's 64-bit local time functions cover 1970 to 3000; other dates go through Windows
// file times, which reach from 1601 on.
#include "zq/vul/exception.h"
#include "zq/vul/osdep/AbsTime.h"
#include "zqwinapi.h"

namespace zq::vul {
namespace {

constexpr int64_t kSeconds1904To1970 = 2082844800;

// Turns every failure on the way into OutOfRange. Windows applies the zone's current daylight
// saving setting here, not the one in force on the given date.
std::tm throughFileTime(const AbsTime& time) {
  int32_t status = 0;
  const int64_t ticks = AbsTimeToUnits(time, 1601, kUnitFileTimeTick, kRoundNearestEven, &status);
  if (status < 0) ZQ_VUL_THROW(OutOfRange);
  FILETIME utc{static_cast<DWORD>(static_cast<uint64_t>(ticks)),
               static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
  FILETIME local;
  SYSTEMTIME fields;
  if (!FileTimeToLocalFileTime(&utc, &local)) ZQ_VUL_THROW(OutOfRange);
  if (!FileTimeToSystemTime(&local, &fields)) ZQ_VUL_THROW(OutOfRange);
  if (fields.wYear >= 10000) ZQ_VUL_THROW(OutOfRange);
  std::tm result{};
  result.tm_sec = fields.wSecond;
  result.tm_min = fields.wMinute;
  result.tm_hour = fields.wHour;
  result.tm_mday = fields.wDay;
  result.tm_mon = fields.wMonth - 1;
  result.tm_year = fields.wYear - 1900;
  result.tm_wday = fields.wDayOfWeek;
  result.tm_yday = dayOfYear(fields.wDay, fields.wMonth, fields.wYear);
  // The file time calls do not tell whether daylight saving applies, so it is marked unknown.
  result.tm_isdst = -1;
  return result;
}

}  // namespace

AbsTime LocalDateTimeToAbsTime(const std::tm& localTime) {
  std::tm fields = localTime;
  // The runtime normalizes the fields in place, hence the copy. It returns -1 for a date it
  // refuses, which the test below catches as well.
  const __time64_t seconds = _mktime64(&fields);
  if (seconds < 1) ZQ_VUL_THROW(OutOfRange);
  return AbsTime{0, seconds + kSeconds1904To1970};
}

std::tm AbsTimeToLocalDateTime(const AbsTime& time, bool roundToNearest) {
  const __time64_t seconds = AbsTimeToUnits(time, 1970, kUnitSecond,
                                            roundToNearest ? kRoundNearestEven : kRoundTowardZero);
  std::tm result{};
  // On failure the fallback starts again from the unrounded time, not from these seconds.
  if (_localtime64_s(&result, &seconds) == 0) return result;
  return throughFileTime(time);
}

AbsTime CalendarTimeToAbsTime(const CalendarTime& calendar) noexcept {
  // Also catches the default year of -1, so "no time" becomes the zero time.
  if (calendar.year < 1904) return AbsTime{};
  std::tm fields{};
  fields.tm_year = calendar.year - 1900;
  fields.tm_mon = calendar.month - 1;
  fields.tm_mday = calendar.day;
  fields.tm_hour = calendar.hour;
  fields.tm_min = calendar.minute;
  fields.tm_sec = calendar.second;
  fields.tm_isdst = -1;
  try {
    return LocalDateTimeToAbsTime(fields);
  } catch (const exception::Exception&) {
    return AbsTime{};
  }
}

CalendarTime AbsTimeToCalendarTime(const AbsTime& time, double offsetSeconds) noexcept {
  // Tested before the offset is added, so the zero time stays "no time" whatever the offset.
  if (time.isZero()) return CalendarTime{};
  const AbsTime shifted = fromFixed(addFixed(toFixed(time), fixedFromDouble(offsetSeconds)));
  try {
    // Rounding acts on the whole count of seconds before it is split into fields, so 12:00:59.5
    // carries into 12:01:00 when the runtime handles the date.
    const std::tm fields = AbsTimeToLocalDateTime(shifted, true);
    return CalendarTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                        fields.tm_hour,        fields.tm_min,     fields.tm_sec};
  } catch (const exception::Exception&) {
    return CalendarTime{};
  }
}

}  // namespace zq::vul
