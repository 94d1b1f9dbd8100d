// Private files and password input on Linux.
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "ServePlatform.h"

namespace zqserve {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

void makeFolders(const std::string& folder) {
  if (folder.empty() || fileExists(folder)) return;
  makeFolders(folderOf(folder));
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot make the folder", folder);
}

bool writeAll(int descriptor, const std::string& content) {
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t done = write(descriptor, content.data() + written, content.size() - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    written += static_cast<size_t>(done);
  }
  return fsync(descriptor) == 0;
}

}  // namespace

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string defaultUsersPath() {
  if (const char* state = std::getenv("ZQSIM_STATE"); state != nullptr && *state != '\0')
    return folderOf(state) + "/zqhost-users";
  if (const char* home = std::getenv("XDG_STATE_HOME"); home != nullptr && *home != '\0')
    return std::string(home) + "/zqsim/zqhost-users";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "/tmp") + "/.local/state/zqsim/zqhost-users";
}

bool fileExists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

std::string readPrivateFile(const std::string& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) fail("cannot open", path);
  struct stat status {};
  if (fstat(descriptor, &status) != 0) {
    close(descriptor);
    fail("cannot examine", path);
  }
  const char* fault = !S_ISREG(status.st_mode)     ? "is not a regular file"
                      : status.st_uid != geteuid() ? "belongs to another user"
                      : (status.st_mode & 077) != 0
                          ? "can be read or written by others (make it chmod 600)"
                          : nullptr;
  if (fault != nullptr) {
    close(descriptor);
    throw std::runtime_error(path + " " + fault + "; refusing to use it");
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(descriptor);
      fail("cannot read", path);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  close(descriptor);
  return content;
}

void writePrivateFile(const std::string& path, const std::string& content) {
  makeFolders(folderOf(path));
  const std::string temporary = path + ".new";
  unlink(temporary.c_str());
  const int descriptor =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) fail("cannot write", temporary);
  const bool written = writeAll(descriptor, content);
  if (close(descriptor) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    errno = error;
    fail("cannot write", path);
  }
}

bool createPrivateFile(const std::string& path, const std::string& content) {
  makeFolders(folderOf(path));
  const int descriptor =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) {
    if (errno == EEXIST) return false;
    fail("cannot write", path);
  }
  const bool written = writeAll(descriptor, content);
  if (close(descriptor) != 0 || !written) fail("cannot write", path);
  return true;
}

bool inputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

std::string readPassword(const std::string& prompt) {
  std::string line;
  if (!inputIsTerminal()) {
    if (!std::getline(std::cin, line)) throw std::runtime_error("no password on standard input");
    return line;
  }
  std::cerr << prompt << std::flush;
  termios saved{};
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  // Without echo, and with Ctrl-C read as a character, so that a cancel restores the terminal.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ISIG);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  bool read = false, cancelled = false;
  for (char c; ::read(STDIN_FILENO, &c, 1) == 1;) {
    if (c == static_cast<char>(saved.c_cc[VINTR])) {
      cancelled = true;
      break;
    }
    if (c == '\n') {
      read = true;
      break;
    }
    line += c;
  }
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::cerr << "\n";
  if (cancelled) throw PasswordCancelled{};
  if (!read) throw std::runtime_error("no password was typed");
  return line;
}

void releaseFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void raiseOpenFileLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);  // the old limit stays when this is refused
}

namespace {
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopSignals::then(std::function<void()> stop) {
  waiter_ = std::thread([stop = std::move(stop)] {
    const sigset_t set = stopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {}
    stop();
  });
}

void StopSignals::end() {
  if (!waiter_.joinable()) return;
  // Ends the waiter's sigwait when no signal came: SIGTERM is blocked in every thread of the
  // process, so it reaches the waiter's wait and terminates nothing.
  // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread)
  pthread_kill(waiter_.native_handle(), SIGTERM);
  waiter_.join();
}

StopSignals::~StopSignals() {
  end();
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace zqserve
