// The benchmarks on the simulated machine: any chassis is loaded at once, the plug-in is opened
// with dlopen, and an operation's requests are read back from the machine's request log. The log
// is on only while an operation is recorded: an operation and its floor both run without it, as
// a driver's requests carry no such record.

#include <cstdlib>
#include <fstream>

#include "bench_support.h"
#include "zqsim/zqsim.h"

namespace zqbench {

// ZQBENCH_MACHINE_FILE names a file to write the description to and load it from, so that the
// machine keeps its states in its state file as a host's machine does (scripts/serve-load
// compares zqhost serve with that); without it the machine lives in memory.
bool useChassis(int lights) {
  const char* file = std::getenv("ZQBENCH_MACHINE_FILE");
  if (file != nullptr && *file != '\0') {
    std::ofstream(file) << chassisDescription(lights, lights).dump();
    if (zqsim_load_machine_file(file) != 0) throw std::runtime_error(zqsim_last_error());
  } else if (zqsim_load_machine(chassisDescription(lights, lights).dump().c_str()) != 0) {
    throw std::runtime_error(zqsim_last_error());
  }
  zqsim_set_quiet(1);
  zqsim_set_request_log(0);
  return true;
}

hostsupport::PluginLibrary& plugin() {
  static hostsupport::PluginLibrary library(ZQ_PLUGIN_PATH);
  return library;
}

void startRecording() {
  zqsim_clear_log();
  zqsim_set_request_log(1);
}

std::vector<Request> stopRecording() {
  zqsim_set_request_log(0);
  char* report = zqsim_state_json();
  const json logged = json::parse(report)["requests"];
  zqsim_free(report);
  zqsim_clear_log();
  std::vector<Request> requests;
  for (const json& request : logged) {
    Request copy{request["interface"] == "element", request["code"].get<DWORD>(), {}};
    const std::string hex = request["input"];
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      copy.input.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    requests.push_back(std::move(copy));
  }
  return requests;
}

}  // namespace zqbench
