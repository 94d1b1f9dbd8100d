// The texts that the expert gives a meaning to, each kept once.
#pragma once

#include <string>

namespace zqlyxVexaExpert {

struct StateNames {
  const std::u16string off = u"off";
  const std::u16string green = u"green";
  const std::u16string yellow = u"yellow";
};

inline const StateNames& stateNames() {
  static const StateNames names;
  return names;
}

}  // namespace zqlyxVexaExpert
