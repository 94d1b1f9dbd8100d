// The transport and the driver call protocol on small simulated machines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "DeviceSupport.h"
#include "MachineBuilder.h"
#include "zqlyxdrv/tPhysicalInterfaceElementProxies.h"
#include "zqsim/late_completion.h"
#include "zqxalt/nXALTDevice.h"

using namespace zqtest;
using namespace nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000;
using namespace nZQXALT000;

namespace {

// The ASSERT macros return only from this helper, so after a failed open the calling test carries
// on with a proxy that is not open. The empty string passed to openDeviceInterface asks for no
// particular identity.
template <class Proxy>
void openProxy(Proxy& proxy, const GUID& interfaceClass) {
  tStatus status;
  nXALTDevice::openDeviceInterface(interfaceClass, tBasicString(), proxy, &status);
  ASSERT_EQ(status.code, 0);
  ASSERT_TRUE(proxy.isOpen());
}

// Holds one proxy for each of the driver's two interfaces. A test calls load() first, then makes
// calls through the proxies and compares them with the request log of the simulated machine.
class DriverAccess : public ::testing::Test {
 protected:
  // Replaces the whole simulated machine and opens both proxies on the new one, so a test may call
  // it repeatedly with other faults. The log is cleared last: requests() then holds just what the
  // test itself sends.
  void load(const json& elements, const json& faults = json::array()) {
    loadMachine(machineOf({chassisDevice(elements, faults)}));
    openProxy(enumerator, kElementEnumeratorInterfaceClass);
    openProxy(element, kElementInterfaceClass);
    zqsim_clear_log();
  }
  // Gives the input bytes as hex in memory order, so the 32-bit value 1 reads "01000000". The log
  // must hold at least one request, because back() on an empty array is undefined.
  static std::string lastInput() { return requests().back()["input"]; }
  static uint32_t lastCode() { return requests().back()["code"]; }

 public:
  // Public because the method table further down reaches the proxies through a DriverAccess&, and
  // C++ denies a derived test class protected members through a reference to its base.
  tInterfaceProxy_tPhysicalInterfaceElementEnumerator enumerator;
  tInterfaceProxy_tPhysicalInterfaceElement element;
};

TEST_F(DriverAccess, EveryMethodSendsItsCodeAndBytes) {
  load({light("LED1", {1}), light("LED2")});
  tStatus status;
  // The count takes no arguments, so its four input bytes are the caller's status code alone, here
  // 0.
  EXPECT_EQ(enumerator.getElementCount(&status), 2u);
  EXPECT_EQ(lastCode(), 0x80012000u);
  EXPECT_EQ(lastInput(), "00000000");
  uint32_t size = 0;
  // Index 1 travels first, then the status code 0, both as little-endian 32-bit values. The
  // expected size is 148 + 3 * 136 = 556 bytes.
  enumerator.getElementDescriptionSize(1, &size, &status);
  EXPECT_EQ(size, 148u + 3 * 136);
  EXPECT_EQ(lastInput(), "0100000000000000");
  std::vector<uint8_t> description(size);
  // The driver is handed the address of the description buffer as a plain 64-bit number, so the
  // vector must stay alive and unmoved during the call.
  const uint64_t address = reinterpret_cast<uintptr_t>(description.data());
  enumerator.getElementDescription(4, address, &status);
  const std::string sent = lastInput();
  EXPECT_EQ(sent.substr(0, 8), "04000000");
  char expectedAddress[17];
  // Swapping the bytes makes the printed number read like the logged memory: address
  // 0x00007ff612345678 is expected as "78563412f67f0000". The array holds those 16 digits and the
  // NUL.
  std::snprintf(expectedAddress, sizeof expectedAddress, "%016llx",
                static_cast<unsigned long long>(__builtin_bswap64(address)));
  // Hex characters 16 to 31 are bytes 8 to 15, where the 64-bit address lies. The index fills
  // bytes 0 to 3, and bytes 4 to 7 are not compared.
  EXPECT_EQ(sent.substr(16, 16), expectedAddress);
  EXPECT_EQ(status.code, -52005) << "element 4 does not exist: the driver's status";

  // A new status is needed because the previous one now holds -52005, and a call that is given an
  // error sends no request.
  tStatus ok;
  element.setElementState(3, 2, 1, &ok);
  // Control codes rise by 4 with the method number and start again for each interface: method 1 of
  // the element has 0x80012004, while method 0 of both interfaces has 0x80012000.
  EXPECT_EQ(lastCode(), 0x80012004u);
  EXPECT_EQ(lastInput(), "03000000020000000100000000000000") << "the caller's status travels last";
  EXPECT_EQ(ok.code, -52005);
  struct Case {
    std::function<void(tStatus*)> call;
    uint32_t code;
    std::string input;
  };
  const Case cases[] = {
      {[&](tStatus* s) { element.getElementState(0, 1, s); }, 0x80012000,
       "000000000100000000000000"},
      {[&](tStatus* s) { element.elementOperation2(1, 2, s); }, 0x80012008,
       "010000000200000000000000"},
      {[&](tStatus* s) { element.elementOperation3(s); }, 0x8001200C, "00000000"},
      {[&](tStatus* s) { element.elementOperation4(1, s); }, 0x80012010, "0100000000000000"},
      {[&](tStatus* s) {
         // The output pointer stays on the caller's side: the expected input is just the index and
         // the status, eight bytes in all.
         uint64_t value = 0;
         element.elementOperation5(0, &value, s);
       },
       0x80012014, "0000000000000000"},
  };
  for (const Case& c : cases) {
    // Each case starts from code 0, which is also why every expected input ends in eight zero
    // digits.
    tStatus fresh;
    c.call(&fresh);
    EXPECT_EQ(lastCode(), c.code);
    EXPECT_EQ(lastInput(), c.input);
    EXPECT_EQ(fresh.code, 0);
  }
  tStatus warning;
  // A pending status is a warning, not an error, so the request still goes out. Its last four
  // bytes 2b cb 00 00 are 0x0000CB2B, or 52011, a positive code, while the errors in these tests
  // are negative.
  setStatus(&warning, kStatusPending, kStatusComponent, "f.cpp", 1);
  element.getElementState(0, 0, &warning);
  EXPECT_EQ(lastInput(), "00000000000000002bcb0000") << "a warning is sent as it stands";
}

TEST_F(DriverAccess, DriverStatusesAndTransportFailuresReachTheCaller) {
  // The two faults differ in who reports the failure. With "status" the driver answers and puts an
  // error in its response; with "windowsError" the request itself fails with error 5, access
  // denied.
  const json faults = {
      {{"interface", "element"}, {"method", 0}, {"element", 0}, {"status", -52009}},
      {{"interface", "element"}, {"method", 0}, {"element", 1}, {"windowsError", 5}}};
  load({light("LED1", {1}), light("LED2", {1})}, faults);
  tStatus status;
  // The response was complete, so the state 1 is returned next to the error. Both faults lead to
  // kStatusAccessDenied, and only the file recorded in the status tells the two paths apart.
  EXPECT_EQ(element.getElementState(0, 1, &status), 1u)
      << "the result travels despite the driver's error";
  EXPECT_EQ(status.code, kStatusAccessDenied);
  EXPECT_NE(std::string(status.file).find("tPhysicalInterfaceElementProxies.cpp"),
            std::string::npos);

  tStatus refused;
  // Here no response came back, so the result is 0 although LED2 was loaded with the same state as
  // LED1.
  EXPECT_EQ(element.getElementState(1, 1, &refused), 0u);
  EXPECT_EQ(refused.code, kStatusAccessDenied);
  EXPECT_NE(std::string(refused.file).find("tDeviceInterfaceProxy.cpp"), std::string::npos)
      << "the transport's place";

  // The comparison needs the number of requests taken before the call, since the log already holds
  // those of the two calls above.
  const size_t before = requests().size();
  tStatus failed;
  setStatus(&failed, kStatusNotFound, kStatusComponent, "f.cpp", 1);
  EXPECT_EQ(enumerator.getElementCount(&failed), 0u);
  EXPECT_EQ(failed.code, kStatusNotFound);
  EXPECT_EQ(requests().size(), before) << "an error already held sends nothing";
}

// A driver that answers fewer bytes than a method's response holds has not answered, on every
// method that reads a response; one that claims more than the buffer holds fails the request.
TEST_F(DriverAccess, TruncatedAndOverlongResponsesAreNoAnswer) {
  // One row for each method that reads a response. The size is 4 where only a status comes back, 8
  // with a 32-bit value and 12 with a 64-bit value.
  struct Method {
    const char* interface;
    uint32_t method;
    uint32_t responseSize;
    std::function<uint64_t(DriverAccess&, tStatus*)>
        call;  // the output, or what the method returns
  };
  const Method methods[] = {
      {"enumerator", 0, 8,
       [](DriverAccess& t, tStatus* s) { return t.enumerator.getElementCount(s); }},
      {"enumerator", 1, 8,
       [](DriverAccess& t, tStatus* s) {
         // The value 77 marks an output that was not touched. Methods that return their value
         // directly give 0 on failure instead, so the loop accepts both.
         uint32_t size = 77;
         t.enumerator.getElementDescriptionSize(0, &size, s);
         return uint64_t{size};
       }},
      {"enumerator", 2, 4,
       [](DriverAccess& t, tStatus* s) {
         // The buffer has the full 556 bytes of a description for three more records than the
         // 148-byte start, so the driver has real memory to write to. The fixed 77 returned stands
         // for a method without an output in its response.
         std::vector<uint8_t> buffer(148 + 3 * 136);
         t.enumerator.getElementDescription(0, reinterpret_cast<uintptr_t>(buffer.data()), s);
         return uint64_t{77};
       }},
      {"element", 0, 8,
       [](DriverAccess& t, tStatus* s) { return t.element.getElementState(0, 1, s); }},
      {"element", 1, 4,
       [](DriverAccess& t, tStatus* s) {
         t.element.setElementState(0, 1, 1, s);
         return uint64_t{77};
       }},
      {"element", 5, 12,
       [](DriverAccess& t, tStatus* s) {
         uint64_t value = 77;
         t.element.elementOperation5(0, &value, s);
         return value;
       }},
  };
  for (const Method& m : methods) {
    // The three sizes are nothing at all, one byte too few and far too many: for a response of 8
    // bytes these are 0, 7 and 108.
    for (const uint32_t bytes : {0u, m.responseSize - 1, m.responseSize + 100}) {
      SCOPED_TRACE(std::string(m.interface) + " method " + std::to_string(m.method) + ", " +
                   std::to_string(bytes) + " bytes");
      // The planted status -52009 works as a tell-tale: if a proxy decoded a truncated response,
      // the caller would see access denied instead of the system error.
      load({light("LED1", {1})}, {{{"interface", m.interface},
                                   {"method", m.method},
                                   {"status", -52009},
                                   {"bytes", bytes}}});
      tStatus status;
      const uint64_t result = m.call(*this, &status);
      EXPECT_EQ(status.code, kStatusSystemError) << "never the driver's status, nor success";
      EXPECT_TRUE(result == 0 || result == 77) << "no output taken from the response: " << result;
    }
  }
}

// Calls DeviceIoControl directly, without a proxy, to see the byte count, the last error and the
// memory behind the output, which the proxies do not show.
TEST(Transport, TheDriverNeverWritesPastTheCallersOutput) {
  loadMachine(machineOf({chassisDevice(
      {light("LED1", {1})}, {{{"interface", "element"}, {"method", 0}, {"bytes", 4096}}})}));
  HANDLE file = openInterface(kElementClass);
  // The same twelve bytes that getElementState(0, 1) sends: element 0, the second argument 1 and a
  // status of 0.
  const uint32_t request[3] = {0, 1, 0};
  // Eight bytes are offered as output, and the 32 bytes after them are a guard area. The fill 0xEE
  // makes a stray write visible.
  uint8_t response[8 + 32];
  std::memset(response, 0xEE, sizeof response);
  // Starts at a value that no outcome gives, so the later check proves that the call has set the
  // count.
  DWORD count = 1234;
  OVERLAPPED overlapped{};
  EXPECT_FALSE(DeviceIoControl(file, 0x80012000, const_cast<uint32_t*>(request), sizeof request,
                               response, 8, &count, &overlapped));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(count, 8u) << "what fits, never the claimed size";
  EXPECT_EQ(response[0], 1) << "the state is active";
  for (size_t i = 8; i < sizeof response; ++i)
    EXPECT_EQ(response[i], 0xEE) << "byte " << i << " lies past the output";
  CloseHandle(file);
}

TEST_F(DriverAccess, AClosedProxyFailsWithTheInvalidHandle) {
  load({light("LED1")});
  enumerator.close();
  // Closing twice must be harmless: the second call finds the proxy closed already.
  enumerator.close();
  EXPECT_FALSE(enumerator.isOpen());
  uint32_t size = 77;
  tStatus status;
  // The output keeps its 77, as the failed call must not store anything in it. Windows error 6 is
  // the invalid handle, which is reported as the general system error.
  enumerator.getElementDescriptionSize(0, &size, &status);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(status.code, kStatusSystemError) << "Windows error 6";
}

TEST_F(DriverAccess, PendingRequestsAreReportedCancelledAndOnlyAWarning) {
  load({light("LED1", {1})}, {{{"interface", "element"}, {"method", 0}, {"pending", true}}});
  // Quiet mode does not stop the recording: the report below still holds the three trace lines.
  zqsim_set_quiet(1);
  tStatus status;
  // The result is 0 and not the loaded state 1, because the request was cancelled before it had an
  // answer.
  EXPECT_EQ(element.getElementState(0, 1, &status), 0u);
  EXPECT_EQ(status.code, kStatusPending);
  const json report = machineReport();
  EXPECT_EQ(report["pendingRequests"], 0) << "nothing is left with the driver";
  const auto& output = report["debugOutput"];
  // This check must be fatal, since the lines below index the array. One pending request leaves
  // three entries: the assertion banner, the broken condition and the explanation.
  ASSERT_EQ(output.size(), 3u);
  EXPECT_NE(output[0].get<std::string>().find("!!!ASSERT!!!"), std::string::npos);
  EXPECT_NE(output[1].get<std::string>().find("] ASSERT(lastError != ERROR_IO_PENDING)\n"),
            std::string::npos);
  EXPECT_NE(output[2].get<std::string>().find("] Windows asynchronous I/O is not supported.\n"),
            std::string::npos);
  EXPECT_EQ(output[2].get<std::string>().substr(0, 12), "[VexaExpert|");
  zqsim_set_quiet(0);
}

// A driver that ignores the cancellation of a request left pending completes it later, into the
// caller's buffer: the transport waits for that end, so the buffer is written only while the call
// runs and nothing is outstanding once it returns.
TEST_F(DriverAccess, ARequestEndedLateWritesIntoTheBufferOnlyBeforeTheCallReturns) {
  load({light("LED1", {1})}, {{{"interface", "element"}, {"method", 0}, {"late", true}}});
  zqsim_set_quiet(1);
  const uint32_t request[3] = {0, 1, 0};
  // The first two words are the 8-byte response, the other two a guard that has to keep its
  // pattern.
  uint32_t response[2 + 2] = {0, 0, 0xEEEEEEEE, 0xEEEEEEEE};
  tStatus status;
  // Going through deviceIoControl instead of getElementState lets the test own the buffer and
  // watch it after the call. No bytes are reported, although the buffer was written.
  EXPECT_EQ(element.deviceIoControl(0x80012000, request, sizeof request, response, 8, &status), 0u);
  EXPECT_EQ(status.code, kStatusPending) << "reported as left pending";
  EXPECT_EQ(machineReport()["pendingRequests"], 0) << "the cancelled request was waited for";
  EXPECT_EQ(response[0], ZQSIM_LATE_CANARY) << "its late end came while the call waited";
  EXPECT_EQ(response[1], 0u);
  EXPECT_EQ(response[2], 0xEEEEEEEEu) << "never past the response";
  // Clearing the words first makes any write during or after the close show up as a value other
  // than 0.
  response[0] = response[1] = 0;
  element.close();
  EXPECT_EQ(response[0], 0u) << "nothing reaches the buffer after the call";

  tStatus read;
  openProxy(element, kElementInterfaceClass);
  // Unlike the plain pending case, which gives 0, the late value is returned here, together with
  // the pending warning.
  EXPECT_EQ(element.getElementState(0, 1, &read), ZQSIM_LATE_CANARY)
      << "the late answer is the driver's answer";
  EXPECT_EQ(read.code, kStatusPending);
  zqsim_set_quiet(0);
}

TEST_F(DriverAccess, OpeningAMissingPathAndDestroyingAnOpenProxy) {
  load({light("LED1")});
  {
    // A proxy of its own in an inner scope, so that its destructor runs before the last check.
    tInterfaceProxy_tPhysicalInterfaceElement extra;
    tStatus status;
    extra.open("\\\\?\\no#such#device", &status);
    EXPECT_EQ(status.code, kStatusNotFound);
    EXPECT_FALSE(extra.isOpen());
    // The same proxy can be opened after a failed open. The three handles are the fixture's two
    // and this one.
    openProxy(extra, kElementInterfaceClass);
    EXPECT_EQ(machineReport()["openHandles"], 3);
  }
  EXPECT_EQ(machineReport()["openHandles"], 2) << "destruction closes the handle once";
}

TEST_F(DriverAccess, ARegistrationStaysWithTheDriverUntilItsStop) {
  load({light("LED1")});
  tNotificationRegistration registration;
  tStatus status;
  // The call returns although the registration's request stays outstanding with the driver. The
  // cookie identifies the registration and is never 0 on success.
  const uint64_t cookie = element.startNotification(1, 2, 3, &registration, &status);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(registration.cookie, cookie);
  // These 16 digits are bytes 16 to 23 of the input: the second argument 2 as a 32-bit value, then
  // 1 and 3 as 16-bit values, not in the order of the arguments.
  EXPECT_EQ(requests().back()["input"].get<std::string>().substr(32, 16), "0200000001000300");
  EXPECT_EQ(machineReport()["pendingRequests"], 1) << "the registration is parked, not cancelled";
  // Stopping makes the driver complete the parked request and sets the cookie to 0, which turns a
  // second stop into a call without effect.
  element.stopNotification(&registration);
  EXPECT_EQ(registration.cookie, 0u);
  EXPECT_EQ(registration.status.code, 0) << "the stop completed the registration";
  const json report = machineReport();
  EXPECT_EQ(report["pendingRequests"], 0);
  EXPECT_TRUE(report["debugOutput"].empty()) << "a parked registration is no broken rule";
  const size_t before = requests().size();
  element.stopNotification(&registration);
  EXPECT_EQ(requests().size(), before) << "a cookie of 0 makes no request";
}

TEST_F(DriverAccess, ClosingTheHandleCancelsAParkedRegistration) {
  load({light("LED1")});
  tNotificationRegistration registration;
  tStatus status;
  ASSERT_NE(element.startNotification(1, 2, 3, &registration, &status), 0u);
  // The handle is closed while the registration is still parked, with no stop before it.
  element.close();
  // The thread has to end before the status is read, as the outcome is final only then. The limit
  // of five seconds turns a hang into a failure.
  ASSERT_EQ(WaitForSingleObject(registration.thread, 5000), WAIT_OBJECT_0)
      << "the registration thread ends";
  EXPECT_EQ(registration.status.code, statusCodeFromWindowsError(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(machineReport()["pendingRequests"], 0);
  // A stop after the close still has to be possible, and clears the cookie.
  element.stopNotification(&registration);
  EXPECT_EQ(registration.cookie, 0u);
}

TEST(Transport, ARefusedRegistrationReturnsZeroWithTheRequestsError) {
  // An interface of a device without a chassis is not served by the driver.
  loadMachine(machineOf({{{"instanceId", "ROOT\\OTHER\\0"},
                          {"registry", {{"BusProperties", {{"busType", 1}}}}},
                          {"interfaces", json::array({{{"class", kElementClass}}})}}}));
  tInterfaceProxy_tPhysicalInterfaceElement proxy;
  // Opening succeeds even on a device that the driver does not serve; the failure comes with the
  // first request.
  openProxy(proxy, kElementInterfaceClass);
  tNotificationRegistration registration;
  tStatus status;
  EXPECT_EQ(proxy.startNotification(1, 2, 3, &registration, &status), 0u);
  EXPECT_EQ(status.code, kStatusNotSupported) << "Windows error 1";
}

}  // namespace
