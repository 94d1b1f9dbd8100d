// zqhost on Windows: LoadLibrary, the module's own path and the real machine only.
#include <io.h>

#include <stdexcept>

#include "ToolPlatform.h"

namespace zqhost {

PluginLibrary::PluginLibrary(const std::string& path) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr)
    throw std::runtime_error("cannot load the plug-in " + path + " (Windows error " + std::to_string(GetLastError()) + ")");
  library_ = module;
  create_ = reinterpret_cast<CreateFunction>(reinterpret_cast<void*>(GetProcAddress(module, "createZqlyxVexaExpert")));
  if (create_ == nullptr) {
    // A constructor that throws gets no destructor call, so the module is released here.
    FreeLibrary(module);
    throw std::runtime_error(path + " is not the plug-in: it has no export createZqlyxVexaExpert");
  }
}

PluginLibrary::~PluginLibrary() {
  if (library_ != nullptr) FreeLibrary(static_cast<HMODULE>(library_));
}

// A mutex of this session, by name.
SwitchingLock::SwitchingLock() {
  // A mutex of this name that exists already is opened, not made anew. FALSE asks for no ownership
  // here, so it is gained by the wait below alone.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Local\\zqhost-set");
  if (mutex == nullptr) throw std::runtime_error("cannot create the mutex of zqhost set (Windows error " + std::to_string(GetLastError()) + ")");
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  // WAIT_ABANDONED means that the last owner ended without releasing the mutex. This thread owns
  // it then too, so it counts as success.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    throw std::runtime_error("cannot wait for the mutex of zqhost set (Windows error " + std::to_string(GetLastError()) + ")");
  }
  handle_ = mutex;
}

SwitchingLock::~SwitchingLock() {
  // Windows lets only the owning thread release a mutex, so the lock must be destroyed on the
  // thread that made it.
  ReleaseMutex(handle_);
  CloseHandle(handle_);
}

std::string defaultPluginPath() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  // A length equal to the buffer's size means that the path was cut off. The bare name then leaves
  // the search to LoadLibraryA().
  if (length == 0 || length == sizeof path) return "zqlyxVexaExpert.dll";
  const std::string self(path, length);
  return self.substr(0, self.find_last_of("\\/") + 1) + "zqlyxVexaExpert.dll";
}

bool printsToTerminal() { return _isatty(_fileno(stdout)) != 0; }

void useMachineDescription(const std::string&) {
  throw std::runtime_error("simulated machines exist in the Linux build only; this build talks to the real driver");
}

void useLedChassis() {
  throw std::runtime_error("the LED class exists on Linux only; this build talks to the real driver");
}

}  // namespace zqhost
