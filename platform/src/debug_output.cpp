// Debug output and the one structured exception the system raises: naming a thread for debuggers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
static_assert(sizeof(ThreadNameRecord) == 3 * sizeof(ULONG_PTR));

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  if (!zqplatform::debugOutputQuiet()) {
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
  zqplatform::machineLog().recordDebugOutput(text);
}

void RaiseException(DWORD code, DWORD, DWORD argumentCount, const ULONG_PTR* arguments) {
  if (code == kThreadNameException && arguments != nullptr &&
      argumentCount * sizeof(ULONG_PTR) >= sizeof(ThreadNameRecord)) {
    ThreadNameRecord record;
    std::memcpy(&record, arguments, sizeof(record));
    if (record.type == kThreadNameRecordType && record.name != nullptr)
      zqplatform::nameThread(record.threadId, record.name);
    return;  // without a debugger the naming exception is handled and ignored
  }
  std::fprintf(stderr, "unhandled exception 0x%08X raised\n", code);
  std::abort();
}

BOOL DisableThreadLibraryCalls(HMODULE module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
