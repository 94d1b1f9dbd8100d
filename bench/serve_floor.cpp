// The floor of `zqhost serve`'s GETs: the same HTTP server, threads and timeouts, answering every
// request at once with one constant body of the given size, shared by every answer, and nothing
// else.
// scripts/serve-load measures both with the same load generator.
//
// usage: serve_floor BODY_BYTES   (listens on a free loopback port, printed on the first line;
//                                  stops on SIGINT or SIGTERM)
#include <cstdlib>
#include <iostream>
#include <string>

#include "HttpServer.h"
#include "ServePlatform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: serve_floor BODY_BYTES\n";
    return 2;
  }
  zqserve::StopSignals stopSignals;
  const auto body = std::make_shared<const std::string>(std::strtoul(argv[1], nullptr, 10), 'x');
  zqserve::raiseOpenFileLimit();
  zqserve::HttpServerSettings settings;
  settings.host = "127.0.0.1";
  const auto constant = [&body](const zqserve::HttpRequest&) {
    zqserve::HttpResponse response;
    response.setBody(body, "application/json");
    return response;
  };
  zqserve::HttpServer server(
      settings, zqserve::HttpHandlers{constant, [](const zqserve::HttpRequest&) { return false; },
                                      [](int status) {
                                        zqserve::HttpResponse response;
                                        response.status = status;
                                        return response;
                                      },
                                      [&constant](const zqserve::HttpRequest& request) {
                                        return std::optional(constant(request));
                                      }});
  std::cout << "listening on " << server.port() << std::endl;
  stopSignals.then([&server] { server.stop(); });
  server.run();
  stopSignals.end();
  return 0;
}
