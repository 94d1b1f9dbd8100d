// Element states kept like hardware: in a file of a fixed layout (StateLayout.h) shared by every
// process that uses the same machine. A request reads or writes only its own element's record,
// through a shared mapping of the file that the machine holds open, so that its cost does not
// grow with the number of elements and a switch makes no call into the kernel. A record is
// written with one atomic store of its word (a larger record with one pwrite), which no other
// switch can tear; changes that depend on the states before them take an exclusive lock on a
// lock file beside it. A reader needs no lock (and creates nothing).
//
// The file is made, or replaced when it is in a format of earlier builds, through a temporary
// file flushed and renamed into place, so that it is whole from the first moment another process
// can see it; after that it only changes in place. A write is seen by every other process when it
// returns, and a process killed at any point leaves the file whole and every element as far as
// it got. A switch is not flushed to the disk: on a power loss the lights forget their states as
// hardware does, and the file keeps a state of some earlier moment, still whole. A file that
// cannot be read or written fails the request and is never reset.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "JsonStateFile.h"
#include "LedChassis.h"
#include "Machine.h"
#include "PrivateFiles.h"
#include "ReplaceFile.h"
#include "fault_injection.h"

namespace zqplatform::sim {
namespace {

using nlohmann::json;
using zqfiles::folderOf;

// Far above what any machine's states take; a larger file is not a state file.
constexpr size_t kLargestStateFile = 16 << 20;

constexpr char kLeftAlone[] =
    "; the file was left as it is: remove it to start from the machine description's states";

std::pair<uint64_t, uint64_t> identityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

std::string stampOf(const struct stat& info) {
  return std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec);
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

StateResult corrupt(const Machine& machine, const std::string& problem) {
  return fileFailure(machine, ERROR_FILE_CORRUPT, problem + kLeftAlone);
}

bool failedStep(zqfiles::WriteStep step) {
  switch (step) {
    case zqfiles::WriteStep::Create:
      return takeInjectedFault(FaultKind::StateCreate);
    case zqfiles::WriteStep::Write:
      return takeInjectedFault(FaultKind::StateWrite);
    case zqfiles::WriteStep::Sync:
      return takeInjectedFault(FaultKind::StateSync);
    case zqfiles::WriteStep::Close:
      return takeInjectedFault(FaultKind::StateClose);
    case zqfiles::WriteStep::Rename:
      return takeInjectedFault(FaultKind::StateRename);
  }
  return false;
}

// Maps the change counters from the machine's open lock file (laid out where they are not yet
// when `writer`, who holds the lock), and counts the process among the listeners again where the
// host listens.
void mapCounters(Machine& machine, bool writer) {
  if (machine.stateCounters.mapped() || !machine.stateLock) return;
  if (machine.stateCounters.map(machine.stateLock.get(), machine.stateLayout.elementCount,
                                writer) &&
      machine.listening)
    machine.stateCounters.listen(true);
}

// The exclusive lock of a state file, on the lock file beside it in its private folder, held
// while the object lives. The lock file stays open in the machine between requests, its change
// counters mapped.
class FileLock {
 public:
  explicit FileLock(Machine& machine) : machine_(machine) {
    if (!machine.stateLock) {
      problem_ = zqfiles::makeStateFolder(folderOf(*machine.stateFile));
      if (problem_.empty())
        machine.stateLock = zqfiles::openLockFile(*machine.stateFile + ".lock", true, problem_);
      if (!machine.stateLock) {
        error_ = errno;
        return;
      }
    }
    while (flock(machine.stateLock.get(), LOCK_EX) != 0)
      if (errno != EINTR) {
        error_ = errno;
        problem_ = std::string("cannot lock the state file: ") + std::strerror(error_);
        return;
      }
    locked_ = true;
    mapCounters(machine, true);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (locked_) flock(machine_.stateLock.get(), LOCK_UN);
  }

  int error() const { return error_; }
  const std::string& problem() const { return problem_; }

 private:
  // The lock is taken on the machine's lock file, which the machine owns and keeps open.
  Machine& machine_;
  bool locked_ = false;
  int error_ = 0;
  std::string problem_;
};

// Maps the change counters for a reader, from a lock file that a writer made; a machine without
// them reads the state file at every request.
void mapCountersToRead(Machine& machine) {
  if (machine.stateCounters.mapped()) return;
  if (!machine.stateLock) {
    std::string ignored;
    const int keptErrno = errno;
    machine.stateLock = zqfiles::openLockFile(*machine.stateFile + ".lock", false, ignored);
    errno = keptErrno;
  }
  mapCounters(machine, false);
}

// What the counters say now, taken as what `states` hold.
void takeCounts(Machine& machine) {
  if (!machine.stateCounters.mapped()) return;
  machine.seenGeneration = machine.stateCounters.generation();
  machine.seenCounts.resize(machine.stateLayout.elementCount);
  for (uint32_t i = 0; i < machine.stateLayout.elementCount; ++i)
    machine.seenCounts[i] = machine.stateCounters.count(i);
}

// Whether the counters tell that the held file is the one in place, so that only the records
// whose counts changed need to be read.
bool countersHoldFor(const Machine& machine) {
  return machine.stateHeld.get() >= 0 && !machine.stateHeldEarlier &&
         machine.stateCounters.mapped() &&
         machine.seenCounts.size() == machine.stateLayout.elementCount &&
         machine.stateCounters.generation() == machine.seenGeneration;
}

// Whether the counters are mapped but the counts taken are not theirs for the held file (taken
// before they were mapped, or before another writer made the file anew): the file is then read
// whole again, which takes them, rather than every record at every request.
bool countsStale(const Machine& machine) {
  return machine.stateCounters.mapped() &&
         (machine.seenCounts.size() != machine.stateLayout.elementCount ||
          machine.stateCounters.generation() != machine.seenGeneration);
}

// Reads exactly `size` bytes at `offset`; false with errno set, EIO for a file that ends early.
bool readAt(int descriptor, uint64_t offset, char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t count =
        ::pread(descriptor, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      if (count == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(count);
  }
  return true;
}

bool writeAt(int descriptor, uint64_t offset, const char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t count =
        ::pwrite(descriptor, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      if (count == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(count);
  }
  return true;
}

std::string placeOf(const Machine& machine, size_t device, size_t element) {
  return "element " + std::to_string(element) + " of \"" + machine.devices[device].instanceId +
         "\"";
}

// The states of a whole file in a fixed layout, or what is wrong with it.
std::string parseFixedStates(const Machine& machine, const StateLayout& layout,
                             const std::string& text, ElementStates& states) {
  if (text.size() < kStateHeaderBytes)
    return "the state file is not whole: it ends within its header";
  if (std::string problem = layout.checkHeader(text); !problem.empty()) return problem;
  if (text.size() != layout.fileBytes)
    return "the state file is not whole: it holds " + std::to_string(text.size()) +
           " bytes where this machine's takes " + std::to_string(layout.fileBytes);
  for (size_t d = 0; d < layout.records.size(); ++d)
    for (size_t e = 0; e < layout.records[d].size(); ++e) {
      const StateRecord& record = layout.records[d][e];
      std::string problem;
      if (!decodeRecord(text.data() + record.offset, record.bytes, states[d][e], problem))
        return placeOf(machine, d, e) + " " + problem;
    }
  return "";
}

// Takes `states` element by element: the driver holds references to the elements' state lists.
void takeStates(Machine& machine, ElementStates& states) {
  for (size_t d = 0; d < states.size(); ++d)
    for (size_t e = 0; e < states[d].size(); ++e) machine.states[d][e] = std::move(states[d][e]);
}

void dropHeld(Machine& machine) {
  machine.stateMap.unmap();
  machine.stateHeld.reset();
  machine.stateLookedAt = -1;
  machine.stateIdentity = {};
  machine.stateStamp.clear();
  machine.stateHeldEarlier = false;
  machine.stateHeldWritable = false;
}

// Opens the file at the path anew (for writing where it may be), reads all of it and takes its
// states when all of it is valid.
StateResult readWhole(Machine& machine) {
  const std::string& path = *machine.stateFile;
  if (const std::string loose = zqfiles::checkStateFolder(folderOf(path), true); !loose.empty())
    return StateResult{ERROR_ACCESS_DENIED, loose};
  // The counts before the file is read: a write after this point shows as a changed count.
  mapCountersToRead(machine);
  takeCounts(machine);
  struct stat info;
  std::string unread;
  zqposix::UniqueFd file =
      zqfiles::openRegularFile(path, O_RDWR | O_NOFOLLOW, kLargestStateFile, true, info, unread);
  const bool writable = static_cast<bool>(file);
  // A file that cannot be written is still read, and one that is no file is named as such.
  if (!file && errno != ENOENT && unread.find("another user") == std::string::npos)
    file = zqfiles::openRegularFile(path, O_RDONLY | O_NOFOLLOW, kLargestStateFile, true, info,
                                    unread);
  std::string text;
  if (file) unread = zqfiles::readRest(file.get(), path, kLargestStateFile, text);
  if (!unread.empty()) {
    const int error = errno;
    if (error == ENOENT) {
      dropHeld(machine);
      return {};
    }
    const DWORD windowsError = error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED
                               : error == EISDIR || error == EINVAL || error == EFBIG
                                   ? ERROR_FILE_CORRUPT
                                   : ERROR_READ_FAULT;
    return StateResult{windowsError, "the state file " + unread +
                                         (error == EFBIG || error == EINVAL ? kLeftAlone : "")};
  }
  ElementStates states = machine.states;
  const std::optional<RecordPlacement> placement = placementOf(text);
  // A file of this machine's layout is changed in place; one of an earlier layout or the JSON
  // of earlier builds is read as it is and replaced at the first switch.
  const bool current = placement == machine.stateLayout.placement;
  const std::string problem =
      current ? parseFixedStates(machine, machine.stateLayout, text, states)
      : placement
          ? parseFixedStates(machine, planStateLayout(machine.devices, *placement), text, states)
          : parseJsonStates(machine, text, states);
  if (!problem.empty()) {
    // Every request reads the file again (and reports it) until it is mended or removed.
    dropHeld(machine);
    return corrupt(machine, problem);
  }
  takeStates(machine, states);
  // Where the file cannot be mapped (a file system without shared mappings), its records are
  // read and written with pread and pwrite.
  machine.stateMap.unmap();
  if (current) machine.stateMap.map(file.get(), text.size(), writable);
  machine.stateHeld = std::move(file);
  machine.stateHeldWritable = writable;
  machine.stateHeldEarlier = !current;
  machine.stateIdentity = identityOf(info);
  machine.stateStamp = current ? "" : stampOf(info);
  return {};
}

// Makes the held file the one at the path, read whole when it is another file than the one held
// (or one in the earlier format that changed); `reread` tells whether it was. A missing file
// keeps the states as they are. A read (`atPath` false) looks at the held file alone, which is
// cheaper than a walk of the path: a file replaced by another writer or removed has no link any
// more. A write and the report look at the path.
StateResult bringUpToDate(Machine& machine, bool& reread, bool atPath) {
  reread = false;
  struct stat info;
  const bool held = machine.stateHeld.get() >= 0 && !countsStale(machine);
  if (held && !atPath) {
    if (fstat(machine.stateHeld.get(), &info) == 0 && info.st_nlink > 0 &&
        (machine.stateHeldEarlier
             ? stampOf(info) == machine.stateStamp
             : static_cast<uint64_t>(info.st_size) == machine.stateLayout.fileBytes))
      return {};
  }
  // A folder that others could plant files in is refused before anything in it is used.
  if (!held)
    if (const std::string loose = zqfiles::checkStateFolder(folderOf(*machine.stateFile), true);
        !loose.empty())
      return StateResult{ERROR_ACCESS_DENIED, loose};
  if (::lstat(machine.stateFile->c_str(), &info) != 0) {
    if (errno == ENOENT) {
      dropHeld(machine);
      return {};
    }
    return StateResult{ERROR_READ_FAULT, "the state file " + *machine.stateFile +
                                             " cannot be examined: " + std::strerror(errno)};
  }
  // The same file of the same size is still whole (it only changes in place); a record is
  // checked as it is read.
  if (held && identityOf(info) == machine.stateIdentity &&
      (machine.stateHeldEarlier
           ? stampOf(info) == machine.stateStamp
           : static_cast<uint64_t>(info.st_size) == machine.stateLayout.fileBytes))
    return {};
  reread = true;
  return readWhole(machine);
}

// The mapped word that holds a record within one word.
std::atomic_ref<uint64_t> recordWord(const GuardedMapping& map, const StateRecord& record) {
  return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(map.data() + record.wordAt()));
}

// A record's bytes in the mapped file: one atomic load of its word where it lies in one, so that
// a switch made at the same time is seen whole or not at all; `word` holds them then.
const char* loadRecord(const GuardedMapping& map, const StateRecord& record, char (&word)[8]) {
  if (!record.inOneWord()) return map.data() + record.offset;
  const uint64_t value = recordWord(map, record).load(std::memory_order_acquire);
  std::memcpy(word, &value, sizeof word);
  return word + (record.offset - record.wordAt());
}

// Someone cut the file short while the machine mapped it: what was read or written past its end
// went nowhere. The file is let go; the next request reads it whole, and says what it finds.
StateResult cutShort(Machine& machine) {
  dropHeld(machine);
  return corrupt(machine, "the state file was cut short while in use");
}

StateResult writeFailure(const Machine& machine, int error) {
  return fileFailure(machine, windowsErrorOf(error),
                     std::string("cannot write the state file: ") + std::strerror(error) +
                         "; the switch was not made");
}

// Writes `size` bytes of a record from its byte `first`. A record within one word is written by
// one atomic exchange of that word in the mapping, which keeps the word's other bytes (other
// elements', which other processes may be switching at the same time) as they are; any other
// record with one pwrite, which the kernel orders with every other write of the file.
StateResult storeRecord(Machine& machine, const StateRecord& record, const char* bytes,
                        size_t first, size_t size) {
  if (takeInjectedFault(FaultKind::StateWrite)) return writeFailure(machine, ENOSPC);
  if (!machine.stateMap.writable() || !record.inOneWord()) {
    if (!writeAt(machine.stateHeld.get(), record.offset + first, bytes + first, size))
      return writeFailure(machine, errno);
    return {};
  }
  std::atomic_ref<uint64_t> word = recordWord(machine.stateMap, record);
  uint64_t before = word.load(std::memory_order_relaxed);
  uint64_t after = 0;
  do {
    char changed[8];
    std::memcpy(changed, &before, sizeof changed);
    std::memcpy(changed + (record.offset - record.wordAt()) + first, bytes + first, size);
    std::memcpy(&after, changed, sizeof after);
  } while (!word.compare_exchange_weak(before, after, std::memory_order_release,
                                       std::memory_order_relaxed));
  if (machine.stateMap.cutShort()) return cutShort(machine);
  return {};
}

// A store into the mapping gives no inotify notice: where a listener waits for one (or where the
// counters that say so are missing), a write of a header byte that is always 0 makes the change
// seen. Its failure loses only the notice, not the change.
void announceChange(Machine& machine) {
  if (machine.stateCounters.mapped() && !machine.stateCounters.noticeWanted()) return;
  const char zero = 0;
  writeAt(machine.stateHeld.get(), kStateHeaderBytes - 1, &zero, 1);
}

// Reads the records of `element` (or of every element of `device`) into the machine's states:
// where the counters hold, only those whose counts changed since they were last read.
StateResult readRecords(Machine& machine, size_t device, std::optional<size_t> element) {
  const std::vector<StateRecord>& records = machine.stateLayout.records[device];
  const bool counted = countersHoldFor(machine);
  auto stale = [&](size_t e) {
    return !counted ||
           machine.stateCounters.count(records[e].index) != machine.seenCounts[records[e].index];
  };
  size_t first = element.value_or(0);
  size_t end = element ? *element + 1 : records.size();
  while (first < end && !stale(first)) ++first;
  while (end > first && !stale(end - 1)) --end;
  if (first == end) return {};
  // The counts as they are before the read: a write after this point shows as a changed count.
  std::vector<uint32_t> counts;
  if (counted)
    for (size_t e = first; e < end; ++e)
      counts.push_back(machine.stateCounters.count(records[e].index));
  // Unmapped, the records are read in one pread, from the first to the last: after another
  // process's apply, every element of the device changed.
  const uint64_t from = records[first].offset;
  std::string bytes;
  if (!machine.stateMap.mapped()) {
    bytes.resize(records[end - 1].offset + records[end - 1].bytes - from);
    if (!readAt(machine.stateHeld.get(), from, bytes.data(), bytes.size()))
      return StateResult{ERROR_READ_FAULT, "the state file " + *machine.stateFile +
                                               " cannot be read: " + std::strerror(errno)};
  }
  for (size_t e = first; e < end; ++e) {
    char word[8];
    const char* record = machine.stateMap.mapped() ? loadRecord(machine.stateMap, records[e], word)
                                                   : bytes.data() + (records[e].offset - from);
    if (machine.stateMap.cutShort()) return cutShort(machine);
    std::string problem;
    if (!decodeRecord(record, records[e].bytes, machine.states[device][e], problem))
      return corrupt(machine, placeOf(machine, device, e) + " " + problem);
    if (counted) machine.seenCounts[records[e].index] = counts[e - first];
  }
  return {};
}

// The file in the fixed layout with the machine's states now.
std::string wholeFile(const Machine& machine) {
  const StateLayout& layout = machine.stateLayout;
  std::string text(layout.fileBytes, '\0');
  const std::string header = layout.header();
  text.replace(0, header.size(), header);
  for (size_t d = 0; d < layout.records.size(); ++d)
    for (size_t e = 0; e < layout.records[d].size(); ++e)
      encodeRecord(machine.states[d][e], text.data() + layout.records[d][e].offset);
  return text;
}

// Makes the file, or replaces one of the earlier format, with the machine's states, and holds it.
StateResult makeFile(Machine& machine) {
  const int error =
      zqfiles::replaceFileContents(*machine.stateFile, wholeFile(machine), 0600, failedStep);
  if (error != 0)
    return fileFailure(machine, windowsErrorOf(error),
                       std::string("cannot write the state file: ") + std::strerror(error) +
                           "; the switch was not made");
  // Under the exclusive lock the file in place is the one just written; the other processes
  // learn from the generation that they hold another.
  if (machine.stateCounters.mapped()) machine.stateCounters.raiseGeneration();
  dropHeld(machine);
  bool reread = false;
  return bringUpToDate(machine, reread, true);
}

// Raises an element's count after a write of its record, whatever this process took the counts
// to be: every other process learns of the write from it. The states held stay current only when
// no other process wrote the element since they were read.
void raiseCount(Machine& machine, uint32_t index) {
  if (!machine.stateCounters.mapped()) return;
  if (machine.stateCounters.raise(index) == machine.seenCounts.at(index))
    machine.seenCounts[index] += 1;
}

// The tick of the coarse clock now (a few milliseconds; read without a call into the kernel).
int64_t coarseTick() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Whether the held file is still in place at its size. The counters tell of every change that
// the machine's processes make to the file; what someone else does to it (removes it, truncates
// it) only a look at it tells, and a look (fstat) costs as much as the write itself. So the file
// is looked at once a tick of the coarse clock: a write within the tick of such a change goes to
// the file as it is (or, past the end of a file cut short, fails), and the next look finds the
// file removed or not whole.
bool heldFileInPlace(Machine& machine) {
  const int64_t tick = coarseTick();
  if (tick == machine.stateLookedAt) return true;
  struct stat info;
  if (fstat(machine.stateHeld.get(), &info) != 0 || info.st_nlink == 0 ||
      static_cast<uint64_t>(info.st_size) != machine.stateLayout.fileBytes)
    return false;
  machine.stateLookedAt = tick;
  return true;
}

// A change that decides its bytes, stored without the lock when the counters tell that the held
// file is the one in place (and a look at it that no one removed it); false when the request is
// to go the locked way.
bool writeDecided(Machine& machine, size_t device, size_t element, DecidedStates decided,
                  const std::function<void()>& change, StateResult& result) {
  if (decided.kind == DecidedStates::None || !machine.stateHeldWritable ||
      !countersHoldFor(machine) || !heldFileInPlace(machine))
    return false;
  const StateRecord& record = machine.stateLayout.records[device][element];
  const std::vector<bool> before = machine.states[device][element];
  change();
  std::string bytes(record.bytes, '\0');
  encodeRecord(machine.states[device][element], bytes.data());
  const size_t first = decided.kind == DecidedStates::One ? decided.state : 0;
  const size_t size = decided.kind == DecidedStates::One ? 1 : bytes.size();
  result = size > 0 ? storeRecord(machine, record, bytes.data(), first, size) : StateResult{};
  if (!result.ok()) {
    machine.states[device][element] = before;
    return true;
  }
  raiseCount(machine, record.index);
  announceChange(machine);
  return true;
}

StateResult writeRecords(Machine& machine, size_t device, std::optional<size_t> element) {
  if (!machine.stateHeldWritable) {
    struct stat info;
    std::string problem;
    zqposix::UniqueFd file = zqfiles::openRegularFile(*machine.stateFile, O_RDWR | O_NOFOLLOW,
                                                      kLargestStateFile, true, info, problem);
    if (!file || identityOf(info) != machine.stateIdentity) {
      const int error = !file ? errno : EAGAIN;
      return fileFailure(machine, windowsErrorOf(error),
                         "cannot write the state file: " +
                             (problem.empty() ? std::string(std::strerror(error)) : problem) +
                             "; the switch was not made");
    }
    machine.stateMap.map(file.get(), machine.stateLayout.fileBytes, true);
    machine.stateHeld = std::move(file);
    machine.stateHeldWritable = true;
  }
  const std::vector<StateRecord>& records = machine.stateLayout.records[device];
  std::vector<char> bytes;
  for (size_t e = element.value_or(0); e < (element ? *element + 1 : records.size()); ++e) {
    bytes.resize(records[e].bytes);
    encodeRecord(machine.states[device][e], bytes.data());
    if (StateResult stored = storeRecord(machine, records[e], bytes.data(), 0, bytes.size());
        !stored.ok())
      return stored;
    raiseCount(machine, records[e].index);
  }
  announceChange(machine);
  return {};
}

}  // namespace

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
  bool reread = false;
  StateResult result = bringUpToDate(machine, reread, true);
  if (!result.ok() || reread || machine.stateHeld.get() < 0 || machine.stateHeldEarlier)
    return result;
  for (size_t d = 0; d < machine.devices.size() && result.ok(); ++d)
    if (keepsStates(machine.devices[d])) result = readRecords(machine, d, std::nullopt);
  return result;
}

StateResult refreshElement(Machine& machine, size_t device, std::optional<size_t> element) {
  if (!machine.stateFile) return {};
  if (countersHoldFor(machine)) return readRecords(machine, device, element);
  bool reread = false;
  StateResult result = bringUpToDate(machine, reread, false);
  if (!result.ok() || reread || machine.stateHeld.get() < 0 || machine.stateHeldEarlier)
    return result;
  return readRecords(machine, device, element);
}

StateResult updateStates(Machine& machine, size_t device, std::optional<size_t> element,
                         const std::function<void()>& change, DecidedStates decided) {
  if (!machine.stateFile) {
    change();
    return {};
  }
  if (StateResult written;
      element && writeDecided(machine, device, *element, decided, change, written))
    return written;
  FileLock exclusive(machine);
  if (exclusive.error() != 0)
    return StateResult{windowsErrorOf(exclusive.error()),
                       exclusive.problem() + "; the switch was not made"};
  bool reread = false;
  // Where the counters hold, the held file is the one in place unless someone else removed it
  // or changed its size (a look at the held file tells); else the path is looked at.
  struct stat info;
  const bool current = countersHoldFor(machine) && fstat(machine.stateHeld.get(), &info) == 0 &&
                       info.st_nlink > 0 &&
                       static_cast<uint64_t>(info.st_size) == machine.stateLayout.fileBytes;
  if (!current)
    if (StateResult read = bringUpToDate(machine, reread, true); !read.ok()) return read;
  const bool inPlace = machine.stateHeld.get() >= 0 && !machine.stateHeldEarlier;
  if (inPlace && !reread)
    if (StateResult read = readRecords(machine, device, element); !read.ok()) return read;
  // The states that the change may touch, to undo it element by element, as above.
  const size_t first = element.value_or(0);
  const std::vector<std::vector<bool>> before(
      machine.states[device].begin() + static_cast<ptrdiff_t>(first),
      machine.states[device].begin() +
          static_cast<ptrdiff_t>(element ? *element + 1 : machine.states[device].size()));
  change();
  StateResult written = inPlace ? writeRecords(machine, device, element) : makeFile(machine);
  if (!written.ok())
    for (size_t e = 0; e < before.size(); ++e) machine.states[device][first + e] = before[e];
  return written;
}

StateResult listenForChanges(Machine& machine, bool listening) {
  machine.listening = listening;
  if (!machine.stateFile) return {};
  if (!listening) {
    machine.stateCounters.listen(false);
    return {};
  }
  // The lock makes the lock file and lays its counters out where no writer has yet.
  FileLock exclusive(machine);
  if (exclusive.error() != 0)
    return StateResult{windowsErrorOf(exclusive.error()), exclusive.problem()};
  if (!machine.stateCounters.mapped() || !machine.stateCounters.listen(true))
    return StateResult{ERROR_WRITE_FAULT,
                       *machine.stateFile + ": the lock file beside it cannot count listeners"};
  return {};
}

void takeChangeNotice(Machine& machine) { machine.stateCounters.takeNotice(); }

std::string stateFileFor(const std::string& descriptionPath) {
  if (const char* explicitPath = std::getenv("ZQSIM_STATE");
      explicitPath != nullptr && *explicitPath != '\0')
    return explicitPath;
  const std::string directory = zqfiles::userStateFolder();
  if (directory.empty()) return "";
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
