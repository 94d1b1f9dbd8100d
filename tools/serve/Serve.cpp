#include "Serve.h"

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include <openssl/ssl.h>
#endif

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>

#include "ConnectionQueue.h"
#include "Options.h"
#include "ServeOptions.h"
#include "HttpMessage.h"
#include "ServePlatform.h"
#include "Service.h"

namespace zqserve {

namespace {

constexpr time_t kReadTimeoutSeconds = 5;   // for each read of a request's header or body
constexpr time_t kWriteTimeoutSeconds = 5;  // for each write of an answer
constexpr time_t kIdleSeconds = 5;          // a connection kept open between requests
constexpr size_t kRequestsPerConnection = 1000;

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

// The library listens with a backlog of 5 connections; many clients connecting at once would then
// wait a second for each retried handshake. The listening socket is made to take more.
class WidenedBacklog {
 public:
  virtual void widenBacklog() = 0;

 protected:
  ~WidenedBacklog() = default;
};

template <class Server>
class ListeningServer final : public Server, public WidenedBacklog {
 public:
  using Server::Server;
  void widenBacklog() override {
    allowPendingConnections(static_cast<intptr_t>(this->svr_sock_.load()));
  }
};

std::unique_ptr<httplib::Server> makeServer(const ServeOptions& options) {
  if (options.tlsCertificate.empty()) return std::make_unique<ListeningServer<httplib::Server>>();
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
  throw std::runtime_error("this build has no TLS library; it serves plain HTTP on loopback only");
#else
  auto server = std::make_unique<ListeningServer<httplib::SSLServer>>(
      options.tlsCertificate.c_str(), options.tlsKey.c_str());
  if (!server->is_valid())
    throw std::runtime_error("cannot use the certificate " + options.tlsCertificate +
                             " with the key " + options.tlsKey);
  SSL_CTX_set_min_proto_version(server->ssl_context(), TLS1_2_VERSION);
  return server;
#endif
}

HttpRequest fromLibrary(const httplib::Request& request) {
  HttpRequest ours;
  ours.method = request.method;
  ours.target = request.target;
  for (const auto& [name, value] : request.headers) ours.headers.add(name, value);
  ours.body = request.body;
  ours.remoteAddress = request.remote_addr;
  return ours;
}

// Sends a stream's chunks from the connection's own thread, waiting for each.
bool sendNext(HttpStream& stream, httplib::DataSink& sink) {
  struct Wake {
    std::mutex mutex;
    std::condition_variable ready;
    bool woken = false;
  };
  for (;;) {
    const std::optional<std::string> piece = stream.take();
    if (!piece) return false;
    if (!piece->empty()) return sink.write(piece->data(), piece->size());
    const auto wake = std::make_shared<Wake>();
    stream.whenReady([wake] {
      std::lock_guard lock(wake->mutex);
      wake->woken = true;
      wake->ready.notify_all();
    });
    std::unique_lock lock(wake->mutex);
    wake->ready.wait(lock, [&] { return wake->woken; });
  }
}

void toLibrary(HttpResponse ours, httplib::Response& response) {
  response.status = ours.status;
  std::string contentType = ours.headers.get("Content-Type");
  ours.headers.remove("Content-Type");
  for (const HttpHeader& header : ours.headers.fields())
    response.set_header(header.name, header.value);
  if (ours.stream) {
    std::shared_ptr<HttpStream> stream = std::move(ours.stream);
    response.set_chunked_content_provider(
        contentType, [stream](size_t, httplib::DataSink& sink) { return sendNext(*stream, sink); });
  } else if (ours.body) {
    response.set_content(ours.body->data(), ours.body->size(), contentType);
  }
}

// Routes every request of `server` to the service, and answers the library's own refusals (an
// oversized body, a request it could not read) with the service's.
void install(httplib::Server& server, Service& service) {
  const auto handler = [&service](const httplib::Request& request, httplib::Response& response) {
    toLibrary(service.answer(fromLibrary(request)), response);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  server.set_payload_max_length(kLargestRequestBody);
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        toLibrary(refusal(response.status), response);
        return httplib::Server::HandlerResponse::Handled;
      }));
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
  if (options.help) {
    std::cout << kServeUsage;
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
    Chassis chassis(options.plugin, std::chrono::milliseconds(options.freshnessMs));
    if (!options.identify.name.empty() &&
        identifyIndex(chassis.read()->elements, options.identify) < 0)
      throw std::runtime_error("the chassis has no light called " +
                               zqhost::shownName(options.identify.name));
    Subscriptions subscriptions(SubscriptionSettings{
        options.subscriptionsFile.empty() ? folderOf(usersPath) + "/zqhost-subscriptions"
                                          : options.subscriptionsFile,
        options.delivery, options.eventCa, options.eventNetworks});
    Events events(chassis, static_cast<size_t>(options.mostConnections) / 4);
    events.deliverTo(
        [&subscriptions](const nlohmann::json& event) { subscriptions.deliver(event); },
        [&subscriptions] { return subscriptions.any(); });
    Service service(
        chassis, users, logins, events, subscriptions,
        ServiceSettings{options.identify, static_cast<unsigned>(options.sessionIdleSeconds)});

    std::unique_ptr<httplib::Server> server = makeServer(options);
    const size_t threads = static_cast<size_t>(options.mostConnections);
    server->new_task_queue = [threads] { return new ConnectionQueue(threads); };
    server->set_read_timeout(kReadTimeoutSeconds, 0);
    server->set_write_timeout(kWriteTimeoutSeconds, 0);
    server->set_keep_alive_timeout(kIdleSeconds);
    server->set_keep_alive_max_count(kRequestsPerConnection);
    server->set_tcp_nodelay(
        true);  // an answer's header and body go out at once, not after a delayed ACK
    install(*server, service);

    int port = options.port;
    if (port == 0)
      port = server->bind_to_any_port(options.host);
    else if (!server->bind_to_port(options.host, port))
      port = -1;
    if (port < 0)
      throw std::runtime_error("cannot listen on " + options.host + ":" +
                               std::to_string(options.port));
    dynamic_cast<WidenedBacklog&>(*server).widenBacklog();
    const std::string shownHost =
        options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    std::cout << "zqhost serve: listening on "
              << (options.tlsCertificate.empty() ? "http" : "https") << "://" << shownHost << ":"
              << port << "/redfish/v1/ (chassis " << chassisUri(chassis.id()) << ")" << std::endl;
    stopSignals.then([&server, &events, &subscriptions] {
      events.close();
      subscriptions.close();
      server->stop();
    });
    const bool served = server->listen_after_bind();
    stopSignals.end();  // before the server that its callback stops goes away
    return served ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "zqhost serve: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace zqserve
