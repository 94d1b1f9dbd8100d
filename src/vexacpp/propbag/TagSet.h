// A set of property tags: ascending, each once, kept in one block.
#pragma once

#include <algorithm>
#include <vector>

#include "zqwinapi.h"

namespace vexacpp {

using TagSet = std::vector<ULONG>;

// Adds a tag in its place; tags that come in ascending order are appended. Throws
// std::bad_alloc with the set unchanged.
inline void insertTag(TagSet& tags, ULONG tag) {
  if (tags.empty() || tags.back() < tag) {
    tags.push_back(tag);
    return;
  }
  auto position = std::lower_bound(tags.begin(), tags.end(), tag);
  if (*position != tag) tags.insert(position, tag);
}

}  // namespace vexacpp
