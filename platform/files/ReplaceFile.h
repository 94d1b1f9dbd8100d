// Replacing a file's contents so that readers only ever see the old file or the new one whole.
#pragma once

#include <string>

namespace zqfiles {

enum class WriteStep { Create, Write, Sync, Close, Rename };
// A test's switch: true when `step` is to fail as a full or failing disk would.
using StepFault = bool (*)(WriteStep step);

// Writes `contents` to a new temporary file beside `path`, flushes it to the disk, closes it and
// renames it into place, checking every step. The temporary is made exclusively under a name
// that no one can guess and that carries this process's id, so that nothing planted in the folder
// redirects the write, and the temporaries that dead processes of this user left are removed
// first. The new file has the mode of the file it replaces when that is a regular file of the
// user's (never a planted one's), else `mode`; the folder is flushed after the rename. Returns 0,
// or the errno value of the step that failed; then `path` is as it was and the temporary is gone.
int replaceFileContents(const std::string& path, const std::string& contents, unsigned mode = 0600,
                        StepFault fault = nullptr);

// Makes a new file at `path` with `contents` and `mode`, never through a link and never over a
// file that is there (EEXIST then), flushed with its folder. Returns 0 or the errno value of the
// step that failed; a file made in part is removed.
int createFileContents(const std::string& path, const std::string& contents, unsigned mode = 0600);

}  // namespace zqfiles
