/*
 * Turns the command line into an Options value and makes names fit to print. parseOptions walks
 * the arguments once, setting options and collecting the assignments of `set` as raw text; after
 * the walk it checks what must hold between them and parses each assignment against those before
 * it. Whatever is wrong is thrown as a UsageError, whose message passes text from the command line
 * through shownName, so that control characters cannot act on the terminal.
 */
#include "Options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zqhost {

// The position is the colour's value: assignment() finds a colour by its index here and stateName
// prints by it, so the order must stay.
const char* const kColourNames[3] = {"off", "green", "yellow"};

// The ranges and defaults are written out by hand; keep them in step with the constants below and
// the initial values in Options.
const char kUsage[] =
    "usage: zqhost COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  show                         the lights and on/off elements of the chassis\n"
    "  set NAME=off|green|yellow…   switch lights, then show the chassis again (on/off elements\n"
    "                               are read, not switched)\n"
    "  watch                        re-read the item at an interval (--interval 0: on each line\n"
    "                               read from standard input) and print each notification, the\n"
    "                               expert's word that the item's values were read anew, with the\n"
    "                               lights and on/off elements that changed since the last read\n"
    "  info                         the expert's identity and its item names\n"
    "  serve [SERVE OPTIONS]        the chassis as a Redfish service (zqhost serve --help)\n"
    "\n"
    "options:\n"
    "  --all             show every property of the item with its kind and value\n"
    "  --json            print JSON\n"
    "  --interval MS     watch: milliseconds between re-reads, 0 to 86400000 (default 2000)\n"
    "  --count N         watch: stop after N re-reads, 1 to 2147483647 (default: never)\n"
    "  --wait SECONDS    set: how long to wait for another writer of the lights, 0 to 3600\n"
    "                    (default 5)\n"
    "  --plugin PATH     the plug-in library (default: the one built beside zqhost)\n"
    "  --machine FILE    a simulated machine description\n"
    "  --leds            the chassis is this computer's LEDs under /sys/class/leds (Linux)\n"
    "  --version         print the version (and the commit of the build) and stop\n"
    "\n"
    "exit codes: 0 done, 1 failed (the message says why and what was switched before the "
    "failure),\n"
    "            2 the command line is wrong or asks for what the chassis does not have,\n"
    "            130 and 143 watch ended by SIGINT or SIGTERM\n";

namespace {

constexpr long kLongestInterval = 86'400'000;  // a day
// The largest value of a 32-bit signed long, so it fits where long has only 32 bits.
constexpr long kLargestCount = 2'147'483'647;
// Becomes at most 3,600,000 once parseOptions turns it into milliseconds, which also fits 32 bits.
constexpr long kLongestWait = 3600;  // seconds
constexpr size_t kShownNameLength = 60;

bool hasControlCharacter(const std::string& text) {
  // The bytes are taken as unsigned because, where char is signed, those of a UTF-8 letter would
  // be negative and count as below 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

Assignment assignment(const std::string& text, const std::vector<Assignment>& earlier) {
  // The first equals sign splits, so "A=b=c" asks for colour "b=c" of light "A".
  const size_t equals = text.find('=');
  if (equals == std::string::npos)
    throw UsageError("\"" + shownName(text) + "\" is not NAME=COLOUR; for example Power=green");
  // The colour starts at 0 and is counted up below until its name matches: "yellow" stops at 2,
  // while "Green" matches nothing, as case matters, and ends at kUnknownColour.
  Assignment result{text.substr(0, equals), 0, text.substr(equals + 1)};
  if (result.light.empty())
    throw UsageError("\"" + shownName(text) + "\" names no light; for example Power=green");
  if (hasControlCharacter(result.light))
    throw UsageError("\"" + shownName(result.light) + "\" is not a light's name");
  // A colour that is none of the three is refused by `set`, which knows whether the name is a
  // light or an on/off element.
  while (result.colour < kUnknownColour && result.asked != kColourNames[result.colour])
    ++result.colour;
  for (const Assignment& other : earlier)
    if (other.light == result.light) throw UsageError(shownName(result.light) + " is named twice");
  return result;
}

}  // namespace

long wholeNumber(const std::string& option, const std::string& text, long lowest, long highest) {
  // strtol sets errno when the number overflows but does not clear it otherwise, so an older
  // ERANGE would be mistaken for this call's.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Empty text needs its own test, because strtol then stops at the end as if all had been read.
  // The end test refuses "5s". ERANGE matters where long has 32 bits: a count too large comes back
  // as 2147483647, which is within the range.
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || value < lowest ||
      value > highest)
    throw UsageError(option + " needs a whole number from " + std::to_string(lowest) + " to " +
                     std::to_string(highest) + ", not \"" + shownName(text) + "\"");
  return value;
}

namespace {

// The UTF-8 form of a bidirectional control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069) that begins at `at`, as its code point; 0 when none does.
unsigned bidiControlAt(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // U+061C is the only one of these controls with a two-byte form, D8 9C.
  if (at + 1 < text.size() && byte(at) == 0xD8 && byte(at + 1) == 0x9C) return 0x061C;
  if (at + 2 >= text.size() || byte(at) != 0xE2) return 0;
  // Joins the low six bits of the second and third bytes: E2 80 AE gives 0x202E, and E2 81 A6
  // gives 0x2066.
  const unsigned point = 0x2000 | (byte(at + 1) & 0x3F) << 6 | (byte(at + 2) & 0x3F);
  // Second byte 80 covers U+2000 to U+203F and 81 covers U+2040 to U+207F, which hold all the
  // remaining controls. The mask above drops the top two bits, so the whole byte is compared here.
  if (byte(at + 1) != 0x80 && byte(at + 1) != 0x81) return 0;
  return point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
                 (point >= 0x2066 && point <= 0x2069)
             ? point
             : 0;
}

}  // namespace

// Bytes that begin no control are copied as they are, so other UTF-8 text stays readable. A
// backslash is not escaped, so the result is for showing and cannot be turned back into the name.
std::string escaped(const std::string& name) {
  std::string shown;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char unit = static_cast<unsigned char>(name[i]);
    char code[12];
    if (unit < 0x20 || unit == 0x7F) {
      std::snprintf(code, sizeof code, "\\x%02X", unit);
      shown += code;
    } else if (const unsigned point = bidiControlAt(name, i); point != 0) {
      // A control that reorders the text after it would show the line other than it is.
      std::snprintf(code, sizeof code, "\\u%04X", point);
      shown += code;
      // Steps over the rest of the sequence; the loop itself adds the last one, making two bytes
      // for U+061C and three for the others.
      i += point == 0x061C ? 1 : 2;
    } else {
      shown += name[i];
    }
  }
  return shown;
}

std::string shownName(const std::string& name) {
  // Cutting first bounds the work on a long name. Escaping can lengthen the text again, so it is
  // cut a second time: 20 ESC bytes become 80 characters, of which 60 and the ellipsis remain.
  const std::string shown = escaped(name.substr(0, kShownNameLength));
  return shown.size() > kShownNameLength || name.size() > kShownNameLength
             ? shown.substr(0, kShownNameLength) + "…"
             : shown;
}

std::string unknownColour(const Assignment& assignment) {
  return "\"" + shownName(assignment.asked) + "\" is not a colour of " +
         shownName(assignment.light) + "; use off, green or yellow";
}

Options parseOptions(const std::vector<std::string>& arguments) {
  Options options;
  std::vector<std::string> assignments;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Once the command is serve, the rest goes to the service unread, even --help or --plugin;
    // zqhost's own options must stand before it.
    if (options.command == "serve") {
      options.serveArguments.push_back(argument);
      continue;
    }
    // Moves i on to the value, so the loop does not read it as an argument of its own. `argument`
    // stays bound to the option, and messages still name it. The next argument is taken whatever
    // it looks like, even with leading dashes.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw UsageError(argument + " needs a value");
      return arguments[++i];
    };
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "--all") {
      options.all = true;
    } else if (argument == "--json") {
      options.asJson = true;
    } else if (argument == "--plugin") {
      options.plugin = value();
    } else if (argument == "--machine") {
      options.machine = value();
    } else if (argument == "--leds") {
      options.leds = true;
    } else if (argument == "--interval") {
      options.interval = wholeNumber(argument, value(), 0, kLongestInterval);
    } else if (argument == "--count") {
      options.count = wholeNumber(argument, value(), 1, kLargestCount);
    } else if (argument == "--wait") {
      // Given in seconds, kept in milliseconds.
      options.wait = wholeNumber(argument, value(), 0, kLongestWait) * 1000;
    } else if (argument.rfind("--", 0) == 0) {
      throw UsageError("unknown option " + shownName(argument));
    } else if (options.command.empty()) {
      if (argument != "show" && argument != "set" && argument != "watch" && argument != "info" &&
          argument != "serve")
        throw UsageError("unknown command \"" + shownName(argument) +
                         "\"; the commands are show, set, watch, info and serve");
      options.command = argument;
    } else if (options.command == "set") {
      // Kept as text until the loop is done, so a malformed assignment does not get in the way of
      // --help or --version.
      assignments.push_back(argument);
    } else {
      throw UsageError("unexpected argument \"" + shownName(argument) + "\"");
    }
  }
  // Returns before the checks on command and assignments, so --help works alone. An unknown option
  // or a bad number has already thrown in the loop.
  if (options.help || options.version) return options;
  if (options.command.empty()) throw UsageError("no command given");
  if (options.leds && !options.machine.empty())
    throw UsageError("--leds and --machine both name the chassis; give one");
  if (options.command == "set" && assignments.empty())
    throw UsageError("set needs NAME=COLOUR, for example Power=green");
  // Each assignment is checked against those already stored, which is how a light named twice is
  // found.
  for (const std::string& text : assignments)
    options.assignments.push_back(assignment(text, options.assignments));
  return options;
}

}  // namespace zqhost
