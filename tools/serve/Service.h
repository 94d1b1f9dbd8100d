// The Redfish service's answers: which resource a path names, who may ask, and what each method
// of each resource does. It knows HTTP through the service's own request and answer types, and
// does not know which server reads and sends them.
#pragma once

#include <atomic>
#include <string>

#include "Chassis.h"
#include "ChassisBody.h"
#include "Events.h"
#include "HttpMessage.h"
#include "Logins.h"
#include "Metrics.h"
#include "RedfishErrors.h"
#include "Resources.h"
#include "Subscriptions.h"

namespace zqserve {

struct ServiceSettings {
  IdentifyLight identify;
  unsigned sessionIdleSeconds = 1800;
  // How long a PATCH may wait for its turn and the switching lock, from when it was read.
  std::chrono::seconds wait{5};
  bool metricsOpenOnLoopback = false;  // /metrics needs no login from a loopback address
};

class Service {
 public:
  Service(Chassis& chassis, Users& users, Logins& logins, Events& events,
          Subscriptions& subscriptions, Metrics& metrics, ServiceSettings settings);

  // The answer to a request; a failure inside is logged and answered 500. Every answer carries
  // the service's own headers and is counted by its route and status.
  HttpResponse answer(const HttpRequest& request);
  // The answer when it can be given at once, without waiting for anything (no read of the
  // hardware, no password hash, no switch): a GET within the freshness bound with a known login;
  // nothing otherwise, when answer() must give it.
  std::optional<HttpResponse> answerAtOnce(const HttpRequest& request);
  // Whether the request may switch lights: such requests take their turns in order.
  static bool writes(const HttpRequest& request);

 private:
  HttpResponse finished(HttpResponse response, Route route);
  // Sets `route` as soon as it is known.
  void handle(const HttpRequest& request, HttpResponse& response, bool atOnce, Route& route);
  void answerChassis(HttpResponse& response, const std::shared_ptr<const Reading>& reading);
  void patchChassis(const HttpRequest& request, HttpResponse& response);
  void openSession(const HttpRequest& request, HttpResponse& response);
  void answerMetrics(HttpResponse& response);
  void refuseLogin(const Logins::Outcome& outcome, HttpResponse& response);
  void listAccounts(const Logins::Caller& caller, HttpResponse& response);
  void createAccount(const Logins::Caller& caller, const HttpRequest& request,
                     HttpResponse& response);
  void account(const Logins::Caller& caller, const std::string& name, const HttpRequest& request,
               HttpResponse& response);
  void streamEvents(const std::string& lastEventId, HttpResponse& response);
  // The subscriptions (`id` empty), one of them, or its ResumeSubscription action (`resume`).
  void subscription(const Logins::Caller& caller, const std::string& id, bool resume,
                    const HttpRequest& request, HttpResponse& response);
  void submitTestEvent(const HttpRequest& request, HttpResponse& response);

  Chassis& chassis_;
  Users& users_;
  Logins& logins_;
  Events& events_;
  Subscriptions& subscriptions_;
  Metrics& metrics_;
  const ServiceSettings settings_;
  ChassisBody chassisBody_;
};

// The largest request body that the service reads; a larger one is answered 413.
constexpr size_t kLargestRequestBody = 16 * 1024;

// Sets the status and the Redfish error body.
void answerError(HttpResponse& response, const RedfishError& error);
// The answer to a request that the server would not read or take (400, 408, 413, 431 …), with the
// service's own headers and a Redfish error body.
HttpResponse refusal(int status);

}  // namespace zqserve
