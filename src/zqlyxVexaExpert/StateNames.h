// The texts that the expert gives a meaning to, each kept once.
#pragma once

#include <string>

#include "zq/vul/utf.h"

namespace zqlyxVexaExpert {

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
