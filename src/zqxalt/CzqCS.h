// Exception-free re-entrant locks of the framework objects that several threads touch.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "zqwinapi.h"

namespace Gorsk {

class CzqSyncObject {
 public:
  virtual ~CzqSyncObject() = default;
  virtual void setAttribute(uint8_t attribute) { attribute_ = attribute; }
  // Waits for the lock; true when it is held.
  virtual bool lock(uint32_t timeoutMilliseconds) = 0;
  virtual void unlock() = 0;

 private:
  uint8_t attribute_ = 0;
};

// A critical section on the heap; re-entrant for the thread that holds it.
class CzqCS : public CzqSyncObject {
 public:
  CzqCS() : storage_(new unsigned char[kStorageBytes]), section_(placeSection(storage_.get())) {
    InitializeCriticalSection(section_);
  }
  CzqCS(const CzqCS&) = delete;
  CzqCS& operator=(const CzqCS&) = delete;
  ~CzqCS() override { DeleteCriticalSection(section_); }

  // Enters the critical section whatever the timeout, and returns true.
  bool lock(uint32_t) override {
    EnterCriticalSection(section_);
    return true;
  }
  void unlock() override { LeaveCriticalSection(section_); }

 private:
  // A cache line of its own: locks of objects that different threads use, made one after the
  // other from one heap, would otherwise share a line that every locking thread writes. The
  // section is placed at the first line boundary of a block one line larger than itself, which
  // costs a plain allocation; an aligned one costs several times as much.
  static constexpr size_t kLineBytes = 64;
  static_assert(sizeof(CRITICAL_SECTION) <= kLineBytes &&
                kLineBytes % alignof(CRITICAL_SECTION) == 0);
  static constexpr size_t kStorageBytes = kLineBytes + kLineBytes - 1;
  static CRITICAL_SECTION* placeSection(unsigned char* storage) {
    const auto address = reinterpret_cast<uintptr_t>(storage);
    return new (storage + (kLineBytes - address % kLineBytes) % kLineBytes) CRITICAL_SECTION;
  }

  std::unique_ptr<unsigned char[]> storage_;
  CRITICAL_SECTION* const section_;
};

// Holds a lock for one scope, waiting without a time limit.
class CzqAutoLock {
 public:
  explicit CzqAutoLock(CzqSyncObject& lock) : lock_(lock), held_(lock.lock(INFINITE)) {}
  CzqAutoLock(const CzqAutoLock&) = delete;
  CzqAutoLock& operator=(const CzqAutoLock&) = delete;
  ~CzqAutoLock() {
    if (held_) lock_.unlock();
  }

 private:
  CzqSyncObject& lock_;
  const bool held_;
};

}  // namespace Gorsk
