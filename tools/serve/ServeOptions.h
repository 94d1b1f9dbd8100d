// `zqhost serve`'s command line, checked before anything is started.
#pragma once

#include <string>
#include <vector>

#include "Logins.h"
#include "Networks.h"
#include "Resources.h"

namespace zqserve {

struct ServeOptions {
  bool help = false;
  bool version = false;
  std::string plugin;
  std::string machine;
  std::string host = "127.0.0.1";
  int port = 8000;
  std::string tlsCertificate;
  std::string tlsKey;
  std::string usersFile;  // empty: beside the user's state
  std::string addUser;    // set: add this user and stop
  std::string addUserRole = "Administrator";
  long freshnessMs = 250;
  IdentifyLight identify;
  long sessionIdleSeconds = 1800;
  long mostConnections = 16384;
  long mostPerAddress = 256;
  std::vector<std::string> hostNames;  // names that clients may give in Host besides localhost
  long waitSeconds = 5;                // for the switching lock, the turn in the queue included
  bool metricsOpenOnLoopback = false;
  LockoutPolicy lockout;
  std::string subscriptionsFile;  // empty: beside the users file
  DeliverySettings delivery;
  std::string eventCa;
  NetworkList eventNetworks;
};

extern const char kServeUsage[];

// Throws zqhost::UsageError naming what is wrong; `plugin` and `machine` start as given before
// the command.
ServeOptions parseServeOptions(const std::vector<std::string>& arguments, const std::string& plugin,
                               const std::string& machine);

// 127.0.0.0/8, ::1 and localhost.
bool isLoopback(const std::string& host);

}  // namespace zqserve
