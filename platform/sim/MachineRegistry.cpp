// The process's one simulated machine and its loading.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Machine.h"
#include "zqsim/zqsim.h"

namespace zqplatform::sim {
namespace {

std::mutex currentMutex;
std::shared_ptr<Machine> current;
thread_local std::string lastLoadError;

constexpr off_t kLargestDescription = 16 << 20;

// The description's text, or "" with `error` saying why there is none.
std::string readDescription(const std::string& path, std::string& error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    error = "cannot read the machine description " + path + ": " + std::strerror(errno);
    return "";
  }
  if (!S_ISREG(info.st_mode)) {
    error = path + " is not a file";
    return "";
  }
  if (info.st_size > kLargestDescription) {
    error = path + " holds " + std::to_string(info.st_size) + " bytes; a machine description is at most 16 MiB";
    return "";
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in) error = "cannot read the machine description " + path;
  else if (buffer.str().empty()) error = path + " is empty; a machine description is a JSON object";
  return buffer.str();
}

// A machine from a description file, whose states are kept in its state file.
std::shared_ptr<Machine> loadFile(const std::string& path, std::string& error) {
  error.clear();
  const std::string text = readDescription(path, error);
  if (!error.empty()) return nullptr;
  auto machine = parseMachine(text, error);
  if (!machine) {
    error = path + ": " + error;
    return nullptr;
  }
  machine->stateFile = stateFileFor(path);
  if (const StateResult read = refreshStates(*machine); !read.ok()) {
    error = read.message;
    return nullptr;
  }
  return machine;
}

std::shared_ptr<Machine> loadAtFirstUse() {
  std::string error;
  if (const char* path = std::getenv("ZQSIM_MACHINE"); path != nullptr && *path != '\0') {
    if (auto machine = loadFile(path, error)) return machine;
    std::fprintf(stderr, "zqsim: %s; using the default machine\n", error.c_str());
  }
  auto machine = parseMachine(defaultMachineJson(), error);
  machine->stateFile = stateFileFor("");
  return machine;
}

int install(std::shared_ptr<Machine> machine, const std::string& error) {
  lastLoadError = error;
  if (!machine) return 1;
  replaceMachine(std::move(machine));
  return 0;
}

}  // namespace

std::shared_ptr<Machine> currentMachine() {
  std::lock_guard lock(currentMutex);
  if (!current) current = loadAtFirstUse();
  return current;
}

void replaceMachine(std::shared_ptr<Machine> machine) {
  std::lock_guard lock(currentMutex);
  current = std::move(machine);
}

}  // namespace zqplatform::sim

using namespace zqplatform::sim;

// Nothing escapes the C interface: an unexpected failure is a refused load.
template <class Load>
int loadSafely(Load load) {
  std::string error;
  try {
    std::shared_ptr<Machine> machine = load(error);
    return install(std::move(machine), error);
  } catch (const std::exception& failure) {
    return install(nullptr, std::string("the description could not be loaded: ") + failure.what());
  }
}

int zqsim_load_machine(const char* json) {
  return loadSafely([&](std::string& error) {
    error = "no description given";
    return json != nullptr ? parseMachine(json, error) : nullptr;
  });
}

int zqsim_load_machine_file(const char* path) {
  return loadSafely([&](std::string& error) {
    error = "no path given";
    return path != nullptr ? loadFile(path, error) : nullptr;
  });
}

const char* zqsim_last_error(void) { return lastLoadError.c_str(); }
