#include "WholeFile.h"

#include <fstream>
#include <sstream>

namespace hostsupport {

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

}  // namespace hostsupport
