// Shared pieces of the benchmarks: chassis of a given size, the plug-in loaded as a host does,
// and the driver floor reached straight through the device services.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
  Ref(Ref&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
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

// The driver floor: the requests that an operation sent, as the machine recorded them, sent again
// straight through DeviceIoControl on handles of their own.
class DriverFloor {
 public:
  DriverFloor() {
    element_ = open({0x988B9D3C, 0xA35E, 0x4A71, {0x83, 0x3A, 0x27, 0x08, 0xA8, 0xB1, 0xCF, 0x4A}});
    enumerator_ = open({0xD0CCAC84, 0x3D6F, 0x4A9C, {0xB1, 0x01, 0xE3, 0x3C, 0xD2, 0x02, 0x4B, 0x85}});
  }
  DriverFloor(const DriverFloor&) = delete;
  DriverFloor& operator=(const DriverFloor&) = delete;
  ~DriverFloor() {
    CloseHandle(element_);
    CloseHandle(enumerator_);
  }

  // Records the requests that `operation` sends; they replace those recorded before.
  template <class Operation>
  void record(Operation operation) {
    zqsim_clear_log();
    operation();
    char* report = zqsim_state_json();
    const json requests = json::parse(report)["requests"];
    zqsim_free(report);
    zqsim_clear_log();
    requests_.clear();
    for (const json& request : requests) {
      Request copy{request["interface"] == "element", request["code"].get<DWORD>(), {}};
      const std::string hex = request["input"];
      for (size_t i = 0; i + 1 < hex.size(); i += 2) copy.input.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      requests_.push_back(std::move(copy));
    }
  }

  size_t requests() const { return requests_.size(); }

  // Sends every recorded request once, in order.
  void replay() {
    uint8_t response[16];
    for (Request& request : requests_) send(request.element ? element_ : enumerator_, request.code, request.input.data(),
                                            static_cast<DWORD>(request.input.size()), response, responseSize(request));
  }

  // One getElementState request, as a refresh sends it.
  uint32_t getElementState(uint32_t element, uint32_t state) {
    uint32_t request[3] = {element, state, 0};
    uint32_t response[2] = {};
    send(element_, 0x80012000, request, sizeof request, response, sizeof response);
    return response[0];
  }

 private:
  struct Request {
    bool element;
    DWORD code;
    std::vector<uint8_t> input;
  };

  static HANDLE open(GUID interfaceClass) {
    HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, 0, &data);
    alignas(8) char buffer[256];
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
    detail->cbSize = sizeof *detail;
    SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr);
    HANDLE handle = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    SetupDiDestroyDeviceInfoList(set);
    return handle;
  }

  // The response size of each method of the driver protocol.
  static DWORD responseSize(const Request& request) {
    static constexpr DWORD kElement[] = {8, 4, 4, 4, 4, 12};
    static constexpr DWORD kEnumerator[] = {8, 8, 4};
    const DWORD method = (request.code - 0x80012000u) / 4;
    return request.element ? kElement[method % 6] : kEnumerator[method % 3];
  }

  static void send(HANDLE handle, DWORD code, void* input, DWORD inputSize, void* output, DWORD outputSize) {
    DWORD count = 0;
    OVERLAPPED overlapped{};
    DeviceIoControl(handle, code, input, inputSize, output, outputSize, &count, &overlapped);
  }

  HANDLE element_, enumerator_;
  std::vector<Request> requests_;
};

}  // namespace zqbench
