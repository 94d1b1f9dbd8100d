/*
 * Stands in front of glibc's allocator: the allocating functions defined here ask failsNow()
 * whether this request is the chosen one and pass the others on to the __libc_ functions. Two
 * counts are kept apart: live follows blocks whether or not a failure is armed, while seen numbers
 * the requests made while armed. A test calls prepare() once, then arm(), the code under test and
 * disarm(), and reads the results afterwards.
 */
#include "FailingAllocator.h"

#include <execinfo.h>
#include <malloc.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace zqtest::allocation {
namespace {

std::atomic<long> live{0};
std::atomic<bool> armed{false};
std::atomic<long> seen{0};
std::atomic<long> failAt{0};
std::atomic<bool> failed{false};
void* failedAt[48];
int failedDepth = 0;

// True when this allocation is the one to fail.
bool failsNow() {
  if (!armed.load(std::memory_order_relaxed)) return false;
  const long number = seen.fetch_add(1, std::memory_order_relaxed) + 1;
  if (number != failAt.load(std::memory_order_relaxed)) return false;
  failed.store(true, std::memory_order_relaxed);
  // seen has already passed k here, so an allocation made while the stack is captured gets a later
  // number and is not failed in turn.
  failedDepth = backtrace(failedAt, 48);
  return true;
}

void* track(void* block) {
  if (block != nullptr) live.fetch_add(1, std::memory_order_relaxed);
  return block;
}

}  // namespace

void arm(long k) {
  seen = 0;
  failed = false;
  failAt = k;
  // Switched on last, so that a thread that sees armed set finds the count and the target in
  // place. Numbers start at 1, so k = 0 matches none.
  armed = true;
}
void disarm() { armed = false; }
long counted() { return seen.load(); }
bool injected() { return failed.load(); }
long liveBlocks() { return live.load(); }

void printFailedAllocation() {
  if (failed.load()) backtrace_symbols_fd(failedAt, failedDepth, 2);
}

void prepare() {
  void* frames[4];
  backtrace(frames, 4);  // loads the unwinder now, not inside a failing allocation
}

}  // namespace zqtest::allocation

using namespace zqtest::allocation;

extern "C" {

void* malloc(size_t size) {
  if (failsNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  return track(__libc_malloc(size));
}

void* calloc(size_t count, size_t size) {
  if (failsNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  return track(__libc_calloc(count, size));
}

void* realloc(void* block, size_t size) {
  if (block == nullptr) return malloc(size);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  if (failsNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  // The live count stays as it is, since one block takes the place of another; a failed call
  // leaves the old block valid.
  return __libc_realloc(block, size);
}

void free(void* block) {
  if (block == nullptr) return;
  live.fetch_sub(1, std::memory_order_relaxed);
  __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
  if (failsNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  return track(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* block = memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

void* valloc(size_t size) { return memalign(4096, size); }
// Rounds the size up to whole pages: 5000 + 4095 = 9095, cut down to 8192.
void* pvalloc(size_t size) { return memalign(4096, (size + 4095) & ~size_t{4095}); }

}  // extern "C"
