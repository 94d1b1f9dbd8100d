// The simulated machine: its description, report, element states and state file, and the
// driver emulator's answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "DeviceSupport.h"
#include "MachineBuilder.h"
#include "zqsim/late_completion.h"
#include "zqwinapi.h"

using namespace zqtest;

namespace {

// Loads machine descriptions written as JSON, opens their device interfaces and compares the
// answers to control requests with the machine report. The element interface reads and switches
// states, the enumerator interface counts and describes elements, and both use the same code
// numbers, so the handle decides what a code means. Method n has the code 0x80012000 + 4 * n, and
// the faults in a description name that n. An answer can fail on two levels: the call itself with
// a Windows error, or a successful call whose reply carries the driver's own negative status.
TEST(MachineDescription, RefusalsNameThePlaceAndKeepTheMachine) {
  loadMachine(machineOf({chassisDevice({light("LED1")})}));
  struct Case {
    std::string json;
    const char* place;
  };
  const Case cases[] = {
      {"{", "not valid JSON"},
      {R"({"devices": 3})", "/devices: must be an array"},
      {R"({"devices": [{"instanceId": "A", "colour": 1}]})", "/devices/0/colour: unknown key"},
      {R"({"devices": [{}]})", "/devices/0: missing \"instanceId\""},
      {R"({"devices": [{"instanceId": "A", "parent": "B"}]})", "/devices/0/parent"},
      {R"({"devices": [{"instanceId": "A", "interfaces": [{"class": "nope"}]}]})",
       "/devices/0/interfaces/0/class"},
      {R"({"devices": [{"instanceId": "A", "registry": {"K": {"v": [1]}}}]})",
       "/devices/0/registry/K/v"},
      {R"({"devices": [{"instanceId": "A", "chassis": {"elements": [{"name": "L", "states": ["off"], "active": [3]}]}}]})",
       "/devices/0/chassis/elements/0/active/0"},
      {R"({"devices": [{"instanceId": "A", "chassis": {"faults": [{"interface": "x"}]}}]})",
       "/devices/0/chassis/faults/0/interface"},
      {R"({"devices": [{"instanceId": "A"}, {"instanceId": "a"}]})", "/devices/1/instanceId"},
      {R"({"devices": [{"instanceId": "A", "address": 1e999}]})", "not valid JSON"},
      {R"({"devices": [{"instanceId": "A", "chassis": {"elements": [{"name": "Mute", "kind": 2, "user": true, "active": [0]}]}}]})",
       "/devices/0/chassis/elements/0/active/0: no such state"},
      {R"({"devices": [{"instanceId": "A", "chassis": {"elements": [{"name": "Po\u0000wer", "states": ["off"]}]}}]})",
       "/devices/0/chassis/elements/0/name: \"Po\\x00wer\" holds a control character"},
      {R"({"devices": [{"instanceId": "A", "chassis": {"elements": [{"name": "\u001b[31mRed", "states": ["off"]}]}}]})",
       "\"\\x1B[31mRed\" holds a control character"},
      {[] {
         json lights = json::array();
         for (int i = 0; i < 4096; ++i) lights.push_back(light("L" + std::to_string(i)));
         return machineOf({chassisDevice(lights)}).dump();
       }(),
       "/elements/4095: the element \"L4095\" is one more light than the 4095 that a host can be "
       "shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_NE(zqsim_load_machine(c.json.c_str()), 0);
    EXPECT_NE(std::string(zqsim_last_error()).find(c.place), std::string::npos)
        << zqsim_last_error();
  }
  EXPECT_EQ(machineReport()["devices"][0]["instanceId"], kChassisId)
      << "the machine in place stays";
  EXPECT_EQ(zqsim_load_machine(machineOf({chassisDevice({})}).dump().c_str()), 0);
  EXPECT_STREQ(zqsim_last_error(), "");
}

TEST(MachineReport, ListsDevicesStatesAndHandles) {
  // The light starts in state 1. An on/off element has the single state 0, so a buzzer that is on
  // reports [0] and one that is off reports an empty list.
  loadMachine(machineOf({chassisDevice({light("LED1", {1}), onOff("Buzzer", true)}),
                         {{"instanceId", "PCI\\OTHER\\1"}}}));
  const auto report = machineReport();
  EXPECT_EQ(report["devices"][0]["chassis"]["elements"][0],
            (json{{"name", "LED1"}, {"active", json::array({1})}}));
  EXPECT_EQ(report["devices"][0]["chassis"]["elements"][1]["active"], json::array({0}));
  EXPECT_FALSE(report["devices"][1].contains("chassis"));
  EXPECT_EQ(report["openHandles"], 0);
  EXPECT_TRUE(report["requests"].empty());
}

TEST(DriverEmulator, SwitchesStatesAsHardwareDoes) {
  loadMachine(machineOf({chassisDevice({light("LED1", {1}), onOff("Buzzer", false)})}));
  HANDLE element = openInterface(kElementClass);
  ASSERT_NE(element, INVALID_HANDLE_VALUE);
  EXPECT_EQ(machineReport()["openHandles"], 1);
  // Words of a switch request: element, state, on or off, and a fourth that is 0 throughout these
  // tests. Here element 0 goes from state 1 to state 2.
  EXPECT_TRUE(control(element, 0x80012004, {0, 2, 1, 0}, 4).ok);  // yellow on switches green off
  EXPECT_EQ(activeStates(0), json::array({2}));
  control(element, 0x80012004, {0, 2, 0, 0}, 4);  // off clears it
  // No state is active after a colour is switched off; the emulated light does not fall back to
  // state 0.
  EXPECT_EQ(activeStates(0), json::array());
  control(element, 0x80012004, {1, 0, 1, 0}, 4);
  EXPECT_EQ(activeStates(1), json::array({0}));
  const Reply state = control(element, 0x80012000, {1, 0, 0}, 8);
  // The first word of the reply tells whether the requested state is active, the second is the
  // driver's status, 0 for success.
  EXPECT_EQ(word(state, 0), 1u);
  EXPECT_EQ(word(state, 1), 0u);
  // Methods 2 to 5: toggle, all off, element off, mask.
  control(element, 0x80012008, {0, 1, 0}, 4);
  EXPECT_EQ(activeStates(0), json::array({1}));
  const Reply mask = control(element, 0x80012014, {0, 0}, 12);
  // One bit per state: only state 1 is active, so the mask is 1 << 1 = 2.
  EXPECT_EQ(word(mask, 0), 2u);
  control(element, 0x80012010, {0, 0}, 4);
  EXPECT_EQ(activeStates(0), json::array());
  // Element 0 is dark already, so the buzzer, still on from the switch above, is what shows that
  // all elements are reached.
  control(element, 0x8001200C, {0}, 4);
  EXPECT_EQ(activeStates(1), json::array());
  CloseHandle(element);
  EXPECT_EQ(machineReport()["openHandles"], 0);
}

// A request of the other interface, on the handle of this one, is refused as an unknown request
// (the driver's STATUS_INVALID_DEVICE_REQUEST), so that opening the wrong class shows.
TEST(DriverEmulator, RequestsOfTheWrongSizeCodeOrInterfaceFail) {
  loadMachine(machineOf({chassisDevice({light("LED1")})}));
  HANDLE element = openInterface(kElementClass);
  HANDLE enumerator = openInterface(kEnumeratorClass);
  struct Case {
    HANDLE file;
    DWORD code;
    std::vector<uint32_t> words;
    DWORD responseSize;
    DWORD error;
  };
  // A state request takes exactly three words, so two or four are a bad parameter. A single word
  // under the same code is the length of the enumerator's count, and that is answered as an
  // unknown function instead. Of the invalid codes, 0x80012018 would be method 6, one past the
  // last, and 0x80012001 is not a multiple of 4 above the base.
  const Case cases[] = {
      {element, 0x80012000, {0, 0}, 8, ERROR_INVALID_PARAMETER},
      {element, 0x80012000, {0, 0, 0, 0}, 8, ERROR_INVALID_PARAMETER},
      {element, 0x80012000, {0, 0, 0}, 4, ERROR_INSUFFICIENT_BUFFER},
      {element, 0x80012018, {0}, 4, ERROR_INVALID_FUNCTION},
      {element, 0x80012001, {0}, 4, ERROR_INVALID_FUNCTION},
      {element, 0x80012000, {0}, 8, ERROR_INVALID_FUNCTION},  // the enumerator's count
      {element, 0x80012008, {0, 0, 0, 0, 0, 0}, 4, ERROR_INVALID_FUNCTION},  // its description
      {enumerator, 0x80012000, {0, 1, 0}, 8, ERROR_INVALID_FUNCTION},        // the element's state
      {enumerator, 0x80012004, {0, 1, 1, 0}, 8, ERROR_INVALID_FUNCTION},     // its switch
      {enumerator, 0x8001200C, {0}, 4, ERROR_INVALID_FUNCTION},         // a method it does not have
      {enumerator, 0x80012004, {0, 0, 0}, 8, ERROR_INVALID_PARAMETER},  // its own, cut short
  };
  for (const Case& c : cases) {
    const Reply reply = control(c.file, c.code, c.words, c.responseSize);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, c.error)
        << std::hex << c.code << (c.file == element ? " on the element" : " on the enumerator");
    for (uint8_t byte : reply.bytes) ASSERT_EQ(byte, 0xEE) << "nothing is written on a refusal";
  }
  CloseHandle(enumerator);
  // There is only element 0. The call succeeds even so, and the refusal is found in the status
  // word of the reply; callers have to check both.
  const Reply badIndex = control(element, 0x80012000, {7, 0, 0}, 8);
  EXPECT_TRUE(badIndex.ok);
  EXPECT_EQ(static_cast<int32_t>(word(badIndex, 1)), -52005)
      << "an unknown element is the driver's error";
  CloseHandle(element);
}

// A cancellation only asks for the end of a pending request: it stays outstanding until it is
// waited for, and then ends cancelled, or, when the driver ignores the cancellation, with its late
// answer in the caller's buffer.
TEST(DeviceFiles, ACancelledRequestIsOutstandingUntilItIsWaitedFor) {
  // What the final wait must give: its result, the last error, the byte count and the first word
  // of the caller's buffer.
  struct Case {
    const char* fault;
    BOOL result;
    DWORD error;
    DWORD count;
    uint32_t firstWord;
  };
  // 0xEEEEEEEE is the fill value, so the pending row expects an untouched buffer, while the late
  // row expects all 8 bytes of an answer that arrived after the cancellation.
  const Case cases[] = {{"pending", FALSE, ERROR_OPERATION_ABORTED, 0, 0xEEEEEEEE},
                        {"late", TRUE, ERROR_SUCCESS, 8, ZQSIM_LATE_CANARY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    loadMachine(machineOf({chassisDevice(
        {light("LED1", {1})}, {{{"interface", "element"}, {"method", 0}, {c.fault, true}}})}));
    HANDLE element = openInterface(kElementClass);
    const uint32_t request[3] = {0, 1, 0};
    uint32_t response[2] = {0xEEEEEEEE, 0xEEEEEEEE};
    DWORD count = 0;
    // This structure and the response buffer belong to the request until it has ended, and must
    // stay alive up to the wait below.
    OVERLAPPED overlapped{};
    ASSERT_FALSE(DeviceIoControl(element, 0x80012000, const_cast<uint32_t*>(request),
                                 sizeof request, response, 8, &count, &overlapped));
    // FALSE together with this code means that the request has started, not that it has failed.
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_TRUE(CancelIoEx(element, &overlapped));
    EXPECT_EQ(machineReport()["pendingRequests"], 1) << "cancelled, still outstanding";
    EXPECT_FALSE(GetOverlappedResult(element, &overlapped, &count, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE))
        << "a look without waiting does not end it";
    EXPECT_EQ(response[0], 0xEEEEEEEEu);
    // A successful call need not touch the last error, and the look above left ERROR_IO_INCOMPLETE
    // there, which the late row would otherwise still see.
    SetLastError(ERROR_SUCCESS);
    // Waiting is what ends the request; only after this call is the buffer the caller's own again.
    EXPECT_EQ(GetOverlappedResult(element, &overlapped, &count, TRUE), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(response[0], c.firstWord);
    EXPECT_EQ(machineReport()["pendingRequests"], 0);
    CloseHandle(element);
  }
}

TEST(DriverEmulator, FaultsMatchTheirKeysAndCountDown) {
  // Three kinds of fault: the first changes the status in an otherwise normal reply, the second
  // makes the call fail with a Windows error, and the third leaves the request pending. The second
  // names no element or state and still catches the switch of element 0 to state 2.
  const json faults = {
      {{"interface", "element"},
       {"method", 0},
       {"element", 0},
       {"state", 1},
       {"status", -52009},
       {"times", 1}},
      {{"interface", "element"}, {"method", 1}, {"windowsError", 5}},
      {{"interface", "enumerator"}, {"method", 0}, {"pending", true}},
  };
  loadMachine(machineOf({chassisDevice({light("LED1", {1})}, faults)}));
  HANDLE element = openInterface(kElementClass);
  HANDLE enumerator = openInterface(kEnumeratorClass);
  const Reply faulted = control(element, 0x80012000, {0, 1, 0}, 8);
  EXPECT_EQ(word(faulted, 0), 1u) << "the response is still computed";
  EXPECT_EQ(static_cast<int32_t>(word(faulted, 1)), -52009);
  EXPECT_EQ(word(control(element, 0x80012000, {0, 1, 0}, 8), 1), 0u) << "times: 1";
  EXPECT_EQ(word(control(element, 0x80012000, {0, 2, 0}, 8), 1), 0u)
      << "another state does not match";
  // windowsError 5 is ERROR_ACCESS_DENIED.
  EXPECT_EQ(control(element, 0x80012004, {0, 2, 1, 0}, 4).error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(activeStates(0), json::array({1})) << "a refused request switches nothing";
  EXPECT_EQ(control(enumerator, 0x80012000, {0}, 8).error, ERROR_IO_PENDING);
  EXPECT_EQ(machineReport()["pendingRequests"], 0) << "cancelled";
  const json log = requests();
  // Three state reads, one switch and one request to the enumerator: those that failed or stayed
  // pending are logged too.
  ASSERT_EQ(log.size(), 5u);
  // The input is logged as hex in memory order. The words 0, 1, 0 are little-endian, so the 1
  // appears as 01000000 in the middle.
  EXPECT_EQ(log[0], (json{{"device", kChassisId},
                          {"interface", "element"},
                          {"code", 0x80012000u},
                          {"input", "000000000100000000000000"}}));
  EXPECT_EQ(log[4]["interface"], "enumerator");
  CloseHandle(element);
  CloseHandle(enumerator);
}

// With the log off a request is answered as before and leaves no record; switched on again, the
// log records from there on.
TEST(DriverEmulator, TheRequestLogCanBeSwitchedOff) {
  loadMachine(machineOf({chassisDevice({light("LED1", {1})})}));
  HANDLE element = openInterface(kElementClass);
  zqsim_clear_log();
  zqsim_set_request_log(0);
  const Reply unrecorded = control(element, 0x80012000, {0, 1, 0}, 8);
  zqsim_set_request_log(1);
  EXPECT_TRUE(unrecorded.ok);
  EXPECT_EQ(word(unrecorded, 0), 1u);
  EXPECT_TRUE(requests().empty());
  // Asks for state 2 where the unrecorded request asked for state 1, so the input below shows
  // which of the two was logged.
  control(element, 0x80012000, {0, 2, 0}, 8);
  const json log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["input"], "000000000200000000000000");
  CloseHandle(element);
}

TEST(DriverEmulator, RawDescriptionsAreServedWithinTheReportedSize) {
  // The description has only 6 bytes, "LED" in UTF-16 without a terminator, while the size claims
  // 200. The emulator has to report the claimed size and fill the gap.
  json raw = {{"description", "4c0045004400"}, {"size", 200}};
  loadMachine(machineOf({chassisDevice({raw})}));
  HANDLE enumerator = openInterface(kEnumeratorClass);
  EXPECT_EQ(word(control(enumerator, 0x80012004, {0, 0}, 8), 0), 200u);
  // Filled with 0xEE so that a zero at offset 6, the first byte after the text, and at the last
  // offset proves that the emulator wrote there.
  std::vector<uint8_t> buffer(200, 0xEE);
  // The description does not come back in the reply: the request carries the caller's buffer
  // address, split into a low and a high word, and the emulator writes to it.
  const uint64_t address = reinterpret_cast<uintptr_t>(buffer.data());
  const Reply reply = control(
      enumerator, 0x80012008,
      {0, 0, static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32), 0, 0}, 4);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(buffer[0], 'L');
  EXPECT_EQ(buffer[6], 0) << "the rest of the reported size is zero";
  EXPECT_EQ(buffer[199], 0);
  EXPECT_EQ(machineReport()["devices"][0]["chassis"]["elements"][0]["name"], "LED");
  CloseHandle(enumerator);
}

TEST(StateFile, KeepsStatesAcrossLoadsAndConcurrentWriters) {
  const auto directory =
      std::filesystem::temp_directory_path() / ("zqsim-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  const auto description = directory / "machine.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(description) << machineOf({chassisDevice({light("A"), light("B")})}).dump();
  // Has to be set before the loads for them to keep their states in this file.
  setenv("ZQSIM_STATE", (directory / "state.json").c_str(), 1);
  ASSERT_EQ(zqsim_load_machine_file(description.c_str()), 0) << zqsim_last_error();
  // Stays open across the next load, so the two handles belong to separate loads and can share
  // states only through the file.
  HANDLE first = openInterface(kElementClass);
  // A second load stands for another process on the same file.
  ASSERT_EQ(zqsim_load_machine_file(description.c_str()), 0);
  HANDLE second = openInterface(kElementClass);
  // Each thread switches an element of its own 50 times. A writer that saved a stale copy of the
  // whole state would undo the other's change. The last round has i = 49, which leaves element 0
  // at 1 + 1 = 2 and element 1 at 2 - 1 = 1.
  std::thread a([&] {
    for (int i = 0; i < 50; ++i)
      control(first, 0x80012004, {0, static_cast<uint32_t>(1 + i % 2), 1, 0}, 4);
  });
  std::thread b([&] {
    for (int i = 0; i < 50; ++i)
      control(second, 0x80012004, {1, static_cast<uint32_t>(2 - i % 2), 1, 0}, 4);
  });
  a.join();
  b.join();
  CloseHandle(first);
  CloseHandle(second);
  EXPECT_EQ(activeStates(0), json::array({2})) << "no writer lost the other's change";
  EXPECT_EQ(activeStates(1), json::array({1}));
  // The description starts both lights dark, so the state 2 seen after this load can only come
  // from the file.
  ASSERT_EQ(zqsim_load_machine_file(description.c_str()), 0);
  EXPECT_EQ(activeStates(0), json::array({2})) << "read back from the file";
  char magic[8] = {};
  std::ifstream(directory / "state.json").read(magic, sizeof magic);
  // The eight bytes have no terminator, so the string is built with an explicit length.
  EXPECT_EQ(std::string(magic, sizeof magic), "ZQSTATE2") << "kept in the fixed layout";
  // Unset before the next load, so that the empty machine and the tests after it do not use the
  // state file; the directory goes last, when nothing refers to it.
  unsetenv("ZQSIM_STATE");
  loadMachine(machineOf({}));
  std::filesystem::remove_all(directory);
}

}  // namespace
