// Finds the page's embedded files by URL path.
#include "PageFiles.h"

namespace zqserve {

const EmbeddedFile* findPageFile(std::string_view urlPath) {
  if (urlPath == "/") urlPath = "/ui/index.html";
  for (size_t i = 0; i < kEmbeddedFileCount; ++i)
    if (kEmbeddedFiles[i].path == urlPath) return &kEmbeddedFiles[i];
  return nullptr;
}

}  // namespace zqserve
