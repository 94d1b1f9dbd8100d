// Pending failures per resource kind, set through zqsim_fail_next.
#include "fault_injection.h"

#include <cstring>
#include <mutex>

#include "zqsim/zqsim.h"

namespace zqplatform {
namespace {

// Per kind: creations to let pass, then creations to refuse.
struct Plan {
  unsigned skip = 0;
  unsigned fail = 0;
};
// Guards every read and write of the plans, so a thread that sets a plan never meets another
// halfway through consuming it.
std::mutex plansMutex;
// Indexed by the enumerator's value, so the kinds must stay contiguous from 0 with Count last.
Plan plans[static_cast<int>(FaultKind::Count)];

struct KindName {
  const char* name;
  FaultKind kind;
};
// A kind can be planned by name only if it has a row here; the rows need not follow the enum's
// order.
constexpr KindName kKindNames[] = {
    {"event", FaultKind::Event},
    {"thread", FaultKind::Thread},
    {"thread-priority", FaultKind::ThreadPriority},
    {"critical-section", FaultKind::CriticalSection},
    {"task-memory", FaultKind::TaskMemory},
    {"bstr", FaultKind::Bstr},
    {"state-create", FaultKind::StateCreate},
    {"state-write", FaultKind::StateWrite},
    {"state-sync", FaultKind::StateSync},
    {"state-close", FaultKind::StateClose},
    {"state-rename", FaultKind::StateRename},
};

}  // namespace

bool takeInjectedFault(FaultKind kind) noexcept {
  std::lock_guard lock(plansMutex);
  Plan& plan = plans[static_cast<int>(kind)];
  // With skip 2 and fail 1, four calls return false, false, true, false. When no refusals are
  // pending, the skip count is left untouched.
  if (plan.fail == 0) return false;
  if (plan.skip > 0) {
    --plan.skip;
    return false;
  }
  --plan.fail;
  return true;
}

}  // namespace zqplatform

int zqsim_fail_later(const char* kind, unsigned skip, unsigned count) {
  if (kind == nullptr) return -1;
  for (const auto& entry : zqplatform::kKindNames) {
    if (std::strcmp(entry.name, kind) == 0) {
      std::lock_guard lock(zqplatform::plansMutex);
      // Replaces what was pending for the kind instead of adding to it, so a count of 0 cancels
      // it.
      zqplatform::plans[static_cast<int>(entry.kind)] = zqplatform::Plan{skip, count};
      return 0;
    }
  }
  return -1;
}

int zqsim_fail_next(const char* kind, unsigned count) { return zqsim_fail_later(kind, 0, count); }
