// Walks the present device interfaces of one class, reads the bus properties that the driver's
// installation stores under each device's hardware key, and matches their identity strings.
#pragma once

#include <cstdint>

#include "errors/status.h"
#include "zqprotocol/zqBusTypes.h"
#include "zqxalt/tBasicString.h"
#include "zqxalt/tUniqueHandle.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {

// A device path of fixed capacity; `length` counts its NUL (0 when empty).
struct tDevicePath {
  char text[256] = {};
  uint32_t length = 0;
};

// The bus types whose identities discovery reads.
inline constexpr uint32_t kBusTypePci = ZQ_BUS_TYPE_PCI;
inline constexpr uint32_t kBusTypeUsb = ZQ_BUS_TYPE_USB;

class tDeviceInterfaceIterator {
 public:
  // Opens the set of present interfaces of the class and stands on the first, if any.
  tDeviceInterfaceIterator(const GUID& interfaceClass, tStatus* status);
  tDeviceInterfaceIterator(const tDeviceInterfaceIterator&) = delete;
  tDeviceInterfaceIterator& operator=(const tDeviceInterfaceIterator&) = delete;
  ~tDeviceInterfaceIterator() { memberIndex_ = 0xFFFFFFFFu; }

  // From the current interface on, stands on the first whose identity string equals `filter`.
  // Errors met while examining a device skip it and never reach the caller's status.
  bool findNextMatching(const tBasicString& filter, tStatus* status);
  void getDevicePath(tDevicePath& path, tStatus* status);
  // One value of the current device; "pciSlotPath" is computed from the device tree.
  void getValue(const char* subkey, const char* valueName, void* buffer, uint32_t size,
                uint64_t* sizeOut, tStatus* status);
  // Appends a string value of "BusProperties" (true) or "DeviceProperties" without its NUL.
  void appendStringValue(bool fromBusProperties, tBasicString& text, const char* valueName,
                         tStatus* status);
  // The identity string of the current device: its PCI or USB form, empty for other buses.
  void buildIdentity(tBasicString& identity, tStatus* status);

 private:
  SP_DEVINFO_DATA deviceInfo();
  uint32_t readU32(const char* valueName, tStatus* status);
  void appendPiece(tBasicString& text, const char* format, uint32_t value, tStatus* status);
  void buildPciIdentity(tBasicString& identity, tStatus* status);
  void buildUsbIdentity(tBasicString& identity, tStatus* status);

  GUID class_;
  tDeviceInfoSetHandle set_;
  uint32_t memberIndex_ = 0;
  SP_DEVICE_INTERFACE_DATA interfaceData_{};
  BOOL valid_ = FALSE;
  tBasicString slotPathCache_;
};

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
