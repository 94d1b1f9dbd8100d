// One stored property value: its kind and the value itself, held inline so that copying a bag
// costs no allocation beyond the map's nodes and the strings' texts.
#pragma once

#include <variant>

#include "vexacpp/host/IqvSysPropertyBag.h"
#include "zq/vul/CzqBStr.h"

namespace vexacpp {

class CqvPropertyValue {
 public:
  // In the order of the kind codes 1 to 7.
  using Storage = std::variant<bool, LONG, ULONG, double, GUID, zq::vul::CzqBStr, qvSysAttrTimestampUTC>;

  template <class T>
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
