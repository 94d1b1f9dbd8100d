// The driver's element requests on a chassis of LEDs, each one read from or written to sysfs at
// once. States of a light: 0 off, 1 green, 2 yellow; an on/off element has the one state 0.
#include "LedChassis.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "ElementEncoding.h"
#include "SysfsAttribute.h"

namespace zqplatform::sim {
namespace {

constexpr uint32_t kOff = 0;
constexpr uint32_t kGreen = 1;
constexpr uint32_t kYellow = 2;

std::string levelText(long long level) { return std::to_string(level) + "\n"; }

// A level outside 0 to `maximum` reads as the nearest end; the driver's trace says so.
long long nearestLevel(const std::string& file, long long level, uint32_t maximum) {
  if (level >= 0 && level <= maximum) return level;
  // With a maximum of 255, a level of 300 becomes 255 and -3 becomes 0.
  const long long nearest = level < 0 ? 0 : maximum;
  const std::string note =
      "zqsim: " + file + " holds " + std::to_string(level) +
      (level < 0 ? ", below 0" : ", above max_brightness " + std::to_string(maximum)) +
      "; read as " + std::to_string(nearest) + "\n";
  OutputDebugStringA(note.c_str());
  return nearest;
}

// Takes the text by value because it trims its own copy. At most 40 characters are quoted, which
// keeps the message short whatever the attribute holds.
StateResult notANumber(const std::string& file, std::string text) {
  // One line of the message: an attribute's text ends in a newline.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return {ERROR_GEN_FAILURE, file + ": holds \"" + text.substr(0, 40) + "\", not a brightness"};
}

// Any level above 0 counts as lit, so 1 of 255 is as good as full brightness. On failure `lit`
// keeps the value it had.
StateResult readLit(const Led& led, bool& lit) {
  const std::string file = led.folder + "/brightness";
  std::string text;
  if (StateResult read = readAttribute(file, text); !read.ok()) return read;
  const std::optional<long long> level = wholeNumber(text);
  if (!level) return notANumber(file, text);
  lit = nearestLevel(file, *level, led.maxBrightness) > 0;
  return {};
}

StateResult writeLevel(const Led& led, long long level) {
  return writeAttribute(led.folder + "/brightness", levelText(level));
}

// One intensity per channel, in multi_index order.
StateResult readIntensities(const LedLight& light, std::vector<long long>& intensities) {
  const std::string file = light.led.folder + "/multi_intensity";
  std::string text;
  if (StateResult read = readAttribute(file, text); !read.ok()) return read;
  std::istringstream words(text);
  intensities.clear();
  for (std::string word; words >> word;) {
    const std::optional<long long> value = wholeNumber(word);
    if (!value) return notANumber(file, text);
    intensities.push_back(nearestLevel(file, *value, light.led.maxBrightness));
  }
  // Callers index the result with greenChannel and yellowChannel, which were checked against
  // `channels`; a list of another length must not reach them.
  if (intensities.size() != light.channels)
    return {ERROR_GEN_FAILURE, file + ": holds " + std::to_string(intensities.size()) +
                                   " intensities; the LED has " + std::to_string(light.channels) +
                                   " channels"};
  return {};
}

// Joins the values with single spaces into one write: {0, 255, 0} becomes "0 255 0" and a newline.
StateResult writeIntensities(const LedLight& light, const std::vector<long long>& intensities) {
  std::string text;
  for (long long value : intensities) {
    if (!text.empty()) text += ' ';
    text += std::to_string(value);
  }
  return writeAttribute(light.led.folder + "/multi_intensity", text + "\n");
}

// Reads as few LEDs as the question needs: green is answered by the green LED, yellow by the
// yellow one, and "off" reads yellow only when green is dark. If another program lit both LEDs,
// states 1 and 2 both read as active.
StateResult pairActive(const LedLight& light, uint32_t state, bool& active) {
  bool green = false, yellow = false;
  if (state != kYellow) {
    if (StateResult read = readLit(light.led, green); !read.ok()) return read;
    if (state == kGreen || green) {
      active = state == kGreen && green;
      return {};
    }
  }
  if (StateResult read = readLit(*light.yellow, yellow); !read.ok()) return read;
  active = state == kOff ? !yellow : yellow;
  return {};
}

// Brightness 0 is off whatever the intensities say, so they are not read then. A lit LED also
// counts as off when neither green nor yellow has any intensity, even if a third channel shines.
StateResult multicolourActive(const LedLight& light, uint32_t state, bool& active) {
  bool lit = false;
  if (StateResult read = readLit(light.led, lit); !read.ok()) return read;
  if (!lit) {
    active = state == kOff;
    return {};
  }
  std::vector<long long> intensities;
  if (StateResult read = readIntensities(light, intensities); !read.ok()) return read;
  const bool green = intensities[light.greenChannel] > 0,
             yellow = intensities[light.yellowChannel] > 0;
  active = state == kOff ? !green && !yellow : state == kGreen ? green : yellow;
  return {};
}

StateResult switchPair(const LedLight& light, uint32_t state, bool on) {
  if (state == kOff) {
    // Switching "off" off names no colour to light, so nothing is written.
    if (!on) return {};
    if (StateResult written = writeLevel(light.led, 0); !written.ok()) return written;
    return writeLevel(*light.yellow, 0);
  }
  const Led& mine = state == kGreen ? light.led : *light.yellow;
  const Led& other = state == kGreen ? *light.yellow : light.led;
  if (!on) return writeLevel(mine, 0);
  // The other colour goes dark before this one is lit. If that write fails, this LED is not
  // touched, since lighting it could leave both lit.
  if (StateResult written = writeLevel(other, 0); !written.ok()) return written;
  return writeLevel(mine, mine.maxBrightness);
}

// One write of the intensities changes both colours at once, so the LED never shows both.
StateResult switchMulticolour(const LedLight& light, uint32_t state, bool on) {
  if (state == kOff) return on ? writeLevel(light.led, 0) : StateResult{};
  const size_t channel = state == kGreen ? light.greenChannel : light.yellowChannel;
  // Starting from zeros means that switching a colour on also darkens every other channel.
  std::vector<long long> intensities(light.channels, 0);
  if (on) {
    intensities[channel] = light.led.maxBrightness;
    if (StateResult written = writeIntensities(light, intensities); !written.ok()) return written;
    // Brightness follows the intensities, so a dark LED comes on in the new colour and not in the
    // one it held before.
    return writeLevel(light.led, light.led.maxBrightness);
  }
  // Only this colour goes off: the other channels keep what they show. A light left with neither
  // colour is off, and off is brightness 0: the kernel and every program that reads brightness
  // would take the LED as lit at max_brightness with its channels at 0.
  if (StateResult read = readIntensities(light, intensities); !read.ok()) return read;
  intensities[channel] = 0;
  if (StateResult written = writeIntensities(light, intensities); !written.ok()) return written;
  // With green at channel 0 and yellow at 1, switching green off turns 255 0 80 into 0 0 80 and
  // then writes brightness 0, as the third channel does not count. From 255 90 0 yellow remains,
  // and the brightness is left alone.
  if (intensities[light.greenChannel] > 0 || intensities[light.yellowChannel] > 0) return {};
  return writeLevel(light.led, 0);
}

}  // namespace

// Lights come first and switches after them; isActive and switchState find an element by that
// order, so the two loops must not be swapped.
std::vector<Element> LedChassis::elements() const {
  std::vector<Element> result;
  auto add = [&](const std::string& name, uint32_t kind, std::vector<std::string> states) {
    Element element;
    std::string problem;
    // Names were checked to fit when the chassis was made.
    encodeElement(ElementFields{name, kind, true, std::move(states)}, element.description, problem);
    describeElement(element);
    element.reportedSize = static_cast<uint32_t>(element.description.size());
    result.push_back(std::move(element));
  };
  for (const LedLight& light : lights) add(light.name, 2, {"off", "green", "yellow"});
  for (const LedSwitch& entry : switches) add(entry.name, 1, {"on"});
  return result;
}

StateResult LedChassis::isActive(uint32_t element, uint32_t state, bool& active) const {
  // With 3 lights, element 4 is switches[1]. The index must be below the number of lights and
  // switches together. `state` plays no part for a switch, which has just one.
  if (element >= lights.size()) return readLit(switches[element - lights.size()].led, active);
  const LedLight& light = lights[element];
  // Whether `yellow` is set is what tells a pair from a multicolour LED.
  return light.yellow ? pairActive(light, state, active) : multicolourActive(light, state, active);
}

StateResult LedChassis::switchState(uint32_t element, uint32_t state, bool on) const {
  if (element >= lights.size()) {
    const Led& led = switches[element - lights.size()].led;
    return writeLevel(led, on ? led.maxBrightness : 0);
  }
  const LedLight& light = lights[element];
  return light.yellow ? switchPair(light, state, on) : switchMulticolour(light, state, on);
}

// State 0 means opposite things: for a light it is "off", which must be switched on to darken it,
// and for an on/off element it is "on", which must be switched off. The comparison supplies that
// true or false.
StateResult LedChassis::switchOff(uint32_t element) const {
  return switchState(element, kOff, element < lights.size());
}

// Asks isActive about each state in turn, so the attributes are read afresh for each one. A failed
// read adds "problem" to that element and ends its list, keeping the states found so far; the
// elements after it are still reported.
nlohmann::json LedChassis::statesJson() const {
  nlohmann::json result = nlohmann::json::array();
  const std::vector<Element> all = elements();
  for (uint32_t e = 0; e < all.size(); ++e) {
    nlohmann::json entry = {{"name", all[e].name}, {"active", nlohmann::json::array()}};
    for (uint32_t s = 0; s < all[e].stateCount; ++s) {
      bool active = false;
      if (StateResult read = isActive(e, s, active); !read.ok()) {
        entry["problem"] = read.message;
        break;
      }
      if (active) entry["active"].push_back(s);
    }
    result.push_back(entry);
  }
  return result;
}

}  // namespace zqplatform::sim
