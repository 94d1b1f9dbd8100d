// Each step can be made to fail through the fault switch, so that every failure path is tested.
#include "ReplaceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fault_injection.h"

namespace zqplatform::sim {
namespace {

// The step's result, or -1 with errno set to `injected` when the fault switch asks for a failure.
template <class Step>
auto checkedStep(FaultKind kind, int injected, Step step) -> decltype(step()) {
  if (takeInjectedFault(kind)) {
    errno = injected;
    return -1;
  }
  return step();
}

int writeAll(int descriptor, const std::string& contents) {
  size_t written = 0;
  while (written < contents.size()) {
    const ssize_t count = checkedStep(FaultKind::StateWrite, ENOSPC, [&] {
      return ::write(descriptor, contents.data() + written, contents.size() - written);
    });
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    if (count == 0) return EIO;
    written += static_cast<size_t>(count);
  }
  return 0;
}

}  // namespace

int replaceFileContents(const std::string& path, const std::string& contents) {
  const std::string temporary = path + ".tmp." + std::to_string(getpid());
  const int descriptor = checkedStep(FaultKind::StateCreate, EACCES, [&] {
    return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  });
  if (descriptor < 0) return errno;
  int error = writeAll(descriptor, contents);
  if (error == 0 && checkedStep(FaultKind::StateSync, EIO, [&] { return ::fsync(descriptor); }) != 0) error = errno;
  // The descriptor is closed whatever is injected; a failed close can be the first report of a
  // failed write, so it counts too.
  int closeError = ::close(descriptor) == 0 ? 0 : errno;
  if (takeInjectedFault(FaultKind::StateClose)) closeError = EIO;
  if (error == 0) error = closeError;
  if (error == 0 && checkedStep(FaultKind::StateRename, EIO, [&] { return std::rename(temporary.c_str(), path.c_str()); }) != 0)
    error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

}  // namespace zqplatform::sim
