// The driver's two interfaces through the transport against the installed driver, for the driver
// test under Wine: each, opened through discovery by its own class, answers its own requests and
// refuses a request of the other interface as an unknown request (Windows error 1), so that a
// handle opened through the wrong class shows.
//
// usage: interface_round   (prints what each request answered; exit 0 when each was as it must be)
#include <windows.h>

#include <cstdio>

#include "zqlyxdrv/tPhysicalInterfaceElementProxies.h"
#include "zqxalt/nXALTDevice.h"

namespace {

using namespace nZQLYXVEXAEXPERT_15_0;

bool check(bool holds, const char* what, int code) {
  std::printf("%s: %s (status %d)\n", what, holds ? "yes" : "NO", code);
  return holds;
}

}  // namespace

int main() {
  nZQLYXDRV000::tInterfaceProxy_tPhysicalInterfaceElementEnumerator enumerator;
  nZQLYXDRV000::tInterfaceProxy_tPhysicalInterfaceElement element;
  nZQXALT000::tStatus opened;
  nZQXALT000::nXALTDevice::openDeviceInterface(nZQLYXDRV000::kElementEnumeratorInterfaceClass,
                                               nZQXALT000::tBasicString(), enumerator, &opened);
  nZQXALT000::nXALTDevice::openDeviceInterface(nZQLYXDRV000::kElementInterfaceClass,
                                               nZQXALT000::tBasicString(), element, &opened);
  if (opened.isError()) {
    std::fprintf(stderr, "interface_round: the interfaces cannot be opened (status %d)\n",
                 opened.code);
    return 2;
  }
  const int refused = nZQXALT000::statusCodeFromWindowsError(ERROR_INVALID_FUNCTION);
  bool passed = true;

  nZQXALT000::tStatus count;
  passed &= check(enumerator.getElementCount(&count) != 0 && count.code == 0,
                  "the enumerator counts the elements", count.code);
  nZQXALT000::tStatus state;
  element.getElementState(0, 0, &state);
  passed &= check(state.code == 0, "the element interface reads a state", state.code);

  // The enumerator's count on the element interface, and the element's state on the enumerator:
  // the same control code, each with its own interface's request.
  const uint32_t countRequest[1] = {0}, stateRequest[3] = {0, 0, 0};
  uint8_t response[8] = {};
  nZQXALT000::tStatus onElement;
  element.deviceIoControl(ZQLYXDRV_CONTROL_CODE(ZQLYXDRV_GET_ELEMENT_COUNT), countRequest,
                          sizeof countRequest, response, sizeof response, &onElement);
  passed &= check(onElement.code == refused,
                  "the element interface refuses the enumerator's request", onElement.code);
  nZQXALT000::tStatus onEnumerator;
  enumerator.deviceIoControl(ZQLYXDRV_CONTROL_CODE(ZQLYXDRV_GET_ELEMENT_STATE), stateRequest,
                             sizeof stateRequest, response, sizeof response, &onEnumerator);
  passed &= check(onEnumerator.code == refused,
                  "the enumerator refuses the element interface's request", onEnumerator.code);
  return passed ? 0 : 1;
}
