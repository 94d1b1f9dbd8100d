// The plug-in library as a host loads it: mapped by the platform's loader, its one export found
// by name, unmapped when the holder goes.
#pragma once

#include <string>

#include "com/ZQEntry.h"

namespace hostsupport {

class PluginLibrary {
 public:
  // Throws std::runtime_error when the library cannot be loaded or lacks the export.
  explicit PluginLibrary(const std::string& path);
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;
  ~PluginLibrary();

  CreateZqlyxVexaExpertFunction create() const { return create_; }
  // The loader's own handle of the library (an HMODULE on Windows), for a host that looks into
  // the mapped image.
  void* nativeHandle() const { return library_; }

 private:
  void* library_ = nullptr;
  CreateZqlyxVexaExpertFunction create_ = nullptr;
};

}  // namespace hostsupport
