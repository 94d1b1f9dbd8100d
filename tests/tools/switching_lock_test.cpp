// The set lock as two hosts in one process hold it (the tool's own code beside a service): they
// take turns, a wait is bounded and announced once, and a machine kept in memory has a lock of
// the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "MachineBuilder.h"
#include "ToolPlatform.h"

using namespace zqtest;
namespace fs = std::filesystem;

namespace {

TEST(SwitchingLock, TwoHoldersInOneProcessTakeTurnsWithABoundedWait) {
  const fs::path work = fs::temp_directory_path() / ("switching-lock-" + std::to_string(getpid()));
  fs::create_directories(work);
  std::ofstream(work / "machine.json") << machineOf({chassisDevice({light("Power")})}).dump();
  setenv("ZQSIM_STATE", (work / "state" / "state.json").c_str(), 1);
  struct Case {
    const char* what;
    bool inMemory;
    const char* place;  // what the messages name
  };
  const Case cases[] = {{"beside the state file", false, "state.json.set-lock"},
                        {"a machine in memory", true, "the lights of this process"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.inMemory)
      loadMachine(machineOf({chassisDevice({light("Power")})}));
    else
      ASSERT_EQ(zqsim_load_machine_file((work / "machine.json").c_str()), 0) << zqsim_last_error();
    std::optional<zqhost::SwitchingLock> first;
    first.emplace(std::chrono::milliseconds(0));
    int told = 0;
    std::string announced, refused;
    try {
      const zqhost::SwitchingLock second(std::chrono::milliseconds(400),
                                         [&](const std::string& what) {
                                           ++told;
                                           announced = what;
                                         });
      ADD_FAILURE() << "the second holder got the lock while the first held it";
    } catch (const std::runtime_error& error) {
      refused = error.what();
    }
    EXPECT_EQ(told, 1);
    EXPECT_NE(announced.find("waiting up to 0.4 s"), std::string::npos) << announced;
    EXPECT_NE(announced.find(c.place), std::string::npos) << announced;
    EXPECT_NE(refused.find("for longer than 0.4 s"), std::string::npos) << refused;
    EXPECT_NE(refused.find(c.place), std::string::npos) << refused;
    first.reset();
    // The second holder's attempt, abandoned when its wait ran out, takes the lock for a moment
    // as the first lets go and gives it back at once: the next holder may wait that moment.
    EXPECT_NO_THROW(zqhost::SwitchingLock(std::chrono::milliseconds(1000)))
        << "free once the first has let go";
  }
  unsetenv("ZQSIM_STATE");
  fs::remove_all(work);
}

}  // namespace
