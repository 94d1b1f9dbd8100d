// Shared pieces of the benchmarks: chassis of a given size, the plug-in loaded as a host does,
// and the driver floor reached straight through the device services. What differs between the
// simulated machine and a real driver (where the chassis comes from, how the plug-in is loaded,
// how an operation's requests are recorded) is declared here and defined once per platform.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ChassisDescription.h"
#include "PluginLibrary.h"
#include "Ref.h"
#include "vexacpp/host/IqvSysExpert.h"
#include "zqlyxdrv/tPhysicalInterfaceElementProxies.h"
#include "zqprotocol/zqlyxdrvProtocol.h"
#include "zqwinapi.h"

namespace zqbench {

using nlohmann::json;

// The item that the benchmarks read and write.
inline const OLECHAR* const kItem = ZQ_WIDE_TEXT("UserElements");

// One request of the driver protocol: to which interface, its control code and its input.
struct Request {
  bool element;
  DWORD code;
  std::vector<uint8_t> input;
};

// Makes the chassis of `lights` lights the one that the expert meets. False where that chassis
// cannot be had here: a real driver measures the chassis that was installed for it.
bool useChassis(int lights);

// The plug-in, loaded once as a host loads it, and its createZqlyxVexaExpert.
hostsupport::PluginLibrary& plugin();
inline CreateZqlyxVexaExpertFunction loadPlugin() { return plugin().create(); }

// The requests of the driver protocol that the plug-in sends between the two calls, in order.
void startRecording();
std::vector<Request> stopRecording();

// The chassis sizes of the benchmarks that take one: N lights and N on/off elements.
inline void chassisSizes(benchmark::internal::Benchmark* benchmark) {
  for (int lights : {2, 16, 256, 4094}) benchmark->Arg(lights);
}

// The host thread counts of the benchmarks that call from several threads at once.
inline void threadCounts(benchmark::internal::Benchmark* benchmark) {
  for (int threads : {1, 2, 4, 8, 14}) benchmark->Threads(threads);
}

// A benchmark of calls from threadCounts threads at once, timed by the clock on the wall. On a
// machine that other work shares, a run is slowed whenever a thread loses its core: each run
// lasts long enough to take such losses in, whatever --benchmark_min_time says, and the report's
// median of its repetitions (scripts/bench-report asks for them) passes over the runs they hit.
inline void onThreads(benchmark::internal::Benchmark* benchmark) {
  threadCounts(benchmark);
  benchmark->UseRealTime()->MinTime(0.5);
}

// GetPropertyBag from every thread of the benchmark at once, on one expert of 256 lights.
void getPropertyBagOnThreads(benchmark::State& state);

// The chassis of `lights` lights for a benchmark, which is skipped when that chassis cannot be had.
inline bool chassisFor(benchmark::State& state, int lights) {
  if (useChassis(lights)) return true;
  state.SkipWithError(("no chassis of " + std::to_string(lights) + " lights is installed").c_str());
  return false;
}

using hostsupport::Ref;

// The plug-in as a host holds it: one initialised expert object.
class HostedExpert {
 public:
  HostedExpert() {
    void* object = nullptr;
    if (FAILED(loadPlugin()(&object))) throw std::runtime_error("createZqlyxVexaExpert failed");
    static_cast<IUnknown*>(object)->QueryInterface(IID_IqvSysExpert2,
                                                   reinterpret_cast<void**>(expert.put()));
    static_cast<IUnknown*>(object)->Release();
    if (FAILED(expert->Initialize())) throw std::runtime_error("Initialize failed");
  }
  ~HostedExpert() { expert->Shutdown(); }
  Ref<IqvSysExpert2> expert;
};

// The size of the response to `code` on an interface, or 0 for a code that is not one of its methods.
inline DWORD responseSize(bool element, DWORD code) {
  static constexpr DWORD kElement[] = ZQLYXDRV_ELEMENT_RESPONSE_SIZES;
  static constexpr DWORD kEnumerator[] = ZQLYXDRV_ENUMERATOR_RESPONSE_SIZES;
  if (code < ZQLYXDRV_CONTROL_CODE(0) || (code - ZQLYXDRV_CONTROL_CODE(0)) % 4 != 0) return 0;
  const DWORD slot = (code - ZQLYXDRV_CONTROL_CODE(0)) / 4;
  if (element) return slot < ZQLYXDRV_ELEMENT_METHODS ? kElement[slot] : 0;
  return slot < ZQLYXDRV_ENUMERATOR_METHODS ? kEnumerator[slot] : 0;
}

// The driver floor: the requests that an operation sent, as they were recorded, sent again
// straight through DeviceIoControl on handles of their own, as the plug-in sends them.
class DriverFloor {
 public:
  DriverFloor() {
    element_ = open(nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000::kElementInterfaceClass);
    enumerator_ = open(nZQLYXVEXAEXPERT_15_0::nZQLYXDRV000::kElementEnumeratorInterfaceClass);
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
    startRecording();
    operation();
    requests_ = stopRecording();
  }

  size_t requests() const { return requests_.size(); }

  // Sends every recorded request once, in order.
  void replay() {
    uint8_t response[16];
    for (Request& request : requests_)
      send(request.element ? element_ : enumerator_, request.code, request.input.data(),
           static_cast<DWORD>(request.input.size()), response,
           responseSize(request.element, request.code));
  }

  // One getElementState request, as a refresh sends it.
  uint32_t getElementState(uint32_t element, uint32_t state) {
    uint32_t request[3] = {element, state, 0};
    uint32_t response[2] = {};
    send(element_, ZQLYXDRV_CONTROL_CODE(ZQLYXDRV_GET_ELEMENT_STATE), request, sizeof request,
         response, sizeof response);
    return response[0];
  }

  // The number of elements that the driver reports, or 0 when it does not answer.
  uint32_t elementCount() {
    int32_t request = 0;
    uint32_t response[2] = {};
    const bool answered = send(enumerator_, ZQLYXDRV_CONTROL_CODE(ZQLYXDRV_GET_ELEMENT_COUNT),
                               &request, sizeof request, response, sizeof response);
    return answered && response[1] == 0 ? response[0] : 0;
  }

 private:
  static HANDLE open(GUID interfaceClass) {
    HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, 0, &data);
    alignas(8) char buffer[256];
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
    detail->cbSize = sizeof *detail;
    SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr);
    HANDLE handle = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, 3, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    SetupDiDestroyDeviceInfoList(set);
    return handle;
  }

  static bool send(HANDLE handle, DWORD code, void* input, DWORD inputSize, void* output,
                   DWORD outputSize) {
    DWORD count = 0;
    OVERLAPPED overlapped{};
    return DeviceIoControl(handle, code, input, inputSize, output, outputSize, &count,
                           &overlapped) != FALSE;
  }

  HANDLE element_, enumerator_;
  std::vector<Request> requests_;
};

}  // namespace zqbench
