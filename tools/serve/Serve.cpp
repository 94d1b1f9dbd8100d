#include "Serve.h"

#include <iostream>

#include "HttpServer.h"
#include "Options.h"
#include "ServeOptions.h"
#include "ServePlatform.h"
#include "Service.h"
#include "Version.h"

namespace zqserve {

namespace {

// Asks for the password (twice on a terminal), then writes the users file; a cancel at either
// prompt writes nothing and exits 130, as a shell reports an interrupted command.
int addUserCommand(const ServeOptions& options, const std::string& usersPath) {
  std::string password;
  try {
    password = readPassword("password for " + options.addUser + ": ");
    if (inputIsTerminal() && readPassword("the same again: ") != password) {
      std::cerr << "zqhost serve: the two passwords differ; nothing was changed\n";
      return 1;
    }
  } catch (const PasswordCancelled&) {
    std::cerr << "zqhost serve: cancelled; nothing was changed\n";
    return 130;
  }
  if (const std::string problem = passwordProblem(password); !problem.empty()) {
    std::cerr << "zqhost serve: " << problem << "; nothing was changed\n";
    return 1;
  }
  addUser(usersPath, options.addUser, password, options.addUserRole);
  std::cout << "zqhost serve: " << options.addUser << " (" << options.addUserRole
            << ") can log in; the users file is " << usersPath << "\n";
  return 0;
}

HttpServerSettings serverSettings(const ServeOptions& options) {
  HttpServerSettings settings;
  settings.host = options.host;
  settings.port = options.port;
  settings.tlsCertificate = options.tlsCertificate;
  settings.tlsKey = options.tlsKey;
  settings.hostNames = options.hostNames;
  if (!isLoopback(options.host)) settings.hostNames.push_back(options.host);
  settings.mostConnections = static_cast<size_t>(options.mostConnections);
  settings.mostPerAddress = static_cast<size_t>(options.mostPerAddress);
  return settings;
}

}  // namespace

int runServe(const std::vector<std::string>& arguments, const std::string& plugin,
             const std::string& machine) {
  ServeOptions options;
  try {
    options = parseServeOptions(arguments, plugin, machine);
  } catch (const zqhost::UsageError& error) {
    std::cerr << "zqhost serve: " << error.what() << " (zqhost serve --help shows how to use it)\n";
    return 2;
  }
  if (options.help || options.version) {
    std::cout << (options.help ? kServeUsage
                               : std::string("zqhost serve ") + zqversion::versionLine() + "\n");
    return 0;
  }
  try {
    const std::string usersPath =
        options.usersFile.empty() ? defaultUsersPath() : options.usersFile;
    // Before the stop signals are held off, so that Ctrl-C reaches the prompt.
    if (!options.addUser.empty()) return addUserCommand(options, usersPath);
  } catch (const std::exception& error) {
    std::cerr << "zqhost serve: " << error.what() << "\n";
    return 1;
  }
  StopSignals stopSignals;
  try {
    const std::string usersPath =
        options.usersFile.empty() ? defaultUsersPath() : options.usersFile;
    zqhost::useMachineDescription(options.machine);
    if (const std::string passwordFile = makeFirstUser(usersPath); !passwordFile.empty())
      std::cerr << "zqhost serve: made the user admin; its password is in " << passwordFile
                << " (readable by you only; delete it once you have it)\n";
    Users users(usersPath);
    Logins logins(users, std::chrono::seconds(options.sessionIdleSeconds), options.lockout);
    Metrics metrics;
    Chassis chassis(options.plugin, std::chrono::milliseconds(options.freshnessMs), metrics);
    if (!options.identify.name.empty() &&
        identifyIndex(chassis.read()->elements, options.identify) < 0)
      throw std::runtime_error("the chassis has no light called " +
                               zqhost::shownName(options.identify.name));
    Subscriptions subscriptions(
        SubscriptionSettings{options.subscriptionsFile.empty()
                                 ? folderOf(usersPath) + "/zqhost-subscriptions"
                                 : options.subscriptionsFile,
                             options.delivery, options.eventCa, options.eventNetworks},
        metrics);
    Events events(chassis, static_cast<size_t>(options.mostConnections) / 4, metrics);
    events.deliverTo(
        [&subscriptions](const nlohmann::json& event) { subscriptions.deliver(event); },
        [&subscriptions] { return subscriptions.any(); });
    Service service(
        chassis, users, logins, events, subscriptions, metrics,
        ServiceSettings{options.identify, static_cast<unsigned>(options.sessionIdleSeconds),
                        std::chrono::seconds(options.waitSeconds), options.metricsOpenOnLoopback});

    raiseOpenFileLimit();
    HttpServer server(
        serverSettings(options),
        HttpHandlers{
            [&service](const HttpRequest& request) { return service.answer(request); },
            [](const HttpRequest& request) { return Service::writes(request); },
            [](int status) { return refusal(status); },
            [&service](const HttpRequest& request) { return service.answerAtOnce(request); }});
    const std::string shownHost =
        options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    std::cout << "zqhost serve: listening on "
              << (options.tlsCertificate.empty() ? "http" : "https") << "://" << shownHost << ":"
              << server.port() << "/redfish/v1/ (chassis " << chassisUri(chassis.id()) << ")"
              << std::endl;
    stopSignals.then([&server, &events, &subscriptions] {
      events.close();
      subscriptions.close();
      server.stop();
    });
    server.run();
    stopSignals.end();  // before the server that its callback stops goes away
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "zqhost serve: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace zqserve
