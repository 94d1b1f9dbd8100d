// The Windows runtime library's formatting and 64-bit time functions.
//
// See the Windows runtime documentation; the time functions keep its range, 1970-01-01 00:00:00 UTC
// to 3000-12-31 23:59:59 UTC, and fail outside it.
#pragma once

#include <cstdarg>
#include <ctime>

#include "types.h"

#define _TRUNCATE (static_cast<size_t>(-1))

typedef int64_t __time64_t;
typedef int errno_t;

// Writes at most `count` characters and a NUL into `buffer` of `bufferSize` bytes. With _TRUNCATE
// as much as fits is written and -1 returned when it was cut. When the output does not fit in
// `bufferSize` and `count` is not _TRUNCATE, the buffer is emptied and -1 returned (the runtime's
// invalid-parameter path, without its handler).
ZQWIN_API int _vsnprintf_s(char* buffer, size_t bufferSize, size_t count, const char* format,
                           va_list arguments);
ZQWIN_API int _snprintf_s(char* buffer, size_t bufferSize, size_t count, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Local broken-down time to seconds since 1970; normalises the fields. -1 outside the range.
ZQWIN_API __time64_t _mktime64(struct tm* localTime);
// Seconds since 1970 to local broken-down time. EINVAL outside the range, with every field -1.
ZQWIN_API errno_t _localtime64_s(struct tm* result, const __time64_t* time);
