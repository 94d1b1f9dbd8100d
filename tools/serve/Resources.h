// The Redfish resources of the service as JSON: the service root, the chassis collection and the
// chassis, the session service and its sessions, and the event service with its events.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Chassis.h"

namespace zqserve {

// Our organisation's key in a resource's Oem object.
inline constexpr char kOemKey[] = "Zqlyx";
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
// `colours`: for each light, the colours that it has (its AllowableStates).
nlohmann::json chassisResource(const std::string& id, const Reading& reading,
                               const std::vector<std::vector<uint32_t>>& colours,
                               const IdentifyLight& identify);
nlohmann::json sessionService(unsigned idleSeconds);
nlohmann::json sessionCollection(const std::vector<std::string>& ids);
nlohmann::json sessionResource(const std::string& id, const std::string& user);
nlohmann::json eventService();
// A ResourceChanged event for the chassis; `number` counts the events of this service.
nlohmann::json changeEvent(const std::string& chassisId, unsigned long long number);

}  // namespace zqserve
