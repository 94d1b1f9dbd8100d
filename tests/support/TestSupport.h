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
