// Notification registrations through the transport against the installed driver, for the driver
// test under Wine: one stays with the driver until its stop completes it without an error, one
// ends with the cancellation when its handle is closed, and neither leaves a handle behind.
//
// usage: registration_round   (exit 0 when the registrations behaved so)
#include <windows.h>

#include <cstdio>

#include "zqlyxdrv/tPhysicalInterfaceElementProxies.h"
#include "zqxalt/nXALTDevice.h"

namespace {

using namespace nZQLYXVEXAEXPERT_15_0;

DWORD handlesOfThisProcess() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

bool check(bool holds, const char* what) {
  std::printf("%s: %s\n", what, holds ? "yes" : "NO");
  return holds;
}

}  // namespace

int main() {
  const DWORD handlesBefore = handlesOfThisProcess();
  bool passed = true;
  {
    nZQLYXDRV000::tInterfaceProxy_tPhysicalInterfaceElement element;
    nZQXALT000::tStatus status;
    nZQXALT000::nXALTDevice::openDeviceInterface(nZQLYXDRV000::kElementInterfaceClass,
                                                 nZQXALT000::tBasicString(), element, &status);
    if (status.isError()) {
      std::fprintf(stderr, "registration_round: no element interface (status %d)\n", status.code);
      return 2;
    }
    nZQXALT000::tNotificationRegistration registration;
    passed &=
        check(element.startNotification(1, 2, 3, &registration, &status) != 0 && !status.isError(),
              "a registration starts with a cookie");
    element.stopNotification(&registration);
    passed &= check(registration.status.code == 0, "its stop completes it without an error");

    nZQXALT000::tNotificationRegistration closed;
    element.startNotification(7, 8, 9, &closed, &status);
    element.close();
    passed &= check(
        WaitForSingleObject(closed.thread, 5000) == WAIT_OBJECT_0 &&
            closed.status.code == nZQXALT000::statusCodeFromWindowsError(ERROR_OPERATION_ABORTED),
        "closing the handle cancels a registration");
    element.stopNotification(&closed);
  }
  passed &= check(handlesOfThisProcess() <= handlesBefore, "no handle is left behind");
  return passed ? 0 : 1;
}
