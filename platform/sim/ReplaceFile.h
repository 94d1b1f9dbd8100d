// Replacing a file's contents so that readers only ever see the old file or the new one whole.
#pragma once

#include <string>

namespace zqplatform::sim {

// Writes `contents` to a new temporary file (made exclusively) beside `path`, flushes it to the disk, closes it and
// renames it into place, checking every step. Returns 0, or the errno value of the step that
// failed; then `path` is as it was and the temporary file is gone. The file keeps its mode, and
// the folder is flushed after the rename.
int replaceFileContents(const std::string& path, const std::string& contents);

}  // namespace zqplatform::sim
