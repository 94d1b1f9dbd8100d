// The machine description of a chassis for the benchmarks: `lights` user lights (green) and
// `switches` on/off elements (off). The simulated machine loads it; on Windows the installer of
// the test driver takes it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

inline nlohmann::json chassisDescription(int lights, int switches) {
  using nlohmann::json;
  json elements = json::array();
  for (int i = 0; i < lights; ++i)
    elements.push_back({{"name", "L" + std::to_string(i)},
                        {"kind", 2},
                        {"user", true},
                        {"states", {"off", "green", "yellow"}},
                        {"active", json::array({1})}});
  for (int i = 0; i < switches; ++i)
    elements.push_back({{"name", "S" + std::to_string(i)},
                        {"kind", 1},
                        {"user", true},
                        {"states", {"on"}},
                        {"active", json::array()}});
  return {{"devices",
           json::array({{{"instanceId", "ROOT\\ZQLYXDRV\\0000"},
                         {"registry", {{"BusProperties", {{"busType", 7}}}}},
                         {"interfaces",
                          json::array({{{"class", "{D0CCAC84-3D6F-4A9C-B101-E33CD2024B85}"}},
                                       {{"class", "{988B9D3C-A35E-4A71-833A-2708A8B1CF4A}"}}})},
                         {"chassis", {{"elements", elements}}}}})}};
}
