// sysfs attributes read and written without anything kept open between requests.
#include "SysfsAttribute.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zqposix/UniqueResource.h"

namespace zqplatform::sim {
namespace {

StateResult failureOf(int error, const std::string& path, bool writing) {
  const std::string reason = std::strerror(error);
  switch (error) {
    case EACCES:
    case EPERM:
      if (writing)
        return {ERROR_ACCESS_DENIED, path + ": this user may not write it (" + reason +
                                         "); the udev rule " + kLedUdevRule +
                                         " gives the group leds write access, see docs/leds.md"};
      return {ERROR_ACCESS_DENIED, path + ": this user may not read it (" + reason + ")"};
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return {ERROR_DEVICE_REMOVED, path + ": the LED is gone (" + reason + ")"};
    default:
      return {ERROR_GEN_FAILURE, path + ": " + reason};
  }
}

}  // namespace

StateResult readAttribute(const std::string& path, std::string& text) {
  zqposix::UniqueFd descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!descriptor) return failureOf(errno, path, false);
  // An attribute is at most a page.
  char buffer[4096];
  ssize_t count;
  do count = ::read(descriptor.get(), buffer, sizeof buffer);
  while (count < 0 && errno == EINTR);
  const int error = errno;
  if (count < 0) return failureOf(error, path, false);
  text.assign(buffer, static_cast<size_t>(count));
  return {};
}

StateResult writeAttribute(const std::string& path, const std::string& text) {
  // As a shell's redirection opens it: sysfs ignores the truncation, a plain file needs it.
  zqposix::UniqueFd descriptor(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!descriptor) return failureOf(errno, path, true);
  ssize_t count;
  do count = ::write(descriptor.get(), text.data(), text.size());
  while (count < 0 && errno == EINTR);
  int error = count < 0 ? errno : count != static_cast<ssize_t>(text.size()) ? EIO : 0;
  // sysfs takes the value in one write; a driver's refusal may also come at close.
  if (!descriptor.close() && error == 0) error = errno;
  return error != 0 ? failureOf(error, path, true) : StateResult{};
}

std::optional<long long> wholeNumber(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  // A number beyond the range of long long reads as its nearest end, as strtoll gives it.
  const long long value = std::strtoll(start, &end, 10);
  if (end == start) return std::nullopt;
  for (; *end != '\0'; ++end)
    if (*end != ' ' && *end != '\n' && *end != '\t') return std::nullopt;
  return value;
}

}  // namespace zqplatform::sim
