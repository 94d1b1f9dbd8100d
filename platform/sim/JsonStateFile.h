// The state file as earlier builds wrote it: {"devices": {instance ID: [{"name", "active"}]}}.
// It is read as it is and replaced by the fixed layout at the first switch.
#pragma once

#include <string>

#include "Machine.h"

namespace zqplatform::sim {

// Takes the states of `text` into `states`: "" when all of it is valid, else what is wrong (and
// `states` may be partly changed).
std::string parseJsonStates(const Machine& machine, const std::string& text, ElementStates& states);

}  // namespace zqplatform::sim
