/*
 * Reads the JSON body of a PATCH into a map of light values and a list of refusals, without
 * switching anything. A Planner walks the document from the top: the two identify properties and
 * the Oem branch all end in want(), which records a value or a conflict. A refusal doesn't stop
 * the walk, so one answer can name several bad properties. The map may be partly filled when there
 * are refusals, so they have to be looked at first.
 */
#include "Patch.h"

#include <set>

namespace zqserve {

using nlohmann::json;

namespace {

// Properties of the chassis that a client reads but cannot write.
const std::set<std::string> kReadOnly = {
    "@odata.id", "@odata.type", "@odata.etag", "@odata.context", "Id",
    "Name",      "ChassisType", "Links",       "Status",         "Description"};

// Serves one body: plan_ and origins_ gather results and are never reset, and the two references
// must outlive the object, as they do within planPatch.
class Planner {
 public:
  Planner(const zqhost::UserElements& current, const IdentifyLight& identify)
      : current_(current), identify_(identify) {}

  PatchPlan plan(const std::string& body) {
    // With exceptions turned off, a syntax error gives a discarded value, which is refused below
    // together with arrays and plain values. An empty object passes and gives an empty plan.
    const json document = json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
      plan_.refusals.push_back(malformedJson());
      return plan_;
    }
    // nlohmann::json walks an object in the order of its names, not as sent, so IndicatorLED is
    // seen before LocationIndicatorActive, and that before Oem.
    for (const auto& [key, value] : document.items()) {
      if (key == "IndicatorLED") {
        indicator(value);
      } else if (key == "LocationIndicatorActive") {
        locationIndicator(value);
      } else if (key == "Oem") {
        oem(value);
      } else if (kReadOnly.count(key) != 0) {
        plan_.refusals.push_back(propertyNotWritable(key));
      } else {
        plan_.refusals.push_back(propertyUnknown(key));
      }
    }
    return plan_;
  }

 private:
  bool hasLight(const std::string& name) const {
    for (const zqhost::Element& light : current_.lights)
      if (light.name == name) return true;
    return false;
  }

  // Two properties that name the same light must agree.
  void want(const std::string& light, uint32_t value, const std::string& path) {
    // emplace leaves an earlier value in place. If IndicatorLED is "Lit" with a litValue of 1 and
    // LocationIndicatorActive is false, the map keeps 1, and the conflict names
    // LocationIndicatorActive against IndicatorLED. Equal values pass silently.
    const auto [where, added] = plan_.lights.emplace(light, value);
    if (!added && where->second != value)
      plan_.refusals.push_back(propertyValueConflict(path, origins_[light]));
    if (added) origins_[light] = path;
  }

  // Sets `name` to the light that the identify properties stand for. Without such a light the
  // property counts as unknown, just as chassisResource leaves it out, and the caller stops before
  // looking at the value.
  bool identifyLight(std::string& name, const std::string& path) {
    const long index = identifyIndex(current_, identify_);
    if (index < 0) {
      plan_.refusals.push_back(propertyUnknown(path));
      return false;
    }
    name = current_.lights[static_cast<size_t>(index)].name;
    return true;
  }

  void indicator(const json& value) {
    std::string light;
    if (!identifyLight(light, "IndicatorLED")) return;
    if (!value.is_string())
      return plan_.refusals.push_back(propertyValueTypeError(value, "IndicatorLED"));
    // The lights have no blinking state.
    if (value == "Lit") return want(light, identify_.litValue, "IndicatorLED");
    if (value == "Off") return want(light, 0, "IndicatorLED");
    plan_.refusals.push_back(propertyValueNotInList(value, "IndicatorLED"));
  }

  void locationIndicator(const json& value) {
    std::string light;
    if (!identifyLight(light, "LocationIndicatorActive")) return;
    if (!value.is_boolean())
      return plan_.refusals.push_back(propertyValueTypeError(value, "LocationIndicatorActive"));
    // Both identify properties write the same litValue, so "Lit" together with true agrees.
    want(light, value.get<bool>() ? identify_.litValue : 0, "LocationIndicatorActive");
  }

  // Goes on to the next member after a bad one; the paths grow on the way down, as in
  // "Oem/KEY/Lights/NAME/State".
  void oem(const json& value) {
    if (!value.is_object()) return plan_.refusals.push_back(propertyValueTypeError(value, "Oem"));
    for (const auto& [key, ours] : value.items()) {
      const std::string path = "Oem/" + key;
      if (key != kOemKey) {
        plan_.refusals.push_back(propertyUnknown(path));
        continue;
      }
      if (!ours.is_object()) {
        plan_.refusals.push_back(propertyValueTypeError(ours, path));
        continue;
      }
      for (const auto& [name, part] : ours.items()) {
        const std::string partPath = path + "/" + name;
        if (name == "Lights")
          lights(part, partPath);
        else if (name == "Switches" || name == "IdentifyLight" || name == "@odata.type")
          plan_.refusals.push_back(
              propertyNotWritable(partPath));  // the expert only reads on/off elements
        else
          plan_.refusals.push_back(propertyUnknown(partPath));
      }
    }
  }

  void lights(const json& value, const std::string& path) {
    if (!value.is_object()) return plan_.refusals.push_back(propertyValueTypeError(value, path));
    for (const auto& [name, light] : value.items()) {
      const std::string lightPath = path + "/" + name;
      if (!hasLight(name)) {
        // The name itself is the refused value here, so the path is that of the Lights object.
        plan_.refusals.push_back(propertyValueNotInList(name, path));
        continue;
      }
      if (!light.is_object()) {
        plan_.refusals.push_back(propertyValueTypeError(light, lightPath));
        continue;
      }
      // A light given as {} adds neither a value nor a refusal.
      for (const auto& [key, state] : light.items()) {
        const std::string statePath = lightPath + "/" + key;
        if (key == "AllowableStates") {
          plan_.refusals.push_back(propertyNotWritable(statePath));
        } else if (key != "State") {
          plan_.refusals.push_back(propertyUnknown(statePath));
        } else if (!state.is_string()) {
          plan_.refusals.push_back(propertyValueTypeError(state, statePath));
        } else {
          // The position of a state in kLightStates is the value the light is set to; 3 means that
          // no state matched.
          uint32_t index = 0;
          while (index < 3 && state != kLightStates[index]) ++index;
          if (index == 3)
            plan_.refusals.push_back(propertyValueNotInList(state, statePath));
          else
            want(name, index, statePath);
        }
      }
    }
  }

  const zqhost::UserElements& current_;
  const IdentifyLight& identify_;
  PatchPlan plan_;
  std::map<std::string, std::string> origins_;  // light -> the property that first set it
};

}  // namespace

PatchPlan planPatch(const std::string& body, const zqhost::UserElements& current,
                    const IdentifyLight& identify) {
  return Planner(current, identify).plan(body);
}

}  // namespace zqserve
