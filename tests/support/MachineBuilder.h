// Small simulated machines built in tests.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "TestSupport.h"
#include "zqprotocol/zqBusTypes.h"
#include "zqsim/zqsim.h"

namespace zqtest {

using nlohmann::json;

inline constexpr char kEnumeratorClass[] = "{D0CCAC84-3D6F-4A9C-B101-E33CD2024B85}";
inline constexpr char kElementClass[] = "{988B9D3C-A35E-4A71-833A-2708A8B1CF4A}";
inline constexpr char kChassisId[] = "ROOT\\ZQLYXDRV\\0000";

// A braced list of one element is that element itself for some compilers: make it a list again.
inline json list(json value) {
  if (value.is_array()) return value;
  return value.is_null() ? json::array() : json::array({value});
}

inline json light(const std::string& name, json active = json::array({0})) {
  active = list(active);
  return {{"name", name},
          {"kind", 2},
          {"user", true},
          {"states", {"off", "green", "yellow"}},
          {"active", active}};
}

inline json onOff(const std::string& name, bool on) {
  return {{"name", name},
          {"kind", 1},
          {"user", true},
          {"states", {"on"}},
          {"active", on ? json::array({0}) : json::array()}};
}

// An element of no states with an ASCII name, as raw description bytes: what a driver may hand
// out but a machine description may not ask for.
inline json elementWithoutStates(const std::string& name, uint32_t kind, bool user) {
  std::string bytes(148, '\0');
  for (size_t i = 0; i < name.size() && i < 65; ++i) bytes[2 * i] = name[i];
  for (int i = 0; i < 4; ++i) bytes[132 + i] = static_cast<char>(kind >> (8 * i));
  bytes[136] = user ? 1 : 0;
  std::string hex;
  for (unsigned char c : bytes) {
    const char digits[] = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return {{"name", name}, {"description", hex}};
}

// A device of another bus that publishes both driver interfaces.
inline json chassisDevice(json elements, json faults = json::array()) {
  elements = list(elements);
  faults = list(faults);
  return {{"instanceId", kChassisId},
          {"enumerator", "ROOT"},
          {"registry", {{"BusProperties", {{"busType", ZQ_BUS_TYPE_OTHER}}}}},
          {"interfaces", {{{"class", kEnumeratorClass}}, {{"class", kElementClass}}}},
          {"chassis", {{"elements", elements}, {"faults", faults}}}};
}

inline json machineOf(const json& devices) { return {{"devices", list(devices)}}; }
inline json machineOf(std::initializer_list<json> devices) {
  json all = json::array();
  for (const json& device : devices) all.push_back(device);
  return {{"devices", all}};
}

inline void loadMachine(const json& machine) {
  ASSERT_EQ(zqsim_load_machine(machine.dump().c_str()), 0) << zqsim_last_error();
  zqsim_clear_log();
}

// The request log of the report.
inline json requests() { return machineReport()["requests"]; }

inline json activeStates(size_t element, size_t device = 0) {
  return machineReport()["devices"][device]["chassis"]["elements"][element]["active"];
}

}  // namespace zqtest
