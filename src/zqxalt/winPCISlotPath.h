// The PCI slot path of a device: its root bridge and, for every PCI level from there down to the
// device, device × 8 + function, as "0000:RR:LL:...:LL", computed from the device tree.
#pragma once

#include <cstdint>

#include "errors/status.h"
#include "zqxalt/tBasicString.h"
#include "zqwinapi.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {

// Copies the slot path and its NUL into the buffer, computing it into `cache` when the cache is
// empty. kStatusBufferTooSmall with the needed size (length + 1) when the buffer is too small;
// kStatusNotFound for a device that is not on PCI.
void getPCISlotPath(HDEVINFO set, SP_DEVINFO_DATA* device, tBasicString& cache, void* buffer,
                    uint64_t bufferSize, uint64_t* sizeOut, tStatus* status);

// The number of ACPI PCI root bridges that come before `root` among its siblings.
uint8_t rootBridgeIndex(DEVINST root, char* scratch, tStatus* status);

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
