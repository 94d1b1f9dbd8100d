// Checked 32-bit integers: every size computation of the text helpers goes through these, and a
// value that does not fit raises OutOfRange.
#pragma once

#include <cstdint>
#include <utility>

#include "zq/vul/exception.h"

namespace zq::vul {

// Converts to a 32-bit unsigned value, raising OutOfRange for a value outside its range.
template <class From>
uint32_t NumericCast(From value) {
  if (!std::in_range<uint32_t>(value)) ZQ_VUL_THROW(OutOfRange);
  return static_cast<uint32_t>(value);
}

class SafeInteger {
 public:
  constexpr explicit SafeInteger(uint32_t value) noexcept : value_(value) {}
  constexpr uint32_t value() const noexcept { return value_; }

  SafeInteger operator+(SafeInteger other) const {
    return SafeInteger(NumericCast(uint64_t{value_} + other.value_));
  }
  SafeInteger operator*(SafeInteger other) const {
    return SafeInteger(NumericCast(uint64_t{value_} * other.value_));
  }
  SafeInteger doubled() const {
    if (value_ > 0x7FFFFFFFu) ZQ_VUL_THROW(OutOfRange);
    return SafeInteger(value_ * 2);
  }

 private:
  uint32_t value_;
};

}  // namespace zq::vul
