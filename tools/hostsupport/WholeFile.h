// A whole file read into memory, as the hosts and their tests read descriptions, reports and
// state files.
#pragma once

#include <filesystem>
#include <string>

namespace hostsupport {

// The bytes of the file at `path`; empty when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

}  // namespace hostsupport
