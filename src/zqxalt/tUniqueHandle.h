// One owner for every kind of Windows handle: a policy names the invalid value and the close
// function. Closing never changes the thread's last error.
#pragma once

#include <utility>

#include "zqwinapi.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {

template <class Policy>
class tUniqueHandle {
 public:
  using Type = typename Policy::Type;

  tUniqueHandle() noexcept = default;
  explicit tUniqueHandle(Type value) noexcept : value_(value) {}
  tUniqueHandle(const tUniqueHandle&) = delete;
  tUniqueHandle& operator=(const tUniqueHandle&) = delete;
  // The source is left invalid, so its destructor closes nothing.
  tUniqueHandle(tUniqueHandle&& other) noexcept : value_(other.release()) {}
  tUniqueHandle& operator=(tUniqueHandle&& other) noexcept {
    // Moving onto itself is harmless: release empties the object first, so reset finds nothing to
    // close and puts the same value back.
    reset(other.release());
    return *this;
  }
  ~tUniqueHandle() { reset(); }

  Type get() const noexcept { return value_; }
  bool isValid() const noexcept { return value_ != Policy::invalid(); }
  // Gives up ownership: the caller must now close the returned handle.
  Type release() noexcept { return std::exchange(value_, Policy::invalid()); }
  // The new value must differ from the one held, because the old one is closed in any case.
  void reset(Type value = Policy::invalid()) noexcept {
    const Type old = std::exchange(value_, value);
    if (old == Policy::invalid()) return;
    // Allows handle.reset(CreateFileA(...)) followed by GetLastError: closing the previous handle
    // cannot hide why the new one failed.
    const DWORD lastError = GetLastError();
    Policy::close(old);
    SetLastError(lastError);
  }

 private:
  Type value_ = Policy::invalid();
};

struct tFileHandlePolicy {
  using Type = HANDLE;
  // CreateFileA reports failure with this value and not with null.
  static Type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(Type value) noexcept { CloseHandle(value); }
};

// Handles of events and threads, which are null when absent.
struct tKernelHandlePolicy {
  using Type = HANDLE;
  static Type invalid() noexcept { return nullptr; }
  static void close(Type value) noexcept { CloseHandle(value); }
};

struct tRegistryKeyPolicy {
  using Type = HKEY;
  // SetupDiOpenDevRegKey fails with this value. A null key therefore counts as valid under this
  // policy and has to be ruled out before it is wrapped.
  static Type invalid() noexcept { return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE); }
  static void close(Type value) noexcept { RegCloseKey(value); }
};

struct tDeviceInfoSetPolicy {
  using Type = HDEVINFO;
  // SetupDiGetClassDevsA also fails with INVALID_HANDLE_VALUE, so its result can be stored
  // directly and tested with isValid.
  static Type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(Type value) noexcept { SetupDiDestroyDeviceInfoList(value); }
};

using tFileHandle = tUniqueHandle<tFileHandlePolicy>;
using tKernelHandle = tUniqueHandle<tKernelHandlePolicy>;
using tRegistryKeyHandle = tUniqueHandle<tRegistryKeyPolicy>;
using tDeviceInfoSetHandle = tUniqueHandle<tDeviceInfoSetPolicy>;

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
