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

// A colour that is none of the three; `set` refuses it once it knows what the name is.
constexpr uint32_t kUnknownColour = 3;

struct Assignment {
  std::string light;
  uint32_t colour;    // 0 off, 1 green, 2 yellow, or kUnknownColour
  std::string asked;  // the colour as written
};

struct Options {
  std::string command;  // show, set, watch, info, serve; empty with `help` or `version`
  bool help = false;
  bool version = false;
  std::string plugin;
  std::string machine;
  bool leds = false;  // the chassis is this computer's LEDs of the Linux LED class
  bool all = false;
  bool asJson = false;
  long interval = 2000;
  long count = 0;    // 0: until stopped
  long wait = 5000;  // set: milliseconds to wait for another writer of the lights
  std::vector<Assignment> assignments;
  std::vector<std::string> serveArguments;  // everything after `serve`, read by the service
};

extern const char kUsage[];
extern const char* const kColourNames[3];

// Throws UsageError naming what is wrong.
Options parseOptions(const std::vector<std::string>& arguments);

// `text` as a whole number from `lowest` to `highest`; throws UsageError naming `option` otherwise.
long wholeNumber(const std::string& option, const std::string& text, long lowest, long highest);

// A name with its control characters escaped (\x1B), as every output shows names.
std::string escaped(const std::string& name);
// A light's name as a message shows it: escaped, at most 60 characters.
std::string shownName(const std::string& name);
// The message that refuses a colour that is none of the three.
std::string unknownColour(const Assignment& assignment);

}  // namespace zqhost
