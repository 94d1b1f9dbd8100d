// zqhost on Linux: /proc/self/exe, signals, and the simulated machine of
// libzqplatform.so with the lock beside its state file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ToolPlatform.h"
#include "zqposix/UniqueResource.h"
#include "zqsim/zqsim.h"

namespace zqhost {

namespace {

// The lock of a machine whose states live in this process only, awaited with a deadline (a flag
// under a mutex and a condition, which any thread may release).
class InProcessLock {
 public:
  bool lockBy(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!freed_.wait_until(lock, deadline, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
};

InProcessLock& inProcessLock() {
  static InProcessLock lock;
  return lock;
}

std::string seconds(std::chrono::milliseconds wait) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(wait.count()) / 1000);
  return text;
}

// Who holds the lock, as its holder wrote it into the file ("" when unknown).
std::string holderOf(int descriptor) {
  char text[24] = {};
  const ssize_t count = pread(descriptor, text, sizeof text - 1, 0);
  if (count <= 0) return "";
  const std::string pid(text, static_cast<size_t>(count));
  return pid.find_first_not_of("0123456789") == std::string::npos ? ", process " + pid + "," : "";
}

}  // namespace

namespace {

// Waits for a blocking flock on a thread of its own, so that the caller can wait for it with a
// deadline instead of trying again and again. When the deadline passes first, the attempt is
// abandoned: its thread lets go of the lock as soon as it has it, and until then no new attempt
// starts, so a holder that never lets go costs one thread, not one for each waiter.
class LockAttempt {
 public:
  // 0 when the lock on `descriptor` was taken by `deadline`, ETIMEDOUT when it was not, else the
  // error that kept it from being taken.
  static int takeBy(int descriptor, std::chrono::steady_clock::time_point deadline,
                    std::chrono::steady_clock::time_point announce,
                    const std::function<void()>& announceWait) {
    {
      std::unique_lock lock(abandonedMutex());
      if (!abandonedDone().wait_until(lock, deadline, [] { return abandonedCount() == 0; }))
        return ETIMEDOUT;
    }
    zqposix::UniqueFd copy(fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
    if (!copy) return errno;
    const auto attempt = std::make_shared<LockAttempt>();
    std::thread([attempt, copy = std::move(copy)]() mutable { attempt->block(copy); }).detach();
    std::unique_lock lock(attempt->mutex_);
    const auto done = [&] { return attempt->done_; };
    if (!attempt->finished_.wait_until(lock, std::min(announce, deadline), done) && announceWait &&
        announce < deadline) {
      lock.unlock();
      announceWait();
      lock.lock();
    }
    if (!attempt->finished_.wait_until(lock, deadline, done)) {
      attempt->abandoned_ = true;
      std::lock_guard counting(abandonedMutex());
      ++abandonedCount();
      return ETIMEDOUT;
    }
    return attempt->error_;
  }

 private:
  // An abandoned attempt's thread may outlive main(): what it uses is never destroyed.
  static std::mutex& abandonedMutex() {
    static auto* const mutex = new std::mutex;
    return *mutex;
  }
  static std::condition_variable& abandonedDone() {
    static auto* const done = new std::condition_variable;
    return *done;
  }
  static int& abandonedCount() {
    static int count = 0;
    return count;
  }

  // The copy shares the caller's open file and so its lock: closing the copy keeps the lock while
  // the caller's descriptor is open, and lets go of it when the caller has closed its own.
  void block(zqposix::UniqueFd& copy) {
    int error = 0;
    while (flock(copy.get(), LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    copy.reset();
    std::lock_guard lock(mutex_);
    done_ = true;
    error_ = error;
    finished_.notify_all();
    if (abandoned_) {
      std::lock_guard counting(abandonedMutex());
      --abandonedCount();
      abandonedDone().notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  bool abandoned_ = false;
  int error_ = 0;
};

}  // namespace

SwitchingLock::SwitchingLock(std::chrono::milliseconds wait,
                             const std::function<void(const std::string&)>& waiting) {
  constexpr char kSuffix[] = ".set-lock";
  zqposix::UniqueFd lockFile(zqsim_open_state_lock(kSuffix));
  const int descriptor = lockFile.get();
  if (descriptor < 0 && *zqsim_last_error() != '\0') throw std::runtime_error(zqsim_last_error());
  const std::string path =
      descriptor < 0 ? "the lights of this process" : std::string(zqsim_state_file()) + kSuffix;
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = now + wait;
  // A wait that the user would notice is announced; the usual turn of a moment is not.
  const auto announce = now + std::chrono::milliseconds(250);
  const auto announceWait = [&] {
    if (waiting)
      waiting("waiting up to " + seconds(wait) + " for another writer of the lights" +
              (descriptor < 0 ? "" : holderOf(descriptor)) + " to release " + path);
  };
  bool taken = false;
  if (descriptor < 0) {
    taken = inProcessLock().lockBy(std::min(announce, deadline));
    if (!taken && announce < deadline) {
      announceWait();
      taken = inProcessLock().lockBy(deadline);
    }
  } else {
    int error;
    do {
      error = flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    } while (error == EINTR);
    if (error == EWOULDBLOCK)
      error = LockAttempt::takeBy(descriptor, deadline, announce, announceWait);
    if (error != 0 && error != ETIMEDOUT) {
      throw std::runtime_error("cannot lock " + path + ": " + std::strerror(error));
    }
    taken = error == 0;
  }
  if (!taken) {
    const std::string holder = descriptor < 0 ? "" : holderOf(descriptor);
    throw SwitchingLockBusy("another writer of the lights" + holder + " held " + path +
                            " for longer than " + seconds(wait) +
                            " (a stopped zqhost set?); nothing was switched, try again or raise "
                            "--wait");
  }
  inProcess_ = descriptor < 0;
  if (inProcess_) return;
  // The holder's process id, for the message of whoever waits next (nothing else depends on it).
  const std::string pid = std::to_string(getpid());
  [[maybe_unused]] const bool recorded =
      ftruncate(descriptor, 0) == 0 && pwrite(descriptor, pid.data(), pid.size(), 0) >= 0;
  handle_ = reinterpret_cast<void*>(static_cast<intptr_t>(lockFile.release()));
}

SwitchingLock::~SwitchingLock() {
  if (inProcess_) {
    inProcessLock().unlock();
    return;
  }
  // Closing the lock file, as the owner goes, releases the lock.
  const zqposix::UniqueFd lockFile(static_cast<int>(reinterpret_cast<intptr_t>(handle_)));
  // No waiter is to name this process once it has let go.
  [[maybe_unused]] const bool cleared = ftruncate(lockFile.get(), 0) == 0;
}

// In the build tree the plug-in lies beside the tool; once installed, in the tool's private
// library folder, at ZQHOST_INSTALLED_PLUGIN_DIR relative to the tool's own folder.
std::string defaultPluginPath() {
  static constexpr char kPlugin[] = "libzqlyxVexaExpert.so";
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return kPlugin;
  const std::string self(path, static_cast<size_t>(length));
  const std::string folder = self.substr(0, self.rfind('/') + 1);
  std::string beside = folder + kPlugin;
  struct stat status {};
  if (stat(beside.c_str(), &status) != 0)
    return folder + ZQHOST_INSTALLED_PLUGIN_DIR + "/" + kPlugin;
  return beside;
}

bool printsToTerminal() { return isatty(STDOUT_FILENO) != 0; }

void useMachineDescription(const std::string& path) {
  zqsim_set_state_reports(0);
  // Nothing here reads the machine's record of driver requests, which costs each request heap
  // allocations and would hold the last 200,000 of them in a service that runs for long.
  zqsim_set_request_log(0);
  const char* named = std::getenv("ZQSIM_MACHINE");
  const std::string chosen = !path.empty() ? path : named != nullptr ? named : "";
  if (chosen.empty()) return;
  if (zqsim_load_machine_file(chosen.c_str()) != 0)
    throw std::runtime_error(std::string(path.empty() ? "ZQSIM_MACHINE: " : "") +
                             zqsim_last_error());
}

std::string takeStateProblem() {
  char* problem = zqsim_take_state_problem();
  if (problem == nullptr) return "";
  std::string text = problem;
  zqsim_free(problem);
  return text;
}

void prepareProcess() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

namespace {

// Written by the signal handler, read by StopRequests::wait. Plain descriptors rather than
// owners: the handler may read only plain objects, and StopRequests closes them as it goes.
int stopPipe[2] = {-1, -1};
volatile sig_atomic_t stopSignal = 0;

void askToStop(int number) {
  stopSignal = number;
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

StopRequests::StopRequests() {
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  struct sigaction action {};
  action.sa_handler = askToStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocking read ends, and the caller asks stopped()
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

StopRequests::~StopRequests() {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  close(stopPipe[0]);
  close(stopPipe[1]);
  stopPipe[0] = stopPipe[1] = -1;
}

int StopRequests::wait(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (stopSignal != 0) return 128 + stopSignal;
    // A pipe whose reader has gone reports an error on its writing end without a write.
    pollfd watched[2] = {{stopPipe[0], POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready =
        poll(watched, 2,
             static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), INT_MAX))));
    if (ready < 0 && errno != EINTR) return 0;
    if (stopSignal != 0) return 128 + stopSignal;
    if ((watched[1].revents & (POLLERR | POLLHUP)) != 0) return 1;
    if (ready == 0 || left.count() <= 0) return 0;
  }
}

void useLedChassis() {
  if (zqsim_load_machine(R"({"leds": {}})") != 0)
    throw std::runtime_error(std::string("cannot use the LEDs: ") + zqsim_last_error());
}

}  // namespace zqhost
