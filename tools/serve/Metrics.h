// The service's metrics and their text exposition for Prometheus. The parts that see a thing
// happen count it through one small call each (a request answered, a login refused, a re-read of
// the chassis, an event queued for a stream); what holds at the moment of a scrape (the lights,
// the open sessions) is given to the exposition. Counting takes no lock: every count is an atomic
// of its own, so a count costs the request that makes it a few atomic additions.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "Host.h"

namespace zqserve {

// The route of a request as the metrics name it: one of a fixed set, never the path as sent, so
// that no client can make the label values grow.
enum class Route {
  Root,
  ChassisCollection,
  Chassis,
  SessionService,
  Sessions,
  Session,
  EventService,
  EventStream,
  Metrics,
  Page,
  Schemas,  // what describes the service: /redfish, $metadata, odata, the schemas
  AccountService,
  Accounts,
  Account,
  Roles,
  Role,
  Subscriptions,
  Subscription,
  Unknown,
};
inline constexpr size_t kRouteCount = static_cast<size_t>(Route::Unknown) + 1;

enum class DriverOperation { Refresh, Switch };

class Metrics {
 public:
  using Clock = std::chrono::steady_clock;

  // An answer's status: 100 to 599; anything else is counted as 0.
  void countRequest(Route route, int status);
  void countFailedLogin() { failedLogins_.fetch_add(1, std::memory_order_relaxed); }
  // A re-read of the chassis from the hardware that took `took`, whether it failed or not.
  void countRefresh(Clock::duration took);
  // A read or a switch of the chassis that the expert failed.
  void countDriverFailure(DriverOperation operation);
  // An event queued for a stream, or lost because the stream's client was gone or too slow.
  void countDelivery(bool delivered);
  // An event POSTed to a subscription's destination, or an attempt that failed (each retry counts).
  void countPost(bool delivered);
  void streamOpened() { openStreams_.fetch_add(1, std::memory_order_relaxed); }
  void streamClosed() { openStreams_.fetch_sub(1, std::memory_order_relaxed); }

  // What holds at the moment of a scrape.
  struct Moment {
    const zqhost::UserElements* elements = nullptr;  // null: the chassis could not be read
    size_t openSessions = 0;
  };
  // The text exposition format (version 0.0.4) of every metric.
  std::string exposition(const Moment& now) const;

  // The upper bounds of the refresh duration's histogram buckets, in seconds (then +Inf).
  static constexpr std::array<double, 12> kRefreshBuckets = {
      0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5};

 private:
  static constexpr int kLowestStatus = 100;
  static constexpr size_t kStatusCount = 501;  // slot 0 for anything else, then 100 to 599

  using Counter = std::atomic<uint64_t>;
  std::array<std::array<Counter, kStatusCount>, kRouteCount> requests_{};
  Counter failedLogins_{0};
  Counter refreshes_{0};
  Counter refreshNanoseconds_{0};
  std::array<Counter, kRefreshBuckets.size()> refreshBuckets_{};  // each bucket alone, not summed
  std::array<Counter, 2> driverFailures_{};
  Counter delivered_{0};
  Counter undelivered_{0};
  Counter posted_{0};
  Counter postFailures_{0};
  std::atomic<int64_t> openStreams_{0};
};

// A Prometheus label value with its backslashes, quotes and line ends escaped.
std::string labelValue(const std::string& text);

}  // namespace zqserve
