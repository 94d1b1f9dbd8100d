#include "ChangeCounters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zqplatform::sim {
namespace {

constexpr char kMagic[8] = {'Z', 'Q', 'C', 'O', 'U', 'N', 'T', '1'};
constexpr size_t kCountOffset = 8;        // u32: the number of elements
constexpr size_t kListenersOffset = 12;   // u32: listeners, below
constexpr size_t kGenerationOffset = 16;  // u64
constexpr size_t kCountersOffset = 24;    // u32 per element

// The listeners' word: the number of processes that listen in its low half, and in its high half
// how many times one counted itself in, so that a count cleared as dead is never one that a new
// listener has raised again since it was read.
constexpr uint32_t kListenerCount = 0xFFFF;
constexpr uint32_t kListenerIn = (1u << 16) + 1;
// The byte whose shared lock a listener holds: far past anything the file holds, so that no
// other lock on the file meets it.
constexpr off_t kListenersLockByte = off_t{1} << 40;

size_t bytesFor(uint32_t elements) { return kCountersOffset + 4 * static_cast<size_t>(elements); }

bool laidOut(const char* base, uint32_t elements) {
  uint32_t count = 0;
  std::memcpy(&count, base + kCountOffset, sizeof count);
  return std::memcmp(base, kMagic, sizeof kMagic) == 0 && count == elements;
}

struct flock listenersLock(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kListenersLockByte;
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
  return at<uint32_t>(kCountersOffset + 4 * static_cast<size_t>(element))
      .load(std::memory_order_acquire);
}

uint32_t ChangeCounters::raise(uint32_t element) {
  // Ordered with the listeners' count (sequentially consistent): a writer that reads no
  // listener after its raise is one whose raise a listener that counts itself in will see.
  return at<uint32_t>(kCountersOffset + 4 * static_cast<size_t>(element)).fetch_add(1);
}

bool ChangeCounters::listen(bool listening) {
  if (listening == listening_) return true;
  if (!mapping_.mapped()) return !listening;
  if (listening) {
    struct flock lock = listenersLock(F_RDLCK);
    if (fcntl(descriptor_, F_OFD_SETLK, &lock) != 0) return false;
    at<uint32_t>(kListenersOffset).fetch_add(kListenerIn);
  } else {
    // Counted out before the lock goes, so that a count raised always has a lock behind it.
    at<uint32_t>(kListenersOffset).fetch_sub(1);
    struct flock lock = listenersLock(F_UNLCK);
    fcntl(descriptor_, F_OFD_SETLK, &lock);
  }
  listening_ = listening;
  return true;
}

bool ChangeCounters::listened() const {
  return (at<uint32_t>(kListenersOffset).load() & kListenerCount) != 0;
}

void ChangeCounters::clearDeadListeners() {
  if (listening_ || !mapped()) return;
  uint32_t seen = at<uint32_t>(kListenersOffset).load();
  if ((seen & kListenerCount) == 0) return;
  struct flock lock = listenersLock(F_WRLCK);
  if (fcntl(descriptor_, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK) return;
  // A listener that counts itself in takes the lock first, so one that came after the look
  // changed the word from `seen`, and the exchange fails.
  at<uint32_t>(kListenersOffset).compare_exchange_strong(seen, seen & ~kListenerCount);
}

}  // namespace zqplatform::sim
