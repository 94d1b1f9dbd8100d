// The HTTP server: a few threads that multiplex every connection's reads and writes, with the
// service's work on threads of its own so that a slow request (a read of the hardware, a switch
// that waits for the lock, a password hash) holds up no other connection. Each connection has
// deadlines of its own for the TLS handshake and header, the body, the answer's writes and the
// wait between requests; connections are capped per source address and in all.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HttpMessage.h"

namespace zqserve {

struct HttpServerSettings {
  std::string host;            // an address to listen on
  int port = 0;                // 0: any free port
  std::string tlsCertificate;  // empty: plain HTTP
  std::string tlsKey;
  std::vector<std::string> hostNames;  // names besides localhost that Host may give
  size_t mostConnections = 16384;
  size_t mostPerAddress = 256;
  size_t ioThreads = 0;                         // 0: one a core, 1 to 16
  size_t workThreads = 0;                       // 0: one a core, 2 to 16
  std::chrono::milliseconds headerTime{10000};  // from the first byte (or the connection) to the
                                                // header's end, the TLS handshake included
  std::chrono::milliseconds bodyTime{10000};
  std::chrono::milliseconds idleTime{5000};  // between requests
  std::chrono::milliseconds writeTime{10000};
  size_t largestHeader = 16 * 1024;  // bytes of a request's whole header
  size_t mostHeaderFields = 100;
  size_t largestBody = 16 * 1024;
};

struct HttpHandlers {
  // The answer to a request, called on a work thread; it must not throw.
  std::function<HttpResponse(const HttpRequest&)> answer;
  // Whether `answer` of this request waits its turn to write: such requests run one at a time,
  // in the order they came, on a thread of their own, so that other requests do not wait
  // behind them.
  std::function<bool(const HttpRequest&)> writes;
  // The answer to a request refused before it reached the service (400, 408, 413, 421, 431 …).
  std::function<HttpResponse(int status)> refusal;
  // The answer when it can be given at once, on the thread that read the request, without
  // waiting for anything; nothing sends the request to `answer` on a work thread. May be empty.
  std::function<std::optional<HttpResponse>(const HttpRequest&)> answerAtOnce;
};

class HttpServer {
 public:
  // Listens at once; throws std::runtime_error with one line naming the address when it cannot
  // (the port in use among them), or when the certificate or key cannot be used.
  HttpServer(HttpServerSettings settings, HttpHandlers handlers);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  int port() const;
  // Serves until stop() is called (from any thread).
  void run();
  void stop();

  class Implementation;

 private:
  std::unique_ptr<Implementation> implementation_;
};

// Whether the Host header's value names this service: an address written as numbers (which no
// other name can be rebound to), localhost, or one of `names`; any port.
bool hostAccepted(const std::string& host, const std::vector<std::string>& names);

}  // namespace zqserve
