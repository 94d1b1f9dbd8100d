// The Redfish resources of the service as JSON: the service root, the chassis collection and the
// chassis, the session service and its sessions, and the event service with its events.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Chassis.h"

namespace zqserve {

// Our organisation's key in a resource's Oem object.
inline constexpr char kOemKey[] = "Zqlyx";
inline constexpr char kChassisType[] = "#Chassis.v1_14_0.Chassis";
inline constexpr char kServiceRootUri[] = "/redfish/v1/";
inline constexpr char kChassisCollectionUri[] = "/redfish/v1/Chassis";
inline constexpr char kSessionServiceUri[] = "/redfish/v1/SessionService";
inline constexpr char kSessionsUri[] = "/redfish/v1/SessionService/Sessions";
inline constexpr char kEventServiceUri[] = "/redfish/v1/EventService";
inline constexpr char kEventStreamUri[] = "/redfish/v1/EventService/SSE";

// Redfish's names for a light's values 0, 1 and 2.
inline constexpr const char* kLightStates[3] = {"Off", "Green", "Yellow"};

// The light that IndicatorLED and LocationIndicatorActive stand for, and the value that lights it.
struct IdentifyLight {
  std::string name;  // empty: the first light
  uint32_t litValue = 2;
};

// The identify light's index among the lights, or -1 when the chassis has none of that name.
long identifyIndex(const zqhost::UserElements& elements, const IdentifyLight& identify);

std::string chassisUri(const std::string& id);
nlohmann::json serviceRoot();
nlohmann::json chassisCollection(const std::string& id);
// The chassis as its body is sent; `colours`: for each light, the colours that it has (its
// AllowableStates).
std::string chassisResource(const std::string& id, const Reading& reading,
                            const std::vector<std::vector<uint32_t>>& colours,
                            const IdentifyLight& identify);
nlohmann::json sessionService(unsigned idleSeconds);
nlohmann::json sessionCollection(const std::vector<std::string>& ids);
nlohmann::json sessionResource(const std::string& id, const std::string& user);
inline constexpr char kSubscriptionsUri[] = "/redfish/v1/EventService/Subscriptions";
inline constexpr char kSubmitTestEventUri[] =
    "/redfish/v1/EventService/Actions/EventService.SubmitTestEvent";

struct DeliverySettings {
  unsigned retryAttempts = 3;
  unsigned retryIntervalSeconds = 5;
};
nlohmann::json eventService(const DeliverySettings& delivery);

// One element's change between two readings, in the chassis' own terms.
struct ElementChange {
  std::string element;
  std::string property;             // a JSON pointer into the chassis: /Oem/Zqlyx/Lights/X/State
  std::optional<std::string> from;  // none: the element is new
  std::optional<std::string> to;    // none: the element went away
};
std::vector<ElementChange> changesBetween(const zqhost::UserElements& before,
                                          const zqhost::UserElements& now);

// A ResourceChanged event for the chassis, with each change in its Oem object; `id` is the
// event's number in the service's sequence.
nlohmann::json changeEvent(const std::string& chassisId, const std::string& id,
                           const std::vector<ElementChange>& changes);
// An event that says that events may have been lost (EventBufferExceeded).
nlohmann::json lostEvent(const std::string& id);
// "2027-01-01T22:30:00Z"
std::string utcText(std::chrono::system_clock::time_point when);

}  // namespace zqserve
