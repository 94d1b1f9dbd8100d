#include "EventPoster.h"

#include <httplib.h>

namespace zqserve {

namespace {
constexpr time_t kConnectSeconds = 3;
constexpr time_t kReadWriteSeconds = 5;
}  // namespace

bool parseDestination(const std::string& url, Destination& destination) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || url.size() > 2048) return false;
  destination.scheme = url.substr(0, schemeEnd);
  if (destination.scheme != "http" && destination.scheme != "https") return false;
  const size_t hostStart = schemeEnd + 3;
  const size_t pathStart = url.find_first_of("/?#", hostStart);
  std::string authority = url.substr(hostStart, pathStart - hostStart);
  destination.path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  if (destination.path[0] != '/' || destination.path.find('#') != std::string::npos) return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;  // no spaces, no controls
  if (authority.empty() || authority.find('@') != std::string::npos) return false;
  destination.port = destination.scheme == "https" ? 443 : 80;
  std::string host = authority;
  if (authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(1, close - 1);
    authority = authority.substr(close + 1);
    if (!authority.empty() && authority[0] != ':') return false;
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    authority = colon == std::string::npos ? "" : authority.substr(colon);
  }
  if (!authority.empty()) {
    const std::string port = authority.substr(1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
      return false;
    destination.port = std::stoi(port);
    if (destination.port < 1 || destination.port > 65535) return false;
  }
  destination.host = host;
  return !host.empty();
}

bool canPost(const std::string& scheme) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  return scheme == "http" || scheme == "https";
#else
  return scheme == "http";
#endif
}

std::string postEvent(const Destination& destination, const std::string& body,
                      const std::string& caFile) {
  if (!canPost(destination.scheme)) return "this build cannot send " + destination.scheme;
  const std::string host = destination.host.find(':') != std::string::npos
                               ? "[" + destination.host + "]"
                               : destination.host;
  httplib::Client client(destination.scheme + "://" + host + ":" +
                         std::to_string(destination.port));
  client.set_connection_timeout(kConnectSeconds, 0);
  client.set_read_timeout(kReadWriteSeconds, 0);
  client.set_write_timeout(kReadWriteSeconds, 0);
  client.set_follow_location(false);
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  if (destination.scheme == "https") {
    client.enable_server_certificate_verification(true);
    if (!caFile.empty()) client.set_ca_cert_path(caFile.c_str());
  }
#else
  (void)caFile;
#endif
  const httplib::Result result =
      client.Post(destination.path.c_str(), httplib::Headers{{"OData-Version", "4.0"}}, body,
                  "application/json");
  if (!result) return "no answer (" + httplib::to_string(result.error()) + ")";
  if (result->status < 200 || result->status > 299)
    return "answered " + std::to_string(result->status);
  return "";
}

}  // namespace zqserve
