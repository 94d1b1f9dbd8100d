// One open registry key, and the queries that device discovery makes on it.
#pragma once

#include <cstdint>

#include "errors/status.h"
#include "zqxalt/tUniqueHandle.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {

class tWinRegistryKey {
 public:
  explicit tWinRegistryKey(HKEY key) : key_(key) {}

  bool isOpen() const { return key_.isValid() && key_.get() != nullptr; }
  HKEY get() const { return key_.get(); }

  // Opens `subkey` read-only and queries one of its values.
  void openSubkeyAndQuery(const char* subkey, const char* valueName, void* buffer, uint32_t size,
                          uint64_t* sizeOut, tStatus* status) const;
  // One value into the buffer; a null buffer asks for the size only, which answers
  // kStatusBufferTooSmall with the size. A value longer than the buffer: kStatusBufferTooSmall.
  void queryValue(const char* valueName, void* buffer, uint32_t size, uint64_t* sizeOut,
                  tStatus* status) const;

 private:
  tRegistryKeyHandle key_;
};

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
