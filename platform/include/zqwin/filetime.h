// Windows file times (100 ns ticks since 1601-01-01 UTC) and their calendar form.
#pragma once

#include "types.h"

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

// Applies the time zone's current bias (daylight saving included, as Windows does).
ZQWIN_API BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local);
// FALSE with ERROR_INVALID_PARAMETER for a file time of 0x8000000000000000 or more.
ZQWIN_API BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
