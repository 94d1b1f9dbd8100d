#include "ChangeCounters.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace zqplatform::sim {
namespace {

constexpr char kMagic[8] = {'Z', 'Q', 'C', 'O', 'U', 'N', 'T', '1'};
constexpr size_t kCountOffset = 8;        // u32: the number of elements
constexpr size_t kGenerationOffset = 16;  // u64
constexpr size_t kCountersOffset = 24;    // u32 per element

size_t bytesFor(uint32_t elements) { return kCountersOffset + 4 * static_cast<size_t>(elements); }

bool laidOut(const char* base, uint32_t elements) {
  uint32_t count = 0;
  std::memcpy(&count, base + kCountOffset, sizeof count);
  return std::memcmp(base, kMagic, sizeof kMagic) == 0 && count == elements;
}

}  // namespace

ChangeCounters::~ChangeCounters() { unmap(); }

void ChangeCounters::unmap() {
  if (base_ != nullptr) ::munmap(base_, bytes_);
  base_ = nullptr;
  bytes_ = 0;
}

bool ChangeCounters::map(int descriptor, uint32_t elements, bool writer) {
  unmap();
  const size_t bytes = bytesFor(elements);
  struct stat info;
  if (descriptor < 0 || ::fstat(descriptor, &info) != 0) return false;
  if (static_cast<uint64_t>(info.st_size) < bytes &&
      (!writer || ::ftruncate(descriptor, static_cast<off_t>(bytes)) != 0))
    return false;
  void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  if (base == MAP_FAILED) return false;
  char* bytesAt = static_cast<char*>(base);
  if (!laidOut(bytesAt, elements)) {
    if (!writer) {
      ::munmap(base, bytes);
      return false;
    }
    // Under the exclusive lock: no other writer is at the counters now, and a reader that maps
    // them half laid out finds the magic missing and reads the file instead.
    std::memset(bytesAt, 0, bytes);
    std::memcpy(bytesAt + kCountOffset, &elements, sizeof elements);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(bytesAt, kMagic, sizeof kMagic);
  }
  base_ = base;
  bytes_ = bytes;
  return true;
}

uint64_t ChangeCounters::generation() const {
  return std::atomic_ref<uint64_t>(
             *reinterpret_cast<uint64_t*>(static_cast<char*>(base_) + kGenerationOffset))
      .load(std::memory_order_acquire);
}

void ChangeCounters::raiseGeneration() {
  std::atomic_ref<uint64_t>(
      *reinterpret_cast<uint64_t*>(static_cast<char*>(base_) + kGenerationOffset))
      .fetch_add(1, std::memory_order_release);
}

uint32_t ChangeCounters::count(uint32_t element) const {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(static_cast<char*>(base_) +
                                                                kCountersOffset + 4 * element))
      .load(std::memory_order_acquire);
}

uint32_t ChangeCounters::raise(uint32_t element) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(static_cast<char*>(base_) +
                                                                kCountersOffset + 4 * element))
      .fetch_add(1, std::memory_order_release);
}

}  // namespace zqplatform::sim
