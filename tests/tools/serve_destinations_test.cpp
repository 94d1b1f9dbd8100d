// Event destinations as the service takes them: which URLs are destinations at all, and which
// addresses a list of networks lets through.
#include <gtest/gtest.h>

#include "EventPoster.h"
#include "Networks.h"

namespace {

using zqserve::Address;
using zqserve::Destination;
using zqserve::NetworkList;

// Besides accepting or refusing a URL, the parser must fill in what it leaves out: port 80 for
// http, 443 for https, and "/" for a missing path. A query stays part of the path, and an IPv6
// host loses its brackets.
TEST(EventDestination, OnlyAnHttpUrlWithAHostIsADestination) {
  struct Case {
    const char* url;
    bool taken;
    const char* host;
    int port;
    const char* path;
  };
  // Ports 0 and 65536 lie just outside the valid range of 1 to 65535.
  const Case cases[] = {
      {"http://127.0.0.1/events", true, "127.0.0.1", 80, "/events"},
      {"https://receiver.example:8443/a?b=c", true, "receiver.example", 8443, "/a?b=c"},
      {"http://[::1]:9000", true, "::1", 9000, "/"},
      {"https://[fd00::7]/x", true, "fd00::7", 443, "/x"},
      {"ftp://127.0.0.1/x", false, "", 0, ""},
      {"http:///x", false, "", 0, ""},
      {"http://user@127.0.0.1/x", false, "", 0, ""},  // credentials do not go in a URL
      {"http://127.0.0.1/x#part", false, "", 0, ""},
      {"http://127.0.0.1:0/x", false, "", 0, ""},
      {"http://127.0.0.1:65536/x", false, "", 0, ""},
      {"http://127.0.0.1:8a/x", false, "", 0, ""},
      {"http://127.0.0.1/a b", false, "", 0, ""},
      {"http://127.0.0.1/a\r\nHost: other", false, "", 0, ""},  // no header smuggled in
      {"http://[::1/x", false, "", 0, ""},
      {"127.0.0.1/x", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    Destination destination;
    EXPECT_EQ(zqserve::parseDestination(c.url, destination), c.taken) << c.url;
    // A refused URL promises nothing about the destination's fields, so the blanks in its row are
    // not compared.
    if (!c.taken) continue;
    EXPECT_EQ(destination.host, c.host) << c.url;
    EXPECT_EQ(destination.port, c.port) << c.url;
    EXPECT_EQ(destination.path, c.path) << c.url;
  }
}

TEST(EventDestination, ANetworkListLetsThroughItsBlocksOnly) {
  const NetworkList list = NetworkList::parse("10.0.0.0/8,192.0.2.7,fd00::/8");
  struct Case {
    const char* address;
    bool inside;
  };
  const Case cases[] = {{"10.1.2.3", true},        {"11.0.0.1", false}, {"192.0.2.7", true},
                        {"192.0.2.8", false},      {"fd12::1", true},   {"fe80::1", false},
                        {"::ffff:10.0.0.1", true}, {"127.0.0.1", false}};
  for (const Case& c : cases) {
    Address address;
    ASSERT_TRUE(zqserve::parseAddress(c.address, address)) << c.address;
    EXPECT_EQ(list.contains(address), c.inside) << c.address;
  }
  // Prefix lengths end at 32 for IPv4 and 128 for IPv6. Host names are refused, and an empty text
  // is an error rather than an empty list.
  for (const char* bad :
       {"", "10.0.0.0/33", "fd00::/129", "example.net", "10.0.0.0/", "10.0.0.0/x"})
    EXPECT_THROW(NetworkList::parse(bad), std::invalid_argument) << bad;
}

}  // namespace
