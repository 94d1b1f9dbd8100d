// Growable byte string.
#include "zqxalt/tBasicString.h"

#include <cstdlib>
#include <cstring>

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {

tBasicString::~tBasicString() { std::free(data_); }

bool tBasicString::reserve(uint64_t capacity) {
  if (capacity <= capacity_) return true;
  char* grown = capacity > UINT32_MAX ? nullptr : static_cast<char*>(std::realloc(data_, capacity));
  if (grown == nullptr) {
    allocationFailed_ = true;
    return false;
  }
  if (data_ == nullptr) grown[0] = '\0';
  data_ = grown;
  capacity_ = static_cast<uint32_t>(capacity);
  return true;
}

void tBasicString::append(std::string_view text, tStatus* status) {
  if (status->isError()) return;
  if (allocationFailed_ || !reserve(uint64_t{length_} + text.size() + 1)) {
    ZQ_SET_STATUS(status, kStatusOutOfMemory);
    return;
  }
  std::memcpy(data_ + length_, text.data(), text.size());
  length_ += static_cast<uint32_t>(text.size());
  data_[length_] = '\0';
}

void tBasicString::clear() {
  length_ = 0;
  if (data_ != nullptr) data_[0] = '\0';
}

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
