#include "Resources.h"

#include <ctime>

#include "ResourceEventMessages.h"

namespace zqserve {

using nlohmann::json;

namespace {

json link(const std::string& uri) { return {{"@odata.id", uri}}; }

std::string nowUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &now);
#else
  gmtime_r(&now, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

long identifyIndex(const zqhost::UserElements& elements, const IdentifyLight& identify) {
  if (identify.name.empty()) return elements.lights.empty() ? -1 : 0;
  for (size_t i = 0; i < elements.lights.size(); ++i)
    if (elements.lights[i].name == identify.name) return static_cast<long>(i);
  return -1;
}

std::string chassisUri(const std::string& id) {
  return std::string(kChassisCollectionUri) + "/" + id;
}

json serviceRoot() {
  return {{"@odata.id", kServiceRootUri},
          {"@odata.type", "#ServiceRoot.v1_5_0.ServiceRoot"},
          {"Id", "RootService"},
          {"Name", "Chassis features service"},
          {"RedfishVersion", "1.6.0"},
          {"Chassis", link(kChassisCollectionUri)},
          {"SessionService", link(kSessionServiceUri)},
          {"AccountService", link("/redfish/v1/AccountService")},
          {"EventService", link(kEventServiceUri)},
          {"JsonSchemas", link("/redfish/v1/JsonSchemas")},
          {"Links", {{"Sessions", link(kSessionsUri)}}}};
}

json chassisCollection(const std::string& id) {
  return {{"@odata.id", kChassisCollectionUri},
          {"@odata.type", "#ChassisCollection.ChassisCollection"},
          {"Name", "Chassis Collection"},
          {"Members", {link(chassisUri(id))}},
          {"Members@odata.count", 1}};
}

json chassisResource(const std::string& id, const Reading& reading,
                     const std::vector<std::vector<uint32_t>>& colours,
                     const IdentifyLight& identify) {
  json lights = json::object();
  for (size_t index = 0; index < reading.elements.lights.size(); ++index) {
    const zqhost::Element& light = reading.elements.lights[index];
    json allowable = json::array();
    if (index < colours.size())
      for (uint32_t colour : colours[index]) allowable.push_back(kLightStates[colour]);
    lights[light.name] = {{"State", light.value < 3 ? kLightStates[light.value] : "Off"},
                          {"AllowableStates", allowable}};
  }
  json switches = json::object();
  for (const zqhost::Element& element : reading.elements.switches)
    switches[element.name] = {{"On", element.value != 0}};
  json oem = {{"@odata.type", "#ZqlyxChassis.v1_0_0.ZqlyxChassis"},
              {"Lights", lights},
              {"Switches", switches}};
  json chassis = {{"@odata.id", chassisUri(id)}, {"@odata.type", "#Chassis.v1_14_0.Chassis"},
                  {"@odata.etag", reading.etag}, {"Id", id},
                  {"Name", "Chassis"},           {"ChassisType", "Other"},
                  {"Links", json::object()}};
  const long index = identifyIndex(reading.elements, identify);
  if (index >= 0) {
    const bool lit = reading.elements.lights[static_cast<size_t>(index)].value != 0;
    oem["IdentifyLight"] = reading.elements.lights[static_cast<size_t>(index)].name;
    chassis["IndicatorLED"] = lit ? "Lit" : "Off";
    chassis["LocationIndicatorActive"] = lit;
  }
  chassis["Oem"] = {{kOemKey, oem}};
  return chassis;
}

json sessionService(unsigned idleSeconds) {
  return {
      {"@odata.id", kSessionServiceUri}, {"@odata.type", "#SessionService.v1_1_8.SessionService"},
      {"Id", "SessionService"},          {"Name", "Session Service"},
      {"ServiceEnabled", true},          {"SessionTimeout", idleSeconds},
      {"Sessions", link(kSessionsUri)}};
}

json sessionCollection(const std::vector<std::string>& ids) {
  json members = json::array();
  for (const std::string& id : ids) members.push_back(link(std::string(kSessionsUri) + "/" + id));
  return {{"@odata.id", kSessionsUri},
          {"@odata.type", "#SessionCollection.SessionCollection"},
          {"Name", "Session Collection"},
          {"Members", members},
          {"Members@odata.count", ids.size()}};
}

json sessionResource(const std::string& id, const std::string& user) {
  return {{"@odata.id", std::string(kSessionsUri) + "/" + id},
          {"@odata.type", "#Session.v1_0_0.Session"},
          {"Id", id},
          {"Name", "User Session"},
          {"UserName", user}};
}

json eventService() {
  return {{"@odata.id", kEventServiceUri}, {"@odata.type", "#EventService.v1_3_0.EventService"},
          {"Id", "EventService"},          {"Name", "Event Service"},
          {"ServiceEnabled", true},        {"ServerSentEventUri", kEventStreamUri}};
}

json changeEvent(const std::string& chassisId, unsigned long long number) {
  const std::string id = std::to_string(number);
  return {{"@odata.type", "#Event.v1_7_0.Event"},
          {"Id", id},
          {"Name", "Chassis changed"},
          {"Events",
           {{{"MemberId", "0"},
             {"EventType", "Other"},  // deprecated, but the record's schema still requires it
             {"EventId", id},
             {"EventTimestamp", nowUtc()},
             {"MessageId", resourceevent::resourceChanged().id},
             {"Message", resourceevent::resourceChanged().message},
             {"MessageSeverity", "OK"},
             {"OriginOfCondition", link(chassisUri(chassisId))}}}}};
}

}  // namespace zqserve
