/*
 * Holds the event subscriptions in a map mirrored to a file, and moves events from deliver()
 * through one queue per subscription to a worker thread that posts them. Request bodies are
 * checked in full before the lock is taken; a change is then made in memory and saved while the
 * lock is held. The worker gives the lock up during name lookups and posts, so afterwards it must
 * look up the subscription and its queue again. Subscriptions and queues are joined by id alone,
 * and the constructor starts the worker as its last step.
 */
#include "Subscriptions.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "ServePlatform.h"

namespace zqserve {

using nlohmann::json;

namespace {

constexpr size_t kMostSubscriptions = 32;
constexpr size_t kQueuedPerSubscription = 64;  // beyond it the oldest undelivered event goes
constexpr size_t kLongestContext = 256;
// run() knows two of these by name and suspends for whatever else it meets, so a policy added here
// behaves like SuspendRetries until run() gets a branch for it.
constexpr const char* kPolicies[] = {"TerminateAfterRetries", "SuspendRetries", "RetryForever"};
// Compared without a version: "ResourceEvent" is accepted as a prefix, "ResourceEvent.1.4.3" is
// not.
constexpr const char* kRegistries[] = {"ResourceEvent", "Base"};
constexpr const char* kResourceTypes[] = {"Chassis"};
constexpr const char* kEventTypes[] = {
    "StatusChange", "ResourceUpdated", "ResourceAdded", "ResourceRemoved",
    "Alert",        "MetricReport",    "Other"};

template <size_t N>
bool oneOf(const std::string& value, const char* const (&allowed)[N]) {
  return std::find(std::begin(allowed), std::end(allowed), value) != std::end(allowed);
}

// "ResourceEvent.1.4.3.ResourceChanged" -> {"ResourceEvent", "ResourceChanged"}
std::pair<std::string, std::string> registryAndKey(const std::string& messageId) {
  // The first and the last dot bound the version, however many parts it has. With a single dot
  // both searches find the same place, so "Base.Success" gives {"Base", "Success"}; with no dot
  // the key is empty, which add() refuses in MessageIds.
  const size_t first = messageId.find('.');
  const size_t last = messageId.rfind('.');
  if (first == std::string::npos) return {messageId, ""};
  return {messageId.substr(0, first), messageId.substr(last + 1)};
}

// An event matches when one of its records passes all four filters by itself; two records that
// each pass half of them do not add up to a match. An event without an "Events" array matches
// nothing, not even a subscription without filters.
bool matches(const Subscriptions::Subscription& subscription, const json& event) {
  if (!event.contains("Events") || !event["Events"].is_array()) return false;
  for (const json& record : event["Events"]) {
    const std::pair<std::string, std::string> message =
        registryAndKey(record.value("MessageId", ""));
    // Stays empty for a record that names no origin, so such a record cannot pass a ResourceTypes
    // filter.
    std::string origin;
    if (record.contains("OriginOfCondition") && record["OriginOfCondition"].is_object())
      origin = record["OriginOfCondition"].value("@odata.id", "");
    // An empty filter lets everything through; otherwise one matching entry is enough.
    auto listed = [](const std::vector<std::string>& filter, auto&& test) {
      return filter.empty() || std::any_of(filter.begin(), filter.end(), test);
    };
    const bool prefix = listed(subscription.registryPrefixes,
                               [&](const std::string& p) { return p == message.first; });
    // Both sides lose their version before they are compared, so a filter on
    // "ResourceEvent.1.0.ResourceChanged" also takes "ResourceEvent.1.4.3.ResourceChanged".
    const bool named = listed(subscription.messageIds,
                              [&](const std::string& id) { return registryAndKey(id) == message; });
    // rfind with position 0 tests for a prefix. The added slash demands a member below the
    // collection, so an event about the collection itself is not of type Chassis.
    const bool type = listed(subscription.resourceTypes, [&](const std::string& t) {
      return t == "Chassis" && origin.rfind(std::string(kChassisCollectionUri) + "/", 0) == 0;
    });
    const bool from =
        listed(subscription.originResources, [&](const std::string& uri) { return uri == origin; });
    if (prefix && named && type && from) return true;
  }
  return false;
}

// The keys must stay the same as those the constructor reads. It demands every one of them through
// at(), so a key added in both places makes files written earlier fail at the next start.
json toFile(const Subscriptions::Subscription& s) {
  return {{"Id", s.id},
          {"Destination", s.destination},
          {"Context", s.context},
          {"DeliveryRetryPolicy", s.retryPolicy},
          {"Enabled", s.enabled},
          {"RegistryPrefixes", s.registryPrefixes},
          {"MessageIds", s.messageIds},
          {"ResourceTypes", s.resourceTypes},
          {"OriginResources", s.originResources}};
}

// A list of strings, each passing `check`; refusals name the property.
bool readList(const json& body, const char* name, std::vector<std::string>& into,
              RedfishError& refused, const std::function<bool(const std::string&)>& check) {
  // An absent list is no error: `into` stays empty, and matches() takes an empty list as no
  // filter.
  if (!body.contains(name)) return true;
  const json& value = body[name];
  if (!value.is_array() || value.size() > 64) {
    refused.messages.push_back(propertyValueTypeError(value, name));
    return false;
  }
  // Stops at the first bad item. Those before it are already in `into`, which does no harm because
  // add() returns without storing the subscription once anything is refused.
  for (const json& item : value) {
    if (!item.is_string() || !check(item.get<std::string>())) {
      refused.messages.push_back(propertyValueNotInList(item, name));
      return false;
    }
    into.push_back(item.get<std::string>());
  }
  return true;
}

}  // namespace

std::string subscriptionUri(const std::string& id) {
  return std::string(kSubscriptionsUri) + "/" + id;
}

// Differs from toFile(): the origins become reference objects again, as add() takes them in, and
// `enabled` appears as Status.State. Neither form can be read in place of the other.
json subscriptionResource(const Subscriptions::Subscription& s) {
  json origins = json::array();
  for (const std::string& uri : s.originResources) origins.push_back({{"@odata.id", uri}});
  return {
      {"@odata.id", subscriptionUri(s.id)},
      {"@odata.type", "#EventDestination.v1_12_0.EventDestination"},
      {"Id", s.id},
      {"Name", "Event Subscription " + s.id},
      {"Destination", s.destination},
      {"Protocol", "Redfish"},
      {"SubscriptionType", "RedfishEvent"},
      {"EventFormatType", "Event"},
      {"Context", s.context},
      {"DeliveryRetryPolicy", s.retryPolicy},
      {"Status", {{"State", s.enabled ? "Enabled" : "Disabled"}, {"Health", "OK"}}},
      {"RegistryPrefixes", s.registryPrefixes},
      {"MessageIds", s.messageIds},
      {"ResourceTypes", s.resourceTypes},
      {"OriginResources", origins},
      {"Actions",
       {{"#EventDestination.ResumeSubscription",
         {{"target", subscriptionUri(s.id) + "/Actions/EventDestination.ResumeSubscription"}}}}}};
}

json subscriptionCollection(const std::vector<Subscriptions::Subscription>& all) {
  json members = json::array();
  for (const auto& s : all) members.push_back({{"@odata.id", subscriptionUri(s.id)}});
  return {{"@odata.id", kSubscriptionsUri},
          {"@odata.type", "#EventDestinationCollection.EventDestinationCollection"},
          {"Name", "Event Subscriptions"},
          {"Members", members},
          {"Members@odata.count", members.size()}};
}

Subscriptions::Subscriptions(SubscriptionSettings settings, Metrics& metrics)
    : settings_(std::move(settings)), metrics_(metrics) {
  if (fileExists(settings_.file)) {
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // array either; both faults end in the same error below.
    const json kept = json::parse(readPrivateFile(settings_.file), nullptr, false);
    if (!kept.is_array())
      throw std::runtime_error(settings_.file + " is not a list of event subscriptions");
    for (const json& entry : kept) {
      try {
        Subscription s;
        s.id = entry.at("Id").get<std::string>();
        s.destination = entry.at("Destination").get<std::string>();
        s.context = entry.at("Context").get<std::string>();
        s.retryPolicy = entry.at("DeliveryRetryPolicy").get<std::string>();
        s.enabled = entry.at("Enabled").get<bool>();
        s.registryPrefixes = entry.at("RegistryPrefixes").get<std::vector<std::string>>();
        s.messageIds = entry.at("MessageIds").get<std::vector<std::string>>();
        s.resourceTypes = entry.at("ResourceTypes").get<std::vector<std::string>>();
        s.originResources = entry.at("OriginResources").get<std::vector<std::string>>();
        Destination where;
        // The id must be a non-empty run of digits: nextId_ is computed from it, and run() uses an
        // empty id to mean that nothing is due.
        if (!parseDestination(s.destination, where) || !oneOf(s.retryPolicy, kPolicies) ||
            s.id.empty() || s.id.find_first_not_of("0123456789") != std::string::npos)
          throw std::invalid_argument("a field out of range");
        // Keeps new ids above every id read, whatever the order in the file: after "3" and "10"
        // the next one is 11. A number too large for stoull throws and is reported as an entry
        // that is not valid.
        nextId_ = std::max(nextId_, std::stoull(s.id) + 1);
        subscriptions_[s.id] = std::move(s);
      } catch (const std::exception& error) {
        throw std::runtime_error(settings_.file + " holds a subscription that is not valid (" +
                                 error.what() + ")");
      }
    }
  }
  // Must stay last. The worker uses the maps filled above, and an exception thrown after the
  // thread had started would destroy a joinable std::thread, which ends the process.
  worker_ = std::thread([this] { run(); });
}

Subscriptions::~Subscriptions() {
  // close() has to come before join(), or the worker would wait for ever. The join lasts until a
  // post already under way has returned.
  close();
  worker_.join();
}

void Subscriptions::close() {
  {
    // Setting the flag under the lock keeps it from falling between the worker's test of stopping_
    // and its wait, where the notification would be lost.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

// Writes the whole map each time, so callers change subscriptions_ first and, where they undo a
// failed save, put the old entry back themselves.
void Subscriptions::save() const {
  json all = json::array();
  for (const auto& [id, s] : subscriptions_) all.push_back(toFile(s));
  writePrivateFile(settings_.file, all.dump(2) + "\n");
}

std::string Subscriptions::refusedDestination(const Destination& destination) const {
  if (settings_.networks.empty()) return "";
  const std::vector<Address> addresses = addressesOf(destination.host);
  if (addresses.empty()) return "its host cannot be resolved";
  // One address outside is enough to refuse, since a host name may resolve to several.
  for (const Address& address : addresses)
    if (!settings_.networks.contains(address)) return "it is outside the networks allowed";
  return "";
}

// Works in stages: unknown and missing properties, then the types of the texts, then values. Each
// stage gathers its refusals before returning, so a client sees several faults in one answer,
// while later stages can count on the earlier ones. The lock is taken after the last check,
// because looking up the destination's host may be slow.
Subscriptions::Made Subscriptions::add(const json& body) {
  Made result;
  RedfishError& refused = result.refused;
  Subscription s;
  static const char* const kKnown[] = {
      "Destination",         "Protocol",        "Context",
      "SubscriptionType",    "EventFormatType", "DeliveryRetryPolicy",
      "RegistryPrefixes",    "MessageIds",      "ResourceTypes",
      "OriginResources",     "EventTypes",      "IncludeOriginOfCondition",
      "SubordinateResources"};
  for (const auto& [key, value] : body.items())
    if (!oneOf(key, kKnown) && key.rfind("@odata.", 0) != 0)
      refused.messages.push_back(propertyUnknown(key));
  for (const char* required : {"Destination", "Protocol"})
    if (!body.contains(required)) refused.messages.push_back(propertyMissing(required));
  if (!refused.messages.empty()) return result;
  auto text = [&](const char* name, std::string& into, size_t longest) {
    if (!body.contains(name)) return true;
    if (!body[name].is_string() || body[name].get<std::string>().size() > longest) {
      refused.messages.push_back(propertyValueTypeError(body[name], name));
      return false;
    }
    into = body[name].get<std::string>();
    return true;
  };
  // The values for an absent SubscriptionType and EventFormatType; text() leaves its target alone
  // when the property is missing.
  std::string protocol, type = "RedfishEvent", format = "Event";
  // The results of these calls can be dropped, as each failure also leaves a message, which is
  // tested after the last one.
  text("Destination", s.destination, 2048);
  text("Protocol", protocol, 64);
  text("Context", s.context, kLongestContext);
  text("SubscriptionType", type, 64);
  text("EventFormatType", format, 64);
  text("DeliveryRetryPolicy", s.retryPolicy, 64);
  if (!refused.messages.empty()) return result;
  Destination where;
  if (protocol != "Redfish")
    refused.messages.push_back(propertyValueNotInList(protocol, "Protocol"));
  if (type != "RedfishEvent")
    refused.messages.push_back(propertyValueNotInList(type, "SubscriptionType"));
  if (format != "Event")
    refused.messages.push_back(propertyValueNotInList(format, "EventFormatType"));
  if (!oneOf(s.retryPolicy, kPolicies))
    refused.messages.push_back(propertyValueNotInList(s.retryPolicy, "DeliveryRetryPolicy"));
  // The order matters: refusedDestination() reads the host that parseDestination() fills in, so it
  // is asked after a successful parse.
  if (!parseDestination(s.destination, where) || !canPost(where.scheme)) {
    refused.messages.push_back(propertyValueFormatError(s.destination, "Destination"));
  } else if (const std::string why = refusedDestination(where); !why.empty()) {
    RedfishMessage message = propertyValueNotInList(s.destination, "Destination");
    message.resolution = "Give a destination inside the networks allowed: " + why + ".";
    refused.messages.push_back(message);
  }
  readList(body, "RegistryPrefixes", s.registryPrefixes, refused,
           [](const std::string& p) { return oneOf(p, kRegistries); });
  readList(body, "MessageIds", s.messageIds, refused, [](const std::string& id) {
    return oneOf(registryAndKey(id).first, kRegistries) && !registryAndKey(id).second.empty();
  });
  readList(body, "ResourceTypes", s.resourceTypes, refused,
           [](const std::string& t) { return oneOf(t, kResourceTypes); });
  // EventTypes is checked but not kept; matches() filters by the four lists stored in the
  // subscription.
  std::vector<std::string> ignored;
  readList(body, "EventTypes", ignored, refused,
           [](const std::string& t) { return oneOf(t, kEventTypes); });
  for (const char* flag : {"IncludeOriginOfCondition", "SubordinateResources"})
    if (body.contains(flag) && !body[flag].is_boolean())
      refused.messages.push_back(propertyValueTypeError(body[flag], flag));
  if (body.contains("OriginResources")) {
    const json& origins = body["OriginResources"];
    if (!origins.is_array() || origins.size() > 64) {
      refused.messages.push_back(propertyValueTypeError(origins, "OriginResources"));
    } else {
      for (const json& origin : origins) {
        if (!origin.is_object() || !origin.contains("@odata.id") ||
            !origin["@odata.id"].is_string()) {
          refused.messages.push_back(propertyValueTypeError(origin, "OriginResources"));
          break;
        }
        s.originResources.push_back(origin["@odata.id"].get<std::string>());
      }
    }
  }
  if (!refused.messages.empty()) return result;
  std::lock_guard lock(mutex_);
  // Tested under the same lock as the insertion, so two requests at once cannot both take the last
  // place: with 31 present, one becomes the 32nd and the other gets 503.
  if (subscriptions_.size() >= kMostSubscriptions) {
    refused = failure(503, base::eventSubscriptionLimitExceeded());
    return result;
  }
  s.id = std::to_string(nextId_++);
  subscriptions_[s.id] = s;
  // A subscription that could not be written is taken out again, so that memory and file agree.
  // Its number stays used, and the next one gets a higher id.
  try {
    save();
  } catch (...) {
    subscriptions_.erase(s.id);
    throw;
  }
  result.made = s;
  return result;
}

// The whole body is judged before anything is touched, so a PATCH with one good and one bad
// property changes nothing. Success is status 200 with no messages.
RedfishError Subscriptions::change(const std::string& id, const json& body) {
  RedfishError refused{400, {}};
  std::optional<std::string> context, policy;
  for (const auto& [key, value] : body.items()) {
    if (key.rfind("@odata.", 0) == 0) continue;
    // The first two branches take well-formed values. A wrong type, an overlong context or an
    // unknown policy falls through to the branch that names the same keys again and refuses the
    // value.
    if (key == "Context" && value.is_string() && value.get<std::string>().size() <= kLongestContext)
      context = value.get<std::string>();
    else if (key == "DeliveryRetryPolicy" && value.is_string() &&
             oneOf(value.get<std::string>(), kPolicies))
      policy = value.get<std::string>();
    else if (key == "Context" || key == "DeliveryRetryPolicy")
      refused.messages.push_back(propertyValueNotInList(value, key));
    else if (key == "Destination" || key == "Protocol" || key == "Id" || key == "Status")
      refused.messages.push_back(propertyNotWritable(key));
    else
      refused.messages.push_back(propertyUnknown(key));
  }
  if (!refused.messages.empty()) return refused;
  std::lock_guard lock(mutex_);
  const auto found = subscriptions_.find(id);
  if (found == subscriptions_.end())
    return failure(404, base::resourceMissingAtURI(subscriptionUri(id)));
  const Subscription before = found->second;
  if (context) found->second.context = *context;
  // run() reads the policy after each failed attempt, so this also governs events already queued.
  // With 3 retries set, an event that has failed 10 times under RetryForever suspends its
  // subscription at the next failure once the policy is SuspendRetries.
  if (policy) found->second.retryPolicy = *policy;
  try {
    save();
  } catch (...) {
    found->second = before;
    throw;
  }
  return RedfishError{200, {}};
}

bool Subscriptions::resume(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    const auto found = subscriptions_.find(id);
    if (found == subscriptions_.end()) return false;
    // Delivery starts again with an empty queue: run() discarded the queue when it suspended the
    // subscription, and deliver() queues nothing for a disabled one.
    found->second.enabled = true;
    save();
  }
  wake_.notify_all();
  return true;
}

bool Subscriptions::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto found = subscriptions_.find(id);
  if (found == subscriptions_.end()) return false;
  const Subscription before = found->second;
  subscriptions_.erase(found);
  try {
    save();
  } catch (...) {
    subscriptions_[id] = before;
    throw;
  }
  // Done after the save has succeeded, so a failed removal keeps the waiting events along with the
  // restored subscription.
  queues_.erase(id);
  return true;
}

std::optional<Subscriptions::Subscription> Subscriptions::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = subscriptions_.find(id);
  if (found == subscriptions_.end()) return std::nullopt;
  return found->second;
}

std::vector<Subscriptions::Subscription> Subscriptions::list() const {
  std::lock_guard lock(mutex_);
  std::vector<Subscription> all;
  for (const auto& [id, s] : subscriptions_) all.push_back(s);
  // Ids are digits without a fixed width, so the shorter is the smaller number: "9" comes before
  // "10", where the map's text order puts "10" first.
  std::sort(all.begin(), all.end(), [](const Subscription& a, const Subscription& b) {
    return a.id.size() != b.id.size() ? a.id.size() < b.id.size() : a.id < b.id;
  });
  return all;
}

bool Subscriptions::any() const {
  std::lock_guard lock(mutex_);
  return !subscriptions_.empty();
}

void Subscriptions::deliver(const json& event) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, s] : subscriptions_) {
      if (!s.enabled || !matches(s, event)) continue;
      // Each subscription gets its own copy, since Context differs between them. The text is fixed
      // here: a later change of Context does not reach events already queued.
      json addressed = event;
      addressed["Context"] = s.context;
      std::deque<Pending>& queue = queues_[id];
      // The 65th waiting event pushes out the first, so a dead destination under RetryForever
      // cannot make memory grow without end.
      if (queue.size() >= kQueuedPerSubscription) {
        std::cerr << "zqhost serve: subscription " << id
                  << " falls behind; its oldest event is dropped\n";
        queue.pop_front();
      }
      queue.push_back(Pending{addressed.dump(), 0, Clock::now()});
    }
  }
  wake_.notify_all();
}

// Each round picks one delivery and starts again from the top. Waits need no condition of their
// own, because after any wakeup, even a spurious one, stopping_ and all the queues are looked at
// afresh.
void Subscriptions::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // The earliest due delivery at the head of any enabled subscription's queue.
    std::string next;
    Clock::time_point due = Clock::time_point::max();
    for (const auto& [id, queue] : queues_) {
      const auto found = subscriptions_.find(id);
      if (queue.empty() || found == subscriptions_.end() || !found->second.enabled) continue;
      // Just the head of each queue counts, so a later event never overtakes one that waits for
      // its retry, while other subscriptions go on. On equal times the first id in the map's order
      // wins.
      if (queue.front().due < due) {
        due = queue.front().due;
        next = id;
      }
    }
    if (next.empty()) {
      wake_.wait(lock);
      continue;
    }
    if (due > Clock::now()) {
      wake_.wait_until(lock, due);
      continue;
    }
    // Copies, because other threads may change or erase both entries once the lock is released.
    // The entries exist here: the loop above found them under this same lock.
    const std::string destinationText = subscriptions_[next].destination;
    const std::string body = queues_[next].front().body;
    lock.unlock();
    Destination destination;
    std::string failed = parseDestination(destinationText, destination) ? "" : "not a URL";
    // Checked again for each attempt, as a host's addresses may have changed since add() accepted
    // it, and entries read from the file have not passed this check in the constructor.
    if (failed.empty()) failed = refusedDestination(destination);
    if (failed.empty()) failed = postEvent(destination, body, settings_.caFile);
    metrics_.countPost(failed.empty());
    lock.lock();
    const auto found = subscriptions_.find(next);
    auto queue = queues_.find(next);
    // The subscription may have been removed while the lock was free; the outcome then has nothing
    // left to apply to.
    if (found == subscriptions_.end() || queue == queues_.end() || queue->second.empty()) continue;
    if (failed.empty()) {
      queue->second.pop_front();
      continue;
    }
    Pending& pending = queue->second.front();
    ++pending.failures;
    const unsigned retries = settings_.delivery.retryAttempts;
    std::cerr << "zqhost serve: delivering an event to subscription " << next << " ("
              << destinationText << ") failed: " << failed << " (attempt " << pending.failures
              << " of " << retries + 1 << ")\n";
    // With 3 retries, failures 1 to 3 each set a new time and the 4th gives up, which makes the
    // "of 4" in the log. RetryForever passes here whatever the count.
    if (found->second.retryPolicy == "RetryForever" || pending.failures <= retries) {
      pending.due = Clock::now() + std::chrono::seconds(settings_.delivery.retryIntervalSeconds);
      continue;
    }
    // Giving up discards everything queued for this subscription, not just the event that failed.
    // `pending` refers into this queue and must not be used from here on.
    queues_.erase(queue);
    try {
      if (found->second.retryPolicy == "TerminateAfterRetries") {
        std::cerr << "zqhost serve: subscription " << next << " is removed\n";
        subscriptions_.erase(found);
      } else {
        std::cerr << "zqhost serve: subscription " << next << " is suspended\n";
        found->second.enabled = false;
      }
      // A failed save is logged and the change stays in memory. The exception must not leave
      // run(), since one that escapes a thread's function ends the process.
      save();
    } catch (const std::exception& error) {
      std::cerr << "zqhost serve: keeping the subscriptions failed: " << error.what() << "\n";
    }
  }
}

}  // namespace zqserve
