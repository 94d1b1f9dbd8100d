// The plug-in loaded with LoadLibraryA and its export found with GetProcAddress.
#include <stdexcept>

#include "PluginLibrary.h"

namespace hostsupport {

PluginLibrary::PluginLibrary(const std::string& path) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr)
    throw std::runtime_error("cannot load the plug-in " + path + " (Windows error " +
                             std::to_string(GetLastError()) + ")");
  create_ = reinterpret_cast<CreateZqlyxVexaExpertFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, kCreateZqlyxVexaExpertName)));
  if (create_ == nullptr) {
    FreeLibrary(module);
    throw std::runtime_error(path + " is not the plug-in: it has no export " +
                             kCreateZqlyxVexaExpertName);
  }
  library_ = module;
}

PluginLibrary::~PluginLibrary() { FreeLibrary(static_cast<HMODULE>(library_)); }

}  // namespace hostsupport
