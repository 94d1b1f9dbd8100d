/*
 * Walks `now` once, trying the same index in `before` first and a name map only on a miss. The
 * returned pointers lead into `before`, which must stay alive and unchanged while they are used.
 */
#include "ElementPairs.h"

#include <string_view>
#include <unordered_map>

namespace zqserve {

std::vector<const zqhost::Element*> sameNamedIn(const std::vector<zqhost::Element>& before,
                                                const std::vector<zqhost::Element>& now) {
  std::vector<const zqhost::Element*> pairs(now.size(), nullptr);
  std::unordered_map<std::string_view, const zqhost::Element*> byName;  // made when first needed
  for (size_t i = 0; i < now.size(); ++i) {
    if (i < before.size() && before[i].name == now[i].name) {
      pairs[i] = &before[i];
      continue;
    }
    // Of duplicate names in `before`, emplace keeps the first.
    if (byName.empty())
      for (const zqhost::Element& element : before) byName.emplace(element.name, &element);
    if (const auto found = byName.find(now[i].name); found != byName.end())
      pairs[i] = found->second;
  }
  return pairs;
}

}  // namespace zqserve
