// The state file loader: any contents of the state file are taken whole or refused with a
// message that names the file, and a refused file is left exactly as it was. An input whose first
// byte is 1 stands for a file of the fixed layout: the rest follows the header of a state file of
// this machine, so that the records are explored; any other input is the whole file (the earlier
// JSON format, or anything). A file that loads takes a switch and loads again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "zqsim/zqsim.h"
#include "zqwinapi.h"

namespace {

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Switches light A to green through the driver; whether the request succeeded.
bool switchLightA() {
  HANDLE file = CreateFileA("\\\\?\\fuzz-element", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  uint32_t request[4] = {0, 1, 1, 0};
  uint32_t response[1] = {};
  DWORD returned = 0;
  const BOOL done = DeviceIoControl(file, 0x80012004, request, sizeof request, response,
                                    sizeof response, &returned, nullptr);
  CloseHandle(file);
  return done != FALSE;
}

// A chassis of two lights and an on/off element, described in a file of the fuzzer's own, and
// the header of its state file.
struct Files {
  std::string description, state, header;
  Files() {
    const std::string folder = "/tmp/fuzz-state-file-" + std::to_string(getpid());
    std::system(("mkdir -p " + folder).c_str());
    description = folder + "/machine.json";
    state = folder + "/state.json";
    std::ofstream(description) << R"({"devices":[{"instanceId":"ROOT\\ZQLYXDRV\\0000",
      "interfaces":[{"class":"{988B9D3C-A35E-4A71-833A-2708A8B1CF4A}","path":"\\\\?\\fuzz-element"}],
      "chassis":{"elements":[
      {"name":"A","kind":2,"user":true,"states":["off","green","yellow"],"active":[1]},
      {"name":"B","kind":2,"user":true,"states":["off","green","yellow"],"active":[]},
      {"name":"C","kind":1,"user":true,"states":["on"],"active":[]}]}}]})";
    setenv("ZQSIM_STATE", state.c_str(), 1);
    zqsim_set_quiet(1);
    std::remove(state.c_str());
    if (zqsim_load_machine_file(description.c_str()) != 0 || !switchLightA()) std::abort();
    header = contentsOf(state).substr(0, 64);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Files files;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string contents = size > 0 && data[0] == 1 ? files.header + input.substr(1) : input;
  std::ofstream(files.state, std::ios::binary | std::ios::trunc) << contents;
  if (zqsim_load_machine_file(files.description.c_str()) == 0) {
    char* report = zqsim_state_json();
    if (report == nullptr || std::strstr(report, "\"stateFileProblem\"") != nullptr) std::abort();
    zqsim_free(report);
    // A file that loads takes a switch (in place, or by its replacement in the fixed layout),
    // and is whole after it.
    if (!switchLightA()) std::abort();
    if (zqsim_load_machine_file(files.description.c_str()) != 0) std::abort();
  } else {
    const char* error = zqsim_last_error();
    if (std::strstr(error, files.state.c_str()) == nullptr) std::abort();
    if (contentsOf(files.state) != contents) std::abort();
  }
  return 0;
}
