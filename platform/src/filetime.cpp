// File times and their conversion to local time and to calendar fields.
#include <ctime>

#include "zqwinapi.h"

namespace {

// Converts FILETIME values, counts of 100-nanosecond ticks since 1601-01-01 UTC, either to local
// ticks or to calendar fields. Both entry points join the two 32-bit halves with toTicks, reject
// null pointers and values above the signed 64-bit maximum with ERROR_INVALID_PARAMETER, and leave
// the output untouched on failure. The calendar path splits the ticks into whole days, which
// civilFromDays turns into a date, and a remainder that gives the time of day.
constexpr uint64_t kTicksPerSecond = 10'000'000;
constexpr uint64_t kTicksPerDay = kTicksPerSecond * 86400;
constexpr int64_t kDays1601To1970 = 134774;

uint64_t toTicks(const FILETIME& time) {
  return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local) {
  if (utc == nullptr || local == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  time_t now = time(nullptr);
  struct tm current;
  localtime_r(&now, &current);
  const int64_t bias =
      static_cast<int64_t>(current.tm_gmtoff) * static_cast<int64_t>(kTicksPerSecond);
  const uint64_t ticks = toTicks(*utc);
  int64_t result;
  if (ticks > 0x7FFFFFFFFFFFFFFFu ||
      __builtin_add_overflow(static_cast<int64_t>(ticks), bias, &result) || result < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  local->dwLowDateTime = static_cast<DWORD>(result);
  local->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(result) >> 32);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  if (fileTime == nullptr || systemTime == nullptr || toTicks(*fileTime) > 0x7FFFFFFFFFFFFFFFu) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t ticks = toTicks(*fileTime);
  const int64_t daysSince1601 = static_cast<int64_t>(ticks / kTicksPerDay);
  const uint64_t ticksOfDay = ticks % kTicksPerDay;
  int64_t year;
  unsigned month, day;
  civilFromDays(daysSince1601 - kDays1601To1970, year, month, day);
  // The tick limit keeps the year near 30828 at most, which fits 16 bits.
  systemTime->wYear = static_cast<WORD>(year);
  systemTime->wMonth = static_cast<WORD>(month);
  systemTime->wDay = static_cast<WORD>(day);
  systemTime->wDayOfWeek = static_cast<WORD>((daysSince1601 + 1) % 7);  // 1601-01-01 was a Monday
  const uint64_t seconds = ticksOfDay / kTicksPerSecond;
  systemTime->wHour = static_cast<WORD>(seconds / 3600);
  systemTime->wMinute = static_cast<WORD>(seconds / 60 % 60);
  systemTime->wSecond = static_cast<WORD>(seconds % 60);
  systemTime->wMilliseconds = static_cast<WORD>(ticksOfDay % kTicksPerSecond / 10'000);
  return TRUE;
}
