#include "zqxalt/nXALTDevice.h"

#include "zqxalt/tDeviceInterfaceIterator.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000::nXALTDevice {

void openDeviceInterface(const GUID& interfaceClass, const tBasicString& filter,
                         tDeviceInterfaceProxy& transport, tStatus* status) {
  if (status->isError()) return;
  tDeviceInterfaceIterator devices(interfaceClass, status);
  if (devices.findNextMatching(filter, status)) {
    tDevicePath path;
    devices.getDevicePath(path, status);
    transport.open(path.text, status);
  } else if (!status->isError()) {
    ZQ_SET_STATUS(status, kStatusDeviceNotPresent);
  }
}

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000::nXALTDevice
