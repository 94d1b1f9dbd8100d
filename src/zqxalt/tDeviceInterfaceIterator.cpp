// Device discovery and bus properties.
#include "zqxalt/tDeviceInterfaceIterator.h"

#include <cstring>

#include "zqxalt/tWinRegistryKey.h"
#include "zqxalt/winPCISlotPath.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {
namespace {

constexpr char kBusProperties[] = "BusProperties";
constexpr char kDeviceProperties[] = "DeviceProperties";
constexpr char kSlotPathValue[] = "pciSlotPath";
// The longest piece is 16 characters, an eight-character prefix such as "PCI:VEN_" and eight hex
// digits, so it fits with its NUL.
constexpr size_t kPieceSize = 33;

}  // namespace

tDeviceInterfaceIterator::tDeviceInterfaceIterator(const GUID& interfaceClass, tStatus* status)
    : class_(interfaceClass) {
  interfaceData_.cbSize = sizeof interfaceData_;
  if (status->isError()) return;
  set_.reset(
      SetupDiGetClassDevsA(&class_, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!set_.isValid()) {
    ZQ_SET_STATUS_FROM_WINDOWS_ERROR(status, GetLastError());
    return;
  }
  valid_ = SetupDiEnumDeviceInterfaces(set_.get(), nullptr, &class_, memberIndex_, &interfaceData_);
}

SP_DEVINFO_DATA tDeviceInterfaceIterator::deviceInfo() {
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  // Without a detail buffer this call reports failure but still fills in the device information,
  // which is all that is wanted, so its result is ignored.
  SetupDiGetDeviceInterfaceDetailA(set_.get(), &interfaceData_, nullptr, 0, nullptr, &info);
  return info;
}

void tDeviceInterfaceIterator::getValue(const char* subkey, const char* valueName, void* buffer,
                                        uint32_t size, uint64_t* sizeOut, tStatus* status) {
  if (status->isError()) return;
  SP_DEVINFO_DATA info = deviceInfo();
  if (std::strcmp(valueName, kSlotPathValue) == 0) {
    getPCISlotPath(set_.get(), &info, slotPathCache_, buffer, size, sizeOut, status);
    return;
  }
  const tWinRegistryKey key(
      SetupDiOpenDevRegKey(set_.get(), &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
  if (!key.isOpen()) {
    ZQ_SET_STATUS_FROM_WINDOWS_ERROR(status, GetLastError());
    return;
  }
  key.openSubkeyAndQuery(subkey, valueName, buffer, size, sizeOut, status);
}

// Returns 0 on failure, so callers must check the status before using the number. A value longer
// than four bytes fails with kStatusBufferTooSmall.
uint32_t tDeviceInterfaceIterator::readU32(const char* valueName, tStatus* status) {
  uint32_t value = 0;
  getValue(kBusProperties, valueName, &value, sizeof value, nullptr, status);
  return value;
}

void tDeviceInterfaceIterator::appendStringValue(bool fromBusProperties, tBasicString& text,
                                                 const char* valueName, tStatus* status) {
  if (status->isError()) return;
  const char* subkey = fromBusProperties ? kBusProperties : kDeviceProperties;
  tStatus local;
  uint64_t size = 0;
  char probe = 0;  // a buffer of size 0 asks for the size; an empty value answers success
  getValue(subkey, valueName, &probe, 0, &size, &local);
  if (local.code == kStatusBufferTooSmall) {
    local = tStatus{};
    const uint32_t before = text.length();
    if (size > 0xFFFFFFFEu) {
      ZQ_SET_STATUS(&local, kStatusOutOfMemory);
    } else if (char* tail = text.appendZeros(static_cast<uint32_t>(size), &local)) {
      getValue(subkey, valueName, tail, static_cast<uint32_t>(size), nullptr, &local);
      // Drop the value's NUL; a failed read leaves the text as it was.
      text.truncate(local.isError() ? before : text.length() - 1);
    }
  }
  mergeStatus(status, &local);
}

void tDeviceInterfaceIterator::appendPiece(tBasicString& text, const char* format, uint32_t value,
                                           tStatus* status) {
  char piece[kPieceSize];
  _snprintf_s(piece, sizeof piece, _TRUNCATE, format, value);
  text.append(piece, status);
}

// Vendor 1234, device 00AB, subsystem vendor 5678, subsystem 0001 and revision 02 (all hex) give
// "PCI:VEN_1234&DEV_00AB&SUBSYS_56780001&REV_02/", followed by the slot path. Filters are compared
// byte for byte, so order, case and digit widths here are part of the format.
void tDeviceInterfaceIterator::buildPciIdentity(tBasicString& identity, tStatus* status) {
  struct Piece {
    const char* value;
    const char* format;
  };
  static constexpr Piece kPieces[] = {{"pciVendorID", "PCI:VEN_%04X"},
                                      {"pciDeviceID", "&DEV_%04X"},
                                      {"pciSubsystemVendorID", "&SUBSYS_%04X"},
                                      {"pciSubsystemID", "%04X"},
                                      {"pciRevision", "&REV_%02X/"}};
  // Built apart and swapped in only on success, so a failure leaves the caller's identity
  // unchanged.
  tBasicString built;
  for (const Piece& piece : kPieces) {
    // After the first error the remaining rounds do nothing, because getValue returns at once on a
    // failed status.
    const uint32_t value = readU32(piece.value, status);
    if (!status->isError()) appendPiece(built, piece.format, value, status);
  }
  appendStringValue(true, built, kSlotPathValue, status);
  if (!status->isError()) identity.swap(built);
}

// Vendor 1234, product 5678, revision 0100, interface 1 and serial "A7" give
// "USB:VID_1234&PID_5678&REV_0100&MI_01/A7". The "&MI_" piece is left out when the device has no
// interface number.
void tDeviceInterfaceIterator::buildUsbIdentity(tBasicString& identity, tStatus* status) {
  struct Piece {
    const char* value;
    const char* format;
  };
  static constexpr Piece kPieces[] = {
      {"usbVendorID", "USB:VID_%04X"}, {"usbProductID", "&PID_%04X"}, {"usbRevision", "&REV_%04X"}};
  tBasicString built;
  for (const Piece& piece : kPieces) {
    const uint32_t value = readU32(piece.value, status);
    if (!status->isError()) appendPiece(built, piece.format, value, status);
  }
  if (!status->isError()) {
    // A status of its own lets a missing interface number pass as normal, while any other failure
    // is merged and ends the build.
    tStatus interfaceStatus;
    const uint32_t interfaceNumber = readU32("usbInterfaceNumber", &interfaceStatus);
    if (!interfaceStatus.isError()) {
      appendPiece(built, "&MI_%02X", interfaceNumber, status);
    } else if (interfaceStatus.code != kStatusNotFound) {
      mergeStatus(status, &interfaceStatus);
      return;
    }
  }
  built.append("/", status);
  tStatus serialStatus;
  appendStringValue(false, built, "serialNumber", &serialStatus);
  // Only kStatusNotFound moves on to the next source: first the device properties, then the bus
  // properties, then the fixed word NOSERIAL. Another failure is merged and leaves the identity
  // unbuilt.
  if (serialStatus.code == kStatusNotFound) {
    serialStatus = tStatus{};
    appendStringValue(true, built, "usbSerialNumber", &serialStatus);
    if (serialStatus.code == kStatusNotFound) {
      serialStatus = tStatus{};
      built.append("NOSERIAL", &serialStatus);
    }
  }
  mergeStatus(status, &serialStatus);
  if (!status->isError()) identity.swap(built);
}

void tDeviceInterfaceIterator::buildIdentity(tBasicString& identity, tStatus* status) {
  const uint32_t busType = readU32("busType", status);
  if (status->isError()) return;
  if (busType == kBusTypePci)
    buildPciIdentity(identity, status);
  else if (busType == kBusTypeUsb)
    buildUsbIdentity(identity, status);
  else
    identity.clear();
}

bool tDeviceInterfaceIterator::findNextMatching(const tBasicString& filter, tStatus* status) {
  if (status->isError() || !valid_) return false;
  for (;;) {
    tStatus local;
    tBasicString identity;
    buildIdentity(identity, &local);
    if (!local.isError() && identity.view() == filter.view()) return true;
    ++memberIndex_;
    valid_ =
        SetupDiEnumDeviceInterfaces(set_.get(), nullptr, &class_, memberIndex_, &interfaceData_);
    slotPathCache_.clear();
    if (!valid_) return false;
  }
}

void tDeviceInterfaceIterator::getDevicePath(tDevicePath& path, tStatus* status) {
  if (status->isError()) return;
  alignas(SP_DEVICE_INTERFACE_DETAIL_DATA_A) char buffer[sizeof path.text];
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  DWORD required = 0;
  const BOOL ok = SetupDiGetDeviceInterfaceDetailA(set_.get(), &interfaceData_, detail,
                                                   sizeof buffer, &required, nullptr);
  if (required > sizeof buffer) {
    ZQ_SET_STATUS(status, kStatusBufferTooSmall);
  } else if (!ok) {
    ZQ_SET_STATUS_FROM_WINDOWS_ERROR(status, GetLastError());
  } else {
    const char* text = buffer + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const size_t room = sizeof buffer - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) - 1;
    const auto* end = static_cast<const char*>(std::memchr(text, '\0', room));
    const size_t length = end != nullptr ? static_cast<size_t>(end - text) : room;
    std::memcpy(path.text, text, length);
    path.text[length] = '\0';
    path.length = static_cast<uint32_t>(length + 1);
  }
}

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
