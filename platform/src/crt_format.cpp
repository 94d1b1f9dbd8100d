// The runtime library's bounded formatting.
#include <cerrno>
#include <cstdio>

#include "zqwinapi.h"

int _vsnprintf_s(char* buffer, size_t bufferSize, size_t count, const char* format,
                 va_list arguments) {
  if (buffer == nullptr || bufferSize == 0 || format == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // The room the call may fill, the NUL included.
  size_t room = (count == _TRUNCATE || count >= bufferSize) ? bufferSize : count + 1;
  int needed = std::vsnprintf(buffer, room, format, arguments);
  if (needed < 0) {
    buffer[0] = '\0';
    errno = EINVAL;
    return -1;
  }
  if (static_cast<size_t>(needed) < room) return needed;
  if (count == _TRUNCATE || count < bufferSize) return -1;  // cut to what the call allowed
  buffer[0] = '\0';                                         // did not fit the buffer at all
  errno = ERANGE;
  return -1;
}

int _snprintf_s(char* buffer, size_t bufferSize, size_t count, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = _vsnprintf_s(buffer, bufferSize, count, format, arguments);
  va_end(arguments);
  return result;
}
