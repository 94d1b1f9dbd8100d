// The simulated machine: a device tree with registry keys, and the chassis that the driver
// emulator serves on both device interfaces of a device.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ChangeCounters.h"
#include "GuardedMapping.h"
#include "StateLayout.h"
#include "zqposix/UniqueResource.h"
#include "zqwinapi.h"

namespace zqplatform::sim {

enum class DriverInterface { Enumerator, Element };

// Class GUIDs of the driver's two device interfaces.
extern const GUID kEnumeratorInterfaceClass;
extern const GUID kElementInterfaceClass;

struct Fault {
  std::optional<DriverInterface> interface;
  std::optional<uint32_t> method;
  std::optional<uint32_t> element;
  std::optional<uint32_t> state;
  std::optional<int32_t> status;         // written into the response; the request succeeds
  std::optional<uint32_t> windowsError;  // the request fails with it
  bool pending = false;                  // the request reports ERROR_IO_PENDING
  // Pending, and a cancellation does not end it: it completes successfully when it is waited for
  // or its handle is closed, its response filled as zqsim/late_completion.h says.
  bool late = false;
  // The driver reports this many bytes of its response: fewer is a truncated response, more a
  // driver that claims more than the caller's buffer holds.
  std::optional<uint32_t> bytes;
  std::optional<uint32_t> times;  // remaining matches; none: always
  uint32_t after = 0;             // matching requests that pass before it applies
};

struct Element {
  std::string name;
  uint32_t kind = 0;
  bool user = false;
  uint32_t stateCount = 0;
  std::vector<uint8_t> description;  // as the enumerator hands it out
  uint32_t reportedSize = 0;         // as the enumerator reports it
  std::vector<uint32_t> initialActive;
};

class LedChassis;

struct DeviceInterfaceEntry {
  GUID classGuid;
  std::string path;
};

struct RegistryValue {
  DWORD type;
  std::vector<uint8_t> data;
  LSTATUS error = ERROR_SUCCESS;  // a query of it fails with this Windows error
};

// A REG_DWORD value: four bytes, least significant first, as the registry keeps it.
inline RegistryValue dwordValue(uint32_t number) {
  return {REG_DWORD,
          {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
           static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)}};
}

struct Device {
  std::string instanceId;
  std::optional<std::string> parent;
  std::optional<std::string> enumerator;
  std::optional<uint32_t> address;
  bool present = true;
  bool hasRegistry = false;
  // Subkey → value name → data; names compare case-insensitively as in the registry.
  std::map<std::string, std::map<std::string, RegistryValue>> registry;
  std::vector<DeviceInterfaceEntry> interfaces;
  bool hasChassis = false;
  std::vector<Element> elements;
  std::optional<uint32_t> reportedCount;  // the element count that the enumerator reports
  std::vector<Fault> faults;
  // Elements backed by LEDs of the Linux LED class: their states live in sysfs, not in `states`.
  std::shared_ptr<const LedChassis> leds;

  // Tree links, as indices into Machine::devices; -1 is the tree's root.
  int parentIndex = -1;
  std::vector<int> children;
};

// Active states of every element of every chassis device, by device and element index.
using ElementStates = std::vector<std::vector<std::vector<bool>>>;

class Machine {
 public:
  std::vector<Device> devices;
  std::vector<int> rootChildren;
  std::optional<std::string> stateFile;  // where states are kept like hardware; none: memory only
  StateLayout stateLayout;               // of the state file, from the devices

  // Everything below is guarded by `mutex`.
  std::mutex mutex;
  ElementStates states;
  // The state file that `states` come from, open while in use. While it is open, no newer file
  // can be given the same inode, so a file of the same stamp is the same file.
  zqposix::UniqueFd stateHeld;
  GuardedMapping stateMap;       // of the held file, in the fixed layout, shared
  zqposix::UniqueFd stateLock;   // the lock file beside it, kept open between requests
  ChangeCounters stateCounters;  // mapped from the lock file
  bool listening = false;        // whether the host listens for changes of the state file
  uint64_t seenGeneration = 0;   // the counts as `states` last took the file's
  std::vector<uint32_t> seenCounts;
  bool stateHeldWritable = false;
  bool stateHeldEarlier = false;  // in a format of earlier builds, replaced at the first switch
  std::pair<uint64_t, uint64_t> stateIdentity;  // of the held file: device and inode
  int64_t stateLookedAt = -1;  // the tick of the coarse clock of the last look at the held file
  std::string stateStamp;      // of a held file in an earlier format: size and time of change
  std::string stateProblem;    // what the driver last told the user about the state file
  uint64_t nextCookie = 1;     // of the next notification registration

  // Builds tree links and initial states; returns an error message or "".
  std::string finish();
  int findDevice(const std::string& instanceId) const;
};

// A name as messages show it: control characters escaped (\x1B), so that none can steer a
// terminal.
std::string escapedName(const std::string& name);
// Lower-case copy, for registry names and paths.
std::string lowerCase(std::string text);
std::string formatGuid(const GUID& guid);

// Parses a machine description; null with `error` naming the place when it is not valid.
std::shared_ptr<Machine> parseMachine(const std::string& json, std::string& error);
// The built-in default chassis.
const char* defaultMachineJson();

// The machine that the device services see now, loaded on first use.
std::shared_ptr<Machine> currentMachine();
void replaceMachine(std::shared_ptr<Machine> machine);

// How keeping states in the state file went: the Windows error that the driver completes the
// request with, and a message that names the file and what to do.
struct StateResult {
  DWORD error = ERROR_SUCCESS;
  std::string message;
  bool ok() const { return error == ERROR_SUCCESS; }
};

// Element states kept in a file shared by processes (with `mutex` held): read before they are
// used, and changed under the file's exclusive lock so that no process loses another's change.
// A request reads or writes only its own element's record. A file that cannot be read, is not
// whole or describes another machine fails the call and is left as it is; a failed write undoes
// the change. Machines without a state file keep their states in memory.
//
// Every state of every element, for the report and the load.
StateResult refreshStates(Machine& machine);
// The states of one element, or of every element of the device when `element` is empty.
StateResult refreshElement(Machine& machine, size_t device, std::optional<size_t> element);
// Which of an element's state bytes a change decides whatever the states were before it (a
// multi-state element switched on: all of them; a state switched off: that one). A change that
// decides its bytes is written without the writers' lock and without reading the record first:
// one write of those bytes, which no other write can tear.
struct DecidedStates {
  enum Kind { None, All, One } kind = None;
  uint32_t state = 0;  // for One
};

// Runs `change`, which changes that element's states (or the device's), and keeps them.
StateResult updateStates(Machine& machine, size_t device, std::optional<size_t> element,
                         const std::function<void()>& change, DecidedStates decided = {});
// Counts the process among those that listen for changes of the state file (or no longer): a
// process that switches a light while a listener waits for a notice also writes the file in a
// way that inotify reports (a switch is otherwise a store into a mapping of the file, which it
// does not).
StateResult listenForChanges(Machine& machine, bool listening);
// The listener has taken the notices so far and reads the states next: the next switch of any
// process gives another.
void takeChangeNotice(Machine& machine);

// A chassis device's elements as [{"name": …, "active": [state indices]}], as the state file and
// the report both give them (with `mutex` held); a chassis of LEDs as its LEDs show them now.
nlohmann::json elementStatesJson(const Machine& machine, size_t device);

// The state file for a machine from a description file, or the default machine (empty path);
// "" when there is nowhere to keep one (no ZQSIM_STATE, no XDG_STATE_HOME and no home folder).
std::string stateFileFor(const std::string& descriptionPath);

}  // namespace zqplatform::sim
