// zqhost on Linux: dlopen, /proc/self/exe and the simulated machine of libzqplatform.so.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ToolPlatform.h"
#include "zqsim/zqsim.h"

namespace zqhost {

PluginLibrary::PluginLibrary(const std::string& path) {
  // RTLD_NOW resolves every function at load, so an unresolved one fails here with a message and
  // not at its first call.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) throw std::runtime_error("cannot load the plug-in " + path + ": " + dlerror());
  create_ = reinterpret_cast<CreateFunction>(dlsym(library_, "createZqlyxVexaExpert"));
  if (create_ == nullptr) {
    // The destructor does not run for an object whose constructor throws, so the library is closed
    // here.
    dlclose(library_);
    throw std::runtime_error(path + " is not the plug-in: it has no export createZqlyxVexaExpert");
  }
}

PluginLibrary::~PluginLibrary() {
  if (library_ != nullptr) dlclose(library_);
}

// A lock file of this user's, in the runtime folder or else in /tmp, never through a link.
SwitchingLock::SwitchingLock() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string path = runtime != nullptr && *runtime != '\0' ? std::string(runtime) + "/zqhost-set.lock"
                                                                 : "/tmp/zqhost-set-" + std::to_string(getuid()) + ".lock";
  // O_CLOEXEC keeps the descriptor out of programs started from here, which would otherwise go on
  // holding the lock.
  const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) throw std::runtime_error("cannot open the lock file " + path + ": " + std::strerror(errno));
  while (flock(descriptor, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first, as close() may overwrite errno.
    const int error = errno;
    close(descriptor);
    throw std::runtime_error("cannot lock " + path + ": " + std::strerror(error));
  }
  handle_ = reinterpret_cast<void*>(static_cast<intptr_t>(descriptor));
}

// Closing the descriptor releases the flock. The file itself stays for the next run.
SwitchingLock::~SwitchingLock() { close(static_cast<int>(reinterpret_cast<intptr_t>(handle_))); }

std::string defaultPluginPath() {
  char path[PATH_MAX];
  // readlink() writes no terminating zero, so the string is built from the length. On failure the
  // bare name leaves the search to dlopen().
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "libzqlyxVexaExpert.so";
  const std::string self(path, static_cast<size_t>(length));
  // Keeps the slash: /opt/zq/zqhost gives /opt/zq/ and then the library's name.
  return self.substr(0, self.rfind('/') + 1) + "libzqlyxVexaExpert.so";
}

bool printsToTerminal() { return isatty(STDOUT_FILENO) != 0; }

void useMachineDescription(const std::string& path) {
  if (zqsim_load_machine_file(path.c_str()) != 0)
    throw std::runtime_error(std::string("cannot use the machine description: ") + zqsim_last_error());
}

void useLedChassis() {
  if (zqsim_load_machine(R"({"leds": {}})") != 0)
    throw std::runtime_error(std::string("cannot use the LEDs: ") + zqsim_last_error());
}

}  // namespace zqhost
