#include "ChangeCounters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zqplatform::sim {
namespace {

constexpr char kMagic[8] = {'Z', 'Q', 'C', 'O', 'U', 'N', 'T', '2'};
constexpr size_t kCountOffset = 8;        // u32: the number of elements
constexpr size_t kPendingOffset = 12;     // u32: a bit a listener's slot, set while a notice is due
constexpr size_t kGenerationOffset = 16;  // u64
constexpr size_t kListenersOffset = 24;   // u64: a bit a listener's slot in use (the low 32)
constexpr size_t kCountersOffset = 32;    // u32 per element

constexpr int kListenerSlots = 32;

// The bytes whose exclusive locks the listeners hold, one a slot: far past anything the file
// holds, so that no other lock on the file meets them.
constexpr off_t kFirstSlotByte = off_t{1} << 40;

size_t bytesFor(uint32_t elements) { return kCountersOffset + 4 * static_cast<size_t>(elements); }

bool laidOut(const char* base, uint32_t elements) {
  uint32_t count = 0;
  std::memcpy(&count, base + kCountOffset, sizeof count);
  return std::memcmp(base, kMagic, sizeof kMagic) == 0 && count == elements;
}

struct flock slotLock(short type, int slot) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kFirstSlotByte + slot;
  lock.l_len = 1;
  return lock;
}

}  // namespace

ChangeCounters::~ChangeCounters() { unmap(); }

void ChangeCounters::unmap() {
  listen(false);
  mapping_.unmap();
  descriptor_ = -1;
}

bool ChangeCounters::map(int descriptor, uint32_t elements, bool writer) {
  unmap();
  const size_t bytes = bytesFor(elements);
  struct stat info;
  if (descriptor < 0 || ::fstat(descriptor, &info) != 0) return false;
  if (static_cast<uint64_t>(info.st_size) < bytes &&
      (!writer || ::ftruncate(descriptor, static_cast<off_t>(bytes)) != 0))
    return false;
  if (!mapping_.map(descriptor, bytes, true)) return false;
  char* bytesAt = mapping_.data();
  if (!laidOut(bytesAt, elements)) {
    if (!writer) {
      mapping_.unmap();
      return false;
    }
    // Under the exclusive lock: no other writer is at the counters now, and a reader that maps
    // them half laid out finds the magic missing and reads the file instead.
    std::memset(bytesAt, 0, bytes);
    std::memcpy(bytesAt + kCountOffset, &elements, sizeof elements);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(bytesAt, kMagic, sizeof kMagic);
  }
  if (mapping_.cutShort()) {
    mapping_.unmap();
    return false;
  }
  descriptor_ = descriptor;
  return true;
}

uint64_t ChangeCounters::generation() const {
  return at<uint64_t>(kGenerationOffset).load(std::memory_order_acquire);
}

void ChangeCounters::raiseGeneration() {
  at<uint64_t>(kGenerationOffset).fetch_add(1, std::memory_order_release);
}

uint32_t ChangeCounters::count(uint32_t element) const {
  // Sequentially consistent, as the listeners' words are: a listener that takes its notice and
  // then reads a count sees every raise that gave no notice.
  return at<uint32_t>(kCountersOffset + 4 * static_cast<size_t>(element)).load();
}

uint32_t ChangeCounters::raise(uint32_t element) {
  return at<uint32_t>(kCountersOffset + 4 * static_cast<size_t>(element)).fetch_add(1);
}

bool ChangeCounters::listen(bool listening) {
  if (listening == (slot_ >= 0)) return true;
  if (!mapping_.mapped()) return !listening;
  if (!listening) {
    // Out of the word before the lock goes, so that a slot in use always has a lock behind it.
    at<uint64_t>(kListenersOffset).fetch_and(~(1ull << slot_));
    struct flock lock = slotLock(F_UNLCK, slot_);
    fcntl(descriptor_, F_OFD_SETLK, &lock);
    slot_ = -1;
    return true;
  }
  for (int slot = 0; slot < kListenerSlots; ++slot) {
    struct flock lock = slotLock(F_WRLCK, slot);
    if (fcntl(descriptor_, F_OFD_SETLK, &lock) != 0) continue;
    slot_ = slot;
    at<uint32_t>(kPendingOffset).fetch_and(~(1u << slot));
    at<uint64_t>(kListenersOffset).fetch_or(1ull << slot);
    return true;
  }
  return false;
}

bool ChangeCounters::noticeWanted() {
  const auto slots = static_cast<uint32_t>(at<uint64_t>(kListenersOffset).load());
  if (slots == 0) return false;
  return (slots & ~at<uint32_t>(kPendingOffset).fetch_or(slots)) != 0;
}

void ChangeCounters::takeNotice() {
  if (slot_ >= 0 && mapped()) at<uint32_t>(kPendingOffset).fetch_and(~(1u << slot_));
}

}  // namespace zqplatform::sim
