// The Redfish service's answers: which resource a path names, who may ask, and what each method
// of each resource does. It knows HTTP through the server library's request and response only.
#pragma once

#include <httplib.h>

#include <atomic>
#include <string>

#include "Chassis.h"
#include "Events.h"
#include "Logins.h"
#include "RedfishErrors.h"
#include "Resources.h"

namespace zqserve {

struct ServiceSettings {
  IdentifyLight identify;
  unsigned sessionIdleSeconds = 1800;
};

class Service {
 public:
  Service(Chassis& chassis, Logins& logins, Events& events, ServiceSettings settings);

  // Routes every request of `server` here, and fills the library's own error answers (an
  // oversized body, a request it could not read) with Redfish error bodies.
  void install(httplib::Server& server);

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  void getChassis(httplib::Response& response);
  void patchChassis(const httplib::Request& request, httplib::Response& response);
  void openSession(const httplib::Request& request, httplib::Response& response);
  void streamEvents(httplib::Response& response);

  Chassis& chassis_;
  Logins& logins_;
  Events& events_;
  const ServiceSettings settings_;
};

// Sets the status and the Redfish error body.
void answerError(httplib::Response& response, const RedfishError& error);

}  // namespace zqserve
