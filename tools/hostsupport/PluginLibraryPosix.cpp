// The plug-in loaded with dlopen, privately (RTLD_LOCAL), with every symbol bound at once.
#include <dlfcn.h>

#include <stdexcept>

#include "PluginLibrary.h"

namespace hostsupport {

PluginLibrary::PluginLibrary(const std::string& path) {
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr)
    throw std::runtime_error("cannot load the plug-in " + path + ": " + dlerror());
  create_ =
      reinterpret_cast<CreateZqlyxVexaExpertFunction>(dlsym(library_, kCreateZqlyxVexaExpertName));
  if (create_ == nullptr) {
    dlclose(library_);
    throw std::runtime_error(path + " is not the plug-in: it has no export " +
                             kCreateZqlyxVexaExpertName);
  }
}

PluginLibrary::~PluginLibrary() { dlclose(library_); }

}  // namespace hostsupport
