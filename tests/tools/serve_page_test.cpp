// The web page built into the service: the embedded files are the page's files byte for byte, only
// their own URL paths find them, the whole page stays small, and the service answers the page's
// paths (and only those) with its security headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "PageAnswers.h"
#include "WholeFile.h"
#include "PageFiles.h"

namespace {

TEST(ServePage, EveryFileOfThePageIsEmbeddedByteForByte) {
  size_t sources = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZQ_PAGE_DIR)) {
    // The build script shares the folder with the page but is not served, so it must not count as
    // a source.
    if (entry.path().filename() == "CMakeLists.txt") continue;
    ++sources;
    // Only the file name enters the URL, so the page's folder is expected to be flat.
    const std::string urlPath = "/ui/" + entry.path().filename().string();
    const zqserve::EmbeddedFile* file = zqserve::findPageFile(urlPath);
    ASSERT_NE(file, nullptr) << urlPath << " is in the page folder but not built in";
    // Compared whole, reported by size and first difference rather than by the two texts.
    const std::string source = hostsupport::readWholeFile(entry.path());
    // The four-iterator form stops at the end of the shorter text. If 100 embedded bytes are
    // merely the start of a 120-byte source, the difference is reported at byte 100.
    const auto differ =
        std::mismatch(file->body.begin(), file->body.end(), source.begin(), source.end());
    EXPECT_TRUE(file->body == source)
        << urlPath << ": " << file->body.size() << " bytes embedded, " << source.size()
        << " in the file, first difference at byte " << (differ.first - file->body.begin());
  }
  // The loop finds sources that were not embedded; this count finds the opposite, an embedded file
  // whose source has left the folder.
  EXPECT_EQ(sources, zqserve::kEmbeddedFileCount);
}

// Lookup is by exact text: letter case matters, dot segments are not resolved and a trailing slash
// is not dropped. The one alias is "/", which yields the index file under its own path.
TEST(ServePage, PathsFindOnlyThePagesOwnFiles) {
  struct Case {
    const char* path;
    const char* servedAs;  // nullptr: not found
    const char* contentType;
  };
  const Case cases[] = {
      {"/", "/ui/index.html", "text/html; charset=utf-8"},
      {"/ui/index.html", "/ui/index.html", "text/html; charset=utf-8"},
      {"/ui/app.js", "/ui/app.js", "text/javascript; charset=utf-8"},
      {"/ui/app.css", "/ui/app.css", "text/css; charset=utf-8"},
      {"/ui/icon.svg", "/ui/icon.svg", "image/svg+xml"},
      {"", nullptr, nullptr},
      {"/ui/", nullptr, nullptr},
      {"/ui", nullptr, nullptr},
      {"/index.html", nullptr, nullptr},
      {"/app.js", nullptr, nullptr},
      {"/UI/app.js", nullptr, nullptr},
      {"/ui/app.js/", nullptr, nullptr},
      {"/ui/./app.js", nullptr, nullptr},
      {"/ui/../CMakeLists.txt", nullptr, nullptr},
      {"/ui/CMakeLists.txt", nullptr, nullptr},
      {"//", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const zqserve::EmbeddedFile* file = zqserve::findPageFile(c.path);
    if (c.servedAs == nullptr) {
      EXPECT_EQ(file, nullptr) << c.path;
      continue;
    }
    // Stops the test here, as the lines below dereference the file.
    ASSERT_NE(file, nullptr) << c.path;
    EXPECT_EQ(file->path, c.servedAs) << c.path;
    EXPECT_EQ(file->contentType, c.contentType) << c.path;
  }
}

// Adds up the embedded bodies as they are stored; the total must stay below 40 * 1024 = 40960
// bytes, so exactly that many already fails.
TEST(ServePage, ThePageWeighsLessThanFortyKilobytes) {
  size_t total = 0;
  for (size_t i = 0; i < zqserve::kEmbeddedFileCount; ++i)
    total += zqserve::kEmbeddedFiles[i].body.size();
  EXPECT_LT(total, 40u * 1024u);
}

// A false result means that the request is left for another handler, whatever its path. Under
// "/ui/" a GET for an unknown file is still answered, with a 404, while "/ui" and "/uix/app.js"
// lack that prefix and are passed over.
TEST(ServePage, TheServiceAnswersThePagesPathsWithItsHeadersAndLeavesTheRestToRedfish) {
  struct Case {
    const char* method;
    const char* path;
    int status;  // 0: not answered here
    const char* contentType;
  };
  const Case cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8"},
      {"HEAD", "/", 200, "text/html; charset=utf-8"},
      {"GET", "/ui/app.js", 200, "text/javascript; charset=utf-8"},
      {"GET", "/ui/missing.js", 404, "text/plain; charset=utf-8"},
      {"GET", "/ui/", 404, "text/plain; charset=utf-8"},
      {"POST", "/", 0, nullptr},
      {"PATCH", "/ui/app.js", 0, nullptr},
      {"DELETE", "/", 0, nullptr},
      {"GET", "/redfish/v1/", 0, nullptr},
      {"GET", "/ui", 0, nullptr},
      {"GET", "/uix/app.js", 0, nullptr},
      {"GET", "/index.html", 0, nullptr},
  };
  for (const Case& c : cases) {
    zqserve::HttpRequest request;
    request.method = c.method;
    request.target = c.path;
    // Fresh for each case, so headers found after an unanswered request can only come from this
    // call.
    zqserve::HttpResponse response;
    const bool answered = zqserve::answerPage(request, response);
    const std::string name = std::string(c.method) + " " + c.path;
    EXPECT_EQ(answered, c.status != 0) << name;
    // An unanswered request must leave the response without headers, or they would leak into the
    // answer made elsewhere.
    if (!answered) {
      EXPECT_TRUE(response.headers.empty()) << name << " was changed though it was not answered";
      continue;
    }
    EXPECT_EQ(response.status, c.status) << name;
    EXPECT_EQ(response.headers.get("Content-Type"), c.contentType) << name;
    // Checked for the 404 answers too: errors carry the same page headers as the files.
    for (const zqserve::Header& header : zqserve::kPageHeaders)
      EXPECT_EQ(response.headers.get(header.name), header.value) << name << ": " << header.name;
  }
}

}  // namespace
