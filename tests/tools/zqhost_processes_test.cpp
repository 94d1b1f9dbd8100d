// Many zqhost processes on one machine and one state file: no process loses another's switch,
// and a writer killed at any point leaves a whole file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "MachineBuilder.h"
#include "TestSupport.h"
#include "ZqhostRunner.h"
#include "zqposix/UniqueResource.h"

using namespace zqtest;
namespace fs = std::filesystem;

namespace {

constexpr int kLights = 32;
const char* const kColours[] = {"off", "green", "yellow"};

std::string lightName(int index) { return "L" + std::to_string(100 + index); }

class ZqhostProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::temp_directory_path() / ("zqhost-processes-" + std::to_string(getpid()));
    fs::create_directories(work_);
    json lights = json::array();
    for (int i = 0; i < kLights; ++i) lights.push_back(light(lightName(i), {1}));
    std::ofstream(work_ / "machine.json") << machineOf({chassisDevice(lights)}).dump();
    setenv("ZQSIM_STATE", (work_ / "state.json").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZQSIM_STATE");
    fs::remove_all(work_);
  }

  // Twenty writers in a row can wait longer than the default for their turn on a busy machine.
  std::vector<std::string> setCommand(int light, int colour) const {
    return {"set",       lightName(light) + "=" + kColours[colour],
            "--machine", (work_ / "machine.json").string(),
            "--wait",    "120"};
  }

  // The colour index of every light as the state file holds it; fails the test if it is not whole.
  std::vector<int> coloursInFile() const {
    const json elements = statesInFile(work_ / "machine.json", work_ / "state.json");
    EXPECT_TRUE(elements.is_array()) << "the state file is whole: " << zqsim_last_error();
    std::vector<int> colours;
    if (!elements.is_array()) return colours;
    for (const json& element : elements) {
      const json& active = element["active"];
      colours.push_back(active.empty() ? 0 : active[0].get<int>());
    }
    return colours;
  }

  fs::path work_;
};

TEST_F(ZqhostProcesses, TwentyAtOnceLoseNoSwitch) {
  constexpr int kProcesses = 20;
  constexpr int kRounds = 4;
  std::vector<int> expected(kLights, 1);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const int colour = (round + p) % 3;
      children.push_back(startZqhost(setCommand(p, colour)));
      expected[p] = colour;
    }
    for (pid_t child : children) EXPECT_EQ(waitFor(child), 0);
    EXPECT_EQ(coloursInFile(), expected) << "after round " << round;
  }
}

// An apply killed half way leaves the lights it had switched so far (writes already sent stay
// made), but never a torn file: every run after it loads the file and switches on.
TEST_F(ZqhostProcesses, AWriterKilledAtAnyPointLeavesAWholeFile) {
  constexpr int kKills = 30;
  std::mt19937 random(12345);
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t before = startZqhost(setCommand(1, kill % 3));
    const pid_t victim = startZqhost(setCommand(2 + kill % 10, (kill + 1) % 3));
    const pid_t after = startZqhost(setCommand(20, (kill + 2) % 3));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    ::kill(victim, SIGKILL);
    waitFor(victim);
    EXPECT_EQ(waitFor(before), 0);
    EXPECT_EQ(waitFor(after), 0);
    EXPECT_EQ(coloursInFile().size(), static_cast<size_t>(kLights));
  }
  const ZqhostRun last = runZqhost(work_, setCommand(5, 2));
  EXPECT_EQ(last.exitCode, 0) << last.err;
  const std::vector<int> colours = coloursInFile();
  ASSERT_EQ(colours.size(), static_cast<size_t>(kLights));
  EXPECT_EQ(colours[5], 2);
}

// Polls `path` until it holds `count` lines (or ten seconds have passed); what it holds then.
std::string waitForLines(const fs::path& path, size_t count) {
  std::string text;
  for (int i = 0;
       i < 1000 && static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = readWholeFile(path);
  }
  return text;
}

// A light switched by another process shows in the watch's notifications, one JSON object a line.
// A re-read can fall inside the other process's apply, which switches every light off first, so
// the watch may show that step too: what must hold is that each change starts where the last one
// of that light ended, and that the changes add up to the one switch.
TEST_F(ZqhostProcesses, WatchShowsWhatAnotherProcessSwitched) {
  const std::string machine = (work_ / "machine.json").string();
  const fs::path out = work_ / "watch.out";
  const pid_t watch =
      startZqhost({"watch", "--json", "--interval", "150", "--machine", machine}, out);
  ASSERT_NE(waitForLines(out, 1), "") << "the first re-read";
  ASSERT_EQ(runZqhost(work_, setCommand(3, 2)).exitCode, 0);
  // Two more re-reads, however long the switch took: the second began after it had ended.
  const std::string afterSwitch = readWholeFile(out);
  const size_t seen = static_cast<size_t>(std::count(afterSwitch.begin(), afterSwitch.end(), '\n'));
  waitForLines(out, seen + 2);
  kill(watch, SIGTERM);
  EXPECT_EQ(waitFor(watch), 143);
  std::map<std::string, std::pair<std::string, std::string>> net;  // light -> first and last colour
  std::istringstream lines(readWholeFile(out));
  for (std::string line; std::getline(lines, line);) {
    const json notification = json::parse(line, nullptr, false);
    ASSERT_TRUE(notification.is_object()) << line;
    EXPECT_EQ(notification["notification"], 3);
    for (const json& change : notification["changed"]) {
      EXPECT_EQ(change["kind"], "light");
      auto [entry, first] = net.try_emplace(change["name"], change["from"], change["to"]);
      if (!first) {
        EXPECT_EQ(std::exchange(entry->second.second, change["to"]), change["from"])
            << change.dump();
      }
    }
  }
  ASSERT_EQ(net.count(lightName(3)), 1u);
  EXPECT_EQ(net[lightName(3)], std::make_pair(std::string("green"), std::string("yellow")));
  for (const auto& [name, colours] : net) {
    if (name != lightName(3)) {
      EXPECT_EQ(colours.first, colours.second) << name;
    }
  }
}

// A watch whose reader goes away (`zqhost watch | head -1`) ends at once, before its next re-read
// a day later, with exit 1 and one line, whether SIGPIPE is ignored or not when it starts.
TEST_F(ZqhostProcesses, WatchEndsWhenItsReaderGoesAway) {
  const std::string machine = (work_ / "machine.json").string();
  const fs::path pipe = work_ / "pipe", err = work_ / "watch.err";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const auto disposition : {SIG_DFL, SIG_IGN}) {
    SCOPED_TRACE(disposition == SIG_IGN ? "SIGPIPE ignored" : "SIGPIPE default");
    // The reader first, so that the watch's opening of its output does not wait for one.
    zqposix::UniqueFd reader(open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    const auto previous = signal(SIGPIPE, disposition);  // inherited by the watch
    const pid_t watch =
        startZqhost({"watch", "--interval", "86400000", "--machine", machine}, pipe, err);
    signal(SIGPIPE, previous);
    fcntl(reader.get(), F_SETFL, 0);
    std::string first;
    for (char c = 0; first.find('\n') == std::string::npos && read(reader.get(), &c, 1) == 1;)
      first += c;
    reader.reset();
    EXPECT_EQ(first, "watching UserElements\n");
    EXPECT_EQ(waitFor(watch), 1);
    const std::string message = readWholeFile(err);
    EXPECT_NE(message.find("cannot write the output"), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  }
}

// SIGINT and SIGTERM end a watch through the expert's Shutdown, with the shell's exit codes.
TEST_F(ZqhostProcesses, WatchEndsOnSigintAndSigterm) {
  const std::string machine = (work_ / "machine.json").string();
  for (const auto& [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(code);
    const fs::path out = work_ / "watch.out";
    const pid_t watch = startZqhost({"watch", "--interval", "100", "--machine", machine}, out);
    ASSERT_NE(waitForLines(out, 2), "") << "the watch runs";
    ::kill(watch, signal);
    EXPECT_EQ(waitFor(watch), code);
  }
}

}  // namespace
