// A chassis whose lights and on/off elements are LEDs of the Linux LED class. The driver
// emulator answers its element requests from their sysfs attributes: a state read reads the
// brightness (and a multicolour LED's intensities) at once, a switch writes them at once, and
// nothing is kept between requests, so a light that another program changed is seen at the next
// read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Machine.h"

namespace zqplatform::sim {

// One LED-class device: its folder (under the sysfs root) and the brightness that means fully
// lit, read when the machine is loaded.
struct Led {
  std::string folder;
  uint32_t maxBrightness = 1;
};

// A light of states off, green and yellow: a pair of LEDs, or one multicolour LED of which two
// channels show green and yellow.
struct LedLight {
  std::string name;
  Led led;                    // the multicolour LED, or the green LED of a pair
  std::optional<Led> yellow;  // the yellow LED of a pair
  size_t channels = 0;        // a multicolour LED's channels, in multi_index order
  size_t greenChannel = 0;
  size_t yellowChannel = 0;
};

struct LedSwitch {
  std::string name;
  Led led;
};

class LedChassis {
 public:
  std::string root;                 // the folder of LED-class devices, as /sys/class/leds
  std::vector<LedLight> lights;     // elements 0 to lights.size() - 1
  std::vector<LedSwitch> switches;  // the elements after them

  // The elements as the enumerator describes them: lights of states off, green and yellow, then
  // on/off elements of the one state "on", all of them user elements.
  std::vector<Element> elements() const;

  // Whether the state is active as the attributes show it now. A value outside 0 to
  // max_brightness reads as the nearest one and is reported in the driver's trace.
  StateResult isActive(uint32_t element, uint32_t state, bool& active) const;
  // Switches a state as the driver does: a colour of a light on (the other colour of a pair
  // switched off first, so that both are never lit) or off; the light's state "off" on darkens it;
  // an on/off element's state 0 is its on/off value.
  StateResult switchState(uint32_t element, uint32_t state, bool on) const;
  // Darkens a light, switches an on/off element off.
  StateResult switchOff(uint32_t element) const;
  // Every element's active states, for the machine's report.
  nlohmann::json statesJson() const;
};

// The folder of LED-class devices that discovery and `zqhost --leds` use.
inline constexpr char kSysfsLedRoot[] = "/sys/class/leds";

// The chassis from the "leds" object of a machine description: an explicit map of lights and
// on/off elements, or, without one, every LED found under the root. Throws std::runtime_error
// that names the place within `where` and the file at fault.
std::shared_ptr<LedChassis> ledChassisFrom(const nlohmann::json& description,
                                           const std::string& where);
// The device of a one-line description {"leds": {...}}: a chassis device with both driver
// interfaces whose chassis is those LEDs.
Device ledDevice(const nlohmann::json& description, const std::string& where);

}  // namespace zqplatform::sim
