// The driver's two interfaces as proxies: every method is one control request with the control
// code 0x80012000 + 4 × its slot, a little-endian request ending with the caller's status code
// and a response ending with the driver's status code.
#pragma once

#include <cstdint>

#include "errors/status.h"
#include "zqprotocol/zqlyxdrvProtocol.h"
#include "zqxalt/tDeviceInterfaceProxy.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000 {

using nZQXALT000::iInterfaceProxy;
using nZQXALT000::tDeviceInterfaceProxy;
using nZQXALT000::tStatus;

// {D0CCAC84-3D6F-4A9C-B101-E33CD2024B85}
inline constexpr GUID kElementEnumeratorInterfaceClass = {
    0xD0CCAC84, 0x3D6F, 0x4A9C, {0xB1, 0x01, 0xE3, 0x3C, 0xD2, 0x02, 0x4B, 0x85}};
inline constexpr char kElementEnumeratorInterfaceName[] =
    "nZQLYXDRV000_tPhysicalInterfaceElementEnumerator";
// {988B9D3C-A35E-4A71-833A-2708A8B1CF4A}
inline constexpr GUID kElementInterfaceClass = {
    0x988B9D3C, 0xA35E, 0x4A71, {0x83, 0x3A, 0x27, 0x08, 0xA8, 0xB1, 0xCF, 0x4A}};
inline constexpr char kElementInterfaceName[] = "nZQLYXDRV000_tPhysicalInterfaceElement";

inline constexpr uint32_t controlCodeOfMethod(uint32_t slot) { return ZQLYXDRV_CONTROL_CODE(slot); }

// Request and response sizes of each method, by slot.
inline constexpr uint32_t kEnumeratorRequestSizes[] = ZQLYXDRV_ENUMERATOR_REQUEST_SIZES;
inline constexpr uint32_t kEnumeratorResponseSizes[] = ZQLYXDRV_ENUMERATOR_RESPONSE_SIZES;
inline constexpr uint32_t kElementRequestSizes[] = ZQLYXDRV_ELEMENT_REQUEST_SIZES;
inline constexpr uint32_t kElementResponseSizes[] = ZQLYXDRV_ELEMENT_RESPONSE_SIZES;

class iInterfaceProxy_tPhysicalInterfaceElementEnumerator : public virtual iInterfaceProxy {
 public:
  virtual uint32_t getElementCount(tStatus* status) = 0;
  virtual void getElementDescriptionSize(uint32_t element, uint32_t* size, tStatus* status) = 0;
  // The driver writes the description into the buffer at `bufferAddress`, which must hold at
  // least the size that getElementDescriptionSize reported.
  virtual void getElementDescription(uint32_t element, uint64_t bufferAddress, tStatus* status) = 0;
};

class iInterfaceProxy_tPhysicalInterfaceElement : public virtual iInterfaceProxy {
 public:
  virtual uint32_t getElementState(uint32_t element, uint32_t state, tStatus* status) = 0;
  virtual void setElementState(uint32_t element, uint32_t state, uint32_t on, tStatus* status) = 0;
  virtual void elementOperation2(uint32_t first, uint32_t second, tStatus* status) = 0;
  virtual void elementOperation3(tStatus* status) = 0;
  virtual void elementOperation4(uint32_t argument, tStatus* status) = 0;
  virtual void elementOperation5(uint32_t argument, uint64_t* value, tStatus* status) = 0;
};

class tInterfaceProxy_tPhysicalInterfaceElementEnumerator final
    : public tDeviceInterfaceProxy,
      public iInterfaceProxy_tPhysicalInterfaceElementEnumerator {
 public:
  uint32_t getElementCount(tStatus* status) override;
  void getElementDescriptionSize(uint32_t element, uint32_t* size, tStatus* status) override;
  void getElementDescription(uint32_t element, uint64_t bufferAddress, tStatus* status) override;
};

class tInterfaceProxy_tPhysicalInterfaceElement final
    : public tDeviceInterfaceProxy,
      public iInterfaceProxy_tPhysicalInterfaceElement {
 public:
  uint32_t getElementState(uint32_t element, uint32_t state, tStatus* status) override;
  void setElementState(uint32_t element, uint32_t state, uint32_t on, tStatus* status) override;
  void elementOperation2(uint32_t first, uint32_t second, tStatus* status) override;
  void elementOperation3(tStatus* status) override;
  void elementOperation4(uint32_t argument, tStatus* status) override;
  void elementOperation5(uint32_t argument, uint64_t* value, tStatus* status) override;
};

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000
