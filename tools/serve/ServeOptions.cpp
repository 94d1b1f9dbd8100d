#include "ServeOptions.h"

#include "Options.h"
#include "Roles.h"
#include "Users.h"

namespace zqserve {

using zqhost::UsageError;

const char kServeUsage[] =
    "usage: zqhost serve [OPTIONS]\n"
    "       zqhost serve --add-user NAME [--role ROLE] [--users FILE]\n"
    "\n"
    "Serves the chassis as a Redfish service. The first line on standard output says where it "
    "listens.\n"
    "Every resource but /redfish/v1/ needs a login: HTTP Basic or a session (X-Auth-Token).\n"
    "\n"
    "options:\n"
    "  --listen ADDRESS:PORT    where to listen (default 127.0.0.1:8000; port 0 picks a free "
    "port;\n"
    "                           [::1]:PORT for IPv6); an address other than loopback needs TLS\n"
    "  --tls-cert FILE          the server's certificate chain (PEM); with --tls-key serves HTTPS\n"
    "  --tls-key FILE           the certificate's private key (PEM)\n"
    "  --users FILE             the users file (default: zqhost-users beside the simulated "
    "machine's\n"
    "                           state); it must be readable by its owner only. On the first start\n"
    "                           without one, the user admin is made with a random password, "
    "written\n"
    "                           once to FILE-admin-password\n"
    "  --add-user NAME          add NAME to the users file (or give it a new password) and stop; "
    "the\n"
    "                           password is read from the terminal, or from standard input when "
    "that\n"
    "                           is not a terminal (a terminal asks twice); at least 8 characters.\n"
    "                           Ctrl-C at the prompt cancels with nothing written\n"
    "  --role ROLE              the added user's role: Administrator (the default), Operator or\n"
    "                           ReadOnly\n"
    "  --lockout-threshold N    failed logins of one account from one address that lock that\n"
    "                           pair out, 0 to 1000, 0 never (default 5)\n"
    "  --lockout-duration S     how long such a lockout lasts, 1 to 86400 (default 60)\n"
    "  --lockout-reset-after S  failures further apart than this start the count anew, 1 to the\n"
    "                           duration (default 60)\n"
    "  --subscriptions FILE     where event subscriptions are kept (default: zqhost-subscriptions\n"
    "                           beside the users file), readable by its owner only\n"
    "  --delivery-retries N     retries of an event that a destination did not take, 0 to 100\n"
    "                           (default 3); then the subscription is suspended (or as its\n"
    "                           DeliveryRetryPolicy says)\n"
    "  --delivery-retry-interval S  seconds between them, 1 to 3600 (default 5)\n"
    "  --event-ca FILE          the CA certificates (PEM) that HTTPS destinations are checked\n"
    "                           against (default: the system's)\n"
    "  --event-networks LIST    destinations only in these networks, such as\n"
    "                           10.0.0.0/8,fd00::/8,192.0.2.7 (default: any)\n"
    "  --freshness MS           a read shows the hardware as it was at most MS ago, 0 to 60000\n"
    "                           (default 250); events are looked for as often while anyone "
    "listens\n"
    "  --identify-light NAME    the light that IndicatorLED and LocationIndicatorActive stand for\n"
    "                           (default: the first light)\n"
    "  --identify-colour green|yellow  the colour that lights it (default yellow)\n"
    "  --session-timeout S      a session ends after S idle seconds, 1 to 86400 (default 1800)\n"
    "  --max-connections N      connections open at once, 8 to 65536 (default 16384); a quarter\n"
    "                           of it may be event streams\n"
    "  --max-per-address N      connections open at once from one address, 1 to 65536 (default\n"
    "                           256)\n"
    "  --host-name NAME         a name that clients may reach the service by (the Host header);\n"
    "                           addresses, localhost and the --listen address are taken without "
    "it;\n"
    "                           may be given more than once\n"
    "  --wait SECONDS           how long a PATCH waits for its turn and for the switching lock,\n"
    "                           0 to 600 (default 5); then it is answered 503 with Retry-After\n"
    "  --metrics-open-on-loopback  /metrics needs no login from a loopback address (it always\n"
    "                           needs one from elsewhere)\n"
    "  --plugin PATH            the plug-in library (default: the one built beside zqhost)\n"
    "  --machine FILE           a simulated machine description\n"
    "  --version                print the version (and the commit of the build) and stop\n"
#ifdef _WIN32
    "\nThis Windows build serves plain HTTP only: it has no TLS library, so it listens on loopback "
    "only.\n"
#endif
    ;

namespace {

void listenAt(const std::string& text, ServeOptions& options) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0)
    throw UsageError("--listen needs ADDRESS:PORT, for example 127.0.0.1:8000");
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 3)
      throw UsageError("--listen: an IPv6 address goes in brackets, for example [::1]:8000");
    host = host.substr(1, host.size() - 2);
  }
  options.host = host;
  options.port =
      static_cast<int>(zqhost::wholeNumber("--listen's port", text.substr(colon + 1), 0, 65535));
}

// An IPv4 address written as four numbers, the first 127; a name that merely starts with "127."
// could stand for any address.
bool isLoopbackNumber(const std::string& host) {
  int parts = 0, digits = 0, value = 0, first = -1;
  // Runs one step past the end, so that the end of the text closes the last number just as a dot
  // closes the others.
  for (size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      // No digits means an empty part, as in "127..0.1" or after the last dot of "127.0.0.1.".
      if (digits == 0 || value > 255) return false;
      if (first < 0) first = value;
      ++parts;
      digits = value = 0;
    } else if (host[i] >= '0' && host[i] <= '9' && digits < 3) {
      // The limit of three digits keeps the value at 999 or less, so it cannot overflow before the
      // check against 255.
      value = value * 10 + (host[i] - '0');
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 4 && first == 127;
}

}  // namespace

bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || isLoopbackNumber(host);
}

ServeOptions parseServeOptions(const std::vector<std::string>& arguments, const std::string& plugin,
                               const std::string& machine) {
  ServeOptions options;
  options.plugin = plugin;
  options.machine = machine;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw UsageError(argument + " needs a value");
      return arguments[++i];
    };
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "--listen") {
      listenAt(value(), options);
    } else if (argument == "--tls-cert") {
      options.tlsCertificate = value();
    } else if (argument == "--tls-key") {
      options.tlsKey = value();
    } else if (argument == "--users") {
      options.usersFile = value();
    } else if (argument == "--add-user") {
      options.addUser = value();
      if (!isUserName(options.addUser))
        throw UsageError("--add-user: a user's name is 1 to 64 letters, digits, '.', '_' or '-'");
    } else if (argument == "--role") {
      options.addUserRole = value();
      if (findRole(options.addUserRole) == nullptr)
        throw UsageError("--role is Administrator, Operator or ReadOnly");
    } else if (argument == "--subscriptions") {
      options.subscriptionsFile = value();
    } else if (argument == "--delivery-retries") {
      options.delivery.retryAttempts =
          static_cast<unsigned>(zqhost::wholeNumber(argument, value(), 0, 100));
    } else if (argument == "--delivery-retry-interval") {
      options.delivery.retryIntervalSeconds =
          static_cast<unsigned>(zqhost::wholeNumber(argument, value(), 1, 3600));
    } else if (argument == "--event-ca") {
      options.eventCa = value();
    } else if (argument == "--event-networks") {
      try {
        options.eventNetworks = NetworkList::parse(value());
      } catch (const std::invalid_argument& error) {
        throw UsageError(std::string("--event-networks: ") + error.what());
      }
    } else if (argument == "--lockout-threshold") {
      options.lockout.threshold =
          static_cast<unsigned>(zqhost::wholeNumber(argument, value(), 0, 1000));
    } else if (argument == "--lockout-duration") {
      options.lockout.duration =
          std::chrono::seconds(zqhost::wholeNumber(argument, value(), 1, 86400));
    } else if (argument == "--lockout-reset-after") {
      options.lockout.resetAfter =
          std::chrono::seconds(zqhost::wholeNumber(argument, value(), 1, 86400));
    } else if (argument == "--freshness") {
      options.freshnessMs = zqhost::wholeNumber(argument, value(), 0, 60000);
    } else if (argument == "--identify-light") {
      options.identify.name = value();
    } else if (argument == "--identify-colour") {
      const std::string& colour = value();
      if (colour != "green" && colour != "yellow")
        throw UsageError("--identify-colour is green or yellow");
      options.identify.litValue = colour == "green" ? 1 : 2;
    } else if (argument == "--session-timeout") {
      options.sessionIdleSeconds = zqhost::wholeNumber(argument, value(), 1, 86400);
    } else if (argument == "--max-connections") {
      options.mostConnections = zqhost::wholeNumber(argument, value(), 8, 65536);
    } else if (argument == "--max-per-address") {
      options.mostPerAddress = zqhost::wholeNumber(argument, value(), 1, 65536);
    } else if (argument == "--host-name") {
      const std::string& name = value();
      if (name.empty() || name.find_first_of(" \t\r\n:/[]@") != std::string::npos)
        throw UsageError("--host-name takes a host name without port, for example redfish.example");
      options.hostNames.push_back(name);
    } else if (argument == "--wait") {
      options.waitSeconds = zqhost::wholeNumber(argument, value(), 0, 600);
    } else if (argument == "--metrics-open-on-loopback") {
      options.metricsOpenOnLoopback = true;
    } else if (argument == "--plugin") {
      options.plugin = value();
    } else if (argument == "--machine") {
      options.machine = value();
    } else {
      throw UsageError("serve does not take \"" + zqhost::shownName(argument) + "\"");
    }
  }
  if (options.lockout.resetAfter > options.lockout.duration)
    throw UsageError("--lockout-reset-after is at most --lockout-duration");
  if (options.addUser.empty() && options.addUserRole != "Administrator")
    throw UsageError("--role goes with --add-user");
  if (options.tlsCertificate.empty() != options.tlsKey.empty())
    throw UsageError("--tls-cert and --tls-key go together");
  if (!isLoopback(options.host) && options.tlsCertificate.empty())
    throw UsageError("listening on " + options.host +
                     ", which is not loopback, needs TLS: give --tls-cert and --tls-key");
  return options;
}

}  // namespace zqserve
