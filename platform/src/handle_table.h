// The process's kernel objects and the handles that name them.
//
// Every handle-taking function looks its handle up here, so that a closed or unknown handle fails
// with ERROR_INVALID_HANDLE as on Windows. Handle values are never reused.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "zqwinapi.h"

namespace zqplatform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// An object that WaitForSingleObject can wait for: signalled or not, reset on a satisfied wait
// when it resets itself.
class Waitable : public KernelObject {
 public:
  explicit Waitable(bool manualReset, bool signalled)
      : manualReset_(manualReset), signalled_(signalled) {}

  void signal();
  void reset();
  // WAIT_OBJECT_0 or WAIT_TIMEOUT.
  DWORD wait(DWORD milliseconds);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const bool manualReset_;
  bool signalled_;
};

// Registers the object and returns its new handle; null when the table cannot grow.
HANDLE insertHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null (with ERROR_INVALID_HANDLE set) for an unknown handle.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);
// Removes the handle; false (with ERROR_INVALID_HANDLE set) for an unknown handle.
bool removeHandle(HANDLE handle);

// The object behind a handle when it is of type T; otherwise null with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> lookupHandleAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(lookupHandle(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace zqplatform
