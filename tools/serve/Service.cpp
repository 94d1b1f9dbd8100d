#include "Service.h"

#include <iostream>

#include "PageAnswers.h"
#include "Patch.h"
#include "Resources.h"

namespace zqserve {

using nlohmann::json;

namespace {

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

void answerJson(HttpResponse& response, int status, const json& body) {
  response.status = status;
  response.setBody(body.dump(), "application/json");
}

void addServiceHeaders(HttpResponse& response) { response.headers.set("OData-Version", "4.0"); }

// A subscriber's stream as an answer's body; the subscription ends with the answer.
class EventStream final : public HttpStream {
 public:
  EventStream(Events& events, std::shared_ptr<Events::Subscriber> subscriber)
      : events_(events), subscriber_(std::move(subscriber)) {}
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  ~EventStream() override { events_.unsubscribe(subscriber_); }

  std::optional<std::string> take() override { return subscriber_->take(); }
  void whenReady(std::function<void()> ready) override { subscriber_->whenReady(std::move(ready)); }

 private:
  Events& events_;
  const std::shared_ptr<Events::Subscriber> subscriber_;
};

}  // namespace

void answerError(HttpResponse& response, const RedfishError& error) {
  answerJson(response, error.status, errorBody(error));
}

HttpResponse refusal(int status) {
  HttpResponse response;
  answerError(response,
              failure(status, status == 413 ? base::payloadTooLarge() : base::generalError()));
  addServiceHeaders(response);
  return response;
}

Service::Service(Chassis& chassis, Logins& logins, Events& events, ServiceSettings settings)
    : chassis_(chassis), logins_(logins), events_(events), settings_(std::move(settings)) {}

HttpResponse Service::answer(const HttpRequest& request) {
  HttpResponse response;
  try {
    if (request.body.size() > kLargestRequestBody) return refusal(413);
    handle(request, response);
  } catch (const std::exception& error) {
    std::cerr << "zqhost serve: " << error.what() << "\n";
    response = HttpResponse{};
    answerError(response, failure(500, base::internalError()));
  } catch (...) {
    std::cerr << "zqhost serve: an unknown failure\n";
    response = HttpResponse{};
    answerError(response, failure(500, base::internalError()));
  }
  addServiceHeaders(response);
  return response;
}

void Service::handle(const HttpRequest& request, HttpResponse& response) {
  if (answerPage(request, response)) return;
  const std::string path = request.path();
  const Target target = resolve(path, chassis_.id());
  const std::string method = request.method;
  // The service root, and logging in, need no login; everything else does, before it says
  // whether a resource exists.
  const bool open = (target.kind == Kind::Root && (method == "GET" || method == "HEAD")) ||
                    (target.kind == Kind::Sessions && method == "POST");
  std::optional<Logins::Caller> caller;
  if (!open) {
    caller = logins_.authenticate(request.headers.get("X-Auth-Token"),
                                  request.headers.get("Authorization"), request.remoteAddress);
    if (!caller) {
      response.headers.set("WWW-Authenticate", "Basic realm=\"zqhost\", charset=\"UTF-8\"");
      return answerError(response, failure(401, base::noValidSession()));
    }
  }
  response.headers.set("Cache-Control", "no-store");
  if (target.kind == Kind::Unknown)
    return answerError(response, failure(404, base::resourceMissingAtURI(path)));
  if (!allows(target.kind, method)) {
    response.headers.set("Allow", allowed(target.kind));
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
      if (!user) return answerError(response, failure(404, base::resourceMissingAtURI(path)));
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

void Service::getChassis(HttpResponse& response) {
  const std::shared_ptr<const Reading> reading = chassis_.read();
  response.headers.set("ETag", reading->etag);
  answerJson(response, 200,
             chassisResource(chassis_.id(), *reading, chassis_.lightColours(), settings_.identify));
}

void Service::patchChassis(const HttpRequest& request, HttpResponse& response) {
  const std::shared_ptr<const Reading> reading = chassis_.read();
  const PatchPlan plan = planPatch(request.body, reading->elements, settings_.identify);
  if (!plan.refusals.empty()) return answerError(response, RedfishError{400, plan.refusals});
  if (plan.lights.empty()) return getChassis(response);  // nothing to switch
  const Chassis::Switched switched =
      chassis_.switchLights(plan.lights, request.headers.get("If-Match"));
  if (switched.stale) return answerError(response, failure(412, base::preconditionFailed()));
  if (!switched.refused.empty()) {
    RedfishError refused{400, {}};
    for (const std::string& light : switched.refused)
      refused.messages.push_back(
          propertyValueNotInList(light, std::string("Oem/") + kOemKey + "/Lights"));
    return answerError(response, refused);
  }
  response.headers.set("ETag", switched.now->etag);
  answerJson(
      response, 200,
      chassisResource(chassis_.id(), *switched.now, chassis_.lightColours(), settings_.identify));
}

void Service::openSession(const HttpRequest& request, HttpResponse& response) {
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
      logins_.open(user, body["Password"], request.remoteAddress);
  if (!session) {
    response.headers.set("WWW-Authenticate", "Basic realm=\"zqhost\", charset=\"UTF-8\"");
    return answerError(response, failure(401, base::noValidSession()));
  }
  const std::string uri = std::string(kSessionsUri) + "/" + session->id;
  response.headers.set("X-Auth-Token", session->token);
  response.headers.set("Location", uri);
  answerJson(response, 201, sessionResource(session->id, user));
}

void Service::streamEvents(HttpResponse& response) {
  std::shared_ptr<Events::Subscriber> subscriber = events_.subscribe();
  if (subscriber == nullptr) {
    response.headers.set("Retry-After", "10");
    return answerError(response, failure(503, base::serviceTemporarilyUnavailable("10")));
  }
  response.status = 200;
  response.headers.set("Content-Type", "text/event-stream");
  response.stream = std::make_shared<EventStream>(events_, std::move(subscriber));
}

}  // namespace zqserve
