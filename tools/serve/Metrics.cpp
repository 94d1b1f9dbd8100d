/*
 * Counts what the server does in atomic counters and writes them out in the Prometheus text
 * format. The count methods add in relaxed order and without a lock, so they may run on several
 * threads while exposition() reads; a scrape is therefore not a snapshot of one instant across all
 * counters. The chassis' elements and the number of open sessions are not counted here and come in
 * with Moment. Each metric is written as family() first, then its samples.
 */
#include "Metrics.h"

#include <algorithm>
#include <cstdio>

namespace zqserve {

namespace {

// Indexed by Route, so the order must be that of the enum; a new route needs its name at the same
// place.
constexpr const char* kRouteNames[kRouteCount] = {
    "root",    "chassis_collection", "chassis",      "session_service", "sessions",
    "session", "event_service",      "event_stream", "metrics",         "page",
    "schemas", "account_service",    "accounts",     "account",         "roles",
    "role",    "subscriptions",      "subscription", "unknown"};
constexpr const char* kOperationNames[2] = {"refresh", "switch"};
// Indexed by a light's value: 0 off, 1 green, 2 yellow.
constexpr const char* kLightStateNames[3] = {"off", "green", "yellow"};

void family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// A sample line: the name with its labels (already written as `{...}` or empty) and the value.
void sample(std::string& out, const std::string& nameAndLabels, uint64_t value) {
  out += nameAndLabels;
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

// At most nine significant digits and no trailing zeros, so 0.25 is written 0.25 and not 0.250000.
std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace

// The text format ends a label value at a plain quote and a sample at a newline, so a name holding
// either would break the scrape; the backslash is escaped so that the escapes stay unambiguous.
std::string labelValue(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '"')
      escaped += "\\\"";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  return escaped;
}

// Slot 0 gathers the statuses outside the table, so that an odd status cannot index past it. The
// others are shifted by one: kLowestStatus is slot 1 and kLowestStatus + 4 is slot 5, which
// exposition() undoes.
void Metrics::countRequest(Route route, int status) {
  const size_t slot = status >= kLowestStatus && status < kLowestStatus + int(kStatusCount) - 1
                          ? static_cast<size_t>(status - kLowestStatus + 1)
                          : 0;
  requests_[static_cast<size_t>(route)][slot].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::countRefresh(Clock::duration took) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
  refreshes_.fetch_add(1, std::memory_order_relaxed);
  // A negative duration would wrap to a huge unsigned number and spoil the sum for good.
  refreshNanoseconds_.fetch_add(static_cast<uint64_t>(nanoseconds < 0 ? 0 : nanoseconds),
                                std::memory_order_relaxed);
  const double inSeconds = std::chrono::duration<double>(took).count();
  // Only the first bound that fits is counted, so the bounds must ascend; exposition() does the
  // adding up. A re-read longer than the last bound lands in no bucket and shows only in +Inf.
  for (size_t bucket = 0; bucket < kRefreshBuckets.size(); ++bucket)
    if (inSeconds <= kRefreshBuckets[bucket]) {
      refreshBuckets_[bucket].fetch_add(1, std::memory_order_relaxed);
      break;
    }
}

void Metrics::countDriverFailure(DriverOperation operation) {
  driverFailures_[static_cast<size_t>(operation)].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::countDelivery(bool delivered) {
  (delivered ? delivered_ : undelivered_).fetch_add(1, std::memory_order_relaxed);
}

void Metrics::countPost(bool delivered) {
  (delivered ? posted_ : postFailures_).fetch_add(1, std::memory_order_relaxed);
}

// With null elements the light and on/off families are left out, and the rest is still written.
std::string Metrics::exposition(const Moment& now) const {
  std::string out;
  family(out, "zqhost_chassis_readable", "gauge",
         "1 when the chassis could be read for this scrape, 0 when the expert failed.");
  sample(out, "zqhost_chassis_readable", now.elements != nullptr ? 1 : 0);
  if (now.elements != nullptr) {
    family(out, "zqhost_light_state", "gauge",
           "Each light's state: 1 for the state it is in, 0 for its other states.");
    // A light of value 1 gives off 0, green 1, yellow 0, so a change of state moves the 1 from one
    // series to another.
    for (const zqhost::Element& light : now.elements->lights)
      for (uint32_t state = 0; state < 3; ++state)
        sample(out,
               "zqhost_light_state{light=\"" + labelValue(light.name) + "\",state=\"" +
                   kLightStateNames[state] + "\"}",
               light.value == state ? 1 : 0);
    family(out, "zqhost_onoff_element_on", "gauge", "1 when the on/off element is on.");
    for (const zqhost::Element& element : now.elements->switches)
      sample(out, "zqhost_onoff_element_on{element=\"" + labelValue(element.name) + "\"}",
             element.value != 0 ? 1 : 0);
  }

  family(out, "zqhost_refreshes_total", "counter", "Re-reads of the chassis from the hardware.");
  sample(out, "zqhost_refreshes_total", refreshes_.load(std::memory_order_relaxed));
  family(out, "zqhost_refresh_duration_seconds", "histogram",
         "How long the re-reads of the chassis from the hardware took.");
  // Each count is read once, so that the buckets, the sum and the count agree with each other
  // even while re-reads go on.
  uint64_t cumulative = 0;
  // The format's buckets are cumulative: counts of 2, 3 and 1 are written as 2, 5 and 6.
  for (size_t bucket = 0; bucket < kRefreshBuckets.size(); ++bucket) {
    cumulative += refreshBuckets_[bucket].load(std::memory_order_relaxed);
    sample(
        out,
        "zqhost_refresh_duration_seconds_bucket{le=\"" + seconds(kRefreshBuckets[bucket]) + "\"}",
        cumulative);
  }
  // The total is loaded after the buckets and the larger of the two is taken, so that +Inf is
  // never below the last bound. With 6 in the buckets and 7 re-reads, +Inf and the count are both
  // 7.
  const uint64_t count = std::max(refreshes_.load(std::memory_order_relaxed), cumulative);
  sample(out, "zqhost_refresh_duration_seconds_bucket{le=\"+Inf\"}", count);
  out += "zqhost_refresh_duration_seconds_sum " +
         seconds(static_cast<double>(refreshNanoseconds_.load(std::memory_order_relaxed)) / 1e9) +
         "\n";
  sample(out, "zqhost_refresh_duration_seconds_count", count);

  family(out, "zqhost_driver_request_failures_total", "counter",
         "Reads (refresh) and switches (switch) of the chassis that the expert failed.");
  for (size_t operation = 0; operation < 2; ++operation)
    sample(out,
           std::string("zqhost_driver_request_failures_total{operation=\"") +
               kOperationNames[operation] + "\"}",
           driverFailures_[operation].load(std::memory_order_relaxed));

  family(out, "zqhost_http_requests_total", "counter",
         "HTTP requests answered, by route and status code.");
  for (size_t route = 0; route < kRouteCount; ++route)
    for (size_t slot = 0; slot < kStatusCount; ++slot) {
      const uint64_t value = requests_[route][slot].load(std::memory_order_relaxed);
      // Leaving out zeros keeps the scrape short; a route and code appear with their first
      // request.
      if (value == 0) continue;
      const std::string code =
          slot == 0 ? "other" : std::to_string(kLowestStatus + static_cast<int>(slot) - 1);
      sample(out,
             std::string("zqhost_http_requests_total{route=\"") + kRouteNames[route] +
                 "\",code=\"" + code + "\"}",
             value);
    }

  family(out, "zqhost_failed_logins_total", "counter", "Requests whose login was refused.");
  sample(out, "zqhost_failed_logins_total", failedLogins_.load(std::memory_order_relaxed));
  family(out, "zqhost_open_sessions", "gauge", "Sessions open now.");
  sample(out, "zqhost_open_sessions", now.openSessions);
  family(out, "zqhost_open_event_streams", "gauge", "Event streams open now.");
  // Signed, so that a count below zero is shown as 0 rather than as a huge unsigned number.
  const int64_t streams = openStreams_.load(std::memory_order_relaxed);
  sample(out, "zqhost_open_event_streams", static_cast<uint64_t>(streams < 0 ? 0 : streams));
  family(out, "zqhost_event_deliveries_total", "counter",
         "Events queued for a stream (delivered) or lost because its client was gone or too slow "
         "(failed).");
  sample(out, "zqhost_event_deliveries_total{outcome=\"delivered\"}",
         delivered_.load(std::memory_order_relaxed));
  sample(out, "zqhost_event_deliveries_total{outcome=\"failed\"}",
         undelivered_.load(std::memory_order_relaxed));
  family(out, "zqhost_subscription_posts_total", "counter",
         "Events POSTed to a subscription's destination (delivered), and attempts that failed "
         "(failed; each retry counts).");
  sample(out, "zqhost_subscription_posts_total{outcome=\"delivered\"}",
         posted_.load(std::memory_order_relaxed));
  sample(out, "zqhost_subscription_posts_total{outcome=\"failed\"}",
         postFailures_.load(std::memory_order_relaxed));
  return out;
}

}  // namespace zqserve
