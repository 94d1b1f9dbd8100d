// The state file loader: any contents of the state file are taken whole or refused with a
// message that names the file, and a refused file is left exactly as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "zqsim/zqsim.h"

namespace {

// A chassis of two lights and an on/off element, described in a file of the fuzzer's own.
struct Files {
  std::string description, state;
  Files() {
    const std::string folder = "/tmp/fuzz-state-file-" + std::to_string(getpid());
    std::system(("mkdir -p " + folder).c_str());
    description = folder + "/machine.json";
    state = folder + "/state.json";
    std::ofstream(description)
        << R"({"devices":[{"instanceId":"ROOT\\ZQLYXDRV\\0000","chassis":{"elements":[
      {"name":"A","kind":2,"user":true,"states":["off","green","yellow"],"active":[1]},
      {"name":"B","kind":2,"user":true,"states":["off","green","yellow"],"active":[]},
      {"name":"C","kind":1,"user":true,"states":["on"],"active":[]}]}}]})";
    setenv("ZQSIM_STATE", state.c_str(), 1);
    zqsim_set_quiet(1);
  }
};

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Files files;
  const std::string contents(reinterpret_cast<const char*>(data), size);
  std::ofstream(files.state, std::ios::binary | std::ios::trunc) << contents;
  if (zqsim_load_machine_file(files.description.c_str()) == 0) {
    char* report = zqsim_state_json();
    if (report == nullptr || std::strstr(report, "\"stateFileProblem\"") != nullptr) std::abort();
    zqsim_free(report);
  } else {
    const char* error = zqsim_last_error();
    if (std::strstr(error, files.state.c_str()) == nullptr) std::abort();
    if (contentsOf(files.state) != contents) std::abort();
  }
  return 0;
}
