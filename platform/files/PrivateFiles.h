// The rules that keep a user's files from being turned against them, for the simulated machine's
// state and for the service's own files alike: the folder is the user's own, no link is followed,
// a file is opened without blocking and used only when it is a regular file of the user's, and
// files are read only when they are small.
#pragma once

#include <sys/stat.h>

#include <string>

#include "zqposix/UniqueResource.h"

namespace zqfiles {

// The folder part of `path` ("." when it has none).
std::string folderOf(const std::string& path);

// "" when `folder` may hold the user's files: a folder owned by the user (or the superuser) that
// neither group nor others can write unless its sticky bit is set; else why not. A missing
// folder is fine when `mayBeMissing`.
std::string checkStateFolder(const std::string& folder, bool mayBeMissing);

// Creates the folders of `folder` that are missing, private to the user (0700), then checks it
// as above. "" on success, else why not.
std::string makeStateFolder(const std::string& folder);

// The user's folder for the simulated machine's and the service's files: $XDG_STATE_HOME/zqsim,
// else <home>/.local/state/zqsim, the home folder from HOME or else the account's entry (never a
// folder under /tmp that another user could make first). "" when the user has no home.
std::string userStateFolder();

// Opens the lock file at `path` for reading and writing without following a link, creating it
// (0600) when `create`; an existing one must be a regular file of the user. Its owner, or an
// empty one with `error` saying why (errno is set to the failure's errno value).
zqposix::UniqueFd openLockFile(const std::string& path, bool create, std::string& error);

// Opens an existing file with `flags` (O_RDONLY or O_RDWR, with O_NOFOLLOW where a link must
// not be followed) without blocking, and checks it with fstat before anything is read: a regular file of at most `limit`
// bytes, owned by the user when `ownOnly`. Its owner with `info` filled, or an empty one with
// `error` beginning with the path and saying why, errno set to the failure's errno value (ENOENT
// for a missing file, EINVAL for a file that is not regular, EFBIG for one too large).
zqposix::UniqueFd openRegularFile(const std::string& path, int flags, size_t limit, bool ownOnly,
                                  struct stat& info, std::string& error);

// Reads what remains of an open file, at most `limit` bytes in all. "" on success, else why not
// (beginning with `path`), errno set.
std::string readRest(int descriptor, const std::string& path, size_t limit, std::string& text);

// Reads a whole regular file of at most `limit` bytes as openRegularFile checks it (any owner).
// The file stays open in the owner returned, for the caller; on failure the owner is empty and
// `error` says why, beginning with the path, with errno set to the failure's errno value ("" on
// success).
zqposix::UniqueFd readSmallFile(const std::string& path, size_t limit, std::string& text,
                                std::string& error);

}  // namespace zqfiles
