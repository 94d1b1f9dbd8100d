// The platform layer's lock and event, reporting failure through a status record.
#pragma once

#include "errors/status.h"
#include "zqwinapi.h"
#include "zqxalt/tUniqueHandle.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {

class tFastMutex {
 public:
  tFastMutex() = default;
  tFastMutex(const tFastMutex&) = delete;
  tFastMutex& operator=(const tFastMutex&) = delete;
  ~tFastMutex() { destroy(); }

  // kStatusOutOfMemory when the system has no resources for the lock.
  void initialise(tStatus* status);
  void lock() { EnterCriticalSection(&section_); }
  void unlock() { LeaveCriticalSection(&section_); }
  // Deletes the lock if its initialisation finished.
  void destroy();
  bool isInitialised() const { return initialised_; }

 private:
  CRITICAL_SECTION section_;
  bool initialised_ = false;
};

// Holds a tFastMutex for one scope.
class tFastMutexGuard {
 public:
  explicit tFastMutexGuard(tFastMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  tFastMutexGuard(const tFastMutexGuard&) = delete;
  tFastMutexGuard& operator=(const tFastMutexGuard&) = delete;
  ~tFastMutexGuard() { mutex_.unlock(); }

 private:
  tFastMutex& mutex_;
};

// An unnamed auto-reset event.
class tEvent {
 public:
  tEvent() = default;
  tEvent(const tEvent&) = delete;
  tEvent& operator=(const tEvent&) = delete;

  // kStatusInternalError when the system refuses the event.
  void create(tStatus* status);
  void set(tStatus* status);
  // Waits without a time limit.
  void wait(tStatus* status);
  void close() { handle_.reset(); }
  bool isCreated() const { return handle_.isValid(); }

 private:
  tKernelHandle handle_;
};

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
