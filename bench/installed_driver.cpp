// The benchmarks on Windows, against the driver of an installed chassis: the chassis is the one
// installed (a benchmark of another size is skipped), the plug-in is loaded with LoadLibrary
// from beside the benchmark, and an operation's requests are recorded by taking the place of
// DeviceIoControl in the plug-in's import table while it runs.
#include <cstring>
#include <mutex>

#include "bench_support.h"

namespace zqbench {
namespace {

// True when a request of `size` bytes with `code` is one of the element interface's methods, false
// when it is one of the enumerator's: each code's request size differs between the two.
bool isElementRequest(DWORD code, DWORD size) {
  static constexpr DWORD kElement[] = ZQLYXDRV_ELEMENT_REQUEST_SIZES;
  const DWORD slot = (code - ZQLYXDRV_CONTROL_CODE(0)) / 4;
  return responseSize(true, code) != 0 && kElement[slot] == size;
}

using DeviceIoControlFunction = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD,
                                              LPOVERLAPPED);

std::mutex recordedLock;
std::vector<Request> recorded;
DeviceIoControlFunction realDeviceIoControl = nullptr;

BOOL WINAPI recordingDeviceIoControl(HANDLE handle, DWORD code, LPVOID input, DWORD inputSize,
                                     LPVOID output, DWORD outputSize, LPDWORD count,
                                     LPOVERLAPPED overlapped) {
  {
    const auto* bytes = static_cast<const uint8_t*>(input);
    std::lock_guard<std::mutex> hold(recordedLock);
    recorded.push_back(
        {isElementRequest(code, inputSize), code, std::vector<uint8_t>(bytes, bytes + inputSize)});
  }
  return realDeviceIoControl(handle, code, input, inputSize, output, outputSize, count, overlapped);
}

// The slot of the plug-in's import table through which it calls `function` of `library`.
void** importSlot(HMODULE module, const char* library, const char* function) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), library) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
        return reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  throw std::runtime_error(std::string("the plug-in does not import ") + function);
}

// Puts `function` into the import slot and returns what was there.
void* replaceImport(void** slot, void* function) {
  DWORD protection = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection))
    throw std::runtime_error("VirtualProtect failed");
  void* const previous = *slot;
  *slot = function;
  VirtualProtect(slot, sizeof *slot, protection, &protection);
  return previous;
}

void** deviceIoControlSlot() {
  static void** const slot =
      importSlot(static_cast<HMODULE>(plugin().nativeHandle()), "KERNEL32.dll", "DeviceIoControl");
  return slot;
}

}  // namespace

bool useChassis(int lights) {
  DriverFloor driver;
  return driver.elementCount() == 2u * static_cast<uint32_t>(lights);
}

hostsupport::PluginLibrary& plugin() {
  static hostsupport::PluginLibrary library("zqlyxVexaExpert.dll");
  return library;
}

void startRecording() {
  recorded.clear();
  realDeviceIoControl = reinterpret_cast<DeviceIoControlFunction>(
      replaceImport(deviceIoControlSlot(), reinterpret_cast<void*>(&recordingDeviceIoControl)));
}

std::vector<Request> stopRecording() {
  replaceImport(deviceIoControlSlot(), reinterpret_cast<void*>(realDeviceIoControl));
  std::lock_guard<std::mutex> hold(recordedLock);
  return std::exchange(recorded, {});
}

}  // namespace zqbench
