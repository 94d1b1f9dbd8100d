// The AccountService's resources as JSON: the service with its lockout settings, its accounts and
// the predefined roles.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Logins.h"
#include "Roles.h"
#include "Users.h"

namespace zqserve {

inline constexpr char kAccountServiceUri[] = "/redfish/v1/AccountService";
inline constexpr char kAccountsUri[] = "/redfish/v1/AccountService/Accounts";
inline constexpr char kRolesUri[] = "/redfish/v1/AccountService/Roles";

std::string accountUri(const std::string& name);
std::string roleUri(const std::string& id);

nlohmann::json accountService(const LockoutPolicy& lockout);
nlohmann::json accountCollection(const std::vector<Account>& accounts);
nlohmann::json accountResource(const Account& account);
nlohmann::json roleCollection();
nlohmann::json roleResource(const Role& role);

}  // namespace zqserve
