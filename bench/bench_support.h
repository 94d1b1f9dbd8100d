// Shared pieces of the benchmarks: chassis of a given size, the plug-in loaded as a host does,
// and the driver floor reached straight through the device services.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "vexacpp/host/IqvSysExpert.h"
#include "zqsim/zqsim.h"
#include "zqwinapi.h"

namespace zqbench {

using nlohmann::json;

// A chassis with `lights` user lights (green) and as many on/off elements.
inline void loadChassis(int lights) {
  json elements = json::array();
  for (int i = 0; i < lights; ++i)
    elements.push_back({{"name", "L" + std::to_string(i)}, {"kind", 2}, {"user", true}, {"states", {"off", "green", "yellow"}}, {"active", json::array({1})}});
  for (int i = 0; i < lights; ++i)
    elements.push_back({{"name", "S" + std::to_string(i)}, {"kind", 1}, {"user", true}, {"states", {"on"}}, {"active", json::array()}});
  const json machine = {{"devices", json::array({{{"instanceId", "ROOT\\ZQLYXDRV\\0000"},
                                                  {"registry", {{"BusProperties", {{"busType", 7}}}}},
                                                  {"interfaces", json::array({{{"class", "{D0CCAC84-3D6F-4A9C-B101-E33CD2024B85}"}},
                                                                              {{"class", "{988B9D3C-A35E-4A71-833A-2708A8B1CF4A}"}}})},
                                                  {"chassis", {{"elements", elements}}}}})}};
  if (zqsim_load_machine(machine.dump().c_str()) != 0) throw std::runtime_error(zqsim_last_error());
  zqsim_set_quiet(1);
}

template <class Interface>
struct Ref {
  Interface* pointer = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  void reset() {
    if (pointer != nullptr) pointer->Release();
    pointer = nullptr;
  }
  Interface* operator->() const { return pointer; }
  Interface** put() {
    reset();
    return &pointer;
  }
};

// The plug-in as a host holds it: one initialised expert object.
class HostedExpert {
 public:
  HostedExpert() {
    static void* library = dlopen(ZQ_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw std::runtime_error(dlerror());
    auto create = reinterpret_cast<HRESULT (*)(void**)>(dlsym(library, "createZqlyxVexaExpert"));
    void* object = nullptr;
    create(&object);
    static_cast<IUnknown*>(object)->QueryInterface(IID_IqvSysExpert2, reinterpret_cast<void**>(expert.put()));
    static_cast<IUnknown*>(object)->Release();
    if (FAILED(expert->Initialize())) throw std::runtime_error("Initialize failed");
  }
  ~HostedExpert() { expert->Shutdown(); }
  Ref<IqvSysExpert2> expert;
};

// The element interface of the chassis, opened directly.
class DriverFloor {
 public:
  DriverFloor() {
    const GUID element = {0x988B9D3C, 0xA35E, 0x4A71, {0x83, 0x3A, 0x27, 0x08, 0xA8, 0xB1, 0xCF, 0x4A}};
    HDEVINFO set = SetupDiGetClassDevsA(&element, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    SetupDiEnumDeviceInterfaces(set, nullptr, &element, 0, &data);
    alignas(8) char buffer[256];
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
    detail->cbSize = sizeof *detail;
    SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr);
    handle_ = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    SetupDiDestroyDeviceInfoList(set);
  }
  ~DriverFloor() { CloseHandle(handle_); }

  uint32_t getElementState(uint32_t element, uint32_t state) { return call(0x80012000, {element, state, 0}, 8); }
  void setElementState(uint32_t element, uint32_t state, uint32_t on) { call(0x80012004, {element, state, on, 0}, 4); }

  // The requests of one refresh: states 0 and 1 of every (green) light, state 0 of every on/off element.
  void refreshRequests(int lights) {
    for (int i = 0; i < lights; ++i) {
      getElementState(i, 0);
      getElementState(i, 1);
    }
    for (int i = 0; i < lights; ++i) getElementState(lights + i, 0);
  }

 private:
  uint32_t call(DWORD code, std::initializer_list<uint32_t> words, DWORD responseSize) {
    uint32_t request[4];
    std::copy(words.begin(), words.end(), request);
    uint32_t response[3] = {};
    DWORD count = 0;
    OVERLAPPED overlapped{};
    DeviceIoControl(handle_, code, request, static_cast<DWORD>(words.size() * 4), response, responseSize, &count, &overlapped);
    return response[0];
  }
  HANDLE handle_;
};

}  // namespace zqbench
