// Change counters that every process of one state file shares, kept in the lock file beside it
// and mapped into each process: a generation that a writer raises when it makes or replaces the
// state file, and one counter per element that a writer raises after each write of the element's
// record. A process whose last read saw the same counts reads nothing from the file, so a read
// costs no call into the kernel; a write is seen by every other process as soon as it returns.
//
// Writes made through a mapping of the state file give no inotify notice, so the counters also
// count the processes that listen for changes: while any does, a writer makes each change seen
// with a write of the file as well. A listener holds a shared lock on a byte of the lock file
// (an open file description's lock, let go by the kernel when the process ends), so that a count
// left raised by a listener that died can be found and cleared.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "GuardedMapping.h"

namespace zqplatform::sim {

class ChangeCounters {
 public:
  ChangeCounters() = default;
  ChangeCounters(const ChangeCounters&) = delete;
  ChangeCounters& operator=(const ChangeCounters&) = delete;
  ~ChangeCounters();

  // Maps the counters of `elements` elements from the lock file open at `descriptor` (for
  // reading and writing). A writer, which holds the lock, grows the file and lays the counters
  // out where they are not yet; a reader maps them only where a writer has. False when they
  // cannot be mapped (then the caller reads the state file each time).
  bool map(int descriptor, uint32_t elements, bool writer);
  void unmap();
  // False too once the lock file was found cut short: the counters then say nothing.
  bool mapped() const { return mapping_.mapped() && !mapping_.cutShort(); }

  uint64_t generation() const;
  void raiseGeneration();
  uint32_t count(uint32_t element) const;
  // The count before it was raised.
  uint32_t raise(uint32_t element);

  // Counts this process among the listeners (or no longer); false when the lock cannot be had.
  bool listen(bool listening);
  // Whether any process listens for changes. Read after a change is written and counted, so
  // that a listener that counts itself in after that read finds the change in the counters.
  bool listened() const;
  // Clears the count when no process holds the listeners' lock (all that raised it died); not
  // when this process listens, as its own lock does not show.
  void clearDeadListeners();

 private:
  template <typename T>
  std::atomic_ref<T> at(size_t offset) const {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(mapping_.data() + offset));
  }

  GuardedMapping mapping_;
  int descriptor_ = -1;  // of the lock file, which the machine owns
  bool listening_ = false;
};

}  // namespace zqplatform::sim
