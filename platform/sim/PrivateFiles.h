// The rules that keep the files of the simulated machine from being turned against their user:
// the state folder is the user's own, lock files are never reached through a link and must be
// the user's own regular files, and files are read only when they are regular and small.
#pragma once

#include <string>

namespace zqplatform::sim {

// The folder part of `path` ("." when it has none).
std::string folderOf(const std::string& path);

// "" when `folder` may hold the state: a folder owned by the user (or the superuser) that
// neither group nor others can write unless its sticky bit is set; else why not. A missing
// folder is fine when `mayBeMissing`.
std::string checkStateFolder(const std::string& folder, bool mayBeMissing);

// Creates the folders of `folder` that are missing, private to the user (0700), then checks it
// as above. "" on success, else why not.
std::string makeStateFolder(const std::string& folder);

// Opens the lock file at `path` for reading and writing without following a link, creating it
// (0600) when `create`; an existing one must be a regular file of the user. The descriptor, or
// -1 with `error` saying why (errno is set to the failure's errno value).
int openLockFile(const std::string& path, bool create, std::string& error);

// Reads a whole regular file of at most `limit` bytes, opened without blocking and checked with
// fstat before the first read, so that a FIFO, a device or a huge file is refused at once. The
// descriptor stays open in `descriptor` for the caller (-1 on failure). "" on success, else why
// not, beginning with the path, with errno set to the failure's errno value (ENOENT for a
// missing file).
std::string readSmallFile(const std::string& path, size_t limit, std::string& text,
                          int& descriptor);

}  // namespace zqplatform::sim
