/*
 * Builds the JSON of the service's resources and events from values handed in, and keeps no state
 * of its own. Most resources are small trees of nlohmann::json, but the chassis is written
 * straight into a string. changesBetween compares two readings of the elements, and changeEvent
 * wraps its result into an event. identifyIndex decides which light the identify properties speak
 * of, both for the chassis text here and for the planning of a PATCH.
 */
#include "Resources.h"

#include <algorithm>
#include <ctime>

#include "BaseMessages.h"
#include "ElementPairs.h"
#include "ResourceEventMessages.h"

namespace zqserve {

using nlohmann::json;

namespace {

json link(const std::string& uri) { return {{"@odata.id", uri}}; }

// A value outside the three known states is shown as "Off" instead of reading past the table.
const char* lightState(uint32_t value) { return value < 3 ? kLightStates[value] : "Off"; }

// Makes the one record that an event here holds, which is why MemberId is fixed at "0". The
// timestamp is the moment of this call, not of the change.
json record(const std::string& id, const RedfishMessage& message, const json& origin) {
  json entry = {{"MemberId", "0"},
                {"EventType", "Other"},  // deprecated, but the record's schema still requires it
                {"EventId", id},
                {"EventTimestamp", utcText(std::chrono::system_clock::now())},
                {"MessageId", message.id},
                {"Message", message.message},
                {"MessageArgs", message.arguments},
                {"MessageSeverity", message.severity}};
  // A null origin leaves the member out, as lostEvent relies on.
  if (!origin.is_null()) entry["OriginOfCondition"] = origin;
  return entry;
}

// The event and its record carry the same id, since both callers pass it to record() as well.
json event(const std::string& id, const std::string& name, json records) {
  return {{"@odata.type", "#Event.v1_7_0.Event"}, {"Id", id}, {"Name", name}, {"Events", records}};
}

}  // namespace

// UTC in whole seconds, such as "2024-05-01T12:00:00Z". Both branches fill a struct of the
// caller's, whereas plain gmtime shares one between threads; note that their arguments are in
// opposite order.
std::string utcText(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &seconds);
#else
  gmtime_r(&seconds, &parts);
#endif
  // The text takes 20 characters and its terminator.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// An empty configured name means the first light. A name that matches no light gives -1 and does
// not fall back to the first, so callers must test for a negative index before using it.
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

// The service has one chassis, so the count is a constant that must agree with the single member.
json chassisCollection(const std::string& id) {
  return {{"@odata.id", kChassisCollectionUri},
          {"@odata.type", "#ChassisCollection.ChassisCollection"},
          {"Name", "Chassis Collection"},
          {"Members", {link(chassisUri(id))}},
          {"Members@odata.count", 1}};
}

namespace {

// A JSON string, escaped as nlohmann::json writes it.
std::string quoted(const std::string& text) { return json(text).dump(); }

}  // namespace

// Written as text rather than built as a tree and serialised: at thousands of lights the tree
// took most of the time of a PATCH's answer. The text is what the tree gave: compact, each
// object's members in the byte order of their names, a name given twice the last.
std::string chassisResource(const std::string& id, const Reading& reading,
                            const std::vector<std::vector<uint32_t>>& colours,
                            const IdentifyLight& identify) {
  const std::vector<zqhost::Element>& lights = reading.elements.lights;
  const std::vector<zqhost::Element>& switches = reading.elements.switches;
  // Each name once (its last element), in the byte order of the names.
  auto ordered = [](const std::vector<zqhost::Element>& elements) {
    // Sorts indexes, not elements, because `colours` is matched to the lights by their original
    // position.
    std::vector<size_t> order(elements.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The sort must be stable: elements of one name stay in list order, so the last of each run is
    // the last given. The names b, a, b sort to the indexes 1, 0, 2, and the loop below keeps 1
    // and 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return elements[a].name < elements[b].name; });
    std::vector<size_t> last;
    for (size_t i = 0; i < order.size(); ++i)
      if (i + 1 == order.size() || elements[order[i + 1]].name != elements[order[i]].name)
        last.push_back(order[i]);
    return last;
  };
  std::string text;
  // An estimate that saves regrowth; the string still grows if the names are long.
  text.reserve(160 + lights.size() * 96 + switches.size() * 32);
  // The members from here on are written by hand in byte order, where "@" comes before the
  // capitals and "Id" before "IndicatorLED". A new member has to go in at its sorted place.
  text += "{\"@odata.etag\":" + quoted(reading.etag) + ",\"@odata.id\":" + quoted(chassisUri(id)) +
          ",\"@odata.type\":" + quoted(kChassisType) +
          ",\"ChassisType\":\"Other\",\"Id\":" + quoted(id);
  // When this is negative, IndicatorLED, LocationIndicatorActive and IdentifyLight are all left
  // out. Any value but 0 counts as lit, whichever colour it is.
  const long identified = identifyIndex(reading.elements, identify);
  const bool lit = identified >= 0 && lights[static_cast<size_t>(identified)].value != 0;
  if (identified >= 0) text += std::string(",\"IndicatorLED\":") + (lit ? "\"Lit\"" : "\"Off\"");
  text += ",\"Links\":{}";
  if (identified >= 0)
    text += std::string(",\"LocationIndicatorActive\":") + (lit ? "true" : "false");
  text += ",\"Name\":\"Chassis\",\"Oem\":{" + quoted(kOemKey) +
          ":{\"@odata.type\":\"#ZqlyxChassis.v1_0_0.ZqlyxChassis\"";
  if (identified >= 0)
    text += ",\"IdentifyLight\":" + quoted(lights[static_cast<size_t>(identified)].name);
  text += ",\"Lights\":{";
  // Tells whether a comma is due; set again before the switches, which start an object of their
  // own.
  bool first = true;
  for (size_t index : ordered(lights)) {
    text += std::string(first ? "" : ",") + quoted(lights[index].name) + ":{\"AllowableStates\":[";
    first = false;
    // A light beyond the end of `colours` gets an empty list. The numbers inside are used as
    // indexes into kLightStates unchecked, so they must be below 3.
    if (index < colours.size())
      for (size_t c = 0; c < colours[index].size(); ++c)
        text += std::string(c == 0 ? "\"" : ",\"") + kLightStates[colours[index][c]] + "\"";
    text += "]";
    // Looked up by name, and a light without an entry has no LastChanged at all.
    if (const auto changed = reading.changedAt.find(lights[index].name);
        changed != reading.changedAt.end())
      text += ",\"LastChanged\":" + quoted(utcText(changed->second));
    text += std::string(",\"State\":\"") + lightState(lights[index].value) + "\"}";
  }
  text += "},\"Switches\":{";
  first = true;
  for (size_t index : ordered(switches)) {
    text += std::string(first ? "" : ",") + quoted(switches[index].name) +
            ":{\"On\":" + (switches[index].value != 0 ? "true" : "false") + "}";
    first = false;
  }
  // Closes Switches, the object under kOemKey, Oem and the resource.
  text += "}}}}";
  return text;
}

json sessionService(unsigned idleSeconds) {
  return {
      {"@odata.id", kSessionServiceUri}, {"@odata.type", "#SessionService.v1_1_8.SessionService"},
      {"Id", "SessionService"},          {"Name", "Session Service"},
      {"ServiceEnabled", true},          {"SessionTimeout", idleSeconds},
      {"Sessions", link(kSessionsUri)}};
}

json sessionCollection(const std::vector<std::string>& ids) {
  // An explicit array, so that no sessions gives [] and not null.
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

// The retry numbers are those of the delivery settings passed in, so clients read what the caller
// supplies; the rest is fixed.
json eventService(const DeliverySettings& delivery) {
  return {{"@odata.id", kEventServiceUri},
          {"@odata.type", "#EventService.v1_3_0.EventService"},
          {"Id", "EventService"},
          {"Name", "Event Service"},
          {"ServiceEnabled", true},
          {"ServerSentEventUri", kEventStreamUri},
          {"DeliveryRetryAttempts", delivery.retryAttempts},
          {"DeliveryRetryIntervalSeconds", delivery.retryIntervalSeconds},
          {"EventFormatTypes", {"Event"}},
          {"RegistryPrefixes", {"ResourceEvent", "Base"}},
          {"ResourceTypes", {"Chassis"}},
          {"Subscriptions", link(kSubscriptionsUri)},
          {"Actions", {{"#EventService.SubmitTestEvent", {{"target", kSubmitTestEventUri}}}}}};
}

// Lists lights before switches, and within each group the new and changed elements before the
// vanished ones. A missing `from` marks an element that appeared, a missing `to` one that is gone.
// Elements are paired by name, so a renamed light shows up as one of each.
std::vector<ElementChange> changesBetween(const zqhost::UserElements& before,
                                          const zqhost::UserElements& now) {
  std::vector<ElementChange> changes;
  auto compare = [&](const std::vector<zqhost::Element>& old,
                     const std::vector<zqhost::Element>& fresh, const std::string& group,
                     const char* property, auto shown) {
    auto changed = [&](const std::string& name, std::optional<std::string> from,
                       std::optional<std::string> to) {
      // The property is a path into the chassis resource, ending in "/Lights/NAME/State" or
      // "/Switches/NAME/On".
      changes.push_back(ElementChange{
          name, "/Oem/" + std::string(kOemKey) + "/" + group + "/" + name + "/" + property,
          std::move(from), std::move(to)});
    };
    // was[i] belongs to fresh[i] and is null when the old list has no element of that name.
    const std::vector<const zqhost::Element*> was = sameNamedIn(old, fresh);
    for (size_t i = 0; i < fresh.size(); ++i)
      if (was[i] == nullptr || was[i]->value != fresh[i].value)
        changed(fresh[i].name,
                was[i] == nullptr ? std::nullopt : std::optional<std::string>(shown(was[i]->value)),
                shown(fresh[i].value));
    // The same pairing the other way round, needed because the first pass walks the new list and
    // cannot see what has left it.
    const std::vector<const zqhost::Element*> still = sameNamedIn(fresh, old);
    for (size_t i = 0; i < old.size(); ++i)
      if (still[i] == nullptr) changed(old[i].name, shown(old[i].value), std::nullopt);
  };
  compare(before.lights, now.lights, "Lights", "State",
          [](uint32_t value) { return std::string(lightState(value)); });
  // Switch states are given as the words "On" and "Off" here, though the chassis resource shows
  // them as true and false.
  compare(before.switches, now.switches, "Switches", "On",
          [](uint32_t value) { return std::string(value != 0 ? "On" : "Off"); });
  return changes;
}

// Puts all changes into one record, under Oem, with the chassis as its origin. An absent side is
// written as null, so From and To are present in each entry.
json changeEvent(const std::string& chassisId, const std::string& id,
                 const std::vector<ElementChange>& changes) {
  json listed = json::array();
  for (const ElementChange& change : changes)
    listed.push_back({{"Element", change.element},
                      {"Property", change.property},
                      {"From", change.from ? json(*change.from) : json(nullptr)},
                      {"To", change.to ? json(*change.to) : json(nullptr)}});
  json entry = record(id, resourceevent::resourceChanged(), link(chassisUri(chassisId)));
  entry["Oem"] = {
      {kOemKey, {{"@odata.type", "#ZqlyxChassis.v1_0_0.ChassisEvent"}, {"Changes", listed}}}};
  return event(id, "Chassis changed", json::array({entry}));
}

// Has no origin and no list of what was lost, so a client learns from it just that there is a gap.
json lostEvent(const std::string& id) {
  return event(id, "Events lost", json::array({record(id, base::eventBufferExceeded(), nullptr)}));
}

}  // namespace zqserve
