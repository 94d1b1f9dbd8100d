// One message of a Redfish message registry with its arguments filled in, as the functions that
// the build generates from the registries (BaseMessages.h, ResourceEventMessages.h) make it.
#pragma once

#include <string>
#include <vector>

namespace zqserve {

struct RedfishMessage {
  std::string id;  // "Base.1.22.1.PropertyUnknown"
  std::vector<std::string> arguments;
  std::string message;  // the registry's text with the arguments in place
  std::string severity;
  std::string resolution;
  std::string property;  // the property it concerns, as a JSON pointer ("#/Oem/..."), or empty
};

}  // namespace zqserve
