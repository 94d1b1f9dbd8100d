// The platform layer's growable byte string.
//
// Its text is kept NUL-terminated and it grows to exactly the size asked for. A growth that fails
// sets the allocation-failed flag and leaves the text as it was; appending to such a string
// stores kStatusOutOfMemory.
#pragma once

#include <cstdint>
#include <string_view>

#include "errors/status.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {

class tBasicString {
 public:
  tBasicString() = default;
  tBasicString(const tBasicString&) = delete;
  tBasicString& operator=(const tBasicString&) = delete;
  ~tBasicString();

  // Makes room for `capacity` bytes, the NUL included; false (and the flag set) when refused.
  bool reserve(uint64_t capacity);
  void append(std::string_view text, tStatus* status);
  void append(char c, tStatus* status) { append(std::string_view(&c, 1), status); }
  // Lengthens the text by `count` zero bytes; returns where they start, or null (and the status
  // holds kStatusOutOfMemory) when the string cannot grow.
  char* appendZeros(uint32_t count, tStatus* status);
  // Cuts the text to `length` bytes (nothing when it is not longer).
  void truncate(uint32_t length);
  void clear() { truncate(0); }
  void swap(tBasicString& other) noexcept;

  const char* c_str() const { return data_ != nullptr ? data_ : ""; }
  std::string_view view() const { return {c_str(), length_}; }
  uint32_t length() const { return length_; }
  uint32_t capacity() const { return capacity_; }
  bool empty() const { return length_ == 0; }
  bool allocationFailed() const { return allocationFailed_; }

 private:
  char* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  bool allocationFailed_ = false;
};

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
