// Private files and password input on Linux.
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "PrivateFiles.h"
#include "ReplaceFile.h"
#include "ServePlatform.h"
#include "zqposix/UniqueResource.h"
#include "zqsim/zqsim.h"

namespace zqserve {

namespace {

// Far above what any users file takes.
constexpr size_t kLargestPrivateFile = 1 << 20;

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

// The folder of a file to write, made private where missing and refused where others could plant
// files in it.
void useFolder(const std::string& path) {
  if (const std::string problem = zqfiles::makeStateFolder(zqfiles::folderOf(path));
      !problem.empty())
    throw std::runtime_error(problem);
}

}  // namespace

std::string folderOf(const std::string& path) { return zqfiles::folderOf(path); }

std::string defaultUsersPath() {
  if (const char* state = std::getenv("ZQSIM_STATE"); state != nullptr && *state != '\0')
    return folderOf(state) + "/zqhost-users";
  const std::string folder = zqfiles::userStateFolder();
  if (folder.empty())
    throw std::runtime_error(
        "this user has no home folder for the users file: give one with --users FILE");
  return folder + "/zqhost-users";
}

// lstat looks at a link itself, so a link whose target is gone still exists here. Any error, not
// just a missing file, gives false.
bool fileExists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

std::string readPrivateFile(const std::string& path) {
  struct stat status {};
  std::string problem;
  const zqposix::UniqueFd descriptor = zqfiles::openRegularFile(
      path, O_RDONLY | O_NOFOLLOW, kLargestPrivateFile, true, status, problem);
  if (!descriptor) throw std::runtime_error(problem + "; refusing to use it");
  if ((status.st_mode & 077) != 0)
    throw std::runtime_error(path +
                             " can be read or written by others (make it chmod 600); refusing to "
                             "use it");
  std::string content;
  problem = zqfiles::readRest(descriptor.get(), path, kLargestPrivateFile, content);
  if (!problem.empty()) throw std::runtime_error(problem);
  return content;
}

void writePrivateFile(const std::string& path, const std::string& content) {
  useFolder(path);
  if (const int error = zqfiles::replaceFileContents(path, content, 0600); error != 0)
    fail("cannot write", path, error);
}

bool createPrivateFile(const std::string& path, const std::string& content) {
  useFolder(path);
  const int error = zqfiles::createFileContents(path, content, 0600);
  if (error == EEXIST) return false;
  if (error != 0) fail("cannot write", path, error);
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

struct ChangeNotices::Sources {
  zqposix::UniqueFd stop;                        // an eventfd that interrupt() raises
  zqposix::UniqueFd inotify;                     // for the state file's folder
  std::string stateFolder;                       // watched while armed
  std::string stateName;                         // the state file's name in it
  int watch = -1;                                // the folder's watch while armed
  std::vector<zqposix::UniqueFd> ledAttributes;  // brightness_hw_changed of the LEDs that have it
  size_t leds = 0;  // the machine's LEDs, with the attribute or without
};

namespace {

// Reads an attribute to its end, as poll(2) on sysfs wants before it reports the next change.
void rearm(int descriptor) {
  char buffer[64];
  lseek(descriptor, 0, SEEK_SET);
  while (read(descriptor, buffer, sizeof buffer) > 0) {}
}

// Takes every queued inotify event; true when one names the state file.
bool takeStateEvents(int inotify, const std::string& name) {
  alignas(inotify_event) char buffer[4096];
  bool named = false;
  for (;;) {
    const ssize_t got = read(inotify, buffer, sizeof buffer);
    if (got <= 0) return named;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name == event->name) named = true;
      if ((event->mask & IN_Q_OVERFLOW) != 0) named = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace

ChangeNotices::ChangeNotices() : sources_(std::make_unique<Sources>()) {
  sources_->stop.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // The folder is watched rather than the file, so that a file renamed into place is seen too.
  if (const std::string state = zqsim_state_file(); !state.empty()) {
    const size_t slash = state.rfind('/');
    sources_->stateFolder = slash == std::string::npos ? "." : state.substr(0, slash + 1);
    sources_->stateName = slash == std::string::npos ? state : state.substr(slash + 1);
    sources_->inotify.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // Armed once to learn that the folder can be watched; at rest until someone listens.
    if (sources_->inotify && !arm()) sources_->inotify.reset();
    rest();
  }
  // The machine's LEDs whose class reports a change made by the hardware; the others are read at
  // the freshness bound.
  char* folders = zqsim_led_folders();
  std::istringstream lines(folders != nullptr ? folders : "");
  zqsim_free(folders);
  for (std::string folder; std::getline(lines, folder);) {
    ++sources_->leds;
    zqposix::UniqueFd attribute(
        open((folder + "/brightness_hw_changed").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!attribute) continue;
    // Only the kernel's attribute reports a change through poll(2); a plain file never does.
    struct statfs system {};
    if (fstatfs(attribute.get(), &system) != 0 || system.f_type != SYSFS_MAGIC) continue;
    rearm(attribute.get());
    sources_->ledAttributes.push_back(std::move(attribute));
  }
}

ChangeNotices::~ChangeNotices() = default;

bool ChangeNotices::complete() const {
  const bool watchesState = static_cast<bool>(sources_->inotify);
  return (watchesState || sources_->stateName.empty()) &&
         sources_->ledAttributes.size() == sources_->leds && (watchesState || sources_->leds > 0);
}

bool ChangeNotices::arm() {
  if (!sources_->inotify || sources_->watch >= 0) return false;
  // Counted among the machine's listeners first, which makes the state file's folder where it is
  // missing; then watched; then the notice that a switch in between may have given is taken, so
  // that the next switch gives one that the watch sees, and the caller's read sees the others.
  // A machine that cannot count the service among its listeners gives no notices: the watch
  // goes, and the caller reads at its bound (`complete` is false from then on).
  if (zqsim_listen_for_changes(1) == 0)
    sources_->watch =
        inotify_add_watch(sources_->inotify.get(), sources_->stateFolder.c_str(),
                          IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE);
  if (sources_->watch < 0) {
    zqsim_listen_for_changes(0);
    sources_->inotify.reset();
    return false;
  }
  zqsim_take_change_notice();
  return true;
}

void ChangeNotices::rest() {
  if (sources_->watch < 0) return;
  zqsim_listen_for_changes(0);
  inotify_rm_watch(sources_->inotify.get(), sources_->watch);
  sources_->watch = -1;
  takeStateEvents(sources_->inotify.get(), sources_->stateName);
}

bool ChangeNotices::wait(std::chrono::milliseconds wait) {
  std::vector<pollfd> watched = {{sources_->stop.get(), POLLIN, 0}};
  if (sources_->inotify) watched.push_back({sources_->inotify.get(), POLLIN, 0});
  for (const zqposix::UniqueFd& attribute : sources_->ledAttributes)
    watched.push_back({attribute.get(), POLLPRI | POLLERR, 0});
  // Other files of the folder (the writers' lock files, say) wake the poll too: the wait goes on
  // until the state file or an LED changes, or the time is up.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready =
        poll(watched.data(), watched.size(), static_cast<int>(std::max<int64_t>(0, left.count())));
    if (ready <= 0 || watched[0].revents != 0) return false;
    bool noticed = false;
    for (size_t i = 1; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      if (watched[i].fd == sources_->inotify.get()) {
        if (takeStateEvents(sources_->inotify.get(), sources_->stateName)) {
          // Taken before the caller reads: a switch after this gives the next notice.
          zqsim_take_change_notice();
          noticed = true;
        }
      } else {
        rearm(watched[i].fd);
        noticed = true;
      }
    }
    if (noticed) return true;
  }
}

void ChangeNotices::interrupt() {
  const uint64_t one = 1;
  if (sources_->stop && write(sources_->stop.get(), &one, sizeof one) < 0) {}
}

namespace {
// Blocking, waiting and unblocking must all use the same set, which is why it is made in one
// place.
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
  // The mask belongs to the calling thread and is inherited by threads it starts later. sigwait
  // needs the signals blocked, or their default action would end the process.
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
  // Unblocks for the calling thread only, so the object should be destroyed on the thread that
  // made it.
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace zqserve
