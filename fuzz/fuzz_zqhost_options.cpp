// zqhost's command line: any arguments (the input split at NUL bytes) are taken or refused with a
// usage error; what is taken is within the documented ranges.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      arguments.emplace_back();
    else
      arguments.back().push_back(static_cast<char>(data[i]));
  }
  try {
    const zqhost::Options options = zqhost::parseOptions(arguments);
    if (options.interval < 0 || options.interval > 86'400'000 || options.count < 0) std::abort();
    if (options.wait < 0 || options.wait > 3'600'000) std::abort();
    if (!options.help && !options.version && options.command.empty()) std::abort();
    // A colour that is none of the three is taken as unknown, for `set` to refuse.
    for (const zqhost::Assignment& assignment : options.assignments) {
      if (assignment.light.empty() || assignment.colour > zqhost::kUnknownColour) std::abort();
      if ((assignment.colour == zqhost::kUnknownColour) !=
          (assignment.asked != "off" && assignment.asked != "green" &&
           assignment.asked != "yellow"))
        std::abort();
    }
    if (zqhost::shownName(std::string(reinterpret_cast<const char*>(data), size)).size() > 70)
      std::abort();
  } catch (const zqhost::UsageError&) {}
  return 0;
}
