// Change counters that every process of one state file shares, kept in the lock file beside it
// and mapped into each process: a generation that a writer raises when it makes or replaces the
// state file, and one counter per element that a writer raises after each write of the element's
// record. A process whose last read saw the same counts reads nothing from the file, so a read
// costs no call into the kernel; a write is seen by every other process as soon as it returns.
#pragma once

#include <cstddef>
#include <cstdint>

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
  bool mapped() const { return base_ != nullptr; }

  uint64_t generation() const;
  void raiseGeneration();
  uint32_t count(uint32_t element) const;
  // The count before it was raised.
  uint32_t raise(uint32_t element);

 private:
  void* base_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace zqplatform::sim
