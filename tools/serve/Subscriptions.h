// Event subscriptions (EventDestination): kept in a private file across restarts, filtered as
// their RegistryPrefixes, MessageIds, ResourceTypes and OriginResources say, and delivered by one
// thread of their own: each event is POSTed to each matching destination in order, retried
// DeliveryRetryAttempts times DeliveryRetryIntervalSeconds apart, and then, as the subscription's
// DeliveryRetryPolicy says, the subscription is suspended (Status.State Disabled), removed, or
// retried for ever. A slow destination holds up only the deliveries behind its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EventPoster.h"
#include "Metrics.h"
#include "Networks.h"
#include "RedfishErrors.h"
#include "Resources.h"

namespace zqserve {

struct SubscriptionSettings {
  std::string file;  // where the subscriptions are kept
  DeliverySettings delivery;
  std::string caFile;    // the CA that HTTPS destinations are checked against; empty: the system's
  NetworkList networks;  // empty: any destination
};

class Subscriptions {
 public:
  struct Subscription {
    std::string id;
    std::string destination;
    std::string context;
    std::string retryPolicy = "SuspendRetries";
    bool enabled = true;
    std::vector<std::string> registryPrefixes, messageIds, resourceTypes, originResources;
  };

  // Reads the file (when there is one) and starts the delivery thread; throws
  // std::runtime_error naming the file and the fault.
  // Counts in `metrics` each POST of an event to a destination, delivered or failed.
  Subscriptions(SubscriptionSettings settings, Metrics& metrics);
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;
  ~Subscriptions();

  // A new subscription from a POST's body, or why not.
  struct Made {
    std::optional<Subscription> made;
    RedfishError refused{400, {}};
  };
  Made add(const nlohmann::json& body);
  // A PATCH: Context and DeliveryRetryPolicy; an empty error when done.
  RedfishError change(const std::string& id, const nlohmann::json& body);
  // Takes a suspended subscription up again.
  bool resume(const std::string& id);
  bool remove(const std::string& id);
  std::optional<Subscription> find(const std::string& id) const;
  std::vector<Subscription> list() const;
  bool any() const;

  // Queues the event for every enabled subscription that it matches.
  void deliver(const nlohmann::json& event);
  // Stops the delivery thread; what is queued is not sent.
  void close();

  const DeliverySettings& delivery() const { return settings_.delivery; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    std::string body;
    unsigned failures = 0;
    Clock::time_point due;
  };

  void save() const;  // with the lock held
  void run();
  // Why the destination may not be sent to (not in the allowed networks), or empty.
  std::string refusedDestination(const Destination& destination) const;

  const SubscriptionSettings settings_;
  Metrics& metrics_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Subscription> subscriptions_;
  std::map<std::string, std::deque<Pending>> queues_;
  unsigned long long nextId_ = 1;
  bool stopping_ = false;
  std::thread worker_;
};

nlohmann::json subscriptionResource(const Subscriptions::Subscription& subscription);
nlohmann::json subscriptionCollection(const std::vector<Subscriptions::Subscription>& all);
std::string subscriptionUri(const std::string& id);

}  // namespace zqserve
