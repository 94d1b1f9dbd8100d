// HTTP requests and answers as the service sees them, apart from the server that reads and sends
// them: the server fills an HttpRequest from what a client sent and sends back the HttpResponse
// that the service gives for it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqserve {

struct HttpHeader {
  std::string name;
  std::string value;
};

// Header fields in the order they came or were set; names compare without regard to case.
class HttpHeaders {
 public:
  // The value of the first field of that name; empty when there is none.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // How many fields have that name.
  size_t count(std::string_view name) const;
  // Replaces every field of that name with this one.
  void set(std::string name, std::string value);
  // Adds a field, keeping any of the same name.
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  const std::vector<HttpHeader>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<HttpHeader> fields_;
};

bool sameHeaderName(std::string_view a, std::string_view b);

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: the path and any query
  HttpHeaders headers;
  std::string body;
  std::string remoteAddress;                         // of the client, without its port
  std::chrono::steady_clock::time_point receivedAt;  // when the whole request had been read

  // The target's path, without the query, with its %-escapes decoded (a malformed escape is
  // kept as sent).
  std::string path() const;
};

// A body sent as it comes, chunk by chunk (an event stream). The server takes what is ready; when
// nothing is, it asks to be told, and `ready` is then called once, from any thread, when more is
// ready or the stream has ended. The stream's owner lets go of it when the connection ends.
class HttpStream {
 public:
  virtual ~HttpStream() = default;
  // What is ready to send now (empty when nothing is); nothing once the stream has ended.
  virtual std::optional<std::string> take() = 0;
  virtual void whenReady(std::function<void()> ready) = 0;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  // Shared, so that many answers can send one serialised body; null: no body.
  std::shared_ptr<const std::string> body;
  // Set: the body is this stream, sent chunked, and `body` is not used.
  std::shared_ptr<HttpStream> stream;

  void setBody(std::string text, std::string contentType);
  void setBody(std::shared_ptr<const std::string> text, std::string contentType);
  std::string_view bodyText() const { return body ? std::string_view(*body) : std::string_view(); }
};

}  // namespace zqserve
