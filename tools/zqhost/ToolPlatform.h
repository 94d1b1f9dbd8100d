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

// Held by one `zqhost set` at a time on this computer, from reading the lights until they are
// switched: an apply writes every light of the bag it read, so two runs that read before either
// wrote would write back each other's old states.
class SwitchingLock {
 public:
  // Waits for the lock; throws std::runtime_error when it cannot be had.
  SwitchingLock();
  SwitchingLock(const SwitchingLock&) = delete;
  SwitchingLock& operator=(const SwitchingLock&) = delete;
  ~SwitchingLock();

 private:
  void* handle_ = nullptr;
};

// The plug-in built beside this program.
std::string defaultPluginPath();
bool printsToTerminal();
// Uses a simulated machine description; throws where there is none.
void useMachineDescription(const std::string& path);
// Uses a chassis of the LEDs found under /sys/class/leds; throws where there are none.
void useLedChassis();

}  // namespace zqhost
