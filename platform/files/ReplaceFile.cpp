// Each step can be made to fail through the caller's fault switch, so that every failure path is
// tested.
#include "ReplaceFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "PrivateFiles.h"
#include "zqposix/UniqueResource.h"

namespace zqfiles {
namespace {

// The step's result, or -1 with errno set to `injected` when the fault switch asks for a failure.
template <class Step>
auto checkedStep(StepFault fault, WriteStep kind, int injected, Step step) -> decltype(step()) {
  if (fault != nullptr && fault(kind)) {
    errno = injected;
    return -1;
  }
  return step();
}

int writeAll(int descriptor, const std::string& contents, StepFault fault) {
  size_t written = 0;
  while (written < contents.size()) {
    const ssize_t count = checkedStep(fault, WriteStep::Write, ENOSPC, [&] {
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
  const zqposix::UniqueFd descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (descriptor) ::fsync(descriptor.get());
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes "<name>.tmp.<pid>.<random>" files of this user in the folder whose process is gone
// (a writer killed between making its temporary and renaming it). Anything else is left alone.
void removeStaleTemporaries(const std::string& path) {
  const std::string folder = folderOf(path);
  const std::string prefix = baseName(path) + ".tmp.";
  const zqposix::UniqueDir listing(::opendir(folder.c_str()));
  if (!listing) return;
  const int folderDescriptor = ::dirfd(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (pid <= 0 || end == nullptr || *end != '.' || std::string(end + 1).size() != 6) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat info;
    if (::fstatat(folderDescriptor, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_uid == geteuid())
      ::unlinkat(folderDescriptor, name.c_str(), 0);
  }
}

}  // namespace

int replaceFileContents(const std::string& path, const std::string& contents, unsigned mode,
                        StepFault fault) {
  removeStaleTemporaries(path);
  std::string temporary = path + ".tmp." + std::to_string(::getpid()) + ".XXXXXX";
  zqposix::UniqueFd descriptor(checkedStep(
      fault, WriteStep::Create, EACCES, [&] { return ::mkostemp(temporary.data(), O_CLOEXEC); }));
  if (!descriptor) return errno;
  struct stat existing;
  const unsigned kept = ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
                                existing.st_uid == geteuid()
                            ? existing.st_mode & 07777
                            : mode;
  int error = ::fchmod(descriptor.get(), kept) == 0 ? 0 : errno;
  if (error == 0) error = writeAll(descriptor.get(), contents, fault);
  if (error == 0 &&
      checkedStep(fault, WriteStep::Sync, EIO, [&] { return ::fsync(descriptor.get()); }) != 0)
    error = errno;
  // The descriptor is closed whatever is injected; a failed close can be the first report of a
  // failed write, so it counts too.
  int closeError = descriptor.close() ? 0 : errno;
  if (fault != nullptr && fault(WriteStep::Close)) closeError = EIO;
  if (error == 0) error = closeError;
  if (error == 0 && checkedStep(fault, WriteStep::Rename, EIO,
                                [&] { return std::rename(temporary.c_str(), path.c_str()); }) != 0)
    error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  syncFolder(folderOf(path));
  return 0;
}

int createFileContents(const std::string& path, const std::string& contents, unsigned mode) {
  zqposix::UniqueFd descriptor(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!descriptor) return errno;
  int error = writeAll(descriptor.get(), contents, nullptr);
  if (error == 0 && ::fsync(descriptor.get()) != 0) error = errno;
  // A failed close can be the first report of a failed write.
  if (!descriptor.close() && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    return error;
  }
  syncFolder(folderOf(path));
  return 0;
}

}  // namespace zqfiles
