// The emulator of the driver zqlyxdrv: answers control requests on a chassis device's two
// interfaces byte for byte, switches element states as hardware would, and plays the faults of
// the machine description.
#pragma once

#include <memory>
#include <optional>

#include "Machine.h"

namespace zqplatform::sim {

struct ControlResult {
  bool succeeded = false;
  DWORD error = ERROR_SUCCESS;  // when it failed or is pending
  DWORD bytesReturned = 0;
  bool pending = false;
  // A pending request that a cancellation does not end: the size of the response that it fills
  // when it completes late (0: a cancellation ends it).
  DWORD lateResponseSize = 0;
  // A notification registration that the request parks, pending, until a stop names its cookie;
  // its event is signalled once it is parked.
  std::optional<std::pair<uint64_t, HANDLE>> parksRegistration = std::nullopt;
  // The cookie of the registration that a stop request ends; the stop fails when none is parked.
  std::optional<uint64_t> endsRegistration = std::nullopt;
};

ControlResult emulateControl(Machine& machine, int deviceIndex, DriverInterface interface,
                             DWORD code, const void* input, DWORD inputSize, void* output,
                             DWORD outputSize);

}  // namespace zqplatform::sim
