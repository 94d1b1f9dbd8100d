// Element states kept like hardware: in a JSON file shared by every process that uses the same
// machine. Writers take an exclusive lock on a lock file beside it and replace the file through
// a temporary one renamed into place, so a reader only ever sees a whole file and needs no lock
// (and creates nothing). A file that cannot be read or written fails the request and is never
// reset.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "LedChassis.h"
#include "Machine.h"
#include "PrivateFiles.h"
#include "ReplaceFile.h"

namespace zqplatform::sim {
namespace {

using nlohmann::json;

// Far above what any machine's states take; a larger file is not a state file.
constexpr size_t kLargestStateFile = 16 << 20;

constexpr char kLeftAlone[] =
    "; the file was left as it is: remove it to start from the machine description's states";

std::string stampOf(const struct stat& info) {
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
         std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec);
}

std::string stampOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? stampOf(info) : "";
}

// Makes `file` the one whose contents the machine holds.
void hold(Machine& machine, HeldFile file) {
  struct stat info;
  machine.stateStamp = file.get() >= 0 && fstat(file.get(), &info) == 0 ? stampOf(info) : "";
  machine.stateHeld = std::move(file);
}

// The Windows error that a driver whose storage failed with `error` completes the request with.
DWORD windowsErrorOf(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_WRITE_FAULT;
  }
}

StateResult fileFailure(const Machine& machine, DWORD error, const std::string& problem) {
  return StateResult{error, *machine.stateFile + ": " + problem};
}

// The exclusive lock of a state file, on the lock file beside it in its private folder, held
// while the object lives.
class FileLock {
 public:
  explicit FileLock(const std::string& stateFile) {
    problem_ = makeStateFolder(folderOf(stateFile));
    if (problem_.empty()) descriptor_ = openLockFile(stateFile + ".lock", true, problem_);
    if (descriptor_ < 0) {
      error_ = errno;
      return;
    }
    while (flock(descriptor_, LOCK_EX) != 0)
      if (errno != EINTR) {
        error_ = errno;
        problem_ = std::string("cannot lock the state file: ") + std::strerror(error_);
        return;
      }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (descriptor_ >= 0) close(descriptor_);  // closing releases the lock
  }

  int error() const { return error_; }
  const std::string& problem() const { return problem_; }

 private:
  int descriptor_ = -1;
  int error_ = 0;
  std::string problem_;
};

// The states that the file holds for one chassis device, or a description of what is wrong.
std::string parseDevice(const Device& device, const json& stored,
                        std::vector<std::vector<bool>>& states) {
  if (!stored.is_array())
    return "the entry of \"" + device.instanceId + "\" is not a list of elements";
  if (stored.size() != device.elements.size())
    return "it describes another machine: it lists " + std::to_string(stored.size()) +
           " elements of \"" + device.instanceId + "\", which has " +
           std::to_string(device.elements.size());
  for (size_t e = 0; e < device.elements.size(); ++e) {
    const json& entry = stored[e];
    const std::string place = "element " + std::to_string(e) + " of \"" + device.instanceId + "\"";
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("active") || !entry["active"].is_array())
      return place + " needs a \"name\" and an \"active\" list";
    if (entry["name"] != device.elements[e].name)
      return "it describes another machine: " + place + " is \"" +
             escapedName(entry["name"].get<std::string>()) + "\", not \"" +
             device.elements[e].name + "\"";
    std::vector<bool> active(device.elements[e].stateCount, false);
    for (const json& index : entry["active"]) {
      if (!index.is_number_unsigned() || index.get<uint64_t>() >= active.size())
        return place + " has no state " + index.dump();
      active[index.get<uint64_t>()] = true;
    }
    states[e] = std::move(active);
  }
  return "";
}

// Reads the whole file and takes its states only when all of it is valid; a missing file keeps
// the states as they are.
StateResult readStates(Machine& machine) {
  if (const std::string loose = checkStateFolder(folderOf(*machine.stateFile), true);
      !loose.empty())
    return StateResult{ERROR_ACCESS_DENIED, loose};
  std::string text;
  int descriptor = -1;
  const std::string unread = readSmallFile(*machine.stateFile, kLargestStateFile, text, descriptor);
  HeldFile file(descriptor);
  if (!unread.empty()) {
    const int error = errno;
    if (error == ENOENT) return {};
    const DWORD windowsError = error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED
                               : error == EISDIR || error == EINVAL || error == EFBIG
                                   ? ERROR_FILE_CORRUPT
                                   : ERROR_READ_FAULT;
    return StateResult{windowsError,
                       "the state file " + unread + (error == EFBIG ? kLeftAlone : "")};
  }
  const json stored = json::parse(text, nullptr, false);
  if (stored.is_discarded())
    return fileFailure(
        machine, ERROR_FILE_CORRUPT,
        std::string(text.empty() ? "the state file is empty" : "the state file is not valid JSON") +
            kLeftAlone);
  if (!stored.is_object() || !stored.contains("devices") || !stored["devices"].is_object())
    return fileFailure(machine, ERROR_FILE_CORRUPT,
                       std::string("the state file has no \"devices\" object") + kLeftAlone);
  ElementStates states = machine.states;
  for (const auto& [instanceId, entry] : stored["devices"].items()) {
    const int index = machine.findDevice(instanceId);
    if (index < 0 || !machine.devices[index].hasChassis)
      return fileFailure(machine, ERROR_FILE_CORRUPT,
                         "it describes another machine: this one has no chassis device \"" +
                             escapedName(instanceId) + "\"" + kLeftAlone);
    const std::string problem = parseDevice(machine.devices[index], entry, states[index]);
    if (!problem.empty()) return fileFailure(machine, ERROR_FILE_CORRUPT, problem + kLeftAlone);
  }
  // Element by element: the driver holds references to the elements' state lists.
  for (size_t d = 0; d < states.size(); ++d)
    for (size_t e = 0; e < states[d].size(); ++e) machine.states[d][e] = std::move(states[d][e]);
  hold(machine, std::move(file));
  return {};
}

StateResult writeStates(Machine& machine) {
  json devices = json::object();
  for (size_t d = 0; d < machine.devices.size(); ++d)
    if (machine.devices[d].hasChassis && !machine.devices[d].leds)
      devices[machine.devices[d].instanceId] = elementStatesJson(machine, d);
  const int error =
      replaceFileContents(*machine.stateFile, json{{"devices", devices}}.dump(2) + "\n");
  if (error != 0)
    return fileFailure(machine, windowsErrorOf(error),
                       std::string("cannot write the state file: ") + std::strerror(error) +
                           "; the switch was not made");
  // Under the exclusive lock the file in place is the one just written.
  hold(machine, HeldFile(::open(machine.stateFile->c_str(), O_RDONLY | O_CLOEXEC)));
  return {};
}

}  // namespace

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

json elementStatesJson(const Machine& machine, size_t device) {
  if (machine.devices[device].leds)
    return machine.devices[device].leds->statesJson();  // as the LEDs show them now
  json elements = json::array();
  for (size_t e = 0; e < machine.devices[device].elements.size(); ++e) {
    json active = json::array();
    for (size_t s = 0; s < machine.states[device][e].size(); ++s)
      if (machine.states[device][e][s]) active.push_back(s);
    elements.push_back({{"name", machine.devices[device].elements[e].name}, {"active", active}});
  }
  return elements;
}

StateResult refreshStates(Machine& machine) {
  if (!machine.stateFile) return {};
  const std::string stamp = stampOf(*machine.stateFile);
  if (stamp.empty() || stamp == machine.stateStamp) return {};
  return readStates(machine);
}

StateResult updateStates(Machine& machine, const std::function<void()>& change) {
  if (!machine.stateFile) {
    change();
    return {};
  }
  FileLock exclusive(*machine.stateFile);
  if (exclusive.error() != 0)
    return StateResult{windowsErrorOf(exclusive.error()),
                       exclusive.problem() + "; the switch was not made"};
  const std::string stamp = stampOf(*machine.stateFile);
  if (!stamp.empty() && stamp != machine.stateStamp) {
    StateResult read = readStates(machine);
    if (!read.ok()) return read;
  }
  const ElementStates before = machine.states;
  change();
  StateResult written = writeStates(machine);
  if (!written.ok())  // element by element, as above
    for (size_t d = 0; d < before.size(); ++d)
      for (size_t e = 0; e < before[d].size(); ++e) machine.states[d][e] = before[d][e];
  return written;
}

// The user's home folder, or "" when the account has none.
static std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // Never a folder that another user could make first: the account's own home.
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return found->pw_dir;
  return "";
}

std::string stateFileFor(const std::string& descriptionPath) {
  if (const char* explicitPath = std::getenv("ZQSIM_STATE");
      explicitPath != nullptr && *explicitPath != '\0')
    return explicitPath;
  std::string directory;
  if (const char* stateHome = std::getenv("XDG_STATE_HOME");
      stateHome != nullptr && *stateHome != '\0')
    directory = std::string(stateHome) + "/zqsim";
  else if (const std::string home = homeFolder(); !home.empty())
    directory = home + "/.local/state/zqsim";
  else
    return "";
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
