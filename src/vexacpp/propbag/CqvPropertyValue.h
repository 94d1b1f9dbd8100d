// One stored property value: its kind and the value itself, held inline. Texts are immutable and
// shared between a bag and its clones, so copying a bag allocates nothing per value; readers get
// a BSTR copy of their own.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "zq/vul/utf.h"
#include "vexacpp/host/IqvSysPropertyBag.h"

namespace vexacpp {

// A stored text; null stands for a null string.
using SharedText = std::shared_ptr<const zq::vul::WideText>;

class CqvPropertyValue {
 public:
  // In the order of the kind codes 1 to 7.
  using Storage = std::variant<bool, LONG, ULONG, double, GUID, SharedText, qvSysAttrTimestampUTC>;

  // Any value that one of the kinds takes; a value of this class is copied or moved as one.
  template <class T,
            std::enable_if_t<!std::is_same_v<std::remove_cvref_t<T>, CqvPropertyValue>, int> = 0>
  explicit CqvPropertyValue(T&& value) : value_(std::forward<T>(value)) {}

  ULONG kind() const noexcept { return static_cast<ULONG>(value_.index()) + 1; }

  template <class T>
  bool holds() const noexcept {
    return std::holds_alternative<T>(value_);
  }
  template <class T>
  const T& get() const noexcept {
    return *std::get_if<T>(&value_);
  }
  template <class T>
  void set(T&& value) {
    value_ = std::forward<T>(value);
  }

 private:
  Storage value_;
};

}  // namespace vexacpp
