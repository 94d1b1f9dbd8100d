/*
 * Splits a subscriber's URL into a Destination and posts one event to it over a new connection.
 * postEvent resolves the host, connects, adds a TLS handshake for https, and hands the connected
 * stream to exchange, which writes the request and reads the answer. The operations are
 * asynchronous only so that they can have deadlines: the calling thread runs the io_context itself
 * and blocks until each stage is over. A stage that fails returns its reason as text and ends the
 * attempt.
 */
#include "EventPoster.h"

// Boost 1.74's coroutine support uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#if ZQ_SERVE_TLS
#include <openssl/ssl.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#endif
#include <chrono>

namespace zqserve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto kConnectTime = std::chrono::seconds(3);
constexpr auto kExchangeTime = std::chrono::seconds(5);  // to send the event and read the answer
// An answer with a larger body fails the read, so it is reported as "no answer" whatever its
// status.
constexpr size_t kLargestAnswer = 64 * 1024;

// Builds an HTTP/1.1 request. The Host header puts an IPv6 address back in brackets and leaves out
// the scheme's default port: host ::1 with port 8443 gives "[::1]:8443", while example.com with
// https and 443 gives "example.com".
http::request<http::string_body> eventRequest(const Destination& destination,
                                              const std::string& body) {
  http::request<http::string_body> request{http::verb::post, destination.path, 11};
  const bool usual = destination.port == (destination.scheme == "https" ? 443 : 80);
  const std::string host = destination.host.find(':') != std::string::npos
                               ? "[" + destination.host + "]"
                               : destination.host;
  request.set(http::field::host, usual ? host : host + ":" + std::to_string(destination.port));
  request.set(http::field::content_type, "application/json");
  request.set("OData-Version", "4.0");
  request.set(http::field::connection, "close");
  request.body() = body;
  // Sets Content-Length from the body, so it must come after the body is assigned.
  request.prepare_payload();
  return request;
}

// Redirects are not followed: a 301 is a failure, "answered 301".
std::string answered(unsigned status) {
  if (status >= 200 && status <= 299) return "";
  return "answered " + std::to_string(status);
}

// Sends the request on a connected stream and reads the answer, within the exchange's deadline.
template <class Stream>
std::string exchange(asio::io_context& io, Stream& stream, beast::tcp_stream& timed,
                     const http::request<http::string_body>& request) {
  std::string failed;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kLargestAnswer);
  // One deadline covers both the write and the read. It is set on the TCP stream because that
  // layer holds the timer; `stream` is either the same object or the TLS layer on top of it.
  timed.expires_after(kExchangeTime);
  http::async_write(stream, request, [&](beast::error_code error, size_t) {
    if (error) {
      failed = "sending failed (" + error.message() + ")";
      return;
    }
    http::async_read(stream, buffer, parser, [&](beast::error_code readError, size_t) {
      failed = readError ? "no answer (" + readError.message() + ")"
                         : answered(parser.get().result_int());
    });
  });
  // The run that made the connection ended for lack of work and left the context stopped; without
  // restart, run would return at once and nothing would be sent. The handlers refer to locals of
  // this function, which is sound because run returns only once they have finished.
  io.restart();
  io.run();
  return failed;
}

}  // namespace

// Fills `destination` while it parses, so after a false result its fields may be partly set and
// must not be used.
bool parseDestination(const std::string& url, Destination& destination) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || url.size() > 2048) return false;
  destination.scheme = url.substr(0, schemeEnd);
  if (destination.scheme != "http" && destination.scheme != "https") return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;  // no spaces, no controls
  const size_t hostStart = schemeEnd + 3;
  const size_t pathStart = url.find_first_of("/?#", hostStart);
  std::string authority = url.substr(hostStart, pathStart - hostStart);
  destination.path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  if (destination.path[0] != '/' || destination.path.find('#') != std::string::npos) return false;
  if (authority.empty() || authority.find('@') != std::string::npos) return false;
  destination.port = destination.scheme == "https" ? 443 : 80;
  std::string host = authority;
  // Both branches leave the host in `host` and only the port part, colon included, in `authority`.
  // "[::1]:8443" gives "::1" and ":8443"; the brackets are what tell the address's own colons from
  // the one before the port.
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
    // At most five digits, so stoi cannot overflow; 99999 gets past this test and fails the range
    // check below.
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
  // ZQ_SERVE_TLS is used as a value here, so it must be defined as a number, 0 or 1, in each
  // build.
  return scheme == "http" || (ZQ_SERVE_TLS && scheme == "https");
}

std::string postEvent(const Destination& destination, const std::string& body,
                      const std::string& caFile) {
  if (!canPost(destination.scheme)) return "this build cannot send " + destination.scheme;
  asio::io_context io;
  beast::error_code error;
  const auto addresses = asio::ip::tcp::resolver(io).resolve(
      destination.host, std::to_string(destination.port), error);
  if (error) return "cannot resolve " + destination.host + " (" + error.message() + ")";
  beast::tcp_stream timed(io);
  timed.expires_after(kConnectTime);
  std::string failed;
  timed.async_connect(addresses, [&](beast::error_code connectError, const auto&) {
    if (connectError) failed = "cannot connect (" + connectError.message() + ")";
  });
  // Returns when the connection is made, refused or timed out; `failed` is set by then.
  io.run();
  if (!failed.empty()) return failed;
  const http::request<http::string_body> request = eventRequest(destination, body);
  if (destination.scheme == "http") return exchange(io, timed, timed, request);
#if ZQ_SERVE_TLS
  asio::ssl::context context(asio::ssl::context::tls_client);
  context.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                      asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  context.set_verify_mode(asio::ssl::verify_peer);
  if (caFile.empty())
    context.set_default_verify_paths(error);
  else
    context.load_verify_file(caFile, error);
  if (error) return "cannot read the CA certificates (" + error.message() + ")";
  // Only wraps `timed` by reference, so `timed` must outlive it, and deadlines set on `timed`
  // still bound the TLS reads and writes.
  beast::ssl_stream<beast::tcp_stream&> stream(timed, context);
  // The certificate must name the destination's host (or address).
  SSL_set1_host(stream.native_handle(), destination.host.c_str());
  // Sends the host name in the handshake, so that a server holding several certificates can choose
  // the matching one. It must be set before the handshake starts.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), destination.host.c_str()))
    return "cannot name the host for TLS";
  // Gives the handshake its full time; otherwise it would run on what the connect left of its own
  // deadline.
  timed.expires_after(kConnectTime);
  stream.async_handshake(asio::ssl::stream_base::client, [&](beast::error_code handshakeError) {
    if (handshakeError) failed = "TLS handshake failed (" + handshakeError.message() + ")";
  });
  io.restart();
  io.run();
  if (!failed.empty()) return failed;
  return exchange(io, stream, timed, request);
#else
  (void)caFile;
  return "this build cannot send https";
#endif
}

}  // namespace zqserve
