// The owner of one BSTR.
#pragma once

#include <utility>

#include "zq/vul/BadAllocation.h"
#include "zqwinapi.h"

namespace zq::vul {

class CzqBStr {
 public:
  struct Attach {};

  CzqBStr() noexcept = default;
  // A copy of the text; a null text stays empty. Raises BadAllocation when the copy is refused.
  explicit CzqBStr(LPCOLESTR text) : str_(copyOf(text)) {}
  // Takes the BSTR over.
  CzqBStr(BSTR text, Attach) noexcept : str_(text) {}
  CzqBStr(const CzqBStr& other) : str_(copyOf(other.str_)) {}
  CzqBStr(CzqBStr&& other) noexcept : str_(other.detach()) {}
  CzqBStr& operator=(const CzqBStr& other) {
    if (this != &other) reset(copyOf(other.str_));
    return *this;
  }
  CzqBStr& operator=(CzqBStr&& other) noexcept {
    if (this != &other) reset(other.detach());
    return *this;
  }
  ~CzqBStr() { SysFreeString(str_); }

  BSTR get() const noexcept { return str_; }
  bool empty() const noexcept { return str_ == nullptr; }
  UINT length() const noexcept { return str_ == nullptr ? 0 : SysStringLen(str_); }
  BSTR detach() noexcept { return std::exchange(str_, nullptr); }
  // Frees the BSTR held so far and takes `text` over.
  void reset(BSTR text = nullptr) noexcept { SysFreeString(std::exchange(str_, text)); }

 private:
  static BSTR copyOf(LPCOLESTR text) {
    if (text == nullptr) return nullptr;
    BSTR copy = SysAllocString(text);
    if (copy == nullptr) throw BadAllocation();
    return copy;
  }

  BSTR str_ = nullptr;
};

}  // namespace zq::vul
