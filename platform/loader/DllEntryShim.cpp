// Compiled into each plug-in library: calls the library's DllMain as the loader maps and unmaps
// it, the way the Windows loader calls a DLL's entry routine.
#include <dlfcn.h>

#include "zqwinapi.h"

ZQ_DLL_ENTRY_POINT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

namespace {

HINSTANCE thisModule() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&thisModule), &info);
  return static_cast<HINSTANCE>(info.dli_fbase);
}

__attribute__((constructor)) void onLoad() { DllMain(thisModule(), DLL_PROCESS_ATTACH, nullptr); }
__attribute__((destructor)) void onUnload() { DllMain(thisModule(), DLL_PROCESS_DETACH, nullptr); }

}  // namespace
