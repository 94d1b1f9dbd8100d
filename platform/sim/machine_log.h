// What the simulated machine records for its report: debug output and thread names.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zqwinapi.h"

namespace zqplatform {

struct RequestRecord {
  std::string device;
  std::string interface;
  DWORD code;
  std::string input;  // lower-case hexadecimal
};

class MachineLog {
 public:
  // Whether requests are recorded; when not, a device need not build the record at all.
  bool recordsRequests() const { return recordRequests_.load(std::memory_order_relaxed); }
  void setRecordsRequests(bool on) { recordRequests_.store(on, std::memory_order_relaxed); }
  void recordRequest(RequestRecord request);
  std::vector<RequestRecord> requests() const;
  void recordDebugOutput(std::string text);
  void recordThreadName(DWORD threadId, std::string name);
  void forgetThreadName(DWORD threadId);
  void clear();
  // The last problem with the state file that a request met, kept until a host takes it.
  void recordStateProblem(std::string message);
  std::string takeStateProblem();

  std::vector<std::string> debugOutput() const;
  // Names of running threads, in the order they were first named.
  std::vector<std::string> threadNames() const;

 private:
  std::atomic<bool> recordRequests_{true};
  mutable std::mutex mutex_;
  std::vector<std::string> debugOutput_;
  std::deque<RequestRecord> requests_;
  std::vector<std::pair<DWORD, std::string>> threadNames_;
  std::string stateProblem_;
};

MachineLog& machineLog();

// Whether debug output stays off standard error.
bool debugOutputQuiet();
// Whether the machine tells standard error about problems with its state file itself (a host
// that names them in its own messages turns this off).
bool stateProblemsPrinted();

}  // namespace zqplatform
