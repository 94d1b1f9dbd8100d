/*
 * Walks the entries in one pass and stops at the first match.
 */
#include "IfMatch.h"

namespace zqserve {

bool ifMatchAccepts(const std::string& ifMatch, const std::string& etag) {
  if (ifMatch.empty()) return true;
  size_t start = 0;
  while (start <= ifMatch.size()) {
    size_t end = ifMatch.find(',', start);
    if (end == std::string::npos) end = ifMatch.size();
    std::string entry = ifMatch.substr(start, end - start);
    entry.erase(0, entry.find_first_not_of(" \t"));
    // For a blank entry npos + 1 wraps to 0, which is harmless on the now empty string.
    entry.erase(entry.find_last_not_of(" \t") + 1);
    if (entry == "*" || entry == etag) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace zqserve
