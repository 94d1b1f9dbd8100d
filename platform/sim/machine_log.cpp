// The machine's log and its report.
#include "machine_log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "zqsim/zqsim.h"

namespace zqplatform {
namespace {

// Read once, during static initialisation; only the exact value "1" silences output, and
// zqsim_set_quiet can change it later.
std::atomic<bool> quiet{[] {
  const char* value = std::getenv("ZQSIM_QUIET");
  return value != nullptr && std::strcmp(value, "1") == 0;
}()};
std::atomic<bool> printStateProblems{true};

}  // namespace

void MachineLog::recordDebugOutput(std::string text) {
  std::lock_guard lock(mutex_);
  debugOutput_.push_back(std::move(text));
}

void MachineLog::recordThreadName(DWORD threadId, std::string name) {
  std::lock_guard lock(mutex_);
  // A renamed thread keeps its place, which keeps threadNames in the order of first naming.
  for (auto& entry : threadNames_) {
    if (entry.first == threadId) {
      entry.second = std::move(name);
      return;
    }
  }
  threadNames_.emplace_back(threadId, std::move(name));
}

// An id that is named again after this goes to the end of the list as a new entry.
void MachineLog::forgetThreadName(DWORD threadId) {
  std::lock_guard lock(mutex_);
  std::erase_if(threadNames_, [threadId](const auto& entry) { return entry.first == threadId; });
}

void MachineLog::recordRequest(RequestRecord request) {
  constexpr size_t kMaxRequests = 200000;  // the oldest go first in long runs
  std::lock_guard lock(mutex_);
  // At the limit one record leaves for each that enters, so the log holds the latest 200000
  // requests.
  if (requests_.size() == kMaxRequests) requests_.pop_front();
  requests_.push_back(std::move(request));
}

// Hands out a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<RequestRecord> MachineLog::requests() const {
  std::lock_guard lock(mutex_);
  return {requests_.begin(), requests_.end()};
}

// Thread names stay, as they describe threads rather than past events, and so does a state problem
// that nobody has taken yet.
void MachineLog::clear() {
  std::lock_guard lock(mutex_);
  debugOutput_.clear();
  requests_.clear();
}

std::vector<std::string> MachineLog::debugOutput() const {
  std::lock_guard lock(mutex_);
  return debugOutput_;
}

std::vector<std::string> MachineLog::threadNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& entry : threadNames_) names.push_back(entry.second);
  return names;
}

// A newer problem replaces one not yet taken.
void MachineLog::recordStateProblem(std::string message) {
  std::lock_guard lock(mutex_);
  stateProblem_ = std::move(message);
}

std::string MachineLog::takeStateProblem() {
  std::lock_guard lock(mutex_);
  // Reading and emptying happen under one lock, so two callers cannot take the same problem.
  return std::exchange(stateProblem_, std::string());
}

MachineLog& machineLog() {
  static MachineLog* instance =
      new MachineLog;  // used by threads that end after static destruction
  return *instance;
}

bool debugOutputQuiet() { return quiet.load(std::memory_order_relaxed); }

// Quiet wins: with it set, problems are not printed even when state reports are on.
bool stateProblemsPrinted() {
  return printStateProblems.load(std::memory_order_relaxed) && !debugOutputQuiet();
}

}  // namespace zqplatform

using zqplatform::machineLog;

// Pairs with the malloc in zqsim_take_state_problem; a null report is allowed.
void zqsim_free(char* report) { std::free(report); }

void zqsim_clear_log(void) { machineLog().clear(); }

void zqsim_set_request_log(int on) { machineLog().setRecordsRequests(on != 0); }

void zqsim_set_quiet(int value) { zqplatform::quiet.store(value != 0, std::memory_order_relaxed); }

void zqsim_set_state_reports(int print) {
  zqplatform::printStateProblems.store(print != 0, std::memory_order_relaxed);
}

// Returns null when no problem is waiting; otherwise the caller owns the text and releases it with
// zqsim_free.
char* zqsim_take_state_problem(void) {
  const std::string problem = machineLog().takeStateProblem();
  if (problem.empty()) return nullptr;
  char* copy = static_cast<char*>(std::malloc(problem.size() + 1));
  if (copy != nullptr) std::memcpy(copy, problem.c_str(), problem.size() + 1);
  return copy;
}
