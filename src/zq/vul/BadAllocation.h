// The allocation failure of the shared containers: std::bad_alloc with the message
// "bad allocation".
#pragma once

#include <cstddef>
#include <new>

namespace zq::vul {

class BadAllocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

// Memory from the COM task allocator; raises BadAllocation when it is refused.
void* allocateTaskMemory(size_t bytes);

}  // namespace zq::vul
