// A PATCH of the chassis read into the lights it switches, or the reasons it is refused: every
// property of the body is checked before anything is switched.
#pragma once

#include <map>
#include <string>

#include "RedfishErrors.h"
#include "Resources.h"

namespace zqserve {

struct PatchPlan {
  std::map<std::string, uint32_t> lights;  // light name -> 0 off, 1 green, 2 yellow
  std::vector<RedfishMessage> refusals;    // empty when the plan may be applied
};

PatchPlan planPatch(const std::string& body, const zqhost::UserElements& current,
                    const IdentifyLight& identify);

}  // namespace zqserve
