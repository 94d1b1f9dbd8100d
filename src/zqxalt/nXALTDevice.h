// Opening a device interface: the first present interface of a class whose identity string
// equals a filter.
#pragma once

#include "errors/status.h"
#include "zqxalt/tBasicString.h"
#include "zqxalt/tDeviceInterfaceProxy.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000::nXALTDevice {

// kStatusDeviceNotPresent when no interface of the class is present or none matches.
void openDeviceInterface(const GUID& interfaceClass, const tBasicString& filter,
                         tDeviceInterfaceProxy& transport, tStatus* status);

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000::nXALTDevice
