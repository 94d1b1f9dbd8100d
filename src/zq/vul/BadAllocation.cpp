/*
 * Turns a null result from CoTaskMemAlloc into a thrown BadAllocation, so callers need no null
 * test.
 */
#include "zq/vul/BadAllocation.h"

#include "zqwinapi.h"

namespace zq::vul {

void* allocateTaskMemory(size_t bytes) {
  void* block = CoTaskMemAlloc(bytes);
  if (block == nullptr) throw BadAllocation();
  return block;
}

}  // namespace zq::vul
