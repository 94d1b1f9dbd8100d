// Status records: how the platform layer and the driver proxies report failure.
//
// Every operation that takes a `tStatus*` does nothing when it already holds an error, and stores
// the first error it meets together with the place where it arose.
#pragma once

#include <cstdint>
#include <exception>

#include "errors/ErrorRecord.h"
#include "zqwinapi.h"
#include "zq/Namespaces.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {

// Status codes: 0 success, negative an error, positive a warning.
enum : int32_t {
  kStatusSuccess = 0,
  kStatusOutOfMemory = -52000,
  kStatusNotSupported = -52002,
  kStatusSystemError = -52003,
  kStatusInvalidParameter = -52005,
  kStatusNotFound = -52006,
  kStatusTimeout = -52007,
  kStatusInternalError = -52008,
  kStatusAccessDenied = -52009,
  kStatusNotReady = -52010,
  kStatusPending = 52011,
  kStatusEndOfData = -52012,
  kStatusAlreadyExists = -52013,
  kStatusBufferTooSmall = -52019,
  kStatusDeviceRemoved = -52020,
  kStatusWindowsError639 = -52021,
  kStatusDeviceNotPresent = -88705,
};

// The component stored with every status of this system (the record keeps its first 9 characters).
inline constexpr char kStatusComponent[] = "zqlyxVexaExpert";

inline constexpr uint32_t kFullStatusSize = 208;

struct tStatus {
  // Size as the creator declared it; the fields after `code` exist only in a full-size record.
  uint32_t size = kFullStatusSize;
  int32_t code = kStatusSuccess;
  char component[10] = {};
  char file[102] = {};
  uint32_t line = 0;
  uint64_t extension[10] = {};

  bool isFullSize() const { return size >= kFullStatusSize; }
  bool isError() const { return code < 0; }
  // Makes the record as a new one of its size, for a group of requests that must not carry the
  // last group's warning. A record that holds success is one already: setStatus and mergeStatus
  // fill in the place only with a code other than success.
  void restart() {
    if (code != kStatusSuccess) *this = tStatus{size};
  }
};
static_assert(sizeof(tStatus) == kFullStatusSize);

// Stores `code` and, in a full-size record, the place, whatever the record holds.
void storeStatus(tStatus* status, int32_t code, const char* component, const char* file,
                 uint32_t line);

// Stores `code` under the merge rule and, in a full-size record, the place; true when it changed.
// The rule is decided here: most calls, success over success, change nothing and call nothing.
inline bool setStatus(tStatus* status, int32_t code, const char* component, const char* file,
                      uint32_t line) {
  if (status == nullptr || !zqerr::codeReplaces(status->code, code)) return false;
  storeStatus(status, code, component, file, line);
  return true;
}

// Stores the source's code and place in the destination; copies the extension slots too.
bool mergeStatus(tStatus* destination, const tStatus* source);

// Stores the status code that a Windows error stands for, with this system's component.
void setStatusFromWindowsError(DWORD windowsError, tStatus* status, const char* file,
                               uint32_t line);

// The status code for a Windows error: 0 for 0, kStatusSystemError for an error the table lacks.
int32_t statusCodeFromWindowsError(DWORD windowsError);

// Throws the status as a zqerr::Exception when it holds an error.
void throwStatus(const tStatus* status);

// Throws the status as a zqerr::Exception when it holds an error and no exception is propagating.
// Inline: every request of an operation is checked here, and nearly all hold no error.
inline void checkStatus(const tStatus* status) {
  if (status->code < 0 && std::uncaught_exceptions() == 0) throwStatus(status);
}

// A status made fresh for one call, which throws its error when it is destroyed:
//   proxy.call(argument, tCheckedStatus());
class tCheckedStatus : public tStatus {
 public:
  tCheckedStatus() = default;
  tCheckedStatus(const tCheckedStatus&) = delete;
  tCheckedStatus& operator=(const tCheckedStatus&) = delete;
  // Throws on purpose: the record is checked as the call's full expression ends.
  ~tCheckedStatus() noexcept(false) { checkStatus(this); }  // NOLINT(bugprone-exception-escape)

  operator tStatus*() { return this; }
};

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000

// Stores a status code with this system's component and the calling source line.
#define ZQ_SET_STATUS(status, code) \
  ::nZQXALT000::setStatus((status), (code), ::nZQXALT000::kStatusComponent, __FILE__, __LINE__)
#define ZQ_SET_STATUS_FROM_WINDOWS_ERROR(status, error) \
  ::nZQXALT000::setStatusFromWindowsError((error), (status), __FILE__, __LINE__)
