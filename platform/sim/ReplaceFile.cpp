// Each step can be made to fail through the fault switch, so that every failure path is tested.
#include "ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "PrivateFiles.h"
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

// Makes the folder's entry of a renamed file durable; a folder that cannot be flushed (some file
// systems refuse) has its entry written when the file system next writes it back.
void syncFolder(const std::string& folder) {
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

}  // namespace

int replaceFileContents(const std::string& path, const std::string& contents) {
  // Created exclusively under a name no one can guess, so that nothing planted in the folder can
  // redirect the write.
  std::string temporary = path + ".tmp.XXXXXX";
  const int descriptor = checkedStep(FaultKind::StateCreate, EACCES,
                                     [&] { return ::mkostemp(temporary.data(), O_CLOEXEC); });
  if (descriptor < 0) return errno;
  // The file keeps the mode that its user gave it; a new one is private, as its folder is.
  struct stat existing;
  int error = 0;
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::fchmod(descriptor, existing.st_mode & 07777) != 0)
    error = errno;
  if (error == 0) error = writeAll(descriptor, contents);
  if (error == 0 &&
      checkedStep(FaultKind::StateSync, EIO, [&] { return ::fsync(descriptor); }) != 0)
    error = errno;
  // The descriptor is closed whatever is injected; a failed close can be the first report of a
  // failed write, so it counts too.
  int closeError = ::close(descriptor) == 0 ? 0 : errno;
  if (takeInjectedFault(FaultKind::StateClose)) closeError = EIO;
  if (error == 0) error = closeError;
  if (error == 0 && checkedStep(FaultKind::StateRename, EIO,
                                [&] { return std::rename(temporary.c_str(), path.c_str()); }) != 0)
    error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  syncFolder(folderOf(path));
  return 0;
}

}  // namespace zqplatform::sim
