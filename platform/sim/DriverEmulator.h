// The emulator of the driver zqlyxdrv: answers control requests on a chassis device's two
// interfaces byte for byte, switches element states as hardware would, and plays the faults of
// the machine description.
#pragma once

#include <memory>

#include "Machine.h"

namespace zqplatform::sim {

struct ControlResult {
  bool succeeded = false;
  DWORD error = ERROR_SUCCESS;  // when it failed or is pending
  DWORD bytesReturned = 0;
  bool pending = false;
};

ControlResult emulateControl(Machine& machine, int deviceIndex, DriverInterface interface, DWORD code,
                             const void* input, DWORD inputSize, void* output, DWORD outputSize);

}  // namespace zqplatform::sim
