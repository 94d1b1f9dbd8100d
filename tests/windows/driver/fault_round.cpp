// One host round in this process, for the driver test under Wine: the plug-in loaded, the expert
// created, started, its item read and re-read, stopped and released, with what each step
// answered; then the handles and threads that the round left behind, which must be none.
//
// usage: fault_round   (run beside zqlyxVexaExpert.dll; exit 0 when nothing was left behind)
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>

#include "vexacpp/host/IqvSysExpert.h"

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

void report(const char* step, HRESULT result) { std::printf("%s 0x%08lX\n", step, static_cast<unsigned long>(result)); }

}  // namespace

int main() {
  HMODULE library = LoadLibraryA("zqlyxVexaExpert.dll");
  auto create = library != nullptr ? reinterpret_cast<HRESULT (*)(void**)>(reinterpret_cast<void*>(
                                         GetProcAddress(library, "createZqlyxVexaExpert")))
                                   : nullptr;
  if (create == nullptr) {
    std::fprintf(stderr, "fault_round: cannot load zqlyxVexaExpert.dll\n");
    return 2;
  }
  const DWORD handlesBefore = handlesOfThisProcess(), threadsBefore = threadsOfThisProcess();
  {
    void* object = nullptr;
    report("create", create(&object));
    IqvSysExpert2* expert = nullptr;
    static_cast<IUnknown*>(object)->QueryInterface(IID_IqvSysExpert2, reinterpret_cast<void**>(&expert));
    static_cast<IUnknown*>(object)->Release();
    const HRESULT initialized = expert->Initialize();
    report("Initialize", initialized);
    if (SUCCEEDED(initialized)) {
      IqvSysPropertyBag* bag = nullptr;
      report("GetPropertyBag", expert->GetPropertyBag(L"UserElements", &bag));
      if (bag != nullptr) bag->Release();
      const ULONG tag = 0x107B000;
      bag = nullptr;
      report("RefreshPropertyBag", expert->RefreshPropertyBag(L"UserElements", 1, &tag, FALSE, &bag));
      if (bag != nullptr) bag->Release();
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
  std::printf("left behind: %ld handles, %ld threads\n", static_cast<long>(handles) - static_cast<long>(handlesBefore),
              static_cast<long>(threads) - static_cast<long>(threadsBefore));
  FreeLibrary(library);
  return handles <= handlesBefore && threads <= threadsBefore ? 0 : 1;
}
