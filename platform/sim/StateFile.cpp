// Element states kept like hardware: in a JSON file shared by every process that uses the same
// machine. Readers take a shared lock, writers an exclusive one on a lock file beside it; a
// writer writes a new file and renames it into place, so a crash never leaves a torn file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Machine.h"

namespace zqplatform::sim {
namespace {

using nlohmann::json;

std::string stampOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "";
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
         std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

void makeDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
}

// The lock file of a state file, held while the object lives.
class FileLock {
 public:
  FileLock(const std::string& stateFile, int operation) {
    makeDirectories(stateFile);
    descriptor_ = open((stateFile + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor_ >= 0)
      while (flock(descriptor_, operation) != 0 && errno == EINTR) {
      }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (descriptor_ >= 0) close(descriptor_);  // closing releases the lock
  }

 private:
  int descriptor_ = -1;
};

// Applies stored states to elements of the same index and name; others keep theirs.
void readStates(Machine& machine) {
  const std::string path = *machine.stateFile;
  std::ifstream in(path);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  const json stored = json::parse(text.str(), nullptr, false);
  if (!stored.is_object() || !stored.contains("devices") || !stored["devices"].is_object()) return;
  for (size_t d = 0; d < machine.devices.size(); ++d) {
    const Device& device = machine.devices[d];
    auto found = stored["devices"].find(device.instanceId);
    if (found == stored["devices"].end() || !found->is_array()) continue;
    for (size_t e = 0; e < device.elements.size() && e < found->size(); ++e) {
      const json& entry = (*found)[e];
      if (!entry.is_object() || entry.value("name", std::string()) != device.elements[e].name) continue;
      const json& active = entry.value("active", json::array());
      if (!active.is_array()) continue;
      std::vector<bool> states(device.elements[e].stateCount, false);
      for (const json& index : active)
        if (index.is_number_unsigned() && index.get<uint64_t>() < states.size()) states[index.get<uint64_t>()] = true;
      machine.states[d][e] = std::move(states);
    }
  }
}

}  // namespace

json elementStatesJson(const Machine& machine, size_t device) {
  json elements = json::array();
  for (size_t e = 0; e < machine.devices[device].elements.size(); ++e) {
    json active = json::array();
    for (size_t s = 0; s < machine.states[device][e].size(); ++s)
      if (machine.states[device][e][s]) active.push_back(s);
    elements.push_back({{"name", machine.devices[device].elements[e].name}, {"active", active}});
  }
  return elements;
}

void refreshStates(Machine& machine) {
  if (!machine.stateFile) return;
  const std::string stamp = stampOf(*machine.stateFile);
  if (stamp.empty() || stamp == machine.stateStamp) return;
  FileLock shared(*machine.stateFile, LOCK_SH);
  readStates(machine);
  machine.stateStamp = stampOf(*machine.stateFile);
}

namespace {

void writeStates(Machine& machine) {
  json devices = json::object();
  for (size_t d = 0; d < machine.devices.size(); ++d) {
    const Device& device = machine.devices[d];
    if (device.hasChassis) devices[device.instanceId] = elementStatesJson(machine, d);
  }
  const std::string path = *machine.stateFile;
  const std::string temporary = path + ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << json{{"devices", devices}}.dump(2) << "\n";
  }
  rename(temporary.c_str(), path.c_str());
  machine.stateStamp = stampOf(path);
}

}  // namespace

void updateStates(Machine& machine, const std::function<void()>& change) {
  if (!machine.stateFile) {
    change();
    return;
  }
  FileLock exclusive(*machine.stateFile, LOCK_EX);
  const std::string stamp = stampOf(*machine.stateFile);
  if (!stamp.empty() && stamp != machine.stateStamp) readStates(machine);
  change();
  writeStates(machine);
}

std::string stateFileFor(const std::string& descriptionPath) {
  if (const char* explicitPath = std::getenv("ZQSIM_STATE"); explicitPath != nullptr && *explicitPath != '\0')
    return explicitPath;
  std::string directory;
  if (const char* stateHome = std::getenv("XDG_STATE_HOME"); stateHome != nullptr && *stateHome != '\0')
    directory = std::string(stateHome) + "/zqsim";
  else
    directory = std::string(std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/tmp") + "/.local/state/zqsim";
  if (descriptionPath.empty()) return directory + "/default.json";
  char* resolved = realpath(descriptionPath.c_str(), nullptr);
  const std::string absolute = resolved != nullptr ? resolved : descriptionPath;
  std::free(resolved);
  uint64_t hash = 14695981039346656037ull;  // FNV-1a of the description's absolute path
  for (unsigned char c : absolute) hash = (hash ^ c) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "/machine-%016llx.json", static_cast<unsigned long long>(hash));
  return directory + name;
}

}  // namespace zqplatform::sim
