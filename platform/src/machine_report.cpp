// The simulated machine's report: its element states with what the device services did on it
// (requests, debug output, open handles, pending requests and thread names).
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "../sim/Machine.h"
#include "../sim/machine_log.h"
#include "device_objects.h"
#include "zqsim/zqsim.h"

using namespace zqplatform;

char* zqsim_state_json(void) {
  using nlohmann::json;
  auto machine = sim::currentMachine();
  json devices = json::array();
  std::string stateFileProblem;
  {
    std::lock_guard lock(machine->mutex);
    if (const sim::StateResult read = sim::refreshStates(*machine); !read.ok())
      stateFileProblem = read.message;
    for (size_t d = 0; d < machine->devices.size(); ++d) {
      const sim::Device& device = machine->devices[d];
      json entry = {{"instanceId", device.instanceId}};
      if (device.hasChassis) entry["chassis"] = {{"elements", sim::elementStatesJson(*machine, d)}};
      devices.push_back(entry);
    }
  }
  json requests = json::array();
  for (const auto& request : machineLog().requests())
    requests.push_back({{"device", request.device},
                        {"interface", request.interface},
                        {"code", request.code},
                        {"input", request.input}});
  json report = {
      {"devices", devices},
      {"requests", requests},
      {"debugOutput", machineLog().debugOutput()},
      {"openHandles", openDeviceHandles()},
      {"pendingRequests", pendingDeviceRequests()},
      {"threadNames", machineLog().threadNames()},
  };
  if (!stateFileProblem.empty()) report["stateFileProblem"] = stateFileProblem;
  const std::string text = report.dump(-1, ' ', false, json::error_handler_t::replace);
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}
