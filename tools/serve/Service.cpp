#include "Service.h"

#include <iostream>

#include "PageAnswers.h"
#include "Patch.h"
#include "Resources.h"

namespace zqserve {

using nlohmann::json;

namespace {

constexpr size_t kLargestBody = 16 * 1024;
constexpr auto kKeepAliveEvery = std::chrono::seconds(10);

enum class Kind {
  Root,
  ChassisCollection,
  Chassis,
  SessionService,
  Sessions,
  Session,
  EventService,
  EventStream,
  Unknown
};

struct Target {
  Kind kind = Kind::Unknown;
  std::string id;  // of a session
};

Target resolve(std::string path, const std::string& chassisId) {
  if (path == "/redfish/v1") return {Kind::Root, ""};
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/redfish/v1") return {Kind::Root, ""};
  if (path == kChassisCollectionUri) return {Kind::ChassisCollection, ""};
  if (path == chassisUri(chassisId)) return {Kind::Chassis, ""};
  if (path == kSessionServiceUri) return {Kind::SessionService, ""};
  if (path == kSessionsUri) return {Kind::Sessions, ""};
  if (path == kEventServiceUri) return {Kind::EventService, ""};
  if (path == kEventStreamUri) return {Kind::EventStream, ""};
  const std::string sessions = std::string(kSessionsUri) + "/";
  if (path.rfind(sessions, 0) == 0 && path.find('/', sessions.size()) == std::string::npos &&
      path.size() > sessions.size())
    return {Kind::Session, path.substr(sessions.size())};
  return {};
}

const char* allowed(Kind kind) {
  switch (kind) {
    case Kind::Chassis:
      return "GET, HEAD, PATCH";
    case Kind::Sessions:
      return "GET, HEAD, POST";
    case Kind::Session:
      return "GET, HEAD, DELETE";
    case Kind::Unknown:
      return "";
    default:
      return "GET, HEAD";
  }
}

bool allows(Kind kind, const std::string& method) {
  const std::string list = allowed(kind);
  size_t at = list.find(method);
  return at != std::string::npos &&
         (at + method.size() == list.size() || list[at + method.size()] == ',');
}

void answerJson(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

}  // namespace

void answerError(httplib::Response& response, const RedfishError& error) {
  answerJson(response, error.status, errorBody(error));
}

Service::Service(Chassis& chassis, Logins& logins, Events& events, ServiceSettings settings)
    : chassis_(chassis), logins_(logins), events_(events), settings_(std::move(settings)) {}

void Service::install(httplib::Server& server) {
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  server.set_payload_max_length(kLargestBody);
  server.set_default_headers({{"OData-Version", "4.0"}});
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (response.status == 413)
          answerError(response, failure(413, base::payloadTooLarge()));
        else
          answerError(response, failure(response.status, base::generalError()));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr thrown) {
        try {
          std::rethrow_exception(thrown);
        } catch (const std::exception& error) {
          std::cerr << "zqhost serve: " << error.what() << "\n";
        } catch (...) {
          std::cerr << "zqhost serve: an unknown failure\n";
        }
        answerError(response, failure(500, base::internalError()));
      });
}

void Service::handle(const httplib::Request& request, httplib::Response& response) {
  if (answerPage(request, response)) return;
  const Target target = resolve(request.path, chassis_.id());
  const std::string method = request.method;
  // The service root, and logging in, need no login; everything else does, before it says
  // whether a resource exists.
  const bool open = (target.kind == Kind::Root && (method == "GET" || method == "HEAD")) ||
                    (target.kind == Kind::Sessions && method == "POST");
  std::optional<Logins::Caller> caller;
  if (!open) {
    caller = logins_.authenticate(request.get_header_value("X-Auth-Token"),
                                  request.get_header_value("Authorization"), request.remote_addr);
    if (!caller) {
      response.set_header("WWW-Authenticate", "Basic realm=\"zqhost\", charset=\"UTF-8\"");
      return answerError(response, failure(401, base::noValidSession()));
    }
  }
  response.set_header("Cache-Control", "no-store");
  if (target.kind == Kind::Unknown)
    return answerError(response, failure(404, base::resourceMissingAtURI(request.path)));
  if (!allows(target.kind, method)) {
    response.set_header("Allow", allowed(target.kind));
    return answerError(response, failure(405, base::operationNotAllowed()));
  }
  switch (target.kind) {
    case Kind::Root:
      return answerJson(response, 200, serviceRoot());
    case Kind::ChassisCollection:
      return answerJson(response, 200, chassisCollection(chassis_.id()));
    case Kind::Chassis:
      return method == "PATCH" ? patchChassis(request, response) : getChassis(response);
    case Kind::SessionService:
      return answerJson(response, 200, sessionService(settings_.sessionIdleSeconds));
    case Kind::Sessions:
      if (method == "POST") return openSession(request, response);
      return answerJson(response, 200, sessionCollection(logins_.sessionIds()));
    case Kind::Session: {
      const std::optional<std::string> user = logins_.userOf(target.id);
      if (!user)
        return answerError(response, failure(404, base::resourceMissingAtURI(request.path)));
      if (method == "DELETE") {
        logins_.close(target.id);
        response.status = 204;
        return;
      }
      return answerJson(response, 200, sessionResource(target.id, *user));
    }
    case Kind::EventService:
      return answerJson(response, 200, eventService());
    case Kind::EventStream:
      return streamEvents(response);
    case Kind::Unknown:
      break;
  }
}

void Service::getChassis(httplib::Response& response) {
  const std::shared_ptr<const Reading> reading = chassis_.read();
  response.set_header("ETag", reading->etag);
  answerJson(response, 200,
             chassisResource(chassis_.id(), *reading, chassis_.lightColours(), settings_.identify));
}

void Service::patchChassis(const httplib::Request& request, httplib::Response& response) {
  const std::shared_ptr<const Reading> reading = chassis_.read();
  const PatchPlan plan = planPatch(request.body, reading->elements, settings_.identify);
  if (!plan.refusals.empty()) return answerError(response, RedfishError{400, plan.refusals});
  if (plan.lights.empty()) return getChassis(response);  // nothing to switch
  const Chassis::Switched switched =
      chassis_.switchLights(plan.lights, request.get_header_value("If-Match"));
  if (switched.stale) return answerError(response, failure(412, base::preconditionFailed()));
  if (!switched.refused.empty()) {
    RedfishError refused{400, {}};
    for (const std::string& light : switched.refused)
      refused.messages.push_back(
          propertyValueNotInList(light, std::string("Oem/") + kOemKey + "/Lights"));
    return answerError(response, refused);
  }
  response.set_header("ETag", switched.now->etag);
  answerJson(
      response, 200,
      chassisResource(chassis_.id(), *switched.now, chassis_.lightColours(), settings_.identify));
}

void Service::openSession(const httplib::Request& request, httplib::Response& response) {
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return answerError(response, RedfishError{400, {malformedJson()}});
  RedfishError refused{400, {}};
  for (const char* name : {"UserName", "Password"}) {
    if (!body.contains(name))
      refused.messages.push_back(propertyMissing(name));
    else if (!body[name].is_string())
      refused.messages.push_back(propertyValueTypeError(
          std::string(name) == "Password" ? json("(hidden)") : body[name], name));
  }
  for (const auto& [key, value] : body.items())
    if (key != "UserName" && key != "Password") refused.messages.push_back(propertyUnknown(key));
  if (!refused.messages.empty()) return answerError(response, refused);
  if (logins_.sessionsFull())
    return answerError(response, failure(503, base::sessionLimitExceeded()));
  const std::string user = body["UserName"];
  const std::optional<Logins::NewSession> session =
      logins_.open(user, body["Password"], request.remote_addr);
  if (!session) {
    response.set_header("WWW-Authenticate", "Basic realm=\"zqhost\", charset=\"UTF-8\"");
    return answerError(response, failure(401, base::noValidSession()));
  }
  const std::string uri = std::string(kSessionsUri) + "/" + session->id;
  response.set_header("X-Auth-Token", session->token);
  response.set_header("Location", uri);
  answerJson(response, 201, sessionResource(session->id, user));
}

void Service::streamEvents(httplib::Response& response) {
  std::shared_ptr<Events::Subscriber> subscriber = events_.subscribe();
  if (subscriber == nullptr) {
    response.set_header("Retry-After", "10");
    return answerError(response, failure(503, base::serviceTemporarilyUnavailable("10")));
  }
  response.status = 200;
  response.set_chunked_content_provider(
      "text/event-stream",
      [subscriber](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          static constexpr char kOpened[] =
              ": stream open\n\n";  // tells the client that it is subscribed
          return sink.write(kOpened, sizeof kOpened - 1);
        }
        const std::optional<std::string> message = subscriber->next(kKeepAliveEvery);
        if (message) return sink.write(message->data(), message->size());
        if (subscriber->dropped()) return false;
        static constexpr char kKeepAlive[] = ": keep-alive\n\n";
        return sink.write(kKeepAlive, sizeof kKeepAlive - 1);
      },
      [this, subscriber](bool) { events_.unsubscribe(subscriber); });
}

}  // namespace zqserve
