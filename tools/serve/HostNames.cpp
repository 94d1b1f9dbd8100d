/*
 * Decides whether a request's Host value names this server. hostAccepted splits off an optional
 * port, then takes a numeric address, localhost or one of the given names, compared without regard
 * to case; the helpers judge the text alone and resolve nothing.
 */
#include <string_view>

#include "HttpMessage.h"
#include "HttpServer.h"

namespace zqserve {

namespace {

bool isIpv4Number(std::string_view name) {
  int parts = 0, digits = 0, value = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      if (digits == 0 || value > 255) return false;
      ++parts;
      digits = value = 0;
    } else if (name[i] >= '0' && name[i] <= '9' && digits < 3) {
      value = value * 10 + (name[i] - '0');
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 4;
}

bool isIpv6Number(std::string_view inside) {
  if (inside.size() < 2) return false;
  for (char c : inside)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
          c == '.'))
      return false;
  return inside.find(':') != std::string_view::npos;
}

bool isPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool hostAccepted(const std::string& host, const std::vector<std::string>& names) {
  std::string_view name = host;
  if (!name.empty() && name.front() == '[') {
    const size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) return false;
    return isIpv6Number(name.substr(1, close - 1));
  }
  // An IPv6 address without brackets fails here: in ::1 the first colon leaves :1 as the port,
  // which is not all digits.
  if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
    if (!isPort(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  if (name.empty()) return false;
  if (isIpv4Number(name) || sameHeaderName(name, "localhost")) return true;
  for (const std::string& known : names)
    if (sameHeaderName(name, known)) return true;
  return false;
}

}  // namespace zqserve
