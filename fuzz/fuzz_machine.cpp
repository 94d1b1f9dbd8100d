// The machine description loader: any text is loaded or refused with a message; a refusal keeps
// the machine in place.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zqsim/zqsim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool loaded = zqsim_load_machine(R"({"devices":[{"instanceId":"KEEP"}]})") == 0;
  if (!loaded) std::abort();
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (zqsim_load_machine(text.c_str()) == 0) {
    char* report = zqsim_state_json();
    zqsim_free(report);
    zqsim_load_machine(R"({"devices":[{"instanceId":"KEEP"}]})");
  } else {
    if (*zqsim_last_error() == '\0') std::abort();
    char* report = zqsim_state_json();
    if (std::strstr(report, "KEEP") == nullptr) std::abort();
    zqsim_free(report);
  }
  return 0;
}
