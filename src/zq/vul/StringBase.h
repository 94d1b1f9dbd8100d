// A UTF-16 string in COM task memory, as the name lists handed to the host are kept.
#pragma once

#include <cstdint>

#include "zq/vul/BadAllocation.h"
#include "zq/vul/numeric.h"
#include "zqwinapi.h"

namespace zq::vul {

// CharT: the stored unit; NarrowT and WideT name the text forms it converts between (the system
// uses only the UTF-16 form).
template <class CharT, class NarrowT, class WideT>
class StringBase {
 public:
  StringBase() : StringBase(nullptr, 0) {}
  // A NUL-terminated text; null stands for the empty text.
  explicit StringBase(const CharT* text) : StringBase(text, text == nullptr ? 0 : lengthOf(text)) {}
  StringBase(const CharT* text, uint32_t length) {
    const uint32_t bytes = (SafeInteger(length) + SafeInteger(1)).doubled().value();
    begin_ = static_cast<CharT*>(allocateTaskMemory(bytes));
    for (uint32_t i = 0; i < length; ++i) begin_[i] = text[i];
    begin_[length] = 0;
    end_ = begin_ + length;
    endOfStorage_ = end_;
  }
  StringBase(const StringBase& other) : StringBase(other.begin_, other.size()) {}
  StringBase& operator=(const StringBase& other) {
    if (this != &other) {
      StringBase copy(other);
      swap(copy);
    }
    return *this;
  }
  ~StringBase() {
    CoTaskMemFree(begin_);
    begin_ = nullptr;
  }

  const CharT* c_str() const noexcept { return begin_; }
  uint32_t size() const noexcept { return static_cast<uint32_t>(end_ - begin_); }

 private:
  static uint32_t lengthOf(const CharT* text) {
    size_t length = 0;
    while (text[length] != 0) ++length;
    return NumericCast(length);
  }
  void swap(StringBase& other) noexcept {
    std::swap(begin_, other.begin_);
    std::swap(end_, other.end_);
    std::swap(endOfStorage_, other.endOfStorage_);
  }

  CharT* begin_ = nullptr;
  CharT* end_ = nullptr;
  CharT* endOfStorage_ = nullptr;  // the terminator's position: the storage is exactly the text
};

using WideString = StringBase<WCHAR, char, WCHAR>;

}  // namespace zq::vul
