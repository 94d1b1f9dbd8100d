// The process's one simulated machine and its loading.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LedChassis.h"
#include "Machine.h"
#include "PrivateFiles.h"
#include "zqsim/zqsim.h"

namespace zqplatform::sim {
namespace {

// Guards the pointer only, not the contents of the machine it points to.
std::mutex currentMutex;
std::shared_ptr<Machine> current;
// Each thread keeps its own text, so a failure has to be asked about on the thread where the load
// failed.
thread_local std::string lastLoadError;

constexpr size_t kLargestDescription = 16 << 20;

// The description's text, or "" with `error` saying why there is none.
std::string readDescription(const std::string& path, std::string& error) {
  std::string text;
  // The description is all that is wanted of the file: it is closed as soon as it is read.
  zqfiles::readSmallFile(path, kLargestDescription, text, error);
  if (!error.empty())
    error = "cannot use the machine description: " + error;
  else if (text.empty())
    error = path + " is empty; a machine description is a JSON object";
  return text;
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
  const std::string stateFile = stateFileFor(path);
  if (stateFile.empty()) {
    error =
        "there is no folder for the state file of " + path + " (no home folder): set ZQSIM_STATE";
    return nullptr;
  }
  machine->stateFile = stateFile;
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
    // Never another machine in its place: a host would switch lights that the user did not mean.
    std::fprintf(stderr, "zqsim: ZQSIM_MACHINE: %s; this process sees no devices\n", error.c_str());
    return parseMachine(R"({"devices": []})", error);
  }
  auto machine = parseMachine(defaultMachineJson(), error);
  if (std::string stateFile = stateFileFor(""); !stateFile.empty())
    machine->stateFile = std::move(stateFile);
  return machine;
}

// A failed load returns 1 and leaves the former machine in place. A successful one also wipes the
// thread's previous error.
int install(std::shared_ptr<Machine> machine, const std::string& error) {
  lastLoadError = error;
  if (!machine) return 1;
  replaceMachine(std::move(machine));
  return 0;
}

}  // namespace

// The first caller loads the machine while others wait. The returned pointer keeps that machine
// alive even if replaceMachine swaps it out meanwhile. After an explicit load, ZQSIM_MACHINE is
// not consulted.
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
    // Stands only when the pointer is null, since parseMachine overwrites it.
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

// The pointer holds until this thread's next call that sets or clears the error.
const char* zqsim_last_error(void) { return lastLoadError.c_str(); }

const char* zqsim_state_file(void) {
  // Keeps the text alive after the return, even if the machine is replaced; this thread's next
  // call overwrites it.
  thread_local std::string path;
  const std::shared_ptr<Machine> machine = currentMachine();
  path = machine->stateFile.value_or("");
  return path.c_str();
}

char* zqsim_led_folders(void) {
  std::string folders;
  const std::shared_ptr<Machine> machine = currentMachine();
  for (const Device& device : machine->devices) {
    if (!device.leds) continue;
    for (const LedLight& light : device.leds->lights) {
      folders += light.led.folder + "\n";
      if (light.yellow) folders += light.yellow->folder + "\n";
    }
    for (const LedSwitch& entry : device.leds->switches) folders += entry.led.folder + "\n";
  }
  char* copy = static_cast<char*>(std::malloc(folders.size() + 1));
  if (copy != nullptr) std::memcpy(copy, folders.c_str(), folders.size() + 1);
  return copy;
}

int zqsim_listen_for_changes(int on) {
  lastLoadError.clear();
  const std::shared_ptr<Machine> machine = currentMachine();
  std::lock_guard<std::mutex> lock(machine->mutex);
  const StateResult result = listenForChanges(*machine, on != 0);
  lastLoadError = result.message;
  return result.ok() ? 0 : -1;
}

void zqsim_take_change_notice(void) {
  const std::shared_ptr<Machine> machine = currentMachine();
  std::lock_guard<std::mutex> lock(machine->mutex);
  takeChangeNotice(*machine);
}

int zqsim_open_state_lock(const char* suffix) {
  lastLoadError.clear();
  const std::shared_ptr<Machine> machine = currentMachine();
  if (!machine->stateFile || suffix == nullptr) return -1;
  const std::string folder = zqfiles::folderOf(*machine->stateFile);
  lastLoadError = zqfiles::makeStateFolder(folder);
  if (!lastLoadError.empty()) return -1;
  // The caller owns the descriptor from here: the C interface hands it over as a number.
  return zqfiles::openLockFile(*machine->stateFile + suffix, true, lastLoadError).release();
}
