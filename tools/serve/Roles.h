// Redfish's privileges and its three predefined roles. A role is fixed: what it may do is the
// standard set, and no request changes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zqserve {

enum Privilege : uint32_t {
  kLogin = 1,
  kConfigureComponents = 2,
  kConfigureManager = 4,
  kConfigureUsers = 8,
  kConfigureSelf = 16,
};
using Privileges = uint32_t;

struct Role {
  const char* id;
  const char* description;
  Privileges privileges;
};

// Administrator, Operator and ReadOnly, in that order.
const std::vector<Role>& predefinedRoles();
// Nothing when no predefined role has that id.
const Role* findRole(std::string_view id);
// The privileges' Redfish names, in the order the Privileges schema lists them.
std::vector<std::string> privilegeNames(Privileges privileges);

}  // namespace zqserve
