// zqhost's command line: the command, its options and the lights that `set` switches, checked
// before anything is loaded.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zqhost {

// A command line that zqhost cannot run; it exits with code 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Assignment {
  std::string light;
  uint32_t colour;  // 0 off, 1 green, 2 yellow
};

struct Options {
  std::string command;  // show, set, watch, info, serve; empty with `help`
  bool help = false;
  std::string plugin;
  std::string machine;
  bool leds = false;  // the chassis is this computer's LEDs of the Linux LED class
  bool all = false;
  bool asJson = false;
  long interval = 2000;
  long count = 0;  // 0: until stopped
  std::vector<Assignment> assignments;
  std::vector<std::string> serveArguments;  // everything after `serve`, read by the service
};

extern const char kUsage[];
extern const char* const kColourNames[3];

// Throws UsageError naming what is wrong.
Options parseOptions(const std::vector<std::string>& arguments);

// `text` as a whole number from `lowest` to `highest`; throws UsageError naming `option` otherwise.
long wholeNumber(const std::string& option, const std::string& text, long lowest, long highest);

// A light's name as a message shows it: control characters escaped, at most 60 characters.
std::string shownName(const std::string& name);

}  // namespace zqhost
