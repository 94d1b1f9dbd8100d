// Element descriptions from the driver: arbitrary bytes and reported sizes through the emulator's
// raw description; the accessor must never read beyond what it received.
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "zqlyxVexaExpert/windows/zqlyxdrvAccessor.h"
#include "zqsim/zqsim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: a reported size bias; the rest: the description bytes.
  const uint32_t reported = static_cast<uint32_t>(size - 1) +
                            (data[0] % 3 == 0   ? 0
                             : data[0] % 3 == 1 ? 64
                                                : 0) -
                            (data[0] % 3 == 2 ? std::min<uint32_t>(size - 1, data[0]) : 0);
  std::string hex;
  char digits[3];
  for (size_t i = 1; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", data[i]);
    hex += digits;
  }
  const nlohmann::json machine = {
      {"devices",
       nlohmann::json::array(
           {{{"instanceId", "ROOT\\ZQ\\0"},
             {"registry", {{"BusProperties", {{"busType", 7}}}}},
             {"interfaces",
              nlohmann::json::array({{{"class", "{D0CCAC84-3D6F-4A9C-B101-E33CD2024B85}"}},
                                     {{"class", "{988B9D3C-A35E-4A71-833A-2708A8B1CF4A}"}}})},
             {"chassis",
              {{"elements", nlohmann::json::array({{{"description", hex}, {"size", reported}},
                                                   {{"name", "L"},
                                                    {"kind", 2},
                                                    {"user", true},
                                                    {"states", {"off", "green"}}}})}}}}})}};
  if (zqsim_load_machine(machine.dump().c_str()) != 0) return 0;
  try {
    zqlyxVexaExpert::zqlyxdrvAccessor accessor;
    accessor.getMultiStateValues();
    accessor.getBinaryValues();
    // The state names are read from the description when the accessor opens; every record's
    // table holds a value for each of them.
    for (const auto& record : accessor.elements())
      if (record.states->valueOfStateAt.size() != record.stateCount()) __builtin_trap();
  } catch (const std::exception&) {}
  // Leave the process as the run found it, so that every run frees what it allocated.
  zqsim_clear_log();
  zqsim_load_machine(R"({"devices":[]})");
  return 0;
}
