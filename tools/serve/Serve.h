// `zqhost serve`: the chassis as a Redfish service, until it is stopped by a signal.
#pragma once

#include <string>
#include <vector>

namespace zqserve {

// The exit code: 0 stopped, 1 failed (the message says why), 2 the command line is wrong.
int runServe(const std::vector<std::string>& arguments, const std::string& plugin,
             const std::string& machine);

}  // namespace zqserve
