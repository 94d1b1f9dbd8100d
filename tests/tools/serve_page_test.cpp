// The web page built into the service: the embedded files are the page's files byte for byte, only
// their own URL paths find them, and the whole page stays small.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "PageFiles.h"

namespace {

std::string readSource(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(ServePage, EveryFileOfThePageIsEmbeddedByteForByte) {
  size_t sources = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZQ_PAGE_DIR)) {
    if (entry.path().filename() == "CMakeLists.txt") continue;
    ++sources;
    const std::string urlPath = "/ui/" + entry.path().filename().string();
    const zqserve::EmbeddedFile* file = zqserve::findPageFile(urlPath);
    ASSERT_NE(file, nullptr) << urlPath << " is in the page folder but not built in";
    // Compared whole, reported by size and first difference rather than by the two texts.
    const std::string source = readSource(entry.path());
    const auto differ = std::mismatch(file->body.begin(), file->body.end(), source.begin(), source.end());
    EXPECT_TRUE(file->body == source) << urlPath << ": " << file->body.size() << " bytes embedded, " << source.size()
                                      << " in the file, first difference at byte " << (differ.first - file->body.begin());
  }
  EXPECT_EQ(sources, zqserve::kEmbeddedFileCount);
}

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
    ASSERT_NE(file, nullptr) << c.path;
    EXPECT_EQ(file->path, c.servedAs) << c.path;
    EXPECT_EQ(file->contentType, c.contentType) << c.path;
  }
}

TEST(ServePage, ThePageWeighsLessThanFortyKilobytes) {
  size_t total = 0;
  for (size_t i = 0; i < zqserve::kEmbeddedFileCount; ++i) total += zqserve::kEmbeddedFiles[i].body.size();
  EXPECT_LT(total, 40u * 1024u);
}

}  // namespace
