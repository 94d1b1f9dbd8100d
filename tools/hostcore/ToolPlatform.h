// What zqhost needs of its operating system beside loading the plug-in: where the tool lies,
// whether it prints to a terminal, the lock of the writers of the lights, stop requests and the
// simulated machine (Linux only).
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "zqwinapi.h"

namespace zqhost {

// Held by every writer of the lights, one at a time, from reading the lights until they are
// switched: an apply writes every light of the bag it read, so two writers that read before
// either wrote would write back each other's old states. It belongs to what keeps the lights:
// on Linux a lock file beside the simulated machine's state file (so that any two writers of one
// file meet, whatever their environment), on Windows a mutex of the user's, one on the computer.
// Two holders in one process exclude each other too.
// The switching lock was held by another writer for the whole wait; what() names it.
class SwitchingLockBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SwitchingLock {
 public:
  static constexpr std::chrono::milliseconds kDefaultWait{5000};

  // Waits at most `wait` for the lock. When it is not free at once, `waiting` (if given) is told
  // once what it waits for. Throws SwitchingLockBusy when the wait runs out, std::runtime_error
  // when the lock cannot be had at all. The wait is a deadline, never a poll.
  explicit SwitchingLock(std::chrono::milliseconds wait = kDefaultWait,
                         const std::function<void(const std::string&)>& waiting = {});
  SwitchingLock(const SwitchingLock&) = delete;
  SwitchingLock& operator=(const SwitchingLock&) = delete;
  ~SwitchingLock();

 private:
  void* handle_ = nullptr;
  bool inProcess_ = false;  // a machine without a state file: a lock of this process
};

// Ends a long-running command when the user asks it to stop (SIGINT or SIGTERM; Ctrl+C or
// Ctrl+Break and closing the console on Windows) or when standard output is closed, so that it
// ends through the expert's Shutdown. One at a time, for the command's whole run.
class StopRequests {
 public:
  StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;
  ~StopRequests();

  // Waits up to `wait` (or not at all for 0); the exit code that a stop asks for (130 after
  // SIGINT, 143 after SIGTERM), 1 when standard output was closed, else 0.
  int wait(std::chrono::milliseconds wait);
  // The same without waiting, for a stop that came during a blocking read.
  int stopped() { return wait(std::chrono::milliseconds(0)); }
};

// Readies the process for the tool's work: a write to a closed pipe or past the file-size limit
// fails with an error instead of killing the process half-way.
void prepareProcess();
// The plug-in built beside this program.
std::string defaultPluginPath();
bool printsToTerminal();
// Uses the simulated machine description `path`, or when it is empty the one that ZQSIM_MACHINE
// names; throws where there is none or it cannot be used. The tool names problems with the state
// file in its own messages (takeStateProblem), so the machine does not print them itself.
void useMachineDescription(const std::string& path);
// Uses a chassis of the LEDs found under /sys/class/leds; throws where there are none.
void useLedChassis();
// The last problem with the simulated machine's state file since the previous call ("" when
// none, and always on Windows).
std::string takeStateProblem();

}  // namespace zqhost
