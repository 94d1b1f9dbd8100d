// Many zqhost processes on one machine and one state file: no process loses another's switch,
// and a writer killed at any point leaves a whole file behind.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "MachineBuilder.h"
#include "ZqhostRunner.h"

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
    return {"set", lightName(light) + "=" + kColours[colour], "--machine", (work_ / "machine.json").string(), "--wait", "120"};
  }

  // The colour index of every light as the state file holds it; fails the test if it is not whole.
  std::vector<int> coloursInFile() const {
    const json file = json::parse(readAll(work_ / "state.json"), nullptr, false);
    EXPECT_TRUE(file.is_object()) << "the state file is whole";
    std::vector<int> colours;
    if (!file.is_object()) return colours;
    for (const json& element : file["devices"][kChassisId]) {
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

}  // namespace
