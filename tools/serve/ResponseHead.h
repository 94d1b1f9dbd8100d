// An answer's status line and header fields, written as one piece of text that goes out with the
// body in one write: cheaper than a general serialiser's walk over a list of buffers, which was a
// large share of the CPU that a small GET costs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "HttpMessage.h"

namespace zqserve {

struct ResponseHeadParts {
  int status = 200;
  unsigned version = 11;  // of the request: 10 for HTTP/1.0, 11 for HTTP/1.1
  const HttpHeaders* headers = nullptr;
  std::optional<size_t> contentLength;  // none: no Content-Length field
  bool keepAlive = true;
};

// Replaces `out` with the head, blank line included, keeping its room for the next answer.
// Content-Length and Connection are the server's to write: a field of either name among the
// service's headers is left out, so that the head never says two things about the body's length
// or the connection's end.
void writeResponseHead(std::string& out, const ResponseHeadParts& parts);

}  // namespace zqserve
