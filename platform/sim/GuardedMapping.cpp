#include "GuardedMapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace zqplatform::sim {
namespace {

// Mappings that the handler knows, found by address. A process holds two a machine (its state
// file and lock file), and a machine replaced while a request still uses it keeps its own until
// then; far fewer than this are ever in use. Slots are read by the handler without a lock: an
// entry is published by its end (0 is no entry) after its start, and withdrawn by its end before
// the memory is unmapped.
constexpr int kSlots = 64;

struct Slot {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> cutShort{false};
};

Slot slots[kSlots];
std::mutex slotsMutex;  // for taking and giving back slots, never in the handler
bool slotTaken[kSlots];
struct sigaction previousAction;
uintptr_t pageBytes;  // read once, before the handler is installed

// Hands the fault on as the process would have handled it without this handler.
void passOn(int signal, siginfo_t* info, void* context) {
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
    previousAction.sa_handler(signal);
    return;
  }
  // The default action (a fault cannot be ignored: the access would fault again at once). The
  // access is made again when this returns, and the fault ends the process as it would have.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
}

void onBusError(int signal, siginfo_t* info, void* context) {
  const int keptErrno = errno;
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (info->si_code > 0)  // raised by the kernel for an access, not sent by a process
    for (Slot& slot : slots) {
      const uintptr_t end = slot.end.load(std::memory_order_acquire);
      if (address >= end || address < slot.begin.load(std::memory_order_relaxed)) continue;
      // mmap is a plain system call here, safe in a handler as any other.
      if (mmap(reinterpret_cast<void*>(address & ~(pageBytes - 1)), pageBytes,
               PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1,
               0) == MAP_FAILED)
        break;
      slot.cutShort.store(true, std::memory_order_relaxed);
      errno = keptErrno;
      return;
    }
  errno = keptErrno;
  passOn(signal, info, context);
}

bool installHandler() {
  static const bool installed = [] {
    pageBytes = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &previousAction) == 0;
  }();
  return installed;
}

int takeSlot(uintptr_t begin, uintptr_t end) {
  std::lock_guard<std::mutex> lock(slotsMutex);
  for (int i = 0; i < kSlots; ++i) {
    if (slotTaken[i]) continue;
    slotTaken[i] = true;
    slots[i].cutShort.store(false, std::memory_order_relaxed);
    slots[i].begin.store(begin, std::memory_order_relaxed);
    slots[i].end.store(end, std::memory_order_release);
    return i;
  }
  return -1;
}

void giveBack(int slot) {
  std::lock_guard<std::mutex> lock(slotsMutex);
  slots[slot].end.store(0, std::memory_order_release);
  slotTaken[slot] = false;
}

}  // namespace

GuardedMapping::~GuardedMapping() { unmap(); }

bool GuardedMapping::map(int descriptor, size_t bytes, bool writable) {
  unmap();
  if (bytes == 0 || !installHandler()) {
    errno = EINVAL;
    return false;
  }
  void* base = mmap(nullptr, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                    descriptor, 0);
  if (base == MAP_FAILED) return false;
  const auto begin = reinterpret_cast<uintptr_t>(base);
  const int slot = takeSlot(begin, begin + bytes);
  if (slot < 0) {
    munmap(base, bytes);
    errno = EMFILE;
    return false;
  }
  base_ = base;
  bytes_ = bytes;
  writable_ = writable;
  slot_ = slot;
  return true;
}

void GuardedMapping::unmap() {
  if (base_ == nullptr) return;
  giveBack(slot_);
  munmap(base_, bytes_);
  base_ = nullptr;
  bytes_ = 0;
  writable_ = false;
  slot_ = -1;
}

bool GuardedMapping::cutShort() const {
  return slot_ >= 0 && slots[slot_].cutShort.load(std::memory_order_relaxed);
}

}  // namespace zqplatform::sim
