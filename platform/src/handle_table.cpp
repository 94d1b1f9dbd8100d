// Handle table and waitable objects.
#include "handle_table.h"

#include <chrono>
#include <unordered_map>

namespace zqplatform {
namespace {

// Maps handle values to shared kernel objects under one mutex, and implements the signalled state
// that waits block on. A lookup returns a shared pointer, so an object stays alive for a caller
// still using it after its handle is removed. Each Waitable has its own mutex, separate from the
// table's, so a blocked wait does not hold up handle operations.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 0x104;  // multiples of 4, as Windows hands them out
};

HandleTable& table() {
  static HandleTable* instance =
      new HandleTable;  // outlives every static destructor that closes handles
  return *instance;
}

}  // namespace

void Waitable::signal() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  // A manual-reset object stays signalled and lets every waiter through; otherwise the first
  // waiter consumes the signal, so waking one is enough.
  if (manualReset_)
    changed_.notify_all();
  else
    changed_.notify_one();
}

void Waitable::reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

DWORD Waitable::wait(DWORD milliseconds) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return signalled_; };
  // The predicate covers spurious wakeups and a signal sent before the wait began; a timeout of 0
  // just polls the state.
  if (milliseconds == INFINITE) {
    changed_.wait(lock, ready);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return WAIT_TIMEOUT;
  }
  // Still under the lock, so one signal satisfies a single wait.
  if (!manualReset_) signalled_ = false;
  return WAIT_OBJECT_0;
}

HANDLE insertHandle(std::shared_ptr<KernelObject> object) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto found = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (found == t.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return found->second;
}

bool removeHandle(HANDLE handle) {
  // Declared before the lock guard, hence destroyed after it: a destructor that closes another
  // handle would otherwise deadlock on this non-recursive mutex.
  std::shared_ptr<KernelObject> released;  // destroyed outside the table's lock
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto found = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (found == t.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  released = std::move(found->second);
  t.objects.erase(found);
  return true;
}

}  // namespace zqplatform
