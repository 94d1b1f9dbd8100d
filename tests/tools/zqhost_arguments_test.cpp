// zqhost given bad input: one clear line on standard error, exit code 2 for a wrong command line
// or a request for what the chassis does not have and 1 for a failure, and the state file as it
// was.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

#include "MachineBuilder.h"
#include "ZqhostRunner.h"

using namespace zqtest;
namespace fs = std::filesystem;

namespace {

// Runs zqhost as a child process against files planted in a scratch folder and compares its exit
// code and output with tables of cases. The fixture makes the folder, points ZQSIM_STATE into it
// and has zqhost switch one light, so each test starts from a state file with known content. The
// first test compares that file after each refused call. The second ties the README's list of exit
// codes to runs that produce them, on a machine and state file of its own, and the last looks for
// the codes in the help text.
class ZqhostArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side out of each other's folders. Tests
    // within one process reuse the path in turn, which works because TearDown removes it.
    work_ = fs::temp_directory_path() / ("zqhost-arguments-" + std::to_string(getpid()));
    fs::create_directories(work_);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before zqhost reads it.
    std::ofstream(work_ / "machine.json")
        << machineOf({chassisDevice({light("Power"), light("Status")})}).dump();
    std::ofstream{work_ / "empty.json"}.close();
    // Cut off inside the array, so parsing itself fails. The next file parses but has a number
    // where the array belongs, so it gets as far as the check of the shape.
    std::ofstream(work_ / "broken.json") << "{\"devices\": [";
    std::ofstream(work_ / "shape.json") << "{\"devices\": 3}";
    fs::create_directories(work_ / "folder");
    // The comma expression creates the file first, because resize_file needs an existing one. 100
    // << 20 is 104857600 bytes, the size that the message for huge.json quotes, against a limit of
    // 16777216 (16 << 20).
    fs::resize_file((std::ofstream(work_ / "huge.json"), work_ / "huge.json"), 100 << 20);
    setenv("ZQSIM_STATE", (work_ / "state.json").c_str(), 1);
    // A failed assertion here keeps the test body from running, so no case is compared with a
    // state that was never set up.
    const ZqhostRun first = runZqhost(work_, {"set", "Power=yellow", "--machine", machine()});
    ASSERT_EQ(first.exitCode, 0) << first.err;
  }
  void TearDown() override {
    // The environment belongs to the whole process: left set, the variable would point later tests
    // at a deleted folder.
    unsetenv("ZQSIM_STATE");
    fs::remove_all(work_);
  }
  std::string machine() const { return (work_ / "machine.json").string(); }
  std::string file(const char* name) const { return (work_ / name).string(); }

  fs::path work_;
};

TEST_F(ZqhostArguments, EachGivesOneLineItsExitCodeAndChangesNothing) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    // A part of the expected line, not all of it, so a case can pin just the words that matter to
    // it.
    std::string message;
  };
  const std::string m = machine();
  // The numbers probe each limit from just outside: 86400001 is one above the highest interval, 0
  // one below the lowest count, 2147483648 one above the highest. The twenty nines do not fit in
  // 64 bits, so an overflow must be refused too, not wrapped into range. Names with control
  // characters or the right-to-left override U+202E must come back escaped, so they cannot act on
  // the terminal that shows the message.
  const std::vector<Case> cases = {
      {{}, 2, "no command given"},
      {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
      {{"show", "--colour"}, 2, "unknown option --colour"},
      {{"show", "--machine"}, 2, "--machine needs a value"},
      {{"show", "extra", "--machine", m}, 2, "unexpected argument \"extra\""},
      {{"watch", "--interval", "-5"},
       2,
       "--interval needs a whole number from 0 to 86400000, not \"-5\""},
      {{"watch", "--interval", "86400001"}, 2, "--interval needs a whole number"},
      {{"watch", "--interval", "99999999999999999999"}, 2, "--interval needs a whole number"},
      {{"watch", "--interval", "soon"}, 2, "not \"soon\""},
      {{"watch", "--interval", ""}, 2, "--interval needs a whole number"},
      {{"watch", "--count", "-1"}, 2, "--count needs a whole number from 1 to 2147483647"},
      {{"watch", "--count", "0"}, 2, "--count needs a whole number from 1"},
      {{"watch", "--count", "2147483648"}, 2, "--count needs a whole number"},
      {{"watch", "--count", "3x"}, 2, "not \"3x\""},
      {{"show", "--leds", "--machine", m},
       2,
       "--leds and --machine both name the chassis; give one"},
      {{"set", "--machine", m}, 2, "set needs NAME=COLOUR"},
      {{"set", "Power", "--machine", m}, 2, "\"Power\" is not NAME=COLOUR"},
      {{"set", "=green", "--machine", m}, 2, "names no light"},
      {{"set", "Power=blue", "--machine", m},
       2,
       "\"blue\" is not a colour of Power; use off, green or yellow"},
      {{"set", "Power=green", "Power=off", "--machine", m}, 2, "Power is named twice"},
      {{"set", "Po\x01we\x1b[31mr=green", "--machine", m},
       2,
       "\"Po\\x01we\\x1B[31mr\" is not a light's name"},
      {{"set", std::string(10000, 'x') + "=green", "--machine", m},
       2,
       "no light is called \"xxxxx"},
      {{"set", "Fan\u202Eneerg=green", "--machine", m},
       2,
       "no light is called \"Fan\\u202Eneerg\""},
      {{"set", "Fan=green", "--machine", m},
       2,
       "no light is called \"Fan\"; the lights are: Power, Status"},
      {{"show", "--machine", file("missing.json")},
       1,
       "missing.json cannot be read: No such file or directory"},
      {{"show", "--machine", file("folder")}, 1, "folder is a folder, not a file"},
      {{"show", "--machine", file("empty.json")}, 1, "empty.json is empty"},
      {{"show", "--machine", file("huge.json")},
       1,
       "huge.json holds 104857600 bytes; at most 16777216 are read"},
      {{"show", "--machine", file("broken.json")}, 1, "broken.json: not valid JSON"},
      {{"show", "--machine", file("shape.json")}, 1, "/devices: must be an array"},
      {{"show", "--machine", m, "--plugin", ZQPLATFORM_PATH},
       1,
       "is not the plug-in: it has no export createZqlyxVexaExpert"},
      {{"show", "--machine", m, "--plugin", file("nothing.so")}, 1, "cannot load the plug-in"},
  };
  // Read once, before the loop: a case that altered the file would make the later ones fail as
  // well, so the first failure names the culprit.
  const std::string stateBefore = readWholeFile(work_ / "state.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ZqhostRun run = runZqhost(work_, c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
    // Bounds the echo of the input: the light name of 10000 characters has to be shortened in its
    // message.
    EXPECT_LT(run.err.size(), 400u);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(readWholeFile(work_ / "state.json"), stateBefore);
  }
}

// Every exit code that the README lists, each met by the cases it names: done, failed, a wrong
// command line or a request for what the chassis does not have (a light it lacks, a colour a
// light lacks, an element of no states given a colour, an on/off element), and a watch ended by
// SIGINT or SIGTERM.
TEST_F(ZqhostArguments, EachCaseEndsWithTheExitCodeThatTheReadmeLists) {
  std::ifstream readmeFile(ZQ_README_PATH);
  std::stringstream readmeText;
  readmeText << readmeFile.rdbuf();
  // Folds line breaks and indentation into single spaces, so that an entry wrapped over two README
  // lines is still found.
  std::string readme = std::regex_replace(readmeText.str(), std::regex("\\s+"), " ");
  const size_t listed = readme.find("Exit codes:");
  ASSERT_NE(listed, std::string::npos);
  // Keeps the text from the heading to the first full stop after the last entry; searching from
  // that entry on lets earlier sentences end without cutting the list short. If either search
  // fails, the length is huge and substr stops at the end of the text, leaving the checks below to
  // report what is missing.
  readme = readme.substr(listed, readme.find(". ", readme.find("130 and 143", listed)) - listed);
  for (const char* entry :
       {"0 done", "1 failed",
        "2 the command line is wrong or asks for what the chassis does not have",
        "a light that the chassis does not have", "a colour that the light does not have",
        "an on/off element", "130 and 143 `watch` ended by SIGINT or SIGTERM"})
    EXPECT_NE(readme.find(entry), std::string::npos) << entry << " in: " << readme;

  // Mute is written out by hand to have no states: below, off is accepted for it while green and
  // yellow are refused.
  std::ofstream(work_ / "mute.json")
      << machineOf(
             {chassisDevice({light("Power"), json{{"name", "Mute"}, {"kind", 2}, {"user", true}},
                             onOff("Bell", false)})})
             .dump();
  const std::string m = file("mute.json");
  setenv("ZQSIM_STATE", (work_ / "mute-state.json").c_str(), 1);  // this machine's own
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string shown;  // on standard output (exit 0) or error
  };
  // The spaces are part of the check: names are padded to one column, so Power (5 letters) is
  // followed by two and Mute (4) by three.
  const Case cases[] = {
      {{"show", "--machine", m}, 0, "Mute   off"},
      {{"set", "Power=yellow", "--machine", m}, 0, "Power  yellow"},
      {{"set", "Mute=off", "--machine", m}, 0, "Mute   off"},
      {{"show", "--machine", file("missing.json")}, 1, "missing.json cannot be read"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"set", "Nope=green", "--machine", m}, 2, "no light is called \"Nope\""},
      {{"set", "Power=blue", "--machine", m}, 2, "\"blue\" is not a colour of Power"},
      {{"set", "Mute=green", "--machine", m}, 2, "Mute has no green state"},
      {{"set", "Mute=yellow", "--machine", m}, 2, "Mute has no yellow state"},
      {{"set", "Bell=off", "--machine", m}, 2, "Bell is an on/off element"},
  };
  for (const Case& c : cases) {
    // The unknown command has no second argument, hence the size check before indexing.
    SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
    const ZqhostRun run = runZqhost(work_, c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE((c.exitCode == 0 ? run.out : run.err).find(c.shown), std::string::npos)
        << run.out << run.err;
  }
  // The codes are 128 plus the signal's number: 2 for SIGINT gives 130, 15 for SIGTERM gives 143.
  for (const auto& [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(code);
    const fs::path out = work_ / "watch.out";
    const pid_t watch = startZqhost({"watch", "--interval", "100", "--machine", m}, out);
    // Waits for the first listing, at most 500 times 10 ms or about 5 s, so that the signal meets
    // a running watch and not one still starting. After that the signal is sent regardless, so a
    // silent watch cannot hang the test here.
    for (int i = 0; i < 500 && readWholeFile(out).find("Power") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(watch, signal);
    EXPECT_EQ(waitFor(watch), code);
  }
}

TEST_F(ZqhostArguments, HelpListsTheExitCodes) {
  const ZqhostRun help = runZqhost(work_, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // Help that was asked for belongs on standard output, unlike the complaints about a wrong
  // command line.
  EXPECT_NE(help.out.find("exit codes: 0 done, 1 failed"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("2 the command line is wrong"), std::string::npos);
}

}  // namespace
