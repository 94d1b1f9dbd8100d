// Growable byte string.
#include "zqxalt/tBasicString.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {

tBasicString::~tBasicString() { std::free(data_); }

bool tBasicString::reserve(uint64_t capacity) {
  if (capacity <= capacity_) return true;
  // Sizes above 32 bits are refused because capacity_ could not hold them. A null data_ makes
  // realloc allocate afresh, and a failed realloc leaves the old block valid, so the text
  // survives.
  char* grown = capacity > UINT32_MAX ? nullptr : static_cast<char*>(std::realloc(data_, capacity));
  if (grown == nullptr) {
    allocationFailed_ = true;
    return false;
  }
  // A first block holds no text yet and needs its terminator; later blocks carry theirs over.
  if (data_ == nullptr) grown[0] = '\0';
  data_ = grown;
  capacity_ = static_cast<uint32_t>(capacity);
  return true;
}

void tBasicString::append(std::string_view text, tStatus* status) {
  if (status->isError()) return;
  // Summed in 64 bits so that it cannot wrap: length 3 plus 4 bytes asks for 8.
  if (allocationFailed_ || !reserve(uint64_t{length_} + text.size() + 1)) {
    ZQ_SET_STATUS(status, kStatusOutOfMemory);
    return;
  }
  std::memcpy(data_ + length_, text.data(), text.size());
  length_ += static_cast<uint32_t>(text.size());
  data_[length_] = '\0';
}

char* tBasicString::appendZeros(uint32_t count, tStatus* status) {
  if (status->isError()) return nullptr;
  if (allocationFailed_ || !reserve(uint64_t{length_} + count + 1)) {
    ZQ_SET_STATUS(status, kStatusOutOfMemory);
    return nullptr;
  }
  char* tail = data_ + length_;
  // The extra byte is the terminator; count + 1 cannot wrap, since reserve has refused such a
  // size.
  std::memset(tail, 0, count + 1);
  length_ += count;
  return tail;
}

void tBasicString::truncate(uint32_t length) {
  // Also protects a string without a block: its length is 0, so the null data_ is never written.
  if (length >= length_) return;
  length_ = length;
  data_[length_] = '\0';
}

void tBasicString::swap(tBasicString& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(capacity_, other.capacity_);
  std::swap(length_, other.length_);
  std::swap(allocationFailed_, other.allocationFailed_);
}

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
