#include "Roles.h"

namespace zqserve {

const std::vector<Role>& predefinedRoles() {
  static const std::vector<Role> kRoles = {
      {"Administrator", "Manages accounts and every session, and switches the lights",
       kLogin | kConfigureComponents | kConfigureManager | kConfigureUsers | kConfigureSelf},
      {"Operator", "Switches the lights", kLogin | kConfigureComponents | kConfigureSelf},
      {"ReadOnly", "Reads the chassis", kLogin | kConfigureSelf},
  };
  return kRoles;
}

const Role* findRole(std::string_view id) {
  for (const Role& role : predefinedRoles())
    if (id == role.id) return &role;
  return nullptr;
}

std::vector<std::string> privilegeNames(Privileges privileges) {
  static constexpr std::pair<Privilege, const char*> kNames[] = {
      {kLogin, "Login"},
      {kConfigureManager, "ConfigureManager"},
      {kConfigureUsers, "ConfigureUsers"},
      {kConfigureSelf, "ConfigureSelf"},
      {kConfigureComponents, "ConfigureComponents"},
  };
  std::vector<std::string> names;
  for (const auto& [privilege, name] : kNames)
    if ((privileges & privilege) != 0) names.emplace_back(name);
  return names;
}

}  // namespace zqserve
