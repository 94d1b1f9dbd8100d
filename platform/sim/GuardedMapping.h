// A shared mapping of a file that survives the file being cut short by someone else.
//
// A process that touches a page of a shared file mapping beyond the file's end gets SIGBUS, which
// ends it: a user who truncates the state file or its lock file while lights are being switched
// would end every process that uses the machine. The mappings made here are registered with a
// SIGBUS handler of the process's own (installed once, the handler before it called for every
// fault outside them): a fault in one puts a page of zeros in place of the page that has no file
// behind it and marks the mapping cut short, and the access goes on. The owner checks `cutShort`
// after each use and treats the file as broken; what was written to that page went nowhere.
#pragma once

#include <cstddef>

namespace zqplatform::sim {

class GuardedMapping {
 public:
  GuardedMapping() = default;
  GuardedMapping(const GuardedMapping&) = delete;
  GuardedMapping& operator=(const GuardedMapping&) = delete;
  ~GuardedMapping();

  // Maps the first `bytes` of the file open at `descriptor`, shared, for reading and (when
  // `writable`) writing. False with errno set when it cannot be mapped or guarded; the mapping
  // held before is let go in any case.
  bool map(int descriptor, size_t bytes, bool writable);
  void unmap();

  bool mapped() const { return base_ != nullptr; }
  bool writable() const { return writable_; }
  char* data() const { return static_cast<char*>(base_); }
  size_t size() const { return bytes_; }
  // Whether an access since the mapping was made found the file shorter than the mapping.
  bool cutShort() const;

 private:
  void* base_ = nullptr;
  size_t bytes_ = 0;
  bool writable_ = false;
  int slot_ = -1;  // in the handler's table
};

}  // namespace zqplatform::sim
