// What the service needs of its operating system besides sockets: private files and reading a
// password without showing it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zqserve {

// The users file beside the user's simulated-machine state (the folder of ZQSIM_STATE when that is
// set, else $XDG_STATE_HOME/zqsim, else ~/.local/state/zqsim of the account's home, never /tmp);
// throws when the user has no home.
std::string defaultUsersPath();
std::string folderOf(const std::string& path);

bool fileExists(const std::string& path);
// The content of a regular file that only its owner, this user, can read or write; throws
// std::runtime_error naming the file and the fault otherwise. Links are not followed, and the
// file is opened without blocking, so that a FIFO is refused at once.
std::string readPrivateFile(const std::string& path);
// Replaces the file at once (a private temporary renamed over it, the folder flushed), readable by
// this user only; makes its folder (readable by this user only) when missing and refuses one that
// others can write.
void writePrivateFile(const std::string& path, const std::string& content);
// Makes a new file, readable by this user only; false when one is there already.
bool createPrivateFile(const std::string& path, const std::string& content);

// Thrown when the user cancels a password's prompt with Ctrl-C.
struct PasswordCancelled {};

// One line: from the terminal without echo when standard input is one (the prompt on standard
// error), else from standard input. Throws when nothing could be read, and PasswordCancelled
// when Ctrl-C is typed at the prompt (the terminal is restored first).
std::string readPassword(const std::string& prompt);
bool inputIsTerminal();

// Lets the process open as many descriptors as its hard limit allows: each connection holds one.
void raiseOpenFileLimit();
// Gives the memory that the allocator keeps free back to the system (after many connections
// have closed, say), where the allocator can.
void releaseFreeMemory();

// Notices of changes to the lights that the service waits for in place of reading them again at
// every freshness bound: on Linux, inotify on the simulated machine's state file, and poll(2) on
// the `brightness_hw_changed` attribute of each LED that has one. Where the platform gives none
// for every change (LEDs without the attribute, another system), `complete` is false and the
// caller keeps reading at its bound.
class ChangeNotices {
 public:
  ChangeNotices();
  ChangeNotices(const ChangeNotices&) = delete;
  ChangeNotices& operator=(const ChangeNotices&) = delete;
  ~ChangeNotices();

  // True when every change of the lights comes with a notice.
  bool complete() const;
  // Notices of the state file come only while armed: a watch on it costs every write to the file,
  // the service's own included. `arm` returns true when it armed them anew (a change made while
  // they rested went unnoticed); `rest` lets them go, and what was noticed with them.
  bool arm();
  void rest();
  // Waits at most `wait` for notices; true when one or more came (all of them are taken).
  bool wait(std::chrono::milliseconds wait);
  // Ends a wait at once, and every wait after it: the service is stopping.
  void interrupt();

 private:
  struct Sources;
  std::unique_ptr<Sources> sources_;
};

// Holds off the signals that ask the service to stop (SIGINT, SIGTERM) from every thread made after
// it, so that one thread of its own waits for them and runs the callback given to `then`.
class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals();

  void then(std::function<void()> stop);
  // Ends the waiting thread (at once when no signal came); the callback has then returned.
  void end();

 private:
  std::thread waiter_;
};

}  // namespace zqserve
