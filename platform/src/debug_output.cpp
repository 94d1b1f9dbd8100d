// Debug output and the one structured exception the system raises: naming a thread for debuggers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>

#include "../sim/machine_log.h"
#include "threads.h"

namespace {

constexpr DWORD kThreadNameException = 0x406D1388u;
constexpr DWORD kThreadNameRecordType = 0x1000u;

// The 24-byte record carried in the three arguments of the thread-naming exception.
struct ThreadNameRecord {
  DWORD type;
  DWORD padding;
  const char* name;
  DWORD threadId;
  DWORD flags;
};
// RaiseException copies the record straight out of the argument array, so its size must match
// three arguments: 4 + 4 + 8 + 4 + 4 = 24 bytes.
static_assert(sizeof(ThreadNameRecord) == 3 * sizeof(ULONG_PTR));

struct VectoredHandlers {
  std::mutex mutex;
  // A list never moves its entries, so a handle stays valid while other handlers come and go.
  std::list<PVECTORED_EXCEPTION_HANDLER> handlers;  // a handle is the address of its entry
};

VectoredHandlers& vectoredHandlers() {
  // Never destroyed, so it remains usable while static objects are being torn down.
  static VectoredHandlers* instance = new VectoredHandlers;
  return *instance;
}

}  // namespace

PVOID AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  if (handler == nullptr) return nullptr;
  auto& all = vectoredHandlers();
  std::lock_guard lock(all.mutex);
  auto entry = all.handlers.insert(first != 0 ? all.handlers.begin() : all.handlers.end(), handler);
  return &*entry;
}

ULONG RemoveVectoredExceptionHandler(PVOID handle) {
  auto& all = vectoredHandlers();
  std::lock_guard lock(all.mutex);
  // Compares addresses without reading through the handle, so null finds nothing and gives 0. A
  // handler added twice has two handles, each removing its own entry.
  auto entry = std::find_if(all.handlers.begin(), all.handlers.end(),
                            [handle](auto& h) { return &h == handle; });
  if (entry == all.handlers.end()) return 0;
  all.handlers.erase(entry);
  return 1;
}

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  if (!zqplatform::debugOutputQuiet()) {
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
  // Recorded even when quiet, which only keeps the text off standard error.
  zqplatform::machineLog().recordDebugOutput(text);
}

void RaiseException(DWORD code, DWORD flags, DWORD argumentCount, const ULONG_PTR* arguments) {
  // The simulated machine stands for a debugger: it learns a thread's name first.
  if (code == kThreadNameException && arguments != nullptr &&
      argumentCount * sizeof(ULONG_PTR) >= sizeof(ThreadNameRecord)) {
    ThreadNameRecord record;
    std::memcpy(&record, arguments, sizeof(record));
    if (record.type == kThreadNameRecordType && record.name != nullptr)
      zqplatform::nameThread(record.threadId, record.name);
  }
  // The count is cut to what ExceptionInformation can hold, which also bounds the copy below.
  EXCEPTION_RECORD exception{
      code, flags, nullptr, nullptr, std::min<DWORD>(argumentCount, EXCEPTION_MAXIMUM_PARAMETERS),
      {}};
  if (arguments != nullptr)
    std::copy(arguments, arguments + exception.NumberParameters, exception.ExceptionInformation);
  EXCEPTION_POINTERS pointers{&exception, nullptr};
  // Handlers run from a copy with the lock released, so one may add or remove handlers without
  // deadlock; such changes take effect from the next exception.
  std::list<PVECTORED_EXCEPTION_HANDLER> handlers;
  {
    std::lock_guard lock(vectoredHandlers().mutex);
    handlers = vectoredHandlers().handlers;
  }
  // The first handler that asks to continue ends the search and the caller resumes. If none does,
  // the process aborts, and that goes for the thread-naming exception too.
  for (PVECTORED_EXCEPTION_HANDLER handler : handlers)
    if (handler(&pointers) == EXCEPTION_CONTINUE_EXECUTION) return;
  std::fprintf(stderr, "unhandled exception 0x%08X raised\n", code);
  std::abort();
}

// Only checks the argument: null is refused, and for other modules nothing changes.
BOOL DisableThreadLibraryCalls(HMODULE module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
