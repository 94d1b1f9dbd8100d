/*
 * Picks, creates and checks the folder for a user's state, and opens files by judging the open
 * descriptor, so that the file checked is the one used even if the path changes meanwhile. Folder
 * checks return their problem as text, while the openers return an empty owner and fill error;
 * errno carries the cause beside the text. makeStateFolder succeeds only through checkStateFolder,
 * and readSmallFile runs openRegularFile and then readRest under one limit, applied first to the
 * reported size and then to the bytes that arrive.
 */
#include "PrivateFiles.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zqfiles {
namespace {

// Sets errno again because building the message may have changed it, and callers can then still
// test the cause.
std::string failure(int error, const std::string& what) {
  errno = error;
  return what + ": " + std::strerror(error);
}

// Used for folders only. The superuser is accepted because it can write anywhere regardless; files
// are held to the effective user alone.
bool trustedOwner(uid_t owner) { return owner == geteuid() || owner == 0; }

// The user's home folder, or "" when the account has none.
std::string homeFolder() {
  // An empty HOME counts as unset, or the state path would start at the root folder.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // Never a folder that another user could make first: the account's own home.
  struct passwd entry, *found = nullptr;
  // The strings of entry point into this buffer, so pw_dir is copied into the result before
  // returning. An account entry that does not fit counts as no home.
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return found->pw_dir;
  return "";
}

}  // namespace

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // The root needs its own case, as the part before the slash of "/x" is empty. A trailing slash
  // is not stripped: "a/b/" gives "a/b".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string checkStateFolder(const std::string& folder, bool mayBeMissing) {
  struct stat info;
  // stat follows links, so a link to a folder is judged by the folder it leads to.
  if (stat(folder.c_str(), &info) != 0) {
    // Only ENOENT is excused; a path that runs through a file, for example, fails with ENOTDIR and
    // is reported.
    if (errno == ENOENT && mayBeMissing) return "";
    return failure(errno, "cannot use the state folder " + folder);
  }
  if (!S_ISDIR(info.st_mode)) return failure(ENOTDIR, "cannot use the state folder " + folder);
  // As a login refuses a loose key folder: whoever else may write here could plant links or
  // lock files of their own.
  if (!trustedOwner(info.st_uid)) {
    errno = EACCES;
    return "the state folder " + folder + " belongs to another user (uid " +
           std::to_string(info.st_uid) + "); refused: use a folder of your own";
  }
  // Mode 0775 is refused, while 1777 passes: with the sticky bit, others can add entries but not
  // remove or rename the user's.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
    errno = EACCES;
    return "the state folder " + folder + " can be written by others (mode " + [&] {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
      return std::string(mode);
    }() + "); refused: make it private with chmod 700";
  }
  return "";
}

std::string makeStateFolder(const std::string& folder) {
  // Most often the folder is there: one call tells, rather than one for every folder on the path
  // (each a walk of the path in the kernel), which writers that take a lock at every switch pay.
  if (mkdir(folder.c_str(), 0700) != 0 && errno == EEXIST) return checkStateFolder(folder, false);
  // Starting at 1 skips the leading slash: "/a/b" tries "/a", then "/a/b", where no slash is left
  // and the loop ends. EEXIST is fine, also when another process makes the folder meanwhile; if a
  // file is in the way, the next mkdir or the final check fails.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return failure(errno, "cannot create the state folder " + part);
    if (slash == std::string::npos) break;
  }
  return checkStateFolder(folder, false);
}

// Only composes the path; nothing is created or checked here.
std::string userStateFolder() {
  if (const char* stateHome = std::getenv("XDG_STATE_HOME");
      stateHome != nullptr && *stateHome != '\0')
    return std::string(stateHome) + "/zqsim";
  if (const std::string home = homeFolder(); !home.empty()) return home + "/.local/state/zqsim";
  return "";
}

zqposix::UniqueFd openLockFile(const std::string& path, bool create, std::string& error) {
  // O_NONBLOCK keeps a FIFO or device at this path from stalling the open before fstat can refuse
  // it.
  zqposix::UniqueFd descriptor(::open(
      path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), 0600));
  if (!descriptor) {
    // Saved first, because building the strings below may change errno.
    const int cause = errno;
    error = failure(cause, cause == ELOOP ? "the lock file " + path + " is a link; refused"
                                          : "cannot open the lock file " + path);
    return {};
  }
  struct stat info;
  std::string problem;
  if (fstat(descriptor.get(), &info) != 0)
    problem = failure(errno, "cannot examine the lock file " + path);
  else if (!S_ISREG(info.st_mode))
    problem = failure(EACCES, "the lock file " + path + " is not a regular file; refused");
  else if (info.st_uid != geteuid())
    problem = failure(EACCES, "the lock file " + path + " belongs to another user (uid " +
                                  std::to_string(info.st_uid) + "); refused");
  if (problem.empty()) return descriptor;
  error = problem;
  // Returning an empty owner lets descriptor go out of scope, which closes the refused file.
  return {};
}

zqposix::UniqueFd openRegularFile(const std::string& path, int flags, size_t limit, bool ownOnly,
                                  struct stat& info, std::string& error) {
  // O_NOCTTY keeps a terminal at this path from becoming the controlling one.
  zqposix::UniqueFd descriptor(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!descriptor) {
    const int cause = errno;
    // A refused link is reported as EINVAL, like other files that are not regular, whereas
    // openLockFile keeps ELOOP.
    error = cause == ELOOP ? failure(EINVAL, path + " is a link; refused")
                           : failure(cause, path + ((flags & O_ACCMODE) == O_RDONLY
                                                        ? " cannot be read"
                                                        : " cannot be opened for writing"));
    return {};
  }
  if (fstat(descriptor.get(), &info) != 0) {
    error = failure(errno, path + " cannot be examined");
  } else if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    error = path + " is a folder, not a file";
  } else if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    error = path + " is not a regular file (a FIFO, a device or a socket)";
  } else if (ownOnly && info.st_uid != geteuid()) {
    errno = EACCES;
    error = path + " belongs to another user (uid " + std::to_string(info.st_uid) +
            "); refused: use a file of your own";
  } else if (static_cast<uint64_t>(info.st_size) > limit) {
    // The size comes last, as it is meaningful only for a regular file. A file of exactly limit
    // bytes passes.
    errno = EFBIG;
    error = path + " holds " + std::to_string(info.st_size) + " bytes; at most " +
            std::to_string(limit) + " are read";
  } else {
    return descriptor;
  }
  return {};
}

// Reads from the descriptor's current position, and limit counts only bytes read here. With a
// limit of 100000, a read of 65536 is kept and a further 40000 is refused with EFBIG; text then
// still holds the first part.
std::string readRest(int descriptor, const std::string& path, size_t limit, std::string& text) {
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    // A signal before any data arrived is no failure, so the read is repeated. Short reads are
    // normal too; only 0 means the end.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failure(errno, path + " cannot be read");
    if (count == 0) return "";
    // A file that grows while it is read is held to the same limit.
    if (text.size() + static_cast<size_t>(count) > limit) {
      errno = EFBIG;
      return path + " grew beyond " + std::to_string(limit) + " bytes while it was read";
    }
    text.append(buffer, static_cast<size_t>(count));
  }
}

zqposix::UniqueFd readSmallFile(const std::string& path, size_t limit, std::string& text,
                                std::string& error) {
  text.clear();
  error.clear();
  struct stat info;
  // O_NOFOLLOW is not passed, so a link is followed here.
  zqposix::UniqueFd descriptor = openRegularFile(path, O_RDONLY, limit, false, info, error);
  if (!descriptor) return {};
  // The size is already known to be within limit, so this cannot reserve more than that.
  text.reserve(static_cast<size_t>(info.st_size));
  error = readRest(descriptor.get(), path, limit, text);
  // Closes the file on a failed read, though text may keep what was read. On success the position
  // is at the end, so reading again needs a seek.
  if (!error.empty()) descriptor.reset();
  return descriptor;
}

}  // namespace zqfiles
