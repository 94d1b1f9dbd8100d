// Pending failures per resource kind, set through zqsim_fail_next.
#include "fault_injection.h"

#include <atomic>
#include <cstring>

#include "zqsim/zqsim.h"

namespace zqplatform {
namespace {

// Keeps, for each resource kind, a count of coming requests that are to fail. zqsim_fail_next sets
// the count by name, replacing what was left, and each takeInjectedFault call that returns true
// uses up one.
std::atomic<unsigned> pending[static_cast<int>(FaultKind::Count)];

struct KindName {
  const char* name;
  FaultKind kind;
};
constexpr KindName kKindNames[] = {
    {"event", FaultKind::Event},
    {"thread", FaultKind::Thread},
    {"thread-priority", FaultKind::ThreadPriority},
    {"critical-section", FaultKind::CriticalSection},
    {"task-memory", FaultKind::TaskMemory},
    {"bstr", FaultKind::Bstr},
};

}  // namespace

bool takeInjectedFault(FaultKind kind) noexcept {
  auto& counter = pending[static_cast<int>(kind)];
  unsigned current = counter.load(std::memory_order_relaxed);
  while (current != 0) {
    // A failed exchange reloads `current`, so the loop retries with the fresh value; testing it
    // for 0 each time keeps racing callers from taking the count below zero.
    if (counter.compare_exchange_weak(current, current - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

}  // namespace zqplatform

int zqsim_fail_next(const char* kind, unsigned count) {
  if (kind == nullptr) return -1;
  for (const auto& entry : zqplatform::kKindNames) {
    if (std::strcmp(entry.name, kind) == 0) {
      zqplatform::pending[static_cast<int>(entry.kind)].store(count, std::memory_order_relaxed);
      return 0;
    }
  }
  return -1;
}
