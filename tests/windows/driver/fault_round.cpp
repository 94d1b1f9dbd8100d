// One host round in this process, for the driver test under Wine: the plug-in loaded, the expert
// created, started, its item read, re-read, started again over the running expert (whose
// translation then maps a failure by its status code), stopped and released, with what each step
// answered. After the read, the memory below this frame, where the read's request buffers were, is
// watched for a late answer of the driver (the canary of a request that a fault ends late): the
// driver writes it only into a buffer whose caller still waits. At the end the process heap is
// validated, and the handles and threads that the round left behind must be none.
//
// usage: fault_round   (run beside zqlyxVexaExpert.dll; exit 0 when the memory stayed the
//                       round's own and nothing was left behind)
#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>

#include "PluginLibrary.h"
#include "vexacpp/host/IqvSysExpert.h"
#include "zqsim/late_completion.h"

namespace {

DWORD threadsOfThisProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry = {sizeof entry, 0, 0, 0, 0, 0, 0};
  DWORD count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
}

DWORD handlesOfThisProcess() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

void report(const char* step, HRESULT result) {
  std::printf("%s 0x%08lX\n", step, static_cast<unsigned long>(result));
}

// Clears the stack below the caller's frame, where the calls that it made had their buffers, waits
// longer than the test driver keeps a request that it ends late (so that a late answer still on
// its way arrives), and counts the canaries that arrived there. Any is a write into memory that
// its request no longer owned.
__attribute__((noinline)) unsigned lateAnswersBelowThisFrame() {
  volatile uint32_t area[16384];
  for (auto& word : area) word = 0;
  Sleep(600);
  unsigned found = 0;
  for (const auto& word : area) found += word == ZQSIM_LATE_CANARY ? 1 : 0;
  return found;
}

}  // namespace

int main() {
  std::unique_ptr<hostsupport::PluginLibrary> library;
  try {
    library = std::make_unique<hostsupport::PluginLibrary>("zqlyxVexaExpert.dll");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fault_round: %s\n", error.what());
    return 2;
  }
  const CreateZqlyxVexaExpertFunction create = library->create();
  const DWORD handlesBefore = handlesOfThisProcess(), threadsBefore = threadsOfThisProcess();
  unsigned stray = 0;
  {
    void* object = nullptr;
    report("create", create(&object));
    IqvSysExpert2* expert = nullptr;
    static_cast<IUnknown*>(object)->QueryInterface(IID_IqvSysExpert2,
                                                   reinterpret_cast<void**>(&expert));
    static_cast<IUnknown*>(object)->Release();
    const HRESULT initialized = expert->Initialize();
    report("Initialize", initialized);
    if (SUCCEEDED(initialized)) {
      IqvSysPropertyBag* bag = nullptr;
      report("GetPropertyBag", expert->GetPropertyBag(L"UserElements", &bag));
      if (bag != nullptr) bag->Release();
      const unsigned late = lateAnswersBelowThisFrame();
      std::printf("late answers outside their requests' buffers: %u\n", late);
      stray += late;
      const ULONG tag = 0x107B000;
      bag = nullptr;
      report("RefreshPropertyBag",
             expert->RefreshPropertyBag(L"UserElements", 1, &tag, FALSE, &bag));
      if (bag != nullptr) bag->Release();
      report("Initialize again", expert->Initialize());
      report("Shutdown", expert->Shutdown());
    }
    expert->Release();
  }
  // Threads of the round end as it ends; they are given a moment.
  DWORD handles = 0, threads = 0;
  for (int i = 0; i < 100; ++i) {
    handles = handlesOfThisProcess();
    threads = threadsOfThisProcess();
    if (handles <= handlesBefore && threads <= threadsBefore) break;
    Sleep(10);
  }
  const bool heapValid = HeapValidate(GetProcessHeap(), 0, nullptr) != FALSE;
  std::printf("heap valid: %s\n", heapValid ? "yes" : "NO");
  std::printf("left behind: %ld handles, %ld threads\n",
              static_cast<long>(handles) - static_cast<long>(handlesBefore),
              static_cast<long>(threads) - static_cast<long>(threadsBefore));
  library.reset();
  return stray == 0 && heapValid && handles <= handlesBefore && threads <= threadsBefore ? 0 : 1;
}
