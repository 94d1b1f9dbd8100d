// The metrics' exposition: bounded labels, escaped names, a histogram whose buckets add up.
#include "Metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zqserve {
namespace {

using namespace std::chrono_literals;

// The newlines on both sides make the match cover a whole line, so a sample ending in "2" is not
// found in one ending in "23". A sample on the very first line of the text, or on a last line
// without a newline, would not be found.
bool has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(Metrics, StatusesOutsideHttpRangeShareOneLabelAndEachRouteKeepsItsOwn) {
  Metrics metrics;
  metrics.countRequest(Route::Chassis, 200);
  metrics.countRequest(Route::Chassis, 200);
  // 599 and the 100 below are the edges of the range that keeps its own code label. 99, 600 and -1
  // lie outside it and add up to the 3 under code="other".
  metrics.countRequest(Route::Chassis, 599);
  metrics.countRequest(Route::Unknown, 100);
  metrics.countRequest(Route::Unknown, 99);
  metrics.countRequest(Route::Unknown, 600);
  metrics.countRequest(Route::Unknown, -1);
  const std::string text = metrics.exposition({});
  EXPECT_TRUE(has(text, "zqhost_http_requests_total{route=\"chassis\",code=\"200\"} 2"));
  EXPECT_TRUE(has(text, "zqhost_http_requests_total{route=\"chassis\",code=\"599\"} 1"));
  EXPECT_TRUE(has(text, "zqhost_http_requests_total{route=\"unknown\",code=\"100\"} 1"));
  EXPECT_TRUE(has(text, "zqhost_http_requests_total{route=\"unknown\",code=\"other\"} 3"));
  EXPECT_EQ(text.find("route=\"page\""), std::string::npos);  // no request, no sample
}

TEST(Metrics, HistogramBucketsAreCumulativeAndTheBoundaryBelongsToItsBucket) {
  Metrics metrics;
  // Each bucket also counts the ones below it: 500us and the negative duration give 2 at 0.0005,
  // 501us makes it 3 from 0.001 up to 2.5, and 3s appears only in +Inf, as 4.
  metrics.countRefresh(500us);  // exactly the first bound
  metrics.countRefresh(501us);  // the next bucket
  metrics.countRefresh(3s);     // beyond every bound: +Inf only
  metrics.countRefresh(-1ns);   // a clock that went back counts as no time
  const std::string text = metrics.exposition({});
  EXPECT_TRUE(has(text, "zqhost_refresh_duration_seconds_bucket{le=\"0.0005\"} 2"));
  EXPECT_TRUE(has(text, "zqhost_refresh_duration_seconds_bucket{le=\"0.001\"} 3"));
  EXPECT_TRUE(has(text, "zqhost_refresh_duration_seconds_bucket{le=\"2.5\"} 3"));
  EXPECT_TRUE(has(text, "zqhost_refresh_duration_seconds_bucket{le=\"+Inf\"} 4"));
  EXPECT_TRUE(has(text, "zqhost_refresh_duration_seconds_count 4"));
  // 0.0005 + 0.000501 + 3 + 0 seconds; the negative duration adds nothing to the sum but still
  // counts as a refresh.
  EXPECT_TRUE(has(text, "zqhost_refresh_duration_seconds_sum 3.001001"));
  EXPECT_TRUE(has(text, "zqhost_refreshes_total 4"));
}

TEST(Metrics, LightNamesAreEscapedAndEachLightHasOneStateLit) {
  zqhost::UserElements elements;
  // The name holds a quote, a backslash and a real newline, which would split the sample line if
  // written raw. The expected strings below are escaped twice, once for the exposition and once
  // for the C++ literal.
  elements.lights = {{"Po\"w\\er\nX", 2}, {"Plain", 0}};
  elements.switches = {{"Buzzer", 1}};
  Metrics metrics;
  // The elements are passed by address, so they must outlive the call; the 3 comes back as the
  // open sessions.
  const std::string text = metrics.exposition({&elements, 3});
  EXPECT_TRUE(has(text, "zqhost_light_state{light=\"Po\\\"w\\\\er\\nX\",state=\"yellow\"} 1"));
  EXPECT_TRUE(has(text, "zqhost_light_state{light=\"Po\\\"w\\\\er\\nX\",state=\"off\"} 0"));
  EXPECT_TRUE(has(text, "zqhost_light_state{light=\"Plain\",state=\"off\"} 1"));
  EXPECT_TRUE(has(text, "zqhost_onoff_element_on{element=\"Buzzer\"} 1"));
  EXPECT_TRUE(has(text, "zqhost_open_sessions 3"));
  EXPECT_TRUE(has(text, "zqhost_chassis_readable 1"));
}

TEST(Metrics, AnUnreadableChassisShowsNoLightsButTheServicesHealth) {
  Metrics metrics;
  metrics.countDriverFailure(DriverOperation::Refresh);
  metrics.countFailedLogin();
  metrics.countDelivery(true);
  metrics.countDelivery(false);
  metrics.streamOpened();
  metrics.streamOpened();
  metrics.streamClosed();
  const std::string text = metrics.exposition({});
  EXPECT_TRUE(has(text, "zqhost_chassis_readable 0"));
  // The brace limits the search to samples, so a line that merely names the metric does not fail
  // the test.
  EXPECT_EQ(text.find("zqhost_light_state{"), std::string::npos);
  EXPECT_TRUE(has(text, "zqhost_driver_request_failures_total{operation=\"refresh\"} 1"));
  // An operation that never failed still has a sample at 0, unlike a route without requests, which
  // has none.
  EXPECT_TRUE(has(text, "zqhost_driver_request_failures_total{operation=\"switch\"} 0"));
  EXPECT_TRUE(has(text, "zqhost_failed_logins_total 1"));
  EXPECT_TRUE(has(text, "zqhost_event_deliveries_total{outcome=\"delivered\"} 1"));
  EXPECT_TRUE(has(text, "zqhost_event_deliveries_total{outcome=\"failed\"} 1"));
  // Two streams opened and one closed leave 1, so this value goes down as well as up.
  EXPECT_TRUE(has(text, "zqhost_open_event_streams 1"));
}

}  // namespace
}  // namespace zqserve
