#include "AccountResources.h"

namespace zqserve {

using nlohmann::json;

namespace {
json link(const std::string& uri) { return {{"@odata.id", uri}}; }
}  // namespace

std::string accountUri(const std::string& name) { return std::string(kAccountsUri) + "/" + name; }
std::string roleUri(const std::string& id) { return std::string(kRolesUri) + "/" + id; }

json accountService(const LockoutPolicy& lockout) {
  return {{"@odata.id", kAccountServiceUri},
          {"@odata.type", "#AccountService.v1_5_0.AccountService"},
          {"Id", "AccountService"},
          {"Name", "Account Service"},
          {"ServiceEnabled", true},
          {"LocalAccountAuth", "Enabled"},
          {"MinPasswordLength", kShortestPassword},
          {"MaxPasswordLength", kLongestPassword},
          {"AuthFailureLoggingThreshold", 1},
          {"AccountLockoutThreshold", lockout.threshold},
          {"AccountLockoutDuration", lockout.duration.count()},
          {"AccountLockoutCounterResetAfter", lockout.resetAfter.count()},
          {"AccountLockoutCounterResetEnabled", true},
          {"Accounts", link(kAccountsUri)},
          {"Roles", link(kRolesUri)}};
}

json accountCollection(const std::vector<Account>& accounts) {
  json members = json::array();
  for (const Account& account : accounts) members.push_back(link(accountUri(account.name)));
  return {{"@odata.id", kAccountsUri},
          {"@odata.type", "#ManagerAccountCollection.ManagerAccountCollection"},
          {"Name", "Accounts"},
          {"Members", members},
          {"Members@odata.count", members.size()}};
}

json accountResource(const Account& account) {
  return {{"@odata.id", accountUri(account.name)},
          {"@odata.type", "#ManagerAccount.v1_3_0.ManagerAccount"},
          {"@odata.etag", account.etag},
          {"Id", account.name},
          {"Name", "User Account"},
          {"UserName", account.name},
          {"RoleId", account.role},
          {"Enabled", true},
          {"Locked", false},
          {"Password", nullptr},  // never shown
          {"Links", {{"Role", link(roleUri(account.role))}}}};
}

json roleCollection() {
  json members = json::array();
  for (const Role& role : predefinedRoles()) members.push_back(link(roleUri(role.id)));
  return {{"@odata.id", kRolesUri},
          {"@odata.type", "#RoleCollection.RoleCollection"},
          {"Name", "Roles"},
          {"Members", members},
          {"Members@odata.count", members.size()}};
}

json roleResource(const Role& role) {
  return {{"@odata.id", roleUri(role.id)},
          {"@odata.type", "#Role.v1_2_0.Role"},
          {"Id", role.id},
          {"Name", role.id},
          {"Description", role.description},
          {"RoleId", role.id},
          {"IsPredefined", true},
          {"AssignedPrivileges", privilegeNames(role.privileges)},
          {"OemPrivileges", json::array()}};
}

}  // namespace zqserve
