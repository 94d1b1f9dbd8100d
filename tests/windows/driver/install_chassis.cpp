// Installs the test driver's chassis devices as real devices are installed: one root-enumerated
// device per device of a simulated machine description that has a chassis, under its instance ID
// and with the hardware ID of the test INF, its registry values and its chassis (and faults)
// written under its hardware key; then the driver from the INF. A device that the description
// marks as not present is installed and started too, then loses its driver service, so that from
// the next start of Wine it stays installed, its interfaces registered but not linked, as a device
// that was removed is. The Linux build runs on the very same description.
//
// usage: install_chassis MACHINE.json zqtestdrv.inf
#include <windows.h>
#include <newdev.h>
#include <setupapi.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zqprotocol/zqlyxdrvProtocol.h"

namespace {

const char kHardwareId[] = "root\\zqtestchassis";
// The class of system devices, {4d36e97d-e325-11ce-bfc1-08002be10318}.
const GUID kSystemClass = {
    0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// UTF-16LE of an ASCII or UTF-8 text (the names of the chassis are ASCII), NUL-terminated.
bool putText(std::vector<uint8_t>& bytes, size_t offset, size_t field, const std::string& text) {
  if (2 * (text.size() + 1) > field) return false;
  for (size_t i = 0; i < text.size(); ++i) bytes[offset + 2 * i] = static_cast<uint8_t>(text[i]);
  return true;
}

// The chassis value: the count, then per element its description size, description and mask.
std::vector<uint8_t> chassisValue(const nlohmann::json& elements) {
  std::vector<uint8_t> value(4);
  putU32(value, 0, static_cast<uint32_t>(elements.size()));
  for (const auto& element : elements) {
    const auto& states = element.at("states");
    std::vector<uint8_t> description(ZQLYXDRV_DESCRIPTION_STATES_OFFSET +
                                     ZQLYXDRV_DESCRIPTION_STATE_BYTES * states.size());
    if (!putText(description, 0, ZQLYXDRV_DESCRIPTION_NAME_BYTES,
                 element.at("name").get<std::string>()))
      throw std::runtime_error("a name does not fit its field");
    putU32(description, ZQLYXDRV_DESCRIPTION_KIND_OFFSET, element.value("kind", 2u));
    description[ZQLYXDRV_DESCRIPTION_USER_OFFSET] = element.value("user", false) ? 1 : 0;
    putU32(description, ZQLYXDRV_DESCRIPTION_STATE_COUNT_OFFSET,
           static_cast<uint32_t>(states.size()));
    for (size_t s = 0; s < states.size(); ++s)
      if (!putText(description,
                   ZQLYXDRV_DESCRIPTION_STATES_OFFSET + ZQLYXDRV_DESCRIPTION_STATE_BYTES * s,
                   ZQLYXDRV_DESCRIPTION_STATE_BYTES, states[s].get<std::string>()))
        throw std::runtime_error("a state name does not fit its field");
    uint64_t active = 0;
    for (const auto& index : element.value("active", nlohmann::json::array()))
      active |= uint64_t{1} << index.get<unsigned>();
    const size_t at = value.size();
    value.resize(at + 4 + description.size() + 8);
    putU32(value, at, static_cast<uint32_t>(description.size()));
    std::copy(description.begin(), description.end(),
              value.begin() + static_cast<std::ptrdiff_t>(at + 4));
    for (int i = 0; i < 8; ++i)
      value[at + 4 + description.size() + i] = static_cast<uint8_t>(active >> (8 * i));
  }
  return value;
}

// The NTSTATUS with which the driver completes a request that is to fail with a Windows error.
uint32_t ntStatusOf(uint32_t windowsError) {
  switch (windowsError) {
    case ERROR_INVALID_FUNCTION:
      return 0xC0000010u;
    case ERROR_FILE_NOT_FOUND:
      return 0xC000000Fu;
    case ERROR_ACCESS_DENIED:
      return 0xC0000022u;
    case ERROR_NOT_ENOUGH_MEMORY:
      return 0xC0000017u;
    case ERROR_NOT_SUPPORTED:
      return 0xC00000BBu;
    case ERROR_NOT_READY:
      return 0xC00000A3u;
    case ERROR_INVALID_PARAMETER:
      return 0xC000000Du;
    case ERROR_IO_DEVICE:
      return 0xC0000185u;
    case ERROR_DEVICE_REMOVED:
      return 0xC00002B6u;
    case ERROR_NO_SYSTEM_RESOURCES:
      return 0xC000009Au;
    default:
      return 0xC0000001u;  // STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE
  }
}

// The faults value: twelve u32 per fault, as the driver reads them.
std::vector<uint8_t> faultsValue(const nlohmann::json& faults) {
  std::vector<uint8_t> value;
  for (const auto& fault : faults) {
    const std::string onInterface = fault.value("interface", std::string());
    const uint32_t fields[12] = {
        onInterface == "enumerator" ? 1u
        : onInterface == "element"  ? 2u
                                    : 0u,
        fault.value("method", 0xFFFFFFFFu),
        fault.value("element", 0xFFFFFFFFu),
        fault.value("state", 0xFFFFFFFFu),
        fault.contains("status") ? 1u : 0u,
        static_cast<uint32_t>(fault.value("status", 0)),
        fault.contains("windowsError") ? ntStatusOf(fault["windowsError"].get<uint32_t>()) : 0u,
        fault.value("pending", false) || fault.value("late", false) ? 1u : 0u,
        fault.value("late", false) ? 1u : 0u,
        fault.value("bytes", 0xFFFFFFFFu),
        fault.value("times", 0xFFFFFFFFu),
        fault.value("after", 0u),
    };
    const size_t at = value.size();
    value.resize(at + sizeof fields);
    for (size_t i = 0; i < std::size(fields); ++i) putU32(value, at + 4 * i, fields[i]);
  }
  return value;
}

int fail(const char* step) {
  std::fprintf(stderr, "install_chassis: %s failed (Windows error %lu)\n", step, GetLastError());
  return 1;
}

// One chassis device of the description, as it is written into the registry.
struct Device {
  std::string instanceId;
  nlohmann::json registry;
  std::vector<uint8_t> chassis, faults;
  bool present;
};

// The registry values of the description under the hardware key: a JSON integer is a DWORD, a
// string a string, {"hex": ...} raw bytes.
LONG writeRegistry(HKEY hardwareKey, const nlohmann::json& registry) {
  for (const auto& [subkeyName, values] : registry.items()) {
    HKEY subkey;
    LONG result = RegCreateKeyExA(hardwareKey, subkeyName.c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &subkey, nullptr);
    if (result != ERROR_SUCCESS) return result;
    for (const auto& [name, value] : values.items()) {
      std::vector<uint8_t> data;
      DWORD type = REG_BINARY;
      if (value.is_number_integer()) {
        data.resize(4);
        putU32(data, 0, value.get<uint32_t>());
        type = REG_DWORD;
      } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        data.assign(text.begin(), text.end());
        data.push_back(0);
        type = REG_SZ;
      } else {
        const std::string hex = value.at("hex").get<std::string>();
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
          data.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
      }
      result = RegSetValueExA(subkey, name.c_str(), 0, type, data.data(),
                              static_cast<DWORD>(data.size()));
      if (result != ERROR_SUCCESS) break;
    }
    RegCloseKey(subkey);
    if (result != ERROR_SUCCESS) return result;
  }
  return ERROR_SUCCESS;
}

// Registers one device with the hardware ID of the INF and writes its hardware key.
int registerDevice(const Device& chassis) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&kSystemClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return fail("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA device = {sizeof device, {}, 0, 0};
  if (!SetupDiCreateDeviceInfoA(set, chassis.instanceId.c_str(), &kSystemClass, nullptr, nullptr, 0,
                                &device))
    return fail("SetupDiCreateDeviceInfoA");
  const std::string ids = std::string(kHardwareId) + '\0' + '\0';
  if (!SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID,
                                         reinterpret_cast<const BYTE*>(ids.data()),
                                         static_cast<DWORD>(ids.size())))
    return fail("SetupDiSetDeviceRegistryPropertyA");
  if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &device))
    return fail("SetupDiCallClassInstaller(DIF_REGISTERDEVICE)");
  HKEY key =
      SetupDiCreateDevRegKeyA(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
  if (key == INVALID_HANDLE_VALUE) return fail("SetupDiCreateDevRegKeyA");
  LONG written = RegSetValueExA(key, "Chassis", 0, REG_BINARY, chassis.chassis.data(),
                                static_cast<DWORD>(chassis.chassis.size()));
  if (written == ERROR_SUCCESS && !chassis.faults.empty())
    written = RegSetValueExA(key, "Faults", 0, REG_BINARY, chassis.faults.data(),
                             static_cast<DWORD>(chassis.faults.size()));
  if (written == ERROR_SUCCESS) written = writeRegistry(key, chassis.registry);
  RegCloseKey(key);
  SetupDiDestroyDeviceInfoList(set);
  if (written != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(written));
    return fail("RegSetValueExA");
  }
  return 0;
}

// Takes the driver service from an installed device: from the next start of Wine no driver
// starts it, and its interfaces stay registered without a link.
int removeService(const Device& chassis) {
  const std::string path = "System\\CurrentControlSet\\Enum\\" + chassis.instanceId;
  HKEY key;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key);
  if (result == ERROR_SUCCESS) {
    result = RegDeleteValueA(key, "Service");
    RegCloseKey(key);
  }
  if (result == ERROR_SUCCESS) return 0;
  SetLastError(static_cast<DWORD>(result));
  return fail("removing the driver service of a device that is not present");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: install_chassis MACHINE.json zqtestdrv.inf\n");
    return 2;
  }
  std::vector<Device> devices;
  try {
    std::ifstream in(argv[1]);
    const nlohmann::json machine = nlohmann::json::parse(in);
    for (const auto& device : machine.at("devices"))
      if (device.contains("chassis"))
        devices.push_back(
            {device.at("instanceId").get<std::string>(),
             device.value("registry", nlohmann::json::object()),
             chassisValue(device["chassis"].value("elements", nlohmann::json::array())),
             faultsValue(device["chassis"].value("faults", nlohmann::json::array())),
             device.value("present", true)});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "install_chassis: %s: %s\n", argv[1], error.what());
    return 1;
  }
  if (devices.empty()) {
    std::fprintf(stderr, "install_chassis: %s describes no chassis\n", argv[1]);
    return 1;
  }
  for (const Device& device : devices)
    if (const int failed = registerDevice(device)) return failed;

  char inf[MAX_PATH];
  if (GetFullPathNameA(argv[2], MAX_PATH, inf, nullptr) == 0) return fail("GetFullPathNameA");
  BOOL reboot = FALSE;
  if (!UpdateDriverForPlugAndPlayDevicesA(nullptr, kHardwareId, inf, INSTALLFLAG_FORCE, &reboot))
    return fail("UpdateDriverForPlugAndPlayDevicesA");
  for (const Device& device : devices)
    if (!device.present)
      if (const int failed = removeService(device)) return failed;
  std::printf("install_chassis: the %zu chassis devices of %s are installed\n", devices.size(),
              argv[1]);
  return 0;
}
