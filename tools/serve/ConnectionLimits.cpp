/*
 * Keeps a total and a count per address under one mutex, so both caps are checked and both counts
 * raised in one step. Each admitted connection needs one release with the same address.
 */
#include "ConnectionLimits.h"

namespace zqserve {

bool ConnectionLimits::admit(const std::string& address) {
  std::lock_guard lock(mutex_);
  if (open_ >= most_) return false;
  size_t& fromAddress = perAddress_[address];
  if (fromAddress >= mostPerAddress_) return false;
  ++fromAddress;
  ++open_;
  return true;
}

void ConnectionLimits::release(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto found = perAddress_.find(address);
  if (found == perAddress_.end()) return;
  --open_;
  if (--found->second == 0) perAddress_.erase(found);
}

size_t ConnectionLimits::open() {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace zqserve
