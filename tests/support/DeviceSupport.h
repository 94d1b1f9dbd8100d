// Talking to the simulated driver straight through the device services, as hardware tests do.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "zqwinapi.h"

namespace zqtest {

// Opens the chassis's interface of a class, or fails the test.
inline HANDLE openInterface(const char* interfaceClass) {
  GUID guid;
  // The field widths follow the fixed layout of a braced GUID, so the text must have its braces
  // and hyphens in the usual places; neither scan's result is checked.
  std::sscanf(interfaceClass, "{%8x-%4hx-%4hx-", &guid.Data1, &guid.Data2, &guid.Data3);
  // %2x stores a whole unsigned, so the last eight bytes are scanned into wide integers first and
  // narrowed into Data4 afterwards.
  unsigned bytes[8];
  // Offset 20 skips the brace, the three leading groups and their hyphens: for
  // "{988B9D3C-A35E-4A71-833A-2708A8B1CF4A}" the scan starts at "833A", giving 0x83 and 0x3A
  // first.
  std::sscanf(interfaceClass + 20, "%2x%2x-%2x%2x%2x%2x%2x%2x", &bytes[0], &bytes[1], &bytes[2],
              &bytes[3], &bytes[4], &bytes[5], &bytes[6], &bytes[7]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<uint8_t>(bytes[i]);
  HDEVINFO set =
      SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data));
  alignas(8) char buffer[256];
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
  // cbSize is the size of the fixed structure, not of the buffer; the path runs on past it into
  // the rest of the 256 bytes.
  detail->cbSize = sizeof *detail;
  EXPECT_TRUE(
      SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr));
  HANDLE file = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, 3, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  SetupDiDestroyDeviceInfoList(set);
  return file;
}

struct Reply {
  BOOL ok;
  DWORD error;
  std::vector<uint8_t> bytes;
};

inline Reply control(HANDLE file, DWORD code, std::vector<uint32_t> words, DWORD responseSize) {
  std::vector<uint8_t> request(words.size() * 4);
  std::memcpy(request.data(), words.data(), request.size());
  // The 0xEE filling shows a test which bytes the driver left unwritten, since the returned count
  // is not passed on.
  Reply reply{FALSE, 0, std::vector<uint8_t>(responseSize, 0xEE)};
  DWORD count = 0;
  OVERLAPPED overlapped{};
  reply.ok = DeviceIoControl(file, code, request.data(), static_cast<DWORD>(request.size()),
                             reply.bytes.data(), responseSize, &count, &overlapped);
  reply.error = reply.ok ? 0 : GetLastError();
  // A request left pending is cancelled and then waited for, because the driver may still use the
  // buffers and the OVERLAPPED of this call until it completes. The reply keeps ok FALSE and
  // ERROR_IO_PENDING.
  if (reply.error == ERROR_IO_PENDING) {
    CancelIoEx(file, &overlapped);
    GetOverlappedResult(file, &overlapped, &count, TRUE);
  }
  return reply;
}

// Index counts 32-bit words, so index 2 reads bytes 8 to 11; the reply must be at least that long.
inline uint32_t word(const Reply& reply, size_t index) {
  uint32_t value;
  std::memcpy(&value, reply.bytes.data() + 4 * index, 4);
  return value;
}

// Switches one state of an element of the chassis, as another program on the machine would.
inline void switchState(uint32_t element, uint32_t state, bool on) {
  HANDLE file = openInterface("{988B9D3C-A35E-4A71-833A-2708A8B1CF4A}");
  EXPECT_TRUE(control(file, 0x80012004, {element, state, on ? 1u : 0u, 0}, 4).ok);
  CloseHandle(file);
}

}  // namespace zqtest
