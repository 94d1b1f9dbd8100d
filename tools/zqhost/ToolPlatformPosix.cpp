// zqhost on Linux: dlopen, /proc/self/exe and the simulated machine of libzqplatform.so.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

#include "ToolPlatform.h"
#include "zqsim/zqsim.h"

namespace zqhost {

PluginLibrary::PluginLibrary(const std::string& path) {
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) throw std::runtime_error("cannot load the plug-in " + path + ": " + dlerror());
  create_ = reinterpret_cast<CreateFunction>(dlsym(library_, "createZqlyxVexaExpert"));
  if (create_ == nullptr) throw std::runtime_error("the plug-in " + path + " has no export createZqlyxVexaExpert");
}

PluginLibrary::~PluginLibrary() {
  if (library_ != nullptr) dlclose(library_);
}

std::string defaultPluginPath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "libzqlyxVexaExpert.so";
  const std::string self(path, static_cast<size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + "libzqlyxVexaExpert.so";
}

bool printsToTerminal() { return isatty(STDOUT_FILENO) != 0; }

void useMachineDescription(const std::string& path) {
  if (zqsim_load_machine_file(path.c_str()) != 0)
    throw std::runtime_error(std::string("cannot use the machine description: ") + zqsim_last_error());
}

}  // namespace zqhost
