// The service's request path in process, without sockets: any method, target, headers and body
// (the input as HTTP's text: a request line, header lines, an empty line, the body) go through
// the router, the login check and the PATCH planner of a service over a simulated chassis.
// Every answer has a status the service gives, its own headers and, for JSON, a body that parses;
// nothing past the login check is answered without a valid login; a plan switches only lights
// the chassis has, to colours they have.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "Chassis.h"
#include "Events.h"
#include "Logins.h"
#include "Patch.h"
#include "Service.h"
#include "Subscriptions.h"
#include "Users.h"

namespace {

constexpr char kPassword[] = "fuzzing password";

struct World {
  std::string folder = "/tmp/fuzz-serve-request-" + std::to_string(getpid());
  zqserve::Metrics metrics;
  std::unique_ptr<zqserve::Chassis> chassis;
  std::unique_ptr<zqserve::Users> users;
  std::unique_ptr<zqserve::Logins> logins;
  std::unique_ptr<zqserve::Subscriptions> subscriptions;
  std::unique_ptr<zqserve::Events> events;
  std::unique_ptr<zqserve::Service> service;
  std::string token;

  World() {
    std::system(("mkdir -p " + folder).c_str());
    const std::string machine = folder + "/machine.json";
    std::ofstream(machine) << R"({"devices":[{"instanceId":"ROOT\\ZQLYXDRV\\0000",
      "registry":{"BusProperties":{"busType":7}},
      "interfaces":[{"class":"{D0CCAC84-3D6F-4A9C-B101-E33CD2024B85}"},
                    {"class":"{988B9D3C-A35E-4A71-833A-2708A8B1CF4A}"}],
      "chassis":{"elements":[
      {"name":"A","kind":2,"user":true,"states":["off","green","yellow"],"active":[1]},
      {"name":"B","kind":2,"user":true,"states":["off","green","yellow"],"active":[]},
      {"name":"C","kind":1,"user":true,"states":["on"],"active":[]}]}}]})";
    if (std::getenv("ZQSIM_STATE") == nullptr)
      setenv("ZQSIM_STATE", (folder + "/state.json").c_str(), 1);
    setenv("ZQSIM_MACHINE", machine.c_str(), 1);
    const std::string usersFile = folder + "/users";
    std::remove(usersFile.c_str());
    std::remove((folder + "/subscriptions").c_str());
    zqserve::addUser(usersFile, "fuzz", kPassword, "Administrator");
    chassis = std::make_unique<zqserve::Chassis>("", std::chrono::milliseconds(250), metrics);
    users = std::make_unique<zqserve::Users>(usersFile);
    logins = std::make_unique<zqserve::Logins>(*users, std::chrono::seconds(60),
                                               zqserve::LockoutPolicy{});
    // Events go to loopback only, so that a subscription the fuzzer makes reaches nowhere else.
    subscriptions = std::make_unique<zqserve::Subscriptions>(
        zqserve::SubscriptionSettings{
            folder + "/subscriptions", {}, "", zqserve::NetworkList::parse("127.0.0.1/32")},
        metrics);
    events = std::make_unique<zqserve::Events>(*chassis, 4, metrics);
    service = std::make_unique<zqserve::Service>(
        *chassis, *users, *logins, *events, *subscriptions, metrics,
        zqserve::ServiceSettings{{}, 60, std::chrono::seconds(1)});
    std::optional<zqserve::Logins::NewSession> session;
    logins->open("fuzz", kPassword, "127.0.0.1", session);
    token = session->token;
  }
};

// The input as a request; a header "X-Auth-Token: *" stands for the open session's token, so
// that the fuzzer reaches what a login lets in.
zqserve::HttpRequest parse(const std::string& text, const std::string& token,
                           const std::string& chassisId) {
  zqserve::HttpRequest request;
  request.remoteAddress = "127.0.0.1";
  size_t at = 0;
  auto line = [&]() -> std::string {
    const size_t end = text.find('\n', at);
    std::string got = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!got.empty() && got.back() == '\r') got.pop_back();
    return got;
  };
  const std::string first = line();
  const size_t space = first.find(' ');
  request.method = first.substr(0, space);
  request.target = space == std::string::npos ? "" : first.substr(space + 1);
  // "/Chassis/*" stands for the chassis' own path, which the fuzzer could not guess.
  if (const size_t star = request.target.find("/Chassis/*"); star != std::string::npos)
    request.target.replace(star, 10, "/Chassis/" + chassisId);
  while (at < text.size()) {
    const std::string field = line();
    if (field.empty()) break;
    const size_t colon = field.find(':');
    std::string name = field.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : field.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (value == "*" && zqserve::sameHeaderName(name, "X-Auth-Token")) value = token;
    request.headers.add(std::move(name), std::move(value));
  }
  request.body = text.substr(at);
  return request;
}

bool loggedIn(const zqserve::HttpRequest& request, const std::string& token) {
  return request.headers.get("X-Auth-Token") == token ||
         !request.headers.get("Authorization").empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  const zqserve::HttpRequest request = parse(std::string(reinterpret_cast<const char*>(data), size),
                                             world.token, world.chassis->id());
  const zqserve::HttpResponse response = world.service->answer(request);

  static const int kStatuses[] = {200, 201, 204, 400, 401, 403, 404, 405,
                                  409, 412, 413, 415, 429, 500, 503};
  bool known = false;
  for (int status : kStatuses) known = known || status == response.status;
  if (!known) std::abort();
  if (response.headers.get("OData-Version") != "4.0") std::abort();
  if (response.headers.get("Content-Type") == "application/json" &&
      nlohmann::json::parse(response.bodyText(), nullptr, false).is_discarded())
    std::abort();
  // Past the login check only with a login: what describes the service, the page and logging in
  // are open.
  const std::string path = request.path();
  const bool open =
      path == "/redfish/v1" || path == "/redfish/v1/" || path == "/" ||
      path.rfind("/ui/", 0) == 0 || (path.rfind("/redfish", 0) == 0 && path.size() <= 9) ||
      path.rfind("/redfish/v1/odata", 0) == 0 || path.rfind("/redfish/v1/$metadata", 0) == 0 ||
      path.rfind("/redfish/v1/Schemas/", 0) == 0 ||
      (request.method == "POST" && path.rfind("/redfish/v1/SessionService/Sessions", 0) == 0);
  if (response.status / 100 == 2 && !open && !loggedIn(request, world.token)) std::abort();
  if (response.status == 500) std::abort();  // the service failed on its own input

  const std::shared_ptr<const zqserve::Reading> reading = world.chassis->read();
  const zqserve::PatchPlan plan =
      zqserve::planPatch(request.body, reading->elements, zqserve::IdentifyLight{});
  for (const auto& [name, value] : plan.lights) {
    bool exists = false;
    for (const zqhost::Element& light : reading->elements.lights)
      exists = exists || light.name == name;
    if (!exists || value > 2) std::abort();
  }
  return 0;
}
