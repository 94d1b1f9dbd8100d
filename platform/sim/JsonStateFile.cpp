/*
 * Turns the text of a JSON state file into the state flags of a machine's elements, refusing text
 * that does not fit that machine. parseJsonStates checks the outer shape, finds the machine's
 * device for each entry and hands the entry to parseDevice, which fills that device's flags. The
 * first problem ends the parse and its description is the result. A device that the text leaves
 * out keeps the flags the caller passed in.
 */
#include "JsonStateFile.h"

#include <nlohmann/json.hpp>

#include "StateLayout.h"

namespace zqplatform::sim {
namespace {

using nlohmann::json;

// The states that the file holds for one chassis device, or a description of what is wrong.
std::string parseDevice(const Device& device, const json& stored,
                        std::vector<std::vector<bool>>& states) {
  if (!stored.is_array())
    return "the entry of \"" + device.instanceId + "\" is not a list of elements";
  if (stored.size() != device.elements.size())
    return "it describes another machine: it lists " + std::to_string(stored.size()) +
           " elements of \"" + device.instanceId + "\", which has " +
           std::to_string(device.elements.size());
  for (size_t e = 0; e < device.elements.size(); ++e) {
    const json& entry = stored[e];
    const std::string place = "element " + std::to_string(e) + " of \"" + device.instanceId + "\"";
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("active") || !entry["active"].is_array())
      return place + " needs a \"name\" and an \"active\" list";
    if (entry["name"] != device.elements[e].name)
      return "it describes another machine: " + place + " is \"" +
             escapedName(entry["name"].get<std::string>()) + "\", not \"" +
             device.elements[e].name + "\"";
    // The list names just the active states: with three states, [1] becomes {false, true, false}.
    // A repeated index changes nothing.
    std::vector<bool> active(device.elements[e].stateCount, false);
    for (const json& index : entry["active"]) {
      // The type test comes first, so -1 or 1.5 is refused before the conversion to an unsigned
      // index.
      if (!index.is_number_unsigned() || index.get<uint64_t>() >= active.size())
        return place + " has no state " + index.dump();
      active[index.get<uint64_t>()] = true;
    }
    states[e] = std::move(active);
  }
  return "";
}

}  // namespace

std::string parseJsonStates(const Machine& machine, const std::string& text,
                            ElementStates& states) {
  // With exceptions turned off, broken JSON comes back as a discarded value.
  const json stored = json::parse(text, nullptr, false);
  if (stored.is_discarded())
    return text.empty() ? "the state file is empty" : "the state file is not valid JSON";
  if (!stored.is_object() || !stored.contains("devices") || !stored["devices"].is_object())
    return "the state file has no \"devices\" object";
  for (const auto& [instanceId, entry] : stored["devices"].items()) {
    const int index = machine.findDevice(instanceId);
    if (index < 0 || !keepsStates(machine.devices[index]))
      return "it describes another machine: this one has no chassis device \"" +
             escapedName(instanceId) + "\"";
    // `states` must already have an entry at this device's index, with room for its elements:
    // nothing is resized here.
    std::string problem = parseDevice(machine.devices[index], entry, states[index]);
    if (!problem.empty()) return problem;
  }
  return "";
}

}  // namespace zqplatform::sim
