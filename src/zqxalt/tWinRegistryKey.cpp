// Registry access of device discovery.
#include "zqxalt/tWinRegistryKey.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {

void tWinRegistryKey::openSubkeyAndQuery(const char* subkey, const char* valueName, void* buffer,
                                         uint32_t size, uint64_t* sizeOut, tStatus* status) const {
  HKEY opened = nullptr;
  if (!status->isError()) {
    const LSTATUS result = RegOpenKeyExA(key_.get(), subkey, 0, KEY_READ, &opened);
    if (result != ERROR_SUCCESS) {
      opened = nullptr;
      ZQ_SET_STATUS_FROM_WINDOWS_ERROR(status, static_cast<DWORD>(result));
    }
  }
  if (opened == nullptr) return;
  const tWinRegistryKey subkeyHolder(opened);
  subkeyHolder.queryValue(valueName, buffer, size, sizeOut, status);
}

void tWinRegistryKey::queryValue(const char* valueName, void* buffer, uint32_t size,
                                 uint64_t* sizeOut, tStatus* status) const {
  if (status->isError()) return;
  DWORD type = 0;
  DWORD reported = size;
  const LSTATUS result = RegQueryValueExA(key_.get(), valueName, nullptr, &type,
                                          static_cast<BYTE*>(buffer), &reported);
  if (sizeOut != nullptr) *sizeOut = reported;
  if (result == ERROR_SUCCESS) {
    if (buffer == nullptr) ZQ_SET_STATUS(status, kStatusBufferTooSmall);
  } else if (result == ERROR_MORE_DATA) {
    ZQ_SET_STATUS(status, kStatusBufferTooSmall);
  } else {
    ZQ_SET_STATUS_FROM_WINDOWS_ERROR(status, static_cast<DWORD>(result));
  }
}

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
