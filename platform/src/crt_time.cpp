// The runtime library's 64-bit local time functions, with the Windows runtime's range.
#include <cerrno>
#include <ctime>

#include "zqwinapi.h"

namespace {
constexpr __time64_t kMaxTime64 = 32535215999;  // 3000-12-31 23:59:59 UTC
}

__time64_t _mktime64(struct tm* localTime) {
  if (localTime == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // Works on a copy so that a refused time leaves the caller's fields untouched; on success they
  // come back normalised, 32 January as 1 February.
  struct tm normalised = *localTime;
  time_t result = mktime(&normalised);
  // mktime reports failure as -1, so one test covers failures and times before 1970.
  if (result < 0 || result > kMaxTime64) return -1;
  *localTime = normalised;
  return result;
}

errno_t _localtime64_s(struct tm* result, const __time64_t* time) {
  if (result == nullptr) return EINVAL;
  if (time == nullptr || *time < 0 || *time > kMaxTime64) {
    // On a bad time every field set here reads -1, leaving no stale date behind.
    result->tm_sec = result->tm_min = result->tm_hour = result->tm_mday = result->tm_mon =
        result->tm_year = result->tm_wday = result->tm_yday = result->tm_isdst = -1;
    return EINVAL;
  }
  time_t value = static_cast<time_t>(*time);
  if (localtime_r(&value, result) == nullptr) return EINVAL;
  return 0;
}
