// The floor of `zqhost serve`'s GETs: the same server library, connection queue and timeouts,
// answering every GET with a constant body of the given size and nothing else. scripts/serve-load
// measures both with the same load generator.
//
// usage: serve_floor BODY_BYTES   (listens on a free loopback port, printed on the first line;
//                                  stops on SIGINT or SIGTERM)
#include <httplib.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "ConnectionQueue.h"
#include "ServePlatform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: serve_floor BODY_BYTES\n";
    return 2;
  }
  zqserve::StopSignals stopSignals;
  const std::string body(std::strtoul(argv[1], nullptr, 10), 'x');
  httplib::Server server;
  server.new_task_queue = [] { return new zqserve::ConnectionQueue(256); };
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_keep_alive_timeout(5);
  server.set_keep_alive_max_count(1000);
  server.set_tcp_nodelay(true);
  server.Get(".*", [&body](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port < 0) return 1;
  std::cout << "listening on " << port << std::endl;
  stopSignals.then([&server] { server.stop(); });
  const bool served = server.listen_after_bind();
  stopSignals.end();
  return served ? 0 : 1;
}
