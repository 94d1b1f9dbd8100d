#include "ResponseHead.h"

#include <boost/beast/http/status.hpp>
#include <charconv>

namespace zqserve {

namespace {

void appendNumber(std::string& out, size_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

void writeResponseHead(std::string& out, const ResponseHeadParts& parts) {
  out.clear();
  const unsigned version = parts.version;
  const unsigned status = static_cast<unsigned>(parts.status);
  out += "HTTP/";
  out += static_cast<char>('0' + version / 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  out += static_cast<char>('0' + status / 100 % 10);
  out += static_cast<char>('0' + status / 10 % 10);
  out += static_cast<char>('0' + status % 10);
  out += ' ';
  const auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  if (parts.headers != nullptr) {
    for (const HttpHeader& field : parts.headers->fields()) {
      if (sameHeaderName(field.name, "Content-Length") || sameHeaderName(field.name, "Connection"))
        continue;
      out += field.name;
      out += ": ";
      out += field.value;
      out += "\r\n";
    }
  }
  if (parts.contentLength) {
    out += "Content-Length: ";
    appendNumber(out, *parts.contentLength);
    out += "\r\n";
  }
  // HTTP/1.1 keeps a connection unless told; HTTP/1.0 closes it unless told.
  if (version >= 11 && !parts.keepAlive) out += "Connection: close\r\n";
  if (version < 11 && parts.keepAlive) out += "Connection: keep-alive\r\n";
  out += "\r\n";
}

}  // namespace zqserve
