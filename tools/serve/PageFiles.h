// The service's web page, built into the program: its files by URL path, and the headers that
// every answer of the page carries.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zqserve {

struct EmbeddedFile {
  std::string_view path;  // the URL path it is served at, such as "/ui/app.js"
  std::string_view contentType;
  std::string_view body;
};

// Generated at build time from the files in tools/serve/page/ (cmake/EmbedFiles.cmake).
extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

// The file served at a URL path: "/" is the page itself, "/ui/NAME" one of its files; nullptr for
// anything else. Paths are matched whole, so no path reaches outside the page's own files.
const EmbeddedFile* findPageFile(std::string_view urlPath);

struct Header {
  std::string_view name;
  std::string_view value;
};

// The page runs only its own script and styles, talks only to the service that served it, is
// never framed, and is read again from the service after a restart (a new build, a new page).
inline constexpr std::array<Header, 5> kPageHeaders{{
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
     "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-cache"},
}};

}  // namespace zqserve
