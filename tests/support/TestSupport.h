// Helpers shared by the tests: the simulated machine's report and the time zone.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <nlohmann/json.hpp>
#include <string>

#include "zqsim/zqsim.h"

namespace zqtest {

inline nlohmann::json machineReport() {
  char* report = zqsim_state_json();
  nlohmann::json parsed = nlohmann::json::parse(report);
  zqsim_free(report);
  return parsed;
}

// The elements ([{"name", "active"}]) of the first chassis that the state file `state` holds for
// the machine described in `description`, read by loading that machine in this process as any
// process would; null when the file cannot be loaded.
inline nlohmann::json statesInFile(const std::string& description, const std::string& state) {
  const char* current = getenv("ZQSIM_STATE");
  const std::string saved = current != nullptr ? current : "";
  setenv("ZQSIM_STATE", state.c_str(), 1);
  const int loaded = zqsim_load_machine_file(description.c_str());
  current != nullptr ? setenv("ZQSIM_STATE", saved.c_str(), 1) : unsetenv("ZQSIM_STATE");
  if (loaded != 0) return nullptr;
  const nlohmann::json report = machineReport();
  for (const auto& device : report["devices"])
    if (device.contains("chassis")) return device["chassis"]["elements"];
  return nullptr;
}

// Whether a running thread carries this debugger name.
inline bool hasThreadName(const std::string& name) {
  const auto report = machineReport();
  for (const auto& entry : report["threadNames"])
    if (entry == name) return true;
  return false;
}

// Sets the process's time zone, for example "EST5" (west of UTC) or "CET-1" (east).
inline void useTimeZone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

// Cancels every pending injected failure when a test ends.
struct FaultGuard {
  ~FaultGuard() {
    for (const char* kind :
         {"event", "thread", "thread-priority", "critical-section", "task-memory", "bstr"})
      zqsim_fail_later(kind, 0, 0);
  }
};

}  // namespace zqtest
