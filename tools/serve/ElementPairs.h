// Pairs the elements of two readings by name, in time linear in their number.
#pragma once

#include <vector>

#include "Host.h"

namespace zqserve {

// For each element of `now`, the element of `before` of the same name, or nullptr where `before`
// has none. Readings of one expert list their elements in the same order, so each is looked for
// at its own place first and only those out of place are looked up by name.
std::vector<const zqhost::Element*> sameNamedIn(const std::vector<zqhost::Element>& before,
                                                const std::vector<zqhost::Element>& now);

}  // namespace zqserve
