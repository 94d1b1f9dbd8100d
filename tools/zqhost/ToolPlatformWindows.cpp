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
  if (create_ == nullptr) throw std::runtime_error("the plug-in " + path + " has no export createZqlyxVexaExpert");
}

PluginLibrary::~PluginLibrary() {
  if (library_ != nullptr) FreeLibrary(static_cast<HMODULE>(library_));
}

std::string defaultPluginPath() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length == sizeof path) return "zqlyxVexaExpert.dll";
  const std::string self(path, length);
  return self.substr(0, self.find_last_of("\\/") + 1) + "zqlyxVexaExpert.dll";
}

bool printsToTerminal() { return _isatty(_fileno(stdout)) != 0; }

void useMachineDescription(const std::string&) {
  throw std::runtime_error("simulated machines exist in the Linux build only; this build talks to the real driver");
}

}  // namespace zqhost
