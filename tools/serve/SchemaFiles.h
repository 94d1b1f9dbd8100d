// The service's $metadata and own schemas, built into the program.
#pragma once

#include "PageFiles.h"

namespace zqserve::schemas {

// Generated at build time from the files in tools/serve/schemas/ (cmake/EmbedFiles.cmake).
extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

}  // namespace zqserve::schemas
