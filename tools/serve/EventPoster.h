// Sends one event to a subscriber's destination: an HTTP or HTTPS POST of its JSON, with
// timeouts, the certificate checked against the system's CAs or a CA file given.
#pragma once

#include <string>

namespace zqserve {

struct Destination {
  std::string scheme;  // "http" or "https"
  std::string host;    // a name or an address, without brackets
  int port = 0;
  std::string path;  // "/" at least
};

// An http(s) URL with a host, nothing else (no user, no fragment); false for anything else.
bool parseDestination(const std::string& url, Destination& destination);

// Whether this build can send to that scheme (the Windows build has no TLS library).
bool canPost(const std::string& scheme);

// POSTs `body`; an empty string when the destination answered 2xx, else why not.
std::string postEvent(const Destination& destination, const std::string& body,
                      const std::string& caFile);

}  // namespace zqserve
