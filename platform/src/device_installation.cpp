// Device installation services (SetupDi), the configuration manager (CM_*) and the registry, over
// the simulated machine's device tree.
//
// Device instances (DEVINST) number the tree: 1 is its root, device i of the machine is i + 2.
// Only device-interface sets (DIGCF_DEVICEINTERFACE) and hardware keys (DICS_FLAG_GLOBAL,
// DIREG_DEV) exist; other requests fail with ERROR_INVALID_PARAMETER.
#include <cstring>

#include "device_objects.h"

namespace zqplatform {
namespace {

// Answers device queries from the machine's tree. A set fixes its machine and matching interfaces
// when it is made; enumeration hands out members as numbers, which the detail call turns into a
// path and a DEVINST. That DEVINST opens the hardware key, from which a subkey and then its values
// are read. Set calls use the set's own machine, whereas the CM_ calls fetch the current one each
// time. SetupDi calls report errors through SetLastError, the CM_ and Reg calls through their
// return value.
constexpr DEVINST kRootDevInst = 1;
constexpr char kRootInstanceId[] = "HTREE\\ROOT\\0";

DEVINST devInstOf(int device) { return static_cast<DEVINST>(device + 2); }

// The device of a DEVINST in the current machine, -1 for the root, -2 for none.
int deviceOf(const sim::Machine& machine, DEVINST devInst) {
  if (devInst == kRootDevInst) return -1;
  // The lower bound keeps 0 from wrapping round in the unsigned subtraction. With three devices, 2
  // to 4 give 0 to 2, and 5 gives -2.
  if (devInst < 2 || devInst - 2 >= machine.devices.size()) return -2;
  return static_cast<int>(devInst - 2);
}

std::shared_ptr<DeviceInfoSet> setOf(HDEVINFO handle) {
  return lookupHandleAs<DeviceInfoSet>(handle);
}

// The device that SP_DEVINFO_DATA names within the set's machine; -1 with the error set if none.
int deviceOfInfo(const DeviceInfoSet& set, PSP_DEVINFO_DATA info) {
  if (info == nullptr || info->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return -1;
  }
  const int device = deviceOf(*set.machine, info->DevInst);
  // The root, -1, is refused along with unknown numbers, so callers may index the devices with a
  // result that is not negative.
  if (device < 0) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return -1;
  }
  return device;
}

// Leaves cbSize alone; both callers have checked it beforehand.
void fillInfo(PSP_DEVINFO_DATA info, int device) {
  info->ClassGuid = GUID{};
  info->DevInst = devInstOf(device);
  info->Reserved = 0;
}

// The member that SP_DEVICE_INTERFACE_DATA names, or null with the error set.
const InterfaceMember* memberOf(const DeviceInfoSet& set, PSP_DEVICE_INTERFACE_DATA data) {
  if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return nullptr;
  }
  // Reserved holds the member's position plus one, so a zeroed structure is refused; in a set of
  // two members only 1 and 2 pass.
  if (data->Reserved == 0 || data->Reserved > set.members.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &set.members[data->Reserved - 1];
}

// A negative index means the root, both as deviceOf's result and as the parentIndex of a top-level
// device. The reference points into the machine, which the caller must keep alive while using it.
const std::vector<int>& childrenOf(const sim::Machine& machine, int device) {
  return device < 0 ? machine.rootChildren : machine.devices[device].children;
}

// Registry keys live in the same handle table as other objects; the checked cast gives null for a
// handle of another kind.
std::shared_ptr<RegistryKey> keyOf(HKEY key) {
  return std::dynamic_pointer_cast<RegistryKey>(lookupHandle(reinterpret_cast<HANDLE>(key)));
}

}  // namespace
}  // namespace zqplatform

using namespace zqplatform;

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR, HWND, DWORD flags) {
  if (classGuid == nullptr || (flags & DIGCF_DEVICEINTERFACE) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto set = std::make_shared<DeviceInfoSet>();
  // The set shares ownership of its machine, so its device and interface indices keep their
  // meaning if another machine becomes current.
  set->machine = sim::currentMachine();
  for (size_t d = 0; d < set->machine->devices.size(); ++d) {
    const sim::Device& device = set->machine->devices[d];
    if ((flags & DIGCF_PRESENT) != 0 && !device.present) continue;
    for (size_t i = 0; i < device.interfaces.size(); ++i)
      if (IsEqualGUID(device.interfaces[i].classGuid, *classGuid))
        set->members.push_back(InterfaceMember{static_cast<int>(d), static_cast<int>(i)});
  }
  // Finding no match is not an error: the caller gets an empty set, and its first enumeration ends
  // with ERROR_NO_MORE_ITEMS.
  return insertHandle(std::move(set));
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA, const GUID* interfaceClass,
                                 DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA data) {
  auto set = setOf(handle);
  if (!set) return FALSE;
  if (interfaceClass == nullptr || data == nullptr ||
      data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(data == nullptr || interfaceClass == nullptr ? ERROR_INVALID_PARAMETER
                                                              : ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // The members of the class asked for, in set order.
  DWORD seen = 0;
  for (size_t m = 0; m < set->members.size(); ++m) {
    const auto& member = set->members[m];
    const GUID& memberClass =
        set->machine->devices[member.device].interfaces[member.interface].classGuid;
    if (!IsEqualGUID(memberClass, *interfaceClass)) continue;
    if (seen++ != memberIndex) continue;
    data->InterfaceClassGuid = memberClass;
    data->Flags = 1;  // SPINT_ACTIVE
    data->Reserved = m + 1;
    return TRUE;
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return FALSE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      LPDWORD requiredSize, PSP_DEVINFO_DATA info) {
  auto set = setOf(handle);
  if (!set) return FALSE;
  const InterfaceMember* member = memberOf(*set, data);
  if (member == nullptr) return FALSE;
  const std::string& path =
      set->machine->devices[member->device].interfaces[member->interface].path;
  const DWORD needed =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  if (requiredSize != nullptr) *requiredSize = needed;
  if (info != nullptr) {
    if (info->cbSize != sizeof(SP_DEVINFO_DATA)) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    fillInfo(info, member->device);
  }
  if (detail == nullptr) {
    SetLastError(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (detailSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}

HKEY SetupDiOpenDevRegKey(HDEVINFO handle, PSP_DEVINFO_DATA info, DWORD scope, DWORD, DWORD keyType,
                          REGSAM) {
  const HKEY invalid = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  auto set = setOf(handle);
  if (!set) return invalid;
  if (scope != DICS_FLAG_GLOBAL || keyType != DIREG_DEV) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return invalid;
  }
  const int device = deviceOfInfo(*set, info);
  if (device < 0) return invalid;
  if (!set->machine->devices[device].hasRegistry) {
    SetLastError(ERROR_KEY_DOES_NOT_EXIST);
    return invalid;
  }
  auto key = std::make_shared<RegistryKey>();
  key->machine = set->machine;
  key->device = device;
  return reinterpret_cast<HKEY>(insertHandle(std::move(key)));
}

BOOL SetupDiOpenDeviceInfoA(HDEVINFO handle, LPCSTR instanceId, HWND, DWORD,
                            PSP_DEVINFO_DATA info) {
  auto set = setOf(handle);
  if (!set) return FALSE;
  if (instanceId == nullptr || info == nullptr || info->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(info == nullptr || instanceId == nullptr ? ERROR_INVALID_PARAMETER
                                                          : ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  const int device = set->machine->findDevice(instanceId);
  if (device < 0) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  fillInfo(info, device);
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO handle, PSP_DEVINFO_DATA info, DWORD property,
                                       LPDWORD dataType, BYTE* buffer, DWORD bufferSize,
                                       LPDWORD requiredSize) {
  auto set = setOf(handle);
  if (!set) return FALSE;
  const int device = deviceOfInfo(*set, info);
  if (device < 0) return FALSE;
  const sim::Device& entry = set->machine->devices[device];
  std::vector<uint8_t> data;
  DWORD type;
  if (property == SPDRP_ENUMERATOR_NAME && entry.enumerator) {
    data.assign(entry.enumerator->begin(), entry.enumerator->end());
    data.push_back(0);
    type = REG_SZ;
  } else if (property == SPDRP_ADDRESS && entry.address) {
    data.resize(4);
    std::memcpy(data.data(), &*entry.address, 4);
    type = REG_DWORD;
  } else {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (requiredSize != nullptr) *requiredSize = static_cast<DWORD>(data.size());
  if (dataType != nullptr) *dataType = type;
  if (buffer == nullptr || bufferSize < data.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, data.data(), data.size());
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  // Checks the kind of object first, so that a handle to something else is not closed through this
  // call.
  if (!setOf(handle)) return FALSE;
  return removeHandle(handle) ? TRUE : FALSE;
}

CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG) {
  if (parent == nullptr) return CR_INVALID_POINTER;
  auto machine = sim::currentMachine();
  const int device = deviceOf(*machine, devInst);
  if (device == -2) return CR_INVALID_DEVNODE;
  if (device == -1) return CR_NO_SUCH_DEVNODE;
  const int above = machine->devices[device].parentIndex;
  *parent = above < 0 ? kRootDevInst : devInstOf(above);
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Child(PDEVINST child, DEVINST devInst, ULONG) {
  if (child == nullptr) return CR_INVALID_POINTER;
  auto machine = sim::currentMachine();
  const int device = deviceOf(*machine, devInst);
  if (device == -2) return CR_INVALID_DEVNODE;
  const auto& children = childrenOf(*machine, device);
  if (children.empty()) return CR_NO_SUCH_DEVNODE;
  *child = devInstOf(children.front());
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG) {
  if (sibling == nullptr) return CR_INVALID_POINTER;
  auto machine = sim::currentMachine();
  const int device = deviceOf(*machine, devInst);
  if (device == -2) return CR_INVALID_DEVNODE;
  if (device == -1) return CR_NO_SUCH_DEVNODE;
  const auto& siblings = childrenOf(*machine, machine->devices[device].parentIndex);
  // Stopping one short of the end leaves the last child without a sibling. Among children 4, 7 and
  // 9, device 7 yields device 9, which is DEVINST 11, and device 9 yields CR_NO_SUCH_DEVNODE.
  for (size_t i = 0; i + 1 < siblings.size(); ++i) {
    if (siblings[i] == device) {
      *sibling = devInstOf(siblings[i + 1]);
      return CR_SUCCESS;
    }
  }
  return CR_NO_SUCH_DEVNODE;
}

CONFIGRET CM_Get_Device_IDA(DEVINST devInst, LPSTR buffer, ULONG bufferLength, ULONG) {
  if (buffer == nullptr) return CR_INVALID_POINTER;
  auto machine = sim::currentMachine();
  const int device = deviceOf(*machine, devInst);
  if (device == -2) return CR_INVALID_DEVNODE;
  const std::string id = device == -1 ? kRootInstanceId : machine->devices[device].instanceId;
  // For an id of 10 characters, a length of 9 copies 9 and returns CR_BUFFER_SMALL, 10 succeeds
  // without a terminator, and 11 adds it. A caller that needs a C string must therefore leave room
  // for one more character.
  if (bufferLength < id.size()) {
    std::memcpy(buffer, id.data(), bufferLength);
    return CR_BUFFER_SMALL;
  }
  std::memcpy(buffer, id.data(), id.size());
  if (bufferLength > id.size()) buffer[id.size()] = '\0';
  return CR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  auto parent = keyOf(key);
  if (!parent) return ERROR_INVALID_HANDLE;
  auto opened = std::make_shared<RegistryKey>(*parent);
  if (subKey != nullptr && *subKey != '\0') {
    const std::string name = sim::lowerCase(subKey);
    const auto& registry = parent->machine->devices[parent->device].registry;
    if (!parent->subkey.empty() || registry.find(name) == registry.end())
      return ERROR_FILE_NOT_FOUND;
    opened->subkey = name;
  }
  *result = reinterpret_cast<HKEY>(insertHandle(std::move(opened)));
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, BYTE* data,
                         LPDWORD dataSize) {
  auto opened = keyOf(key);
  if (!opened) return ERROR_INVALID_HANDLE;
  if (reserved != nullptr || (data != nullptr && dataSize == nullptr))
    return ERROR_INVALID_PARAMETER;
  if (opened->subkey.empty()) return ERROR_FILE_NOT_FOUND;  // the hardware key holds subkeys only
  const auto& values = opened->machine->devices[opened->device].registry.at(opened->subkey);
  auto found = values.find(sim::lowerCase(valueName != nullptr ? valueName : ""));
  if (found == values.end()) return ERROR_FILE_NOT_FOUND;
  const sim::RegistryValue& value = found->second;
  if (value.error != ERROR_SUCCESS) return value.error;
  if (type != nullptr) *type = value.type;
  const auto size = static_cast<DWORD>(value.data.size());
  if (data == nullptr) {
    if (dataSize != nullptr) *dataSize = size;
    return ERROR_SUCCESS;
  }
  const DWORD room = *dataSize;
  *dataSize = size;
  if (room < size) return ERROR_MORE_DATA;
  if (size != 0) std::memcpy(data, value.data.data(), size);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (!keyOf(key)) return ERROR_INVALID_HANDLE;
  return removeHandle(reinterpret_cast<HANDLE>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
