// What zqhost needs of its operating system: loading the plug-in, where the tool lies, whether
// it prints to a terminal, and the simulated machine (Linux only).
#pragma once

#include <string>

#include "zqwinapi.h"

namespace zqhost {

using CreateFunction = HRESULT (*)(void**);

// The loaded plug-in library; unloaded when destroyed.
class PluginLibrary {
 public:
  // Throws std::runtime_error when it cannot be loaded or lacks the export.
  explicit PluginLibrary(const std::string& path);
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;
  ~PluginLibrary();

  CreateFunction create() const { return create_; }

 private:
  void* library_ = nullptr;
  CreateFunction create_ = nullptr;
};

// The plug-in built beside this program.
std::string defaultPluginPath();
bool printsToTerminal();
// Uses a simulated machine description; throws where there is none.
void useMachineDescription(const std::string& path);

}  // namespace zqhost
