// The If-Match header of a PATCH against the chassis' ETag.
#pragma once

#include <string>

namespace zqserve {

// True when the header lets the change go ahead: empty, "*", or a comma-separated list that holds
// `etag` exactly (a weak tag compares whole, W/ included).
bool ifMatchAccepts(const std::string& ifMatch, const std::string& etag);

}  // namespace zqserve
