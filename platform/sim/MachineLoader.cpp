// Reading a machine description (JSON) into a machine.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "ElementEncoding.h"
#include "LedChassis.h"
#include "Machine.h"

namespace zqplatform::sim {
namespace {

using nlohmann::json;

const GUID kEnumeratorClass = {
    0xD0CCAC84, 0x3D6F, 0x4A9C, {0xB1, 0x01, 0xE3, 0x3C, 0xD2, 0x02, 0x4B, 0x85}};
const GUID kElementClass = {
    0x988B9D3C, 0xA35E, 0x4A71, {0x83, 0x3A, 0x27, 0x08, 0xA8, 0xB1, 0xCF, 0x4A}};

// The most lights, and the most on/off elements, that the expert's bag can list.
constexpr size_t kMostUserElementsOfAKind = 4095;

// Carries the failing place and the reason as one text, such as
// "/devices/0/chassis/elements/2/kind: must be an integer". The helpers below throw it from any
// depth, so no partly read value has to be passed back; parseMachine catches it as a
// std::runtime_error and returns its text.
struct LoadError : std::runtime_error {
  LoadError(const std::string& where, const std::string& what)
      : std::runtime_error(where + ": " + what) {}
};

// The reference points into `object`, so it is valid only while the parsed JSON lives.
const json& member(const json& object, const char* key, const std::string& where) {
  auto found = object.find(key);
  if (found == object.end()) throw LoadError(where, std::string("missing \"") + key + "\"");
  return *found;
}

// Null means that the key is absent. A key present with the JSON value null still gives a pointer,
// and the type check that follows refuses it: "parent": null is an error, not a device without a
// parent.
const json* optionalMember(const json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Called before the members are looked up, so that a misspelt optional key is refused instead of
// being silently taken as absent.
void expectKeys(const json& object, const std::string& where,
                std::initializer_list<const char*> allowed) {
  if (!object.is_object()) throw LoadError(where, "must be an object");
  for (const auto& item : object.items()) {
    bool known = false;
    for (const char* key : allowed) known = known || item.key() == key;
    if (!known) throw LoadError(where + "/" + item.key(), "unknown key");
  }
}

std::string text(const json& value, const std::string& where) {
  if (!value.is_string()) throw LoadError(where, "must be a string");
  return value.get<std::string>();
}

bool boolean(const json& value, const std::string& where) {
  if (!value.is_boolean()) throw LoadError(where, "must be true or false");
  return value.get<bool>();
}

// Accepts whole JSON integers only: 1.0 is refused along with strings. Both bounds are inclusive.
int64_t integer(const json& value, const std::string& where, int64_t minimum, int64_t maximum) {
  if (!value.is_number_integer()) throw LoadError(where, "must be an integer");
  // An unsigned value above INT64_MAX would turn negative when read as int64_t:
  // 18446744073709551615 would become -1 and pass a range that allows -1. It is held at INT64_MAX
  // instead, which lies above every maximum that this file passes.
  const int64_t result = value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)
                             ? INT64_MAX
                             : value.get<int64_t>();
  if (result < minimum || result > maximum)
    throw LoadError(
        where, "must lie between " + std::to_string(minimum) + " and " + std::to_string(maximum));
  return result;
}

uint32_t unsigned32(const json& value, const std::string& where) {
  return static_cast<uint32_t>(integer(value, where, 0, UINT32_MAX));
}

// Two digits make one byte, in either case: "0aFF" gives 0x0A, 0xFF. Empty text gives no bytes and
// is valid.
std::vector<uint8_t> hexBytes(const json& value, const std::string& where) {
  const std::string digits = text(value, where);
  if (digits.size() % 2 != 0) throw LoadError(where, "hex text must have an even number of digits");
  std::vector<uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    // Both digits are checked before std::stoul sees them, because it would accept a sign or a
    // leading space, and would throw std::invalid_argument, which parseMachine does not catch, on
    // other text. The cast keeps bytes above 0x7F from reaching isxdigit as negative numbers. The
    // reported offset is that of the pair's first digit.
    if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
        !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
      throw LoadError(where, "not a hex digit at offset " + std::to_string(i));
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Reads the form with braces and leaves `guid` untouched when it returns false.
bool parseGuid(const std::string& textForm, GUID& guid) {
  unsigned a, b, c, d[8];
  char end = 0;
  const int fields =
      std::sscanf(textForm.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%c", &a, &b, &c, &d[0],
                  &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7], &end);
  // The final %c converts only if something follows the closing brace, so a twelfth field means
  // trailing text. The widths in the format are maxima and would let short groups through; the
  // length rules those out: 32 digits, four hyphens and two braces make 38.
  if (fields != 11 || textForm.size() != 38) return false;
  guid.Data1 = a;
  guid.Data2 = static_cast<uint16_t>(b);
  guid.Data3 = static_cast<uint16_t>(c);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<uint8_t>(d[i]);
  return true;
}

// The JSON type picks the registry type: integer to REG_DWORD, string to REG_SZ, {"hex": ...} to
// REG_BINARY, while {"windowsError": ...} makes a value without data whose query fails.
RegistryValue registryValue(const json& value, const std::string& where) {
  if (value.is_number_integer()) {
    // The range spans signed and unsigned 32-bit numbers, so -1 and 4294967295 are both accepted
    // and store the same four bytes, FF FF FF FF.
    return dwordValue(static_cast<uint32_t>(integer(value, where, INT32_MIN, UINT32_MAX)));
  }
  if (value.is_string()) {
    const std::string s = value.get<std::string>();
    std::vector<uint8_t> bytes(s.begin(), s.end());
    // The terminating zero is part of the stored data: "ab" is kept as three bytes and "" as one.
    bytes.push_back(0);
    return {REG_SZ, bytes};
  }
  // Tested before the general object case, which allows only "hex" and would refuse this key. An
  // object with both keys is refused here.
  if (value.is_object() && value.contains("windowsError")) {
    expectKeys(value, where, {"windowsError"});
    return {REG_NONE,
            {},
            static_cast<LSTATUS>(unsigned32(value["windowsError"], where + "/windowsError"))};
  }
  if (value.is_object()) {
    expectKeys(value, where, {"hex"});
    return {REG_BINARY, hexBytes(member(value, "hex", where), where + "/hex")};
  }
  throw LoadError(where, "must be an integer, a string, {\"hex\": ...} or {\"windowsError\": ...}");
}

// Turns the readable fields into description bytes, or takes raw bytes, and then lets
// describeElement work on the result, so both ways go through the same step. The readable fields
// are checked for their type even when raw bytes are given.
Element element(const json& value, const std::string& where) {
  expectKeys(value, where, {"name", "kind", "user", "states", "active", "description", "size"});
  ElementFields fields;
  if (const json* name = optionalMember(value, "name")) fields.name = text(*name, where + "/name");
  if (const json* kind = optionalMember(value, "kind"))
    fields.kind = unsigned32(*kind, where + "/kind");
  if (const json* user = optionalMember(value, "user"))
    fields.user = boolean(*user, where + "/user");
  if (const json* states = optionalMember(value, "states")) {
    if (!states->is_array()) throw LoadError(where + "/states", "must be an array of strings");
    for (size_t i = 0; i < states->size(); ++i)
      fields.states.push_back(text((*states)[i], where + "/states/" + std::to_string(i)));
  }
  std::string problem;
  Element result;
  if (const json* raw = optionalMember(value, "description")) {
    // Raw bytes play a misbehaving driver and are taken as they are.
    result.description = hexBytes(*raw, where + "/description");
  } else if (escapedName(fields.name) != fields.name) {
    // Every host would print it, and a control character in it could steer their terminal.
    throw LoadError(where + "/name",
                    "\"" + escapedName(fields.name) + "\" holds a control character");
  } else if (!encodeElement(fields, result.description, problem)) {
    throw LoadError(where, problem);
  }
  // Must come before "active" is read: nothing else here sets the result's stateCount, and while
  // that is 0 every state index would be refused.
  describeElement(result);
  // Keeps the given name for messages and reports when describeElement left none, as can happen
  // with raw bytes.
  if (!fields.name.empty() && result.name.empty()) result.name = fields.name;
  // The true size is the default. "size" may contradict it on purpose: an 8-byte description with
  // "size": 4 keeps its 8 bytes but is reported as 4.
  result.reportedSize = static_cast<uint32_t>(result.description.size());
  if (const json* size = optionalMember(value, "size"))
    result.reportedSize = unsigned32(*size, where + "/size");
  if (const json* active = optionalMember(value, "active")) {
    if (!active->is_array())
      throw LoadError(where + "/active", "must be an array of state indices");
    for (size_t i = 0; i < active->size(); ++i) {
      const std::string at = where + "/active/" + std::to_string(i);
      const uint32_t index = unsigned32((*active)[i], at);
      // Machine::finish uses these indices without checking them again, so none may reach
      // stateCount: with three states, 0 to 2 are valid. An index given twice is harmless, as it
      // sets the same flag again.
      if (index >= result.stateCount) throw LoadError(at, "no such state");
      result.initialActive.push_back(index);
    }
  }
  return result;
}

// An absent key leaves its optional empty or its default in place. Each key is checked by itself;
// combinations of keys are not judged here.
Fault fault(const json& value, const std::string& where) {
  expectKeys(value, where,
             {"interface", "method", "element", "state", "status", "windowsError", "pending",
              "late", "bytes", "times", "after"});
  Fault result;
  if (const json* interface = optionalMember(value, "interface")) {
    const std::string name = text(*interface, where + "/interface");
    if (name == "enumerator")
      result.interface = DriverInterface::Enumerator;
    else if (name == "element")
      result.interface = DriverInterface::Element;
    else
      throw LoadError(where + "/interface", "must be \"enumerator\" or \"element\"");
  }
  if (const json* method = optionalMember(value, "method"))
    result.method = unsigned32(*method, where + "/method");
  if (const json* index = optionalMember(value, "element"))
    result.element = unsigned32(*index, where + "/element");
  if (const json* state = optionalMember(value, "state"))
    result.state = unsigned32(*state, where + "/state");
  // The range is signed, so a status with its top bit set has to be written as a negative number:
  // 0x80000000 as -2147483648.
  if (const json* status = optionalMember(value, "status"))
    result.status = static_cast<int32_t>(integer(*status, where + "/status", INT32_MIN, INT32_MAX));
  if (const json* error = optionalMember(value, "windowsError"))
    result.windowsError = unsigned32(*error, where + "/windowsError");
  if (const json* pending = optionalMember(value, "pending"))
    result.pending = boolean(*pending, where + "/pending");
  if (const json* late = optionalMember(value, "late"))
    result.late = boolean(*late, where + "/late");
  if (const json* bytes = optionalMember(value, "bytes"))
    result.bytes = unsigned32(*bytes, where + "/bytes");
  if (const json* times = optionalMember(value, "times"))
    result.times = unsigned32(*times, where + "/times");
  if (const json* after = optionalMember(value, "after"))
    result.after = unsigned32(*after, where + "/after");
  return result;
}

// Checks what one device can tell about itself. Whatever needs the other devices, such as a unique
// instance ID or an existing parent, is left to Machine::finish.
Device device(const json& value, const std::string& where) {
  expectKeys(value, where,
             {"instanceId", "parent", "enumerator", "address", "present", "registry", "interfaces",
              "chassis"});
  Device result;
  result.instanceId = text(member(value, "instanceId", where), where + "/instanceId");
  if (result.instanceId.empty()) throw LoadError(where + "/instanceId", "must not be empty");
  if (const json* parent = optionalMember(value, "parent"))
    result.parent = text(*parent, where + "/parent");
  if (const json* enumerator = optionalMember(value, "enumerator"))
    result.enumerator = text(*enumerator, where + "/enumerator");
  if (const json* address = optionalMember(value, "address"))
    result.address = unsigned32(*address, where + "/address");
  if (const json* present = optionalMember(value, "present"))
    result.present = boolean(*present, where + "/present");
  if (const json* registry = optionalMember(value, "registry")) {
    if (!registry->is_object())
      throw LoadError(where + "/registry", "must be an object of subkeys");
    // Set even for an empty object, so a device with an empty registry differs from one without
    // any.
    result.hasRegistry = true;
    for (const auto& subkey : registry->items()) {
      const std::string at = where + "/registry/" + subkey.key();
      if (!subkey.value().is_object()) throw LoadError(at, "must be an object of values");
      // Names are folded to lower case when stored, so a lookup has to fold its name too. Subkeys
      // that differ only in case share one map, where the value read later replaces one of the
      // same name. Error messages keep the spelling of the description.
      auto& values = result.registry[lowerCase(subkey.key())];
      for (const auto& entry : subkey.value().items())
        values[lowerCase(entry.key())] = registryValue(entry.value(), at + "/" + entry.key());
    }
  }
  if (const json* interfaces = optionalMember(value, "interfaces")) {
    if (!interfaces->is_array()) throw LoadError(where + "/interfaces", "must be an array");
    for (size_t i = 0; i < interfaces->size(); ++i) {
      const std::string at = where + "/interfaces/" + std::to_string(i);
      const json& entry = (*interfaces)[i];
      expectKeys(entry, at, {"class", "path"});
      DeviceInterfaceEntry interface;
      if (!parseGuid(text(member(entry, "class", at), at + "/class"), interface.classGuid))
        throw LoadError(at + "/class", "must be a GUID in braces");
      // A missing or empty path is filled in by Machine::finish.
      if (const json* path = optionalMember(entry, "path"))
        interface.path = text(*path, at + "/path");
      result.interfaces.push_back(interface);
    }
  }
  if (const json* chassis = optionalMember(value, "chassis")) {
    const std::string at = where + "/chassis";
    expectKeys(*chassis, at, {"elements", "faults", "count", "leds"});
    result.hasChassis = true;
    if (const json* leds = optionalMember(*chassis, "leds")) {
      if (chassis->contains("elements"))
        throw LoadError(at + "/leds", "a chassis has either LEDs or \"elements\"");
      result.leds = ledChassisFrom(*leds, at + "/leds");
      // The LEDs' elements are copied into the ordinary list, so finish() builds states for them
      // as for described elements.
      result.elements = result.leds->elements();
    }
    // Not compared with the number of elements, so the enumerator can be made to report more or
    // fewer than there are.
    if (const json* count = optionalMember(*chassis, "count"))
      result.reportedCount = unsigned32(*count, at + "/count");
    if (const json* elements = optionalMember(*chassis, "elements")) {
      if (!elements->is_array()) throw LoadError(at + "/elements", "must be an array");
      size_t lights = 0, switches = 0;
      for (size_t i = 0; i < elements->size(); ++i) {
        const std::string place = at + "/elements/" + std::to_string(i);
        result.elements.push_back(element((*elements)[i], place));
        const Element& added = result.elements.back();
        // Picks the counter for this element, or none: only user elements of kind 2 or 1 are
        // limited, and each kind has its own count.
        size_t* count = !added.user       ? nullptr
                        : added.kind == 2 ? &lights
                        : added.kind == 1 ? &switches
                                          : nullptr;
        // The null test must come first, as it guards the increment. The 4095th element of a kind
        // is accepted and the 4096th refused.
        if (count != nullptr && ++*count > kMostUserElementsOfAKind)
          throw LoadError(place, "the element \"" + escapedName(added.name) + "\" is one more " +
                                     (added.kind == 2 ? "light" : "on/off element") + " than the " +
                                     std::to_string(kMostUserElementsOfAKind) +
                                     " that a host can be shown");
      }
    }
    if (const json* faults = optionalMember(*chassis, "faults")) {
      if (!faults->is_array()) throw LoadError(at + "/faults", "must be an array");
      for (size_t i = 0; i < faults->size(); ++i)
        result.faults.push_back(fault((*faults)[i], at + "/faults/" + std::to_string(i)));
    }
  }
  return result;
}

// Builds a device path from the instance ID and the class: ROOT\X\0 with the enumerator class
// becomes \\?\root#x#0#{d0ccac84-3d6f-4a9c-b101-e33cd2024b85}.
std::string defaultPath(const Device& device, const GUID& classGuid) {
  std::string id = device.instanceId;
  for (char& c : id)
    if (c == '\\') c = '#';
  return "\\\\?\\" + lowerCase(id) + "#" + lowerCase(formatGuid(classGuid));
}

}  // namespace

// A const object at namespace scope is normally private to its source file; the extern
// declarations in Machine.h are what make these two visible to others.
const GUID kEnumeratorInterfaceClass = kEnumeratorClass;
const GUID kElementInterfaceClass = kElementClass;

// Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable. element() also uses this as a
// test: a result that differs from the name means that it holds a control character.
std::string escapedName(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    const unsigned char unit = static_cast<unsigned char>(c);
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02X", unit);
    shown += unit < 0x20 || unit == 0x7F ? std::string(code) : std::string(1, c);
  }
  return shown;
}

// The cast matters for bytes above 0x7F: std::tolower is undefined for negative values other than
// EOF.
std::string lowerCase(std::string value) {
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value;
}

// Upper-case digits in braces: 38 characters and the terminating zero fit the buffer of 40.
std::string formatGuid(const GUID& guid) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return buffer;
}

// Compares without regard to case and returns the first match, or -1. The duplicate check in
// finish() makes that match the only one.
int Machine::findDevice(const std::string& instanceId) const {
  const std::string wanted = lowerCase(instanceId);
  for (size_t i = 0; i < devices.size(); ++i)
    if (lowerCase(devices[i].instanceId) == wanted) return static_cast<int>(i);
  return -1;
}

// Runs once on a freshly read machine, because it appends to `children` and `rootChildren`. On an
// error the machine stays partly linked, and parseMachine drops it. IDs are checked first, since
// linking by name needs them to be unique.
std::string Machine::finish() {
  std::set<std::string> ids;
  for (size_t i = 0; i < devices.size(); ++i) {
    if (!ids.insert(lowerCase(devices[i].instanceId)).second)
      return "/devices/" + std::to_string(i) + "/instanceId: the same instance ID twice";
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    Device& device = devices[i];
    if (device.parent) {
      // All devices are already in the list, so a parent may be described after its child.
      device.parentIndex = findDevice(*device.parent);
      // Refuses an unknown parent and a device that names itself; longer loops are found below.
      if (device.parentIndex < 0 || device.parentIndex == static_cast<int>(i))
        return "/devices/" + std::to_string(i) + "/parent: names no other device";
      devices[device.parentIndex].children.push_back(static_cast<int>(i));
    } else {
      rootChildren.push_back(static_cast<int>(i));
    }
    for (DeviceInterfaceEntry& interface : device.interfaces)
      if (interface.path.empty()) interface.path = defaultPath(device, interface.classGuid);
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    int steps = 0;
    for (int at = devices[i].parentIndex; at >= 0; at = devices[at].parentIndex) {
      // Without a loop, a chain among n devices has at most n - 1 steps, so more than n proves
      // one. Two devices that name each other reach step 3 and are refused. Such devices hang
      // under no root, and this walk would never end without the limit.
      if (++steps > static_cast<int>(devices.size()))
        return "/devices/" + std::to_string(i) + "/parent: the parents form a cycle";
    }
  }
  // Every device gets an entry, even one without a chassis, so that `states` and `devices` share
  // their indices.
  states.assign(devices.size(), {});
  for (size_t i = 0; i < devices.size(); ++i) {
    for (const Element& element : devices[i].elements) {
      std::vector<bool> active(element.stateCount, false);
      for (uint32_t index : element.initialActive) active[index] = true;
      states[i].push_back(std::move(active));
    }
  }
  stateLayout = planStateLayout(devices);
  return "";
}

// Works in three stages: JSON syntax, the content of each device, then the links between devices
// in finish(). A failure at any of them returns null with its message.
std::shared_ptr<Machine> parseMachine(const std::string& description, std::string& error) {
  json root;
  try {
    // Parsed in a try block of its own, so that a syntax error is told apart from valid JSON that
    // describes no machine.
    root = json::parse(description);
  } catch (const json::exception& failure) {  // syntax errors and numbers out of range alike
    error = std::string("not valid JSON: ") + failure.what();
    return nullptr;
  }
  auto machine = std::make_shared<Machine>();
  try {
    expectKeys(root, "(root)", {"devices", "leds"});
    if (const json* leds = optionalMember(root, "leds")) {
      // The one-line form {"leds": {...}}: one chassis device of LEDs.
      if (root.contains("devices"))
        throw LoadError("/leds", "a description has either \"devices\" or \"leds\"");
      machine->devices.push_back(ledDevice(*leds, "/leds"));
    } else {
      const json& devices = member(root, "devices", "(root)");
      if (!devices.is_array()) throw LoadError("/devices", "must be an array");
      for (size_t i = 0; i < devices.size(); ++i)
        machine->devices.push_back(device(devices[i], "/devices/" + std::to_string(i)));
    }
  } catch (const std::runtime_error& failure) {  // refusals of the description and of its LEDs
    error = failure.what();
    return nullptr;
  } catch (const json::exception& failure) {
    error = std::string("not a machine description: ") + failure.what();
    return nullptr;
  }
  // Success clears `error`, which matters to zqsim_load_machine: it fills in a message before
  // calling.
  error = machine->finish();
  return error.empty() ? machine : nullptr;
}

}  // namespace zqplatform::sim
