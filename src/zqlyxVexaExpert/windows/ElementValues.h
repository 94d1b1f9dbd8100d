// The values that the accessor reads from and writes to the user elements, and the state names
// that give multi-state values their meaning, each text kept once.
#pragma once

#include <cstdint>
#include <string>

#include "zq/vul/utf.h"

namespace zqlyxVexaExpert {

// Values of multi-state elements: 0 "off" (and whatever else applies), 1 "green", 2 "yellow".
enum : int32_t { kValueOff = 0, kValueGreen = 1, kValueYellow = 2 };

// One element of a list: the driver's name for it and its value.
struct tElementValue {
  std::string name;
  int32_t value = 0;
  friend bool operator==(const tElementValue&, const tElementValue&) = default;
};

struct StateNames {
  const zq::vul::WideText off = ZQ_WIDE_TEXT("off");
  const zq::vul::WideText green = ZQ_WIDE_TEXT("green");
  const zq::vul::WideText yellow = ZQ_WIDE_TEXT("yellow");
};

inline const StateNames& stateNames() {
  static const StateNames names;
  return names;
}

}  // namespace zqlyxVexaExpert
