// Change counters that every process of one state file shares, kept in the lock file beside it
// and mapped into each process: a generation that a writer raises when it makes or replaces the
// state file, and one counter per element that a writer raises after each write of the element's
// record. A process whose last read saw the same counts reads nothing from the file, so a read
// costs no call into the kernel; a write is seen by every other process as soon as it returns.
//
// Writes made through a mapping of the state file give no inotify notice, so the counters also
// keep the processes that listen for changes, each in a slot of its own (at most 32), and which
// of them have a notice that they have not taken yet. A writer that changes a record while some
// listener has none writes the state file as well, which inotify reports to every listener; the
// others have one coming and read after it. So a burst of switches costs one write a listener
// wake-up, not one a switch. A listener holds its slot with an exclusive lock on a byte of the
// lock file (an open file description's lock, let go by the kernel when the process ends), so
// that a new listener takes the slot of one that died; a slot whose listener died costs the
// writers one notice at most, as its notice is never taken.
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

  // Takes a slot among the listeners, with no notice pending (or gives it back); false when no
  // slot can be had.
  bool listen(bool listening);
  // After a change is written and counted: whether some listener has no notice pending, so that
  // the writer is to give one. A listener that takes its notice before it reads, or that comes
  // after this, finds the change in the counters.
  bool noticeWanted();
  // The listener takes its notice, before it reads the states: the next change gives another.
  void takeNotice();

 private:
  template <typename T>
  std::atomic_ref<T> at(size_t offset) const {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(mapping_.data() + offset));
  }

  GuardedMapping mapping_;
  int descriptor_ = -1;  // of the lock file, which the machine owns
  int slot_ = -1;        // among the listeners, while this process listens
};

}  // namespace zqplatform::sim
