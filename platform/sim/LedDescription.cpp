// A chassis of LEDs from a machine description: the explicit map of its "leds" object, or
// discovery under the sysfs root by the LED class's naming convention
// (<device>:<colour>:<function>). Each LED's max_brightness, and a multicolour LED's channels,
// are read here once: they belong to the LED, not to its state.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "ElementEncoding.h"
#include "LedChassis.h"
#include "SysfsAttribute.h"
#include "zqposix/UniqueResource.h"
#include "zqprotocol/zqBusTypes.h"

namespace zqplatform::sim {
namespace {

using nlohmann::json;

// Puts the place in the description before the fault, so a message starts like "<where>/lights/0:
// needs ...".
struct LedError : std::runtime_error {
  LedError(const std::string& where, const std::string& what)
      : std::runtime_error(where + ": " + what) {}
};

// A missing key and a value of another type get the same error. Callers that read the description
// run expectKeys first, so `object` is known to be an object here.
std::string textAt(const json& object, const char* key, const std::string& where) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string())
    throw LedError(where, std::string("needs \"") + key + "\", a string");
  return found->get<std::string>();
}

// Refuses keys outside the list, so that a misspelt one is reported and not silently ignored. It
// does not demand that the allowed keys are present; textAt does that for the required ones.
void expectKeys(const json& object, const std::string& where,
                std::initializer_list<const char*> allowed) {
  if (!object.is_object()) throw LedError(where, "must be an object");
  for (const auto& item : object.items())
    if (std::none_of(allowed.begin(), allowed.end(),
                     [&](const char* key) { return item.key() == key; }))
      throw LedError(where + "/" + item.key(), "unknown key");
}

// Turns a failed attribute read into an exception, as loading a chassis stops at the first fault.
std::string attribute(const std::string& folder, const char* name, const std::string& where) {
  std::string text;
  if (StateResult read = readAttribute(folder + "/" + name, text); !read.ok())
    throw LedError(where, read.message);
  return text;
}

// An LED by its name under the root, with its max_brightness.
Led ledNamed(const std::string& root, const std::string& name, const std::string& where) {
  // The name becomes a single path component below the root, so a slash, "." or ".." would lead to
  // some other folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    throw LedError(where, "\"" + name + "\" is not the name of an LED under " + root);
  Led led{root + "/" + name, 1};
  const std::string text = attribute(led.folder, "max_brightness", where);
  const std::optional<long long> maximum = wholeNumber(text);
  // A maximum of 0 would make "on" and "off" the same write, and the light could never read as
  // lit. The upper bound keeps the cast below from losing digits.
  if (!maximum || *maximum < 1 || *maximum > UINT32_MAX)
    throw LedError(where, led.folder + "/max_brightness holds \"" + text.substr(0, 40) +
                              "\", not a brightness of 1 or more");
  led.maxBrightness = static_cast<uint32_t>(*maximum);
  return led;
}

// Splits at any white space, which also drops the newline that ends an attribute.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// A multicolour light: its channels from multi_index, green and yellow among them unless the
// map names their indices.
LedLight multicolourLight(const std::string& name, Led led, const json* channels,
                          const std::string& where) {
  const std::vector<std::string> index = words(attribute(led.folder, "multi_index", where));
  LedLight light{name, std::move(led), std::nullopt, index.size(), 0, 0};
  // An index given in the map wins over the channel's name. For a multi_index of "red green
  // yellow" the names give 1 and 2; a map of {"green": 0} changes green to 0 and still finds
  // yellow at 2.
  auto channelOf = [&](const char* colour) -> size_t {
    if (channels != nullptr && channels->contains(colour)) {
      const json& given = (*channels)[colour];
      // This bound is what later lets the intensities be indexed without a check, because
      // readIntensities insists on the same number of channels.
      if (!given.is_number_unsigned() || given.get<uint64_t>() >= index.size())
        throw LedError(where + "/channels/" + colour,
                       "must be a channel index below " + std::to_string(index.size()));
      return given.get<size_t>();
    }
    const auto found = std::find(index.begin(), index.end(), colour);
    if (found == index.end())
      throw LedError(where, light.led.folder + "/multi_index has no " + colour +
                                " channel (it lists \"" +
                                attribute(light.led.folder, "multi_index", where) + "\")");
    return static_cast<size_t>(found - index.begin());
  };
  // Must come before the lookups: `contains` is false for a value that is not an object, so a
  // malformed "channels" would otherwise be passed over in favour of the names.
  if (channels != nullptr) expectKeys(*channels, where + "/channels", {"green", "yellow"});
  light.greenChannel = channelOf("green");
  light.yellowChannel = channelOf("yellow");
  // On a shared channel the two colours could not be told apart when read, and switching one would
  // switch the other.
  if (light.greenChannel == light.yellowChannel)
    throw LedError(where + "/channels", "green and yellow need channels of their own");
  return light;
}

// Encodes a trial element and throws away the bytes. LedChassis::elements does not look at the
// encoder's result, so a name that does not fit has to be caught here. The names of on/off
// elements are tried with a light's three states too.
void checkName(const std::string& name, const std::string& where) {
  std::vector<uint8_t> bytes;
  std::string problem;
  if (name.empty()) throw LedError(where, "a name must not be empty");
  if (!encodeElement(ElementFields{name, 2, true, {"off", "green", "yellow"}}, bytes, problem))
    throw LedError(where, problem);
}

// Keeps the order of the description: the position in each array decides the element's index.
// Either array may be absent, which leaves that kind of element out.
void mapped(LedChassis& chassis, const json& description, const std::string& where) {
  if (const auto lights = description.find("lights"); lights != description.end()) {
    if (!lights->is_array()) throw LedError(where + "/lights", "must be an array");
    for (size_t i = 0; i < lights->size(); ++i) {
      const std::string at = where + "/lights/" + std::to_string(i);
      const json& entry = (*lights)[i];
      expectKeys(entry, at, {"name", "green", "yellow", "multicolor", "channels"});
      const std::string name = textAt(entry, "name", at);
      checkName(name, at + "/name");
      if (entry.contains("multicolor")) {
        if (entry.contains("green") || entry.contains("yellow"))
          throw LedError(at, "is either a multicolor LED or a green and a yellow LED");
        const auto channels = entry.find("channels");
        // A null pointer stands for no "channels" key and makes multicolourLight search by name
        // alone.
        chassis.lights.push_back(multicolourLight(
            name, ledNamed(chassis.root, textAt(entry, "multicolor", at), at + "/multicolor"),
            channels == entry.end() ? nullptr : &*channels, at));
      } else {
        if (entry.contains("channels"))
          throw LedError(at + "/channels", "belongs to a multicolor LED");
        // Filling `yellow` marks the light as a pair; the channel fields stay 0 and are not used
        // for it.
        chassis.lights.push_back(
            LedLight{name, ledNamed(chassis.root, textAt(entry, "green", at), at + "/green"),
                     ledNamed(chassis.root, textAt(entry, "yellow", at), at + "/yellow")});
      }
    }
  }
  if (const auto switches = description.find("switches"); switches != description.end()) {
    if (!switches->is_array()) throw LedError(where + "/switches", "must be an array");
    for (size_t i = 0; i < switches->size(); ++i) {
      const std::string at = where + "/switches/" + std::to_string(i);
      expectKeys((*switches)[i], at, {"name", "led"});
      const std::string name = textAt((*switches)[i], "name", at);
      checkName(name, at + "/name");
      chassis.switches.push_back(
          LedSwitch{name, ledNamed(chassis.root, textAt((*switches)[i], "led", at), at + "/led")});
    }
  }
}

// The parts of an LED's name: <device>:<colour>:<function>, any of them possibly empty.
struct LedName {
  std::string folder, device, colour, function;
};

// Splits from the right, so a device may contain colons itself: "a:b:green:status" gives device
// "a:b", colour "green" and function "status". With one colon, "x:green" has no function; with
// none, the whole name is the device.
LedName partsOf(const std::string& folder) {
  LedName parts{folder, folder, "", ""};
  const size_t last = folder.rfind(':');
  if (last == std::string::npos) return parts;
  // For a name such as ":green", last - 1 would wrap round to the largest size_t; the search would
  // find the same colon again and take "green" for the function as well.
  const size_t middle = last == 0 ? std::string::npos : folder.rfind(':', last - 1);
  if (middle == std::string::npos) {
    parts.device = folder.substr(0, last);
    parts.colour = folder.substr(last + 1);
    return parts;
  }
  parts.device = folder.substr(0, middle);
  parts.colour = folder.substr(middle + 1, last - middle - 1);
  parts.function = folder.substr(last + 1);
  return parts;
}

std::vector<std::string> ledFolders(const std::string& root, const std::string& where) {
  const zqposix::UniqueDir directory(opendir(root.c_str()));
  if (!directory)
    throw LedError(where, root + ": " + std::strerror(errno) +
                              "; this computer shows no LEDs of the LED class there");
  std::vector<std::string> names;
  while (const dirent* entry = readdir(directory.get()))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  // readdir promises no order; sorting makes discovery give the same result for the same set of
  // LEDs.
  std::sort(names.begin(), names.end());
  return names;
}

// Found elements, named by their function; where two share a function, by device and function;
// where those too are equal, by the LED's whole name.
struct Found {
  // Exactly one of `light` and `onOff` is set in each entry, and nameFound relies on it when it
  // picks the name to fill in. For a pair, `parts` are those of the green LED.
  LedName parts;
  std::optional<LedLight> light;
  std::optional<LedSwitch> onOff;
};

void nameFound(std::vector<Found>& found) {
  auto shortName = [](const LedName& parts) {
    return !parts.function.empty() ? parts.function
           : !parts.device.empty() ? parts.device
                                   : parts.folder;
  };
  auto longName = [&](const LedName& parts) {
    return parts.device.empty() || parts.function.empty() ? parts.folder
                                                          : parts.device + ":" + parts.function;
  };
  std::map<std::string, int> shortCount, longCount;
  // Names are counted over lights and switches together, and all of them before the first is given
  // out, so that every entry sharing a name gets the longer form and not just the later ones.
  for (const Found& f : found) ++shortCount[shortName(f.parts)], ++longCount[longName(f.parts)];
  for (Found& f : found) {
    std::string name = shortName(f.parts);
    // "a:red:status" and "b:red:status" share "status" and become "a:status" and "b:status".
    // "a:red:link" and "a:blue:link" still share "a:link", so both fall through to their folder
    // names.
    if (shortCount[name] > 1) name = longName(f.parts);
    if (longCount[name] > 1) name = f.parts.folder;
    checkName(name, "LED " + f.parts.folder);
    (f.light ? f.light->name : f.onOff->name) = name;
  }
}

// Works in passes: collect the LEDs, join those that form a light, make on/off elements of the
// rest, name them all, then sort them into the chassis. Naming needs the complete list, so it
// cannot happen while entries are still being added.
void discovered(LedChassis& chassis, const std::string& where) {
  std::vector<LedName> leds;
  for (const std::string& folder : ledFolders(chassis.root, where)) {
    // The text is not wanted, just the result. Only ERROR_DEVICE_REMOVED drops the entry; after
    // any other failure it stays in the list, and ledNamed throws if max_brightness still cannot
    // be read.
    std::string ignored;
    // Entries without max_brightness are not LEDs.
    if (readAttribute(chassis.root + "/" + folder + "/max_brightness", ignored).error ==
        ERROR_DEVICE_REMOVED)
      continue;
    leds.push_back(partsOf(folder));
  }
  std::vector<Found> found;
  std::vector<bool> used(leds.size(), false);
  for (size_t i = 0; i < leds.size(); ++i) {
    const LedName& led = leds[i];
    const std::string at = where + " (LED " + led.folder + ")";
    // Device and function must both agree: "a:green:status" pairs with "a:yellow:status" but not
    // with "a:yellow:link". `used` keeps a yellow LED from joining two pairs.
    if (led.colour == "green") {
      for (size_t j = 0; j < leds.size(); ++j) {
        if (used[j] || leds[j].colour != "yellow" || leds[j].device != led.device ||
            leds[j].function != led.function)
          continue;
        found.push_back({led,
                         LedLight{"", ledNamed(chassis.root, led.folder, at),
                                  ledNamed(chassis.root, leds[j].folder, at)},
                         {}});
        used[i] = used[j] = true;
        break;
      }
    } else if (led.colour == "multicolor" || led.colour == "rgb") {
      const std::vector<std::string> index =
          words(attribute(chassis.root + "/" + led.folder, "multi_index", at));
      // Tested here because multicolourLight throws when a colour is missing. An LED with just
      // "red green blue" is no error in discovery: it stays unused and becomes an on/off element.
      if (std::count(index.begin(), index.end(), "green") == 1 &&
          std::count(index.begin(), index.end(), "yellow") == 1) {
        found.push_back(
            {led, multicolourLight("", ledNamed(chassis.root, led.folder, at), nullptr, at), {}});
        used[i] = true;
      }
    }
  }
  // What is left includes a green or yellow LED without its partner; it is offered as a plain
  // on/off element.
  for (size_t i = 0; i < leds.size(); ++i)
    if (!used[i])
      found.push_back({leds[i],
                       {},
                       LedSwitch{"", ledNamed(chassis.root, leds[i].folder,
                                              where + " (LED " + leds[i].folder + ")")}});
  nameFound(found);
  for (Found& f : found)
    if (f.light) chassis.lights.push_back(std::move(*f.light));
  for (Found& f : found)
    if (f.onOff) chassis.switches.push_back(std::move(*f.onOff));
  // The list so far follows the folder names, while elements are ordered by the names they were
  // given. An element's index is its place in this order, so an LED added to the computer can
  // shift the indices after it.
  auto byName = [](const auto& a, const auto& b) { return a.name < b.name; };
  std::sort(chassis.lights.begin(), chassis.lights.end(), byName);
  std::sort(chassis.switches.begin(), chassis.switches.end(), byName);
}

}  // namespace

std::shared_ptr<LedChassis> ledChassisFrom(const json& description, const std::string& where) {
  expectKeys(description, where, {"root", "lights", "switches"});
  auto chassis = std::make_shared<LedChassis>();
  chassis->root = description.contains("root") ? textAt(description, "root", where) : kSysfsLedRoot;
  while (chassis->root.size() > 1 && chassis->root.back() == '/') chassis->root.pop_back();
  // The presence of either key turns discovery off, even when its array is empty: {"lights": []}
  // gives a chassis without elements.
  if (description.contains("lights") || description.contains("switches"))
    mapped(*chassis, description, where);
  else
    discovered(*chassis, where);
  return chassis;
}

// Faults in the description surface as the exception from ledChassisFrom, so no half-filled device
// is returned.
Device ledDevice(const json& description, const std::string& where) {
  Device device;
  device.instanceId = "ROOT\\ZQLYXDRV\\LEDS";
  device.enumerator = "ROOT";
  device.hasRegistry = true;
  device.registry["busproperties"]["bustype"] = dwordValue(ZQ_BUS_TYPE_OTHER);
  device.interfaces = {{kEnumeratorInterfaceClass, ""}, {kElementInterfaceClass, ""}};
  device.hasChassis = true;
  device.leds = ledChassisFrom(description, where);
  // Has to follow the line that sets `leds`, since the list is made from that chassis. It holds
  // names and descriptions, not whether a light is on.
  device.elements = device.leds->elements();
  return device;
}

}  // namespace zqplatform::sim
