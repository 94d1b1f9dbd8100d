/*
 * Answers the HTTP requests of a Redfish service. A request for a page is answered first; for the
 * rest, the path is resolved to a kind of resource and an id, the login, method and privileges are
 * checked, and the answer comes from the chassis, users, logins, events, subscriptions or metrics
 * that the service was given. There are two ways in: answerAtOnce() tries a GET or HEAD and gives
 * nothing when that would have to wait, while answer() may wait and turns an exception into a 500.
 * Both run handle() and leave through finished().
 */
#include "Service.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "AccountResources.h"
#include "Metadata.h"
#include "PageAnswers.h"
#include "Patch.h"
#include "Resources.h"
#include "ServeOptions.h"
#include "ToolPlatform.h"

namespace zqserve {

using nlohmann::json;

namespace {

// A new kind needs a pattern in resolve() and a case in routeOf() and handle(). Until told
// otherwise, allowed() gives it GET and HEAD, and isOpen() asks for a login.
enum class Kind {
  Versions,
  Odata,
  Metadata,
  SchemaFile,
  Root,
  ChassisCollection,
  Chassis,
  SessionService,
  Sessions,
  Session,
  AccountService,
  Accounts,
  Account,
  Roles,
  Role,
  JsonSchemas,
  JsonSchema,
  EventService,
  EventStream,
  Metrics,
  Subscriptions,
  Subscription,
  ResumeSubscription,
  SubmitTestEvent,
  Unknown
};

// The metrics' name of each kind of resource.
Route routeOf(Kind kind) {
  // There is no default label, so a compiler that checks switches over enumerations can name a
  // kind left out here. Some kinds share a route: a test event counts with the event service, and
  // resuming a subscription counts as that subscription.
  switch (kind) {
    case Kind::Versions:
    case Kind::Odata:
    case Kind::Metadata:
    case Kind::SchemaFile:
    case Kind::JsonSchemas:
    case Kind::JsonSchema:
      return Route::Schemas;
    case Kind::Root:
      return Route::Root;
    case Kind::ChassisCollection:
      return Route::ChassisCollection;
    case Kind::Chassis:
      return Route::Chassis;
    case Kind::SessionService:
      return Route::SessionService;
    case Kind::Sessions:
      return Route::Sessions;
    case Kind::Session:
      return Route::Session;
    case Kind::AccountService:
      return Route::AccountService;
    case Kind::Accounts:
      return Route::Accounts;
    case Kind::Account:
      return Route::Account;
    case Kind::Roles:
      return Route::Roles;
    case Kind::Role:
      return Route::Role;
    case Kind::EventService:
    case Kind::SubmitTestEvent:
      return Route::EventService;
    case Kind::EventStream:
      return Route::EventStream;
    case Kind::Subscriptions:
      return Route::Subscriptions;
    case Kind::Subscription:
    case Kind::ResumeSubscription:
      return Route::Subscription;
    case Kind::Metrics:
      return Route::Metrics;
    case Kind::Unknown:
      break;
  }
  return Route::Unknown;
}

inline constexpr char kMetricsUri[] = "/metrics";

struct Target {
  Kind kind = Kind::Unknown;
  // Empty for a single resource or a whole collection; subscription() tells the collection from a
  // member by that.
  std::string id;  // of a session, an account, a role, a schema
};

// A member of `collection`: the one path segment after it, or nothing.
std::optional<std::string> memberOf(const std::string& path, const char* collection) {
  // With "/a" as the collection, "/a/7" gives "7", while "/a", "/a/" and "/a/7/x" give nothing. So
  // an id found here is never empty and never holds a slash.
  const std::string prefix = std::string(collection) + "/";
  if (path.rfind(prefix, 0) != 0 || path.size() == prefix.size() ||
      path.find('/', prefix.size()) != std::string::npos)
    return std::nullopt;
  return path.substr(prefix.size());
}

Target resolve(std::string path, const std::string& chassisId) {
  // One trailing slash is dropped, so that "/redfish/v1/" finds the same resource as
  // "/redfish/v1"; the path "/" alone stays as it is.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  static const std::pair<const char*, Kind> kFixed[] = {
      {kVersionsUri, Kind::Versions},
      {kOdataUri, Kind::Odata},
      {kMetadataUri, Kind::Metadata},
      {"/redfish/v1", Kind::Root},
      {kChassisCollectionUri, Kind::ChassisCollection},
      {kSessionServiceUri, Kind::SessionService},
      {kSessionsUri, Kind::Sessions},
      {kAccountServiceUri, Kind::AccountService},
      {kAccountsUri, Kind::Accounts},
      {kRolesUri, Kind::Roles},
      {kJsonSchemasUri, Kind::JsonSchemas},
      {kEventServiceUri, Kind::EventService},
      {kEventStreamUri, Kind::EventStream},
      {kSubscriptionsUri, Kind::Subscriptions},
      {kSubmitTestEventUri, Kind::SubmitTestEvent},
      {kMetricsUri, Kind::Metrics},
  };
  for (const auto& [uri, kind] : kFixed)
    if (path == uri) return {kind, ""};
  if (path == chassisUri(chassisId)) return {Kind::Chassis, ""};
  // A POST to a collection's Members creates a member as a POST to the collection does.
  static const std::pair<const char*, Kind> kCollections[] = {
      {kSessionsUri, Kind::Session},
      {kAccountsUri, Kind::Account},
      {kRolesUri, Kind::Role},
      {kJsonSchemasUri, Kind::JsonSchema},
      {kSubscriptionsUri, Kind::Subscription},
  };
  for (const auto& [uri, kind] : kCollections) {
    if (std::optional<std::string> id = memberOf(path, uri)) {
      // For sessions, accounts and subscriptions "Members" thus stands for the collection and
      // cannot be an id. Roles and schemas take no POST, so there it is looked up like any other
      // id.
      if (*id == "Members" && kind != Kind::Role && kind != Kind::JsonSchema)
        return {kind == Kind::Session   ? Kind::Sessions
                : kind == Kind::Account ? Kind::Accounts
                                        : Kind::Subscriptions,
                ""};
      return {kind, *id};
    }
  }
  constexpr char kResume[] = "/Actions/EventDestination.ResumeSubscription";
  // sizeof counts the closing NUL, hence the minus one for the length of the text. The
  // subscriptions' URI followed by "/7" and this suffix gives the id "7". The loop above has let
  // such a path through, because memberOf refuses a further slash.
  if (path.size() > sizeof kResume &&
      path.compare(path.size() - (sizeof kResume - 1), std::string::npos, kResume) == 0) {
    if (std::optional<std::string> id =
            memberOf(path.substr(0, path.size() - (sizeof kResume - 1)), kSubscriptionsUri))
      return {Kind::ResumeSubscription, *id};
  }
  if (findSchemaFile(path) != nullptr) return {Kind::SchemaFile, ""};
  return {};
}

// The same list is sent in the Allow header and searched by allows(), so the two cannot disagree.
const char* allowed(Kind kind) {
  switch (kind) {
    case Kind::Chassis:
      return "GET, HEAD, PATCH";
    case Kind::Sessions:
    case Kind::Accounts:
    case Kind::Subscriptions:
      return "GET, HEAD, POST";
    case Kind::ResumeSubscription:
    case Kind::SubmitTestEvent:
      return "POST";
    case Kind::Session:
      return "GET, HEAD, DELETE";
    case Kind::Account:
    case Kind::Subscription:
      return "GET, HEAD, PATCH, DELETE";
    case Kind::Unknown:
      return "";
    default:
      return "GET, HEAD";
  }
}

// The match must be a whole entry of the list, so the characters around it are tested. In "GET,
// HEAD, PATCH, DELETE", "PATCH" is found at 11 with a space before it and a comma after it and
// passes; "ET" is found at 1, after a "G", and fails.
bool allows(Kind kind, const std::string& method) {
  const std::string list = allowed(kind);
  size_t at = list.find(method);
  return at != std::string::npos && (at == 0 || list[at - 1] == ' ') &&
         (at + method.size() == list.size() || list[at + method.size()] == ',');
}

// What needs no login: what describes the service, and logging in.
bool isOpen(Kind kind, const std::string& method) {
  // For the session collection only the POST that logs in is open; listing the sessions needs a
  // login. The other kinds named here are open for reading alone, so any other method on them asks
  // for a login first.
  switch (kind) {
    case Kind::Versions:
    case Kind::Odata:
    case Kind::Metadata:
    case Kind::SchemaFile:
    case Kind::Root:
      return method == "GET" || method == "HEAD";
    case Kind::Sessions:
      return method == "POST";
    default:
      return false;
  }
}

// The Link to the body's schema goes only with a success. Without the replacing handler, dump()
// would throw on malformed UTF-8, and an error answer that quotes such a path would itself fail.
void answerJson(HttpResponse& response, int status, const json& body) {
  response.status = status;
  if (status < 300) {
    if (const std::string link = describedBy(body); !link.empty())
      response.headers.set("Link", link);
  }
  // Text that came from the request (a path in a message) may be malformed UTF-8: replaced.
  response.setBody(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

bool has(const Logins::Caller& caller, Privileges privileges) {
  // Every privilege asked for must be there, not just one of them, when several are combined.
  return (caller.privileges & privileges) == privileges;
}

// Parses without exceptions. Null stands for malformed JSON and also for valid JSON that is no
// object, such as [1]; callers answer both with 400. An empty object is not null and goes on to
// the caller's own checks.
json parsedObject(const std::string& body) {
  json parsed = json::parse(body, nullptr, false);
  return parsed.is_object() ? parsed : json();
}

void addServiceHeaders(HttpResponse& response) { response.headers.set("OData-Version", "4.0"); }

// A subscriber's stream as an answer's body; the subscription ends with the answer.
class EventStream final : public HttpStream {
 public:
  // The subscription lasts as long as this object: the response shares its ownership, and when the
  // last holder lets go, the destructor unsubscribes. The count of open streams goes up here and
  // down there, so the two must stay a pair.
  EventStream(Events& events, Metrics& metrics, std::shared_ptr<Events::Subscriber> subscriber)
      : events_(events), metrics_(metrics), subscriber_(std::move(subscriber)) {
    metrics_.streamOpened();
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  ~EventStream() override {
    events_.unsubscribe(subscriber_);
    metrics_.streamClosed();
  }

  std::optional<std::string> take() override { return subscriber_->take(); }
  void whenReady(std::function<void()> ready) override { subscriber_->whenReady(std::move(ready)); }

 private:
  Events& events_;
  Metrics& metrics_;
  const std::shared_ptr<Events::Subscriber> subscriber_;
};

}  // namespace

void answerError(HttpResponse& response, const RedfishError& error) {
  answerJson(response, error.status, errorBody(error));
}

// Builds a complete answer without a request or a Service, so it sets the service's header itself
// and counts nothing in the metrics. A status other than 413 gets the general message.
HttpResponse refusal(int status) {
  HttpResponse response;
  answerError(response,
              failure(status, status == 413 ? base::payloadTooLarge() : base::generalError()));
  addServiceHeaders(response);
  return response;
}

// All but the settings are held by reference and must outlive the service. chassisBody_ is built
// from settings_, since the parameter has been moved from by then; members are initialized in the
// order of their declaration, so settings_ has to be declared ahead of chassisBody_.
Service::Service(Chassis& chassis, Users& users, Logins& logins, Events& events,
                 Subscriptions& subscriptions, Metrics& metrics, ServiceSettings settings)
    : chassis_(chassis),
      users_(users),
      logins_(logins),
      events_(events),
      subscriptions_(subscriptions),
      metrics_(metrics),
      settings_(std::move(settings)),
      chassisBody_(chassis_, settings_.identify) {}

namespace {
// Thrown inside handle() when an answer asked for at once would have to wait.
struct WouldWait {};
}  // namespace

// Gives nothing for a method that changes something, and for any exception, WouldWait included.
// The half-made response is then dropped uncounted, and the request is to go through answer(),
// which counts it once.
std::optional<HttpResponse> Service::answerAtOnce(const HttpRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
  HttpResponse response;
  Route route = Route::Unknown;
  try {
    handle(request, response, true, route);
  } catch (...) {
    return std::nullopt;  // answer() gives it, or logs what failed
  }
  return finished(std::move(response), route);
}

// Goes by the method alone: a PATCH of an account or a subscription counts as well as one of the
// chassis, and a POST or DELETE does not.
bool Service::writes(const HttpRequest& request) { return request.method == "PATCH"; }

HttpResponse Service::answer(const HttpRequest& request) {
  HttpResponse response;
  Route route = Route::Unknown;
  try {
    // An oversized body is refused before anything looks at it, the login included, so its 413 is
    // counted under the unknown route.
    if (request.body.size() > kLargestRequestBody)
      response = refusal(413);
    else
      handle(request, response, false, route);
  } catch (const zqhost::HostError& error) {
    // Named by its cause, as zqhost set names it (a full disk, a read-only state file).
    const std::string cause = zqhost::failureLine(error);
    std::cerr << "zqhost serve: " << cause << "\n";
    json body = errorBody(failure(500, base::internalError()));
    body["error"]["message"] = cause;
    // Starts afresh, so that headers set before the failure, such as Allow or an ETag, do not go
    // out with the error. `route` keeps what handle() had found, and the 500 is counted there.
    response = HttpResponse{};
    answerJson(response, 500, body);
  } catch (const std::exception& error) {
    std::cerr << "zqhost serve: " << error.what() << "\n";
    response = HttpResponse{};
    answerError(response, failure(500, base::internalError()));
  } catch (...) {
    std::cerr << "zqhost serve: an unknown failure\n";
    response = HttpResponse{};
    answerError(response, failure(500, base::internalError()));
  }
  return finished(std::move(response), route);
}

// Every answer leaves through here: the service's headers, and the count by route and status.
HttpResponse Service::finished(HttpResponse response, Route route) {
  addServiceHeaders(response);
  metrics_.countRequest(route, response.status);
  return response;
}

void Service::handle(const HttpRequest& request, HttpResponse& response, bool atOnce,
                     Route& route) {
  // Pages come ahead of the version check and the login, so they need neither.
  if (answerPage(request, response)) {
    route = Route::Page;
    return;
  }
  const std::string path = request.path();
  const std::string& method = request.method;
  // A request without the header passes; only another value than 4.0 is refused. The route is not
  // known yet, so this 412 is counted as unknown.
  if (request.headers.has("OData-Version") && request.headers.get("OData-Version") != "4.0")
    return answerError(response, failure(412, base::headerInvalid("OData-Version")));
  const Target target = resolve(path, chassis_.id());
  // Set before the login is checked, so that refusals are counted under the resource asked for,
  // and handed out by reference, so that it survives an exception.
  route = routeOf(target.kind);
  // What describes the service, and logging in, need no login; /metrics none from loopback when
  // the service is told so; everything else does, before it says whether a resource exists.
  const bool open = isOpen(target.kind, method) ||
                    (target.kind == Kind::Metrics && settings_.metricsOpenOnLoopback &&
                     isLoopback(request.remoteAddress));
  Logins::Caller caller;
  if (!open) {
    const std::string token = request.headers.get("X-Auth-Token");
    const std::string authorization = request.headers.get("Authorization");
    if (atOnce) {
      std::optional<Logins::Caller> known =
          logins_.authenticateKnown(token, authorization, request.remoteAddress);
      if (!known) throw WouldWait{};  // a refusal, or a hash, is for answer() to give
      caller = *known;
    } else {
      const Logins::Outcome outcome =
          logins_.authenticate(token, authorization, request.remoteAddress);
      if (!outcome.caller) {
        // A request with no credentials at all is refused too, but does not count as a failed
        // login.
        if (!token.empty() || !authorization.empty()) metrics_.countFailedLogin();
        return refuseLogin(outcome, response);
      }
      caller = *outcome.caller;
    }
  }
  // Answers that may depend on the caller or on the moment are not to be kept by caches. It is set
  // before the errors below, so they carry it as well; the documents that describe the service may
  // be kept.
  if (target.kind != Kind::Versions && target.kind != Kind::Odata &&
      target.kind != Kind::Metadata && target.kind != Kind::SchemaFile)
    response.headers.set("Cache-Control", "no-store");
  if (target.kind == Kind::Unknown)
    return answerError(response, failure(404, base::resourceMissingAtURI(path)));
  response.headers.set("Allow", allowed(target.kind));
  // Since the login came first, a POST to the service root without one is answered 401 and not
  // 405.
  if (!allows(target.kind, method))
    return answerError(response, failure(405, base::operationNotAllowed()));
  // Every route, /metrics too, asks for the Login privilege at least; ReadOnly has it.
  if (!open && !has(caller, kLogin))
    return answerError(response, failure(403, base::insufficientPrivilege()));
  switch (target.kind) {
    case Kind::Versions:
      return answerJson(response, 200, versionsDocument());
    case Kind::Odata:
      return answerJson(response, 200, odataServiceDocument());
    case Kind::Metadata:
    case Kind::SchemaFile: {
      const EmbeddedFile* file = findSchemaFile(path);
      response.status = 200;
      return response.setBody(std::string(file->body), std::string(file->contentType));
    }
    case Kind::Root:
      return answerJson(response, 200, serviceRoot());
    case Kind::ChassisCollection:
      return answerJson(response, 200, chassisCollection(chassis_.id()));
    case Kind::Chassis:
      if (method != "PATCH") {
        if (!atOnce) return answerChassis(response, chassis_.read());
        // Null means that no reading can be given at once; answer() then calls read(), which may
        // wait for the hardware.
        const std::shared_ptr<const Reading> fresh = chassis_.readFresh();
        if (fresh == nullptr) throw WouldWait{};
        return answerChassis(response, fresh);
      }
      if (!has(caller, kConfigureComponents))
        return answerError(response, failure(403, base::insufficientPrivilege()));
      return patchChassis(request, response);
    case Kind::SessionService:
      return answerJson(response, 200, sessionService(settings_.sessionIdleSeconds));
    case Kind::Sessions: {
      if (method == "POST") return openSession(request, response);
      std::vector<std::string> ids;
      // A caller without ConfigureUsers sees only the sessions of its own user; the others are
      // left out and not reported as refused.
      for (const Logins::SessionInfo& session : logins_.sessions())
        if (session.user == caller.user || has(caller, kConfigureUsers)) ids.push_back(session.id);
      return answerJson(response, 200, sessionCollection(ids));
    }
    case Kind::Session: {
      const std::optional<Logins::SessionInfo> session = logins_.session(target.id);
      if (!session) return answerError(response, failure(404, base::resourceMissingAtURI(path)));
      // A user may see and close its own sessions, those opened by other logins of the same user
      // included; for another user's it takes ConfigureUsers.
      if (session->user != caller.user && !has(caller, kConfigureUsers))
        return answerError(response, failure(403, base::insufficientPrivilege()));
      if (method == "DELETE") {
        logins_.close(target.id);
        response.status = 204;
        return;
      }
      return answerJson(response, 200, sessionResource(session->id, session->user));
    }
    case Kind::AccountService:
      return answerJson(response, 200, accountService(logins_.lockout()));
    case Kind::Accounts:
      if (method == "POST") return createAccount(caller, request, response);
      return listAccounts(caller, response);
    case Kind::Account:
      return account(caller, target.id, request, response);
    case Kind::Roles:
      return answerJson(response, 200, roleCollection());
    case Kind::Role: {
      const Role* role = findRole(target.id);
      if (role == nullptr)
        return answerError(response, failure(404, base::resourceMissingAtURI(path)));
      return answerJson(response, 200, roleResource(*role));
    }
    case Kind::JsonSchemas:
      return answerJson(response, 200, jsonSchemaCollection());
    case Kind::JsonSchema: {
      const json file = jsonSchemaFile(target.id);
      if (file.is_null())
        return answerError(response, failure(404, base::resourceMissingAtURI(path)));
      return answerJson(response, 200, file);
    }
    case Kind::EventService:
      return answerJson(response, 200, eventService(subscriptions_.delivery()));
    case Kind::EventStream:
      return streamEvents(request.headers.get("Last-Event-ID"), response);
    case Kind::Metrics:
      if (atOnce) throw WouldWait{};  // a scrape may read the hardware
      return answerMetrics(response);
    case Kind::Subscriptions:
    // The id is empty for the collection, and the flag tells resuming from the other requests on a
    // member.
    case Kind::Subscription:
    case Kind::ResumeSubscription:
      return subscription(caller, target.id, target.kind == Kind::ResumeSubscription, request,
                          response);
    case Kind::SubmitTestEvent:
      if (!has(caller, kConfigureManager))
        return answerError(response, failure(403, base::insufficientPrivilege()));
      return submitTestEvent(request, response);
    case Kind::Unknown:
      break;
  }
}

// The order matters: a header that cannot be read is the client's mistake (400), a lockout comes
// with its time to wait (429), and only what is left is a plain 401, which invites the client to
// log in with Basic.
void Service::refuseLogin(const Logins::Outcome& outcome, HttpResponse& response) {
  if (outcome.malformed)
    return answerError(response, failure(400, base::headerInvalid("Authorization")));
  if (outcome.retryAfter.count() > 0) {
    // Locked out: said as such, with when to try again, never as a wrong password.
    const std::string seconds = std::to_string(outcome.retryAfter.count());
    response.headers.set("Retry-After", seconds);
    return answerError(response, failure(429, base::serviceTemporarilyUnavailable(seconds)));
  }
  response.headers.set("WWW-Authenticate", "Basic realm=\"zqhost\", charset=\"UTF-8\"");
  answerError(response, failure(401, base::noValidSession()));
}

void Service::listAccounts(const Logins::Caller& caller, HttpResponse& response) {
  std::vector<Account> accounts = users_.list();
  // The list is cut down to the caller's own account instead of being refused, so every logged-in
  // user gets a 200 here.
  if (!has(caller, kConfigureUsers))
    std::erase_if(accounts, [&](const Account& account) { return account.name != caller.user; });
  answerJson(response, 200, accountCollection(accounts));
}

namespace {

// The password's value is never quoted back.
RedfishMessage passwordRefused(const std::string& problem) {
  // Used wherever a password breaks the rules: the value is given as "(hidden)", and what is wrong
  // with it goes into the resolution.
  RedfishMessage message = propertyValueFormatError("(hidden)", "Password");
  message.resolution = problem;
  return message;
}

// Turns a refused change into its answer. Done writes nothing, so callers test for it first and
// give their own success. LastAdministrator can come from a removal or from a change, and both get
// the same 409.
void answerChange(Users::Outcome outcome, HttpResponse& response, const std::string& uri) {
  switch (outcome) {
    case Users::Outcome::Missing:
      return answerError(response, failure(404, base::resourceMissingAtURI(uri)));
    case Users::Outcome::Exists:
      return answerError(
          response, failure(409, base::resourceAlreadyExists("ManagerAccount", "UserName", uri)));
    case Users::Outcome::LastAdministrator:
      return answerError(response, failure(409, base::resourceCannotBeDeleted()));
    case Users::Outcome::Done:
      break;
  }
}

}  // namespace

void Service::createAccount(const Logins::Caller& caller, const HttpRequest& request,
                            HttpResponse& response) {
  if (!has(caller, kConfigureUsers))
    return answerError(response, failure(403, base::insufficientPrivilege()));
  const json body = parsedObject(request.body);
  if (body.is_null()) return answerError(response, RedfishError{400, {malformedJson()}});
  RedfishError refused{400, {}};
  // Faults are gathered so that one answer names them all: a body with only "UserName" gets two
  // messages, for Password and RoleId. This round looks at presence and type alone, because the
  // conversions to std::string below would throw on a value of another type.
  for (const char* name : {"UserName", "Password", "RoleId"}) {
    if (!body.contains(name))
      refused.messages.push_back(propertyMissing(name));
    else if (!body[name].is_string())
      refused.messages.push_back(propertyValueTypeError(
          std::string(name) == "Password" ? json("(hidden)") : body[name], name));
  }
  for (const auto& [key, value] : body.items()) {
    // New accounts are enabled, so "Enabled": true asks for nothing more and is accepted; false
    // falls through to the check below and is refused as unknown.
    if (key == "Enabled" && value == true) continue;
    if (key != "UserName" && key != "Password" && key != "RoleId" && key.rfind("@odata.", 0) != 0)
      refused.messages.push_back(propertyUnknown(key));
  }
  if (!refused.messages.empty()) return answerError(response, refused);
  const std::string name = body["UserName"];
  const std::string password = body["Password"];
  const std::string role = body["RoleId"];
  if (!isUserName(name)) refused.messages.push_back(propertyValueFormatError(name, "UserName"));
  if (const std::string problem = passwordProblem(password); !problem.empty())
    refused.messages.push_back(passwordRefused(problem));
  if (findRole(role) == nullptr) refused.messages.push_back(propertyValueNotInList(role, "RoleId"));
  if (!refused.messages.empty()) return answerError(response, refused);
  // Whether the name is taken is left to add(), whose Exists outcome becomes the 409, so there is
  // no separate lookup ahead of it.
  const Users::Outcome outcome = users_.add(name, password, role);
  if (outcome != Users::Outcome::Done) return answerChange(outcome, response, accountUri(name));
  std::cerr << "zqhost serve: " << caller.user << " added the account " << name << " (" << role
            << ")\n";
  const std::optional<Account> made = users_.find(name);
  response.headers.set("Location", accountUri(name));
  response.headers.set("ETag", made->etag);
  answerJson(response, 201, accountResource(*made));
}

void Service::account(const Logins::Caller& caller, const std::string& name,
                      const HttpRequest& request, HttpResponse& response) {
  const std::optional<Account> found = users_.find(name);
  // A caller may read its own account and change its password without ConfigureUsers; the checks
  // below are built on this.
  const bool own = name == caller.user;
  // Without ConfigureUsers, another's account is as good as absent.
  if (!found || (!own && !has(caller, kConfigureUsers))) {
    if (found) return answerError(response, failure(403, base::insufficientPrivilege()));
    return answerError(response, failure(404, base::resourceMissingAtURI(accountUri(name))));
  }
  if (request.method == "GET" || request.method == "HEAD") {
    response.headers.set("ETag", found->etag);
    return answerJson(response, 200, accountResource(*found));
  }
  if (request.method == "DELETE") {
    // Needed for one's own account too, which the check above let through.
    if (!has(caller, kConfigureUsers))
      return answerError(response, failure(403, base::insufficientPrivilege()));
    const Users::Outcome outcome = users_.remove(name);
    if (outcome != Users::Outcome::Done) return answerChange(outcome, response, accountUri(name));
    // Sessions are held apart from the accounts, so those of the removed user are ended here, the
    // caller's own included if it removed itself.
    logins_.closeSessionsOf(name);
    std::cerr << "zqhost serve: " << caller.user << " removed the account " << name << "\n";
    response.status = 204;
    return;
  }
  const std::string ifMatch = request.headers.get("If-Match");
  // Only a PATCH gets this far. No If-Match, "*" or the current ETag lets it go on; an ETag from
  // before another change gives 412, so that the other change is not overwritten unseen.
  if (!ifMatch.empty() && ifMatch != "*" && ifMatch != found->etag)
    return answerError(response, failure(412, base::preconditionFailed()));
  const json body = parsedObject(request.body);
  if (body.is_null()) return answerError(response, RedfishError{400, {malformedJson()}});
  std::optional<std::string> password, role;
  RedfishError refused{400, {}};
  // Nothing is changed in this loop: values are collected and faults gathered, so a body with one
  // good and one bad property changes neither.
  for (const auto& [key, value] : body.items()) {
    if (key.rfind("@odata.", 0) == 0) continue;  // annotations are not properties to set
    if (key == "Password" && value.is_string()) {
      password = value.get<std::string>();
      if (const std::string problem = passwordProblem(*password); !problem.empty())
        refused.messages.push_back(passwordRefused(problem));
    } else if (key == "RoleId" && value.is_string()) {
      role = value.get<std::string>();
      if (findRole(*role) == nullptr)
        refused.messages.push_back(propertyValueNotInList(value, "RoleId"));
    } else if ((key == "UserName" && value == name) || (key == "Enabled" && value == true)) {
      // unchanged: accounts are not renamed or disabled
    } else if (key == "UserName" || key == "Enabled" || key == "Locked") {
      refused.messages.push_back(propertyNotWritable(key));
    } else if (key == "Password" || key == "RoleId") {
      refused.messages.push_back(
          propertyValueTypeError(key == "Password" ? json("(hidden)") : value, key));
    } else {
      refused.messages.push_back(propertyUnknown(key));
    }
  }
  if (!refused.messages.empty()) return answerError(response, refused);
  // One's own password needs ConfigureSelf; a role, or another's account, ConfigureUsers.
  const Privileges needed =
      (role && *role != found->role) || !own ? kConfigureUsers : kConfigureSelf;
  if (!has(caller, needed))
    return answerError(response, failure(403, base::insufficientPrivilege()));
  // A body with nothing to set, such as "Enabled": true alone, skips this and gets the account as
  // it is. After a change of one's own password the session that asked for it stays open; when it
  // is another's account, all of its sessions end.
  if (password || role) {
    const Users::Outcome outcome = users_.change(name, password, role);
    if (outcome != Users::Outcome::Done) return answerChange(outcome, response, accountUri(name));
    // A new password ends the account's other sessions; a new role counts at once anyway.
    if (password) logins_.closeSessionsOf(name, own ? caller.sessionId : "");
    std::cerr << "zqhost serve: " << caller.user << " changed the account " << name << "\n";
  }
  const std::optional<Account> now = users_.find(name);
  response.headers.set("ETag", now->etag);
  answerJson(response, 200, accountResource(*now));
}

// Serves reading and switching alike, so a PATCH answers with the same body and ETag as a GET. It
// does not go through answerJson and sets the Link itself, worked out once because the type is
// constant.
void Service::answerChassis(HttpResponse& response, const std::shared_ptr<const Reading>& reading) {
  response.status = 200;
  response.headers.set("ETag", reading->etag);
  static const std::string kLink = describedBy({{"@odata.type", kChassisType}});
  response.headers.set("Link", kLink);
  response.setBody(chassisBody_.of(reading), "application/json");
}

void Service::patchChassis(const HttpRequest& request, HttpResponse& response) {
  // The plan is made against the elements as they are read here; whether they have changed since
  // the client's ETag is for switchLights to tell, which gets the If-Match.
  const std::shared_ptr<const Reading> reading = chassis_.read();
  const PatchPlan plan = planPatch(request.body, reading->elements, settings_.identify);
  if (!plan.refusals.empty()) return answerError(response, RedfishError{400, plan.refusals});
  if (plan.lights.empty()) return answerChassis(response, reading);  // nothing to switch
  // The time in the service's queue of writers counts against the wait.
  const auto now = std::chrono::steady_clock::now();
  // An unset time of arrival means that the request was not stamped, and it is taken as not having
  // queued. Without this case the difference would be counted from the clock's own start and would
  // use up the whole wait.
  const auto queued = request.receivedAt == std::chrono::steady_clock::time_point{}
                          ? std::chrono::steady_clock::duration::zero()
                          : now - request.receivedAt;
  // With a wait of 5 s, a request that queued for 2 s has 3000 ms left for the lock, and one that
  // queued for 7 s has 0, not a negative time.
  const auto wait =
      std::max(std::chrono::milliseconds(0),
               std::chrono::duration_cast<std::chrono::milliseconds>(settings_.wait - queued));
  Chassis::Switched switched;
  try {
    switched = chassis_.switchLights(plan.lights, request.headers.get("If-Match"), wait);
  } catch (const zqhost::SwitchingLockBusy& busy) {
    std::cerr << "zqhost serve: a PATCH was answered 503: " << busy.what() << "\n";
    // At least 1, so that a service set to wait 0 s does not tell its clients to try again at
    // once.
    const std::string retry = std::to_string(std::max<long long>(1, settings_.wait.count()));
    response.headers.set("Retry-After", retry);
    RedfishMessage message = base::serviceTemporarilyUnavailable(retry);
    message.resolution = busy.what();
    return answerError(response, failure(503, message));
  } catch (const zqhost::HostError& error) {
    // The failure named by its cause (the hardware's own words, a state file that cannot be
    // written), in the answer as in the log, as zqhost set names it.
    const std::string cause = zqhost::failureLine(error);
    std::cerr << "zqhost serve: switching failed: " << cause << "\n";
    // Caught here and not left to answer(), so that the error says the operation failed and
    // carries the cause as its summary.
    RedfishError failed = failure(500, base::operationFailed());
    failed.summary = cause;
    return answerError(response, failed);
  }
  // The If-Match did not fit the lights as they were at the time of switching.
  if (switched.stale) return answerError(response, failure(412, base::preconditionFailed()));
  // Lights that were turned down are named one by one, each as a value not allowed for the Lights
  // property.
  if (!switched.refused.empty()) {
    RedfishError refused{400, {}};
    for (const std::string& light : switched.refused)
      refused.messages.push_back(
          propertyValueNotInList(light, std::string("Oem/") + kOemKey + "/Lights"));
    return answerError(response, refused);
  }
  answerChassis(response, switched.now);
}

namespace {

// A login's body is JSON only: a page on another origin cannot send that without the browser's
// leave, as it can a form or text/plain.
bool isJsonBody(const HttpRequest& request) {
  // Parameters, spaces before them and upper case do not matter: "Application/JSON ;
  // charset=utf-8" is cut to "Application/JSON ", trimmed and lowered, and passes. Without a
  // semicolon, find gives npos and the whole value stays. A missing header gives an empty type and
  // fails.
  std::string type = request.headers.get("Content-Type");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type == "application/json";
}

}  // namespace

void Service::openSession(const HttpRequest& request, HttpResponse& response) {
  if (!isJsonBody(request))
    return answerError(response, failure(415, base::headerInvalid("Content-Type")));
  const json body = parsedObject(request.body);
  if (body.is_null()) return answerError(response, RedfishError{400, {malformedJson()}});
  RedfishError refused{400, {}};
  for (const char* name : {"UserName", "Password"}) {
    if (!body.contains(name))
      refused.messages.push_back(propertyMissing(name));
    else if (!body[name].is_string())
      refused.messages.push_back(propertyValueTypeError(
          std::string(name) == "Password" ? json("(hidden)") : body[name], name));
  }
  // Unlike in an account's body, annotations are refused here too: only the two properties of a
  // login are taken.
  for (const auto& [key, value] : body.items())
    if (key != "UserName" && key != "Password") refused.messages.push_back(propertyUnknown(key));
  if (!refused.messages.empty()) return answerError(response, refused);
  // Asked before the password is checked, so that a full table costs no login attempt. It may
  // still fill up before open() is done, hence the second test after it.
  if (logins_.sessionsFull())
    return answerError(response, failure(503, base::sessionLimitExceeded()));
  const std::string user = body["UserName"];
  std::optional<Logins::NewSession> session;
  const Logins::Outcome outcome =
      logins_.open(user, body["Password"], request.remoteAddress, session);
  // Without a caller the login failed, and the answer is the same as for failed credentials on any
  // other request. The attempt is counted whatever the reason.
  if (!outcome.caller) {
    metrics_.countFailedLogin();
    return refuseLogin(outcome, response);
  }
  // The credentials were right but no session was made.
  if (!session) return answerError(response, failure(503, base::sessionLimitExceeded()));
  const std::string uri = std::string(kSessionsUri) + "/" + session->id;
  // The token is given in this header only; the body names just the session and its user.
  response.headers.set("X-Auth-Token", session->token);
  response.headers.set("Location", uri);
  answerJson(response, 201, sessionResource(session->id, user));
}

void Service::streamEvents(const std::string& lastEventId, HttpResponse& response) {
  // The id of the last event the client saw is passed on as it came, empty when there was none.
  // Null means that no further subscriber is taken now, and the client is told to try again in 10
  // s.
  std::shared_ptr<Events::Subscriber> subscriber = events_.subscribe(lastEventId);
  if (subscriber == nullptr) {
    response.headers.set("Retry-After", "10");
    return answerError(response, failure(503, base::serviceTemporarilyUnavailable("10")));
  }
  response.status = 200;
  response.headers.set("Content-Type", "text/event-stream");
  // From here on the stream owns the subscription. No body is set: the events are taken from the
  // stream as they come.
  response.stream = std::make_shared<EventStream>(events_, metrics_, std::move(subscriber));
}

void Service::answerMetrics(HttpResponse& response) {
  Metrics::Moment now;
  now.openSessions = logins_.sessions().size();
  // Declared outside the try because `now.elements` points into the reading, which must live until
  // exposition() has used it. When the read fails, the pointer keeps its initial value and the
  // answer is still a 200.
  std::shared_ptr<const Reading> reading;
  try {
    reading = chassis_.read();
    now.elements = &reading->elements;
  } catch (const zqhost::HostError& error) {
    // The failure is a metric of its own; the scrape still shows the service's health.
    std::cerr << "zqhost serve: reading the chassis for /metrics failed: " << error.what() << "\n";
  }
  response.status = 200;
  response.setBody(metrics_.exposition(now), "text/plain; version=0.0.4; charset=utf-8");
}

void Service::subscription(const Logins::Caller& caller, const std::string& id, bool resume,
                           const HttpRequest& request, HttpResponse& response) {
  const std::string& method = request.method;
  // Reading needs no more than the login that handle() has checked; adding, changing, resuming and
  // removing all need ConfigureComponents.
  if (method != "GET" && method != "HEAD" && !has(caller, kConfigureComponents))
    return answerError(response, failure(403, base::insufficientPrivilege()));
  // Only GET, HEAD and POST get here for the collection, as allows() has refused the rest.
  if (id.empty()) {
    if (method != "POST")
      return answerJson(response, 200, subscriptionCollection(subscriptions_.list()));
    const json body = parsedObject(request.body);
    if (body.is_null()) return answerError(response, RedfishError{400, {malformedJson()}});
    const Subscriptions::Made made = subscriptions_.add(body);
    // Either the new subscription is there or the refusal says why not, so `made` is read only
    // after this test.
    if (!made.made) return answerError(response, made.refused);
    std::cerr << "zqhost serve: " << caller.user << " subscribed " << made.made->destination
              << " (subscription " << made.made->id << ")\n";
    response.headers.set("Location", subscriptionUri(made.made->id));
    return answerJson(response, 201, subscriptionResource(*made.made));
  }
  const std::string uri = subscriptionUri(id);
  if (resume) {
    if (!subscriptions_.resume(id))
      return answerError(response, failure(404, base::resourceMissingAtURI(uri)));
    response.status = 204;
    return;
  }
  if (method == "DELETE") {
    if (!subscriptions_.remove(id))
      return answerError(response, failure(404, base::resourceMissingAtURI(uri)));
    response.status = 204;
    return;
  }
  if (method == "PATCH") {
    const json body = parsedObject(request.body);
    if (body.is_null()) return answerError(response, RedfishError{400, {malformedJson()}});
    // A refusal without messages means that the change was made. The request then goes on to the
    // lookup below, so a PATCH answers with the subscription as it now is.
    const RedfishError refused = subscriptions_.change(id, body);
    if (!refused.messages.empty()) return answerError(response, refused);
  }
  const std::optional<Subscriptions::Subscription> found = subscriptions_.find(id);
  if (!found) return answerError(response, failure(404, base::resourceMissingAtURI(uri)));
  answerJson(response, 200, subscriptionResource(*found));
}

void Service::submitTestEvent(const HttpRequest& request, HttpResponse& response) {
  const json body = parsedObject(request.body);
  if (body.is_null()) return answerError(response, RedfishError{400, {malformedJson()}});
  constexpr char kAction[] = "SubmitTestEvent";
  RedfishError refused{400, {}};
  static const char* const kTexts[] = {"MessageId", "Message",        "Severity",    "EventId",
                                       "EventType", "EventTimestamp", "EventGroupId"};
  // Each parameter is checked for name and type before anything is published, and faults are
  // gathered for one answer. The types matter further down: value() throws when a property that is
  // there cannot be converted to the type of its default.
  for (const auto& [key, value] : body.items()) {
    const bool text = std::find(std::begin(kTexts), std::end(kTexts), key) != std::end(kTexts);
    if (!text && key != "MessageArgs" && key != "OriginOfCondition") {
      refused.messages.push_back(base::actionParameterUnknown(kAction, key));
      continue;
    }
    // The texts must be strings, MessageArgs an array of strings only (an empty one passes), and
    // OriginOfCondition an object whose "@odata.id" is a string.
    const bool fits =
        text ? value.is_string()
        : key == "MessageArgs"
            ? value.is_array() && std::all_of(value.begin(), value.end(),
                                              [](const json& a) { return a.is_string(); })
            : value.is_object() && value.contains("@odata.id") && value["@odata.id"].is_string();
    if (!fits)
      refused.messages.push_back(base::actionParameterValueNotInList(value.dump(), key, kAction));
  }
  // The only parameter that must be given; the others have defaults or are left out.
  if (!body.contains("MessageId"))
    refused.messages.push_back(base::actionParameterMissing(kAction, "MessageId"));
  if (!refused.messages.empty()) return answerError(response, refused);
  // The record is built in a callback because the event's id is known only to publish(). With
  // {"MessageId": "X"} alone, the event has type "Other", that id as its EventId, the current
  // time, the text "A test event.", no arguments and severity "OK".
  events_.publish([&](const std::string& id) {
    json record = {
        {"MemberId", "0"},
        {"EventType", body.value("EventType", "Other")},
        {"EventId", body.value("EventId", id)},
        {"EventTimestamp", body.value("EventTimestamp", utcText(std::chrono::system_clock::now()))},
        {"MessageId", body["MessageId"]},
        {"Message", body.value("Message", "A test event.")},
        {"MessageArgs", body.value("MessageArgs", json::array())},
        {"MessageSeverity", body.value("Severity", "OK")}};
    // Has no sensible default, so the record carries it only when the request did.
    if (body.contains("OriginOfCondition")) record["OriginOfCondition"] = body["OriginOfCondition"];
    return json{{"@odata.type", "#Event.v1_7_0.Event"},
                {"Id", id},
                {"Name", "Test event"},
                {"Events", json::array({record})}};
  });
  response.status = 204;
}

}  // namespace zqserve
