// The state file under failing disks and bad contents: a failed write is reported and changes
// nothing, a file that is not whole or is another machine's is refused and left as it is.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "DeviceSupport.h"
#include "MachineBuilder.h"
#include "zqwinapi.h"

using namespace zqtest;
namespace fs = std::filesystem;

namespace {

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("zqsim-state-" + std::to_string(getpid()));
    fs::create_directories(directory_);
    description_ = directory_ / "machine.json";
    std::ofstream(description_) << machineOf({chassisDevice({light("A"), light("B")})}).dump();
    useStateFile(directory_ / "state.json");
  }
  void TearDown() override {
    unsetenv("ZQSIM_STATE");
    loadMachine(machineOf({}));
    fs::remove_all(directory_);
  }

  void useStateFile(const fs::path& path) {
    state_ = path;
    setenv("ZQSIM_STATE", state_.c_str(), 1);
  }
  int load() const { return zqsim_load_machine_file(description_.c_str()); }

  // Switches light `element` to state `state` through the driver.
  Reply switchLight(uint32_t element, uint32_t state) const {
    HANDLE file = openInterface(kElementClass);
    Reply reply = control(file, 0x80012004, {element, state, 1, 0}, 4);
    CloseHandle(file);
    return reply;
  }

  // Files beside the state file that a write left behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(state_.parent_path()))
      if (entry.path().filename().string().find(".tmp.") != std::string::npos)
        names.push_back(entry.path().filename());
    return names;
  }

  fs::path directory_, description_, state_;
};

TEST_F(StateFileTest, AFailedWriteStepIsReportedAndChangesNothing) {
  struct Case {
    const char* step;
    DWORD error;
  };
  const Case cases[] = {{"state-create", ERROR_ACCESS_DENIED},
                        {"state-write", ERROR_DISK_FULL},
                        {"state-sync", ERROR_WRITE_FAULT},
                        {"state-close", ERROR_WRITE_FAULT},
                        {"state-rename", ERROR_WRITE_FAULT}};
  ASSERT_EQ(load(), 0) << zqsim_last_error();
  ASSERT_TRUE(switchLight(0, 1).ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string before = contentsOf(state_);
    ASSERT_EQ(zqsim_fail_next(c.step, 1), 0);
    const Reply failed = switchLight(0, 2);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, c.error);
    EXPECT_EQ(contentsOf(state_), before) << "the file in place stays";
    EXPECT_EQ(activeStates(0), json::array({1})) << "the switch was undone";
    EXPECT_TRUE(leftovers().empty());
    ASSERT_EQ(load(), 0) << "another process reads the old states: " << zqsim_last_error();
    EXPECT_EQ(activeStates(0), json::array({1}));
  }
  EXPECT_TRUE(switchLight(0, 2).ok) << "the next write goes through";
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(activeStates(0), json::array({2}));
}

TEST_F(StateFileTest, ABrokenOrForeignFileIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* contents;
    const char* problem;
  };
  const Case cases[] = {
      {"", "is empty"},
      {R"({"devices": {"ROOT\\ZQLYXDRV\\0000": [{"name": "A", "act)", "not valid JSON"},
      {"light A is green", "not valid JSON"},
      {R"([1, 2])", "no \"devices\" object"},
      {R"({"devices": {"PCI\\OTHER": []}})", "describes another machine"},
      {R"({"devices": {"ROOT\\ZQLYXDRV\\0000": [{"name": "A", "active": [1]}]}})",
       "describes another machine"},
      {R"({"devices": {"ROOT\\ZQLYXDRV\\0000": [{"name": "A", "active": [1]}, {"name": "C", "active": []}]}})",
       "describes another machine"},
      {R"({"devices": {"ROOT\\ZQLYXDRV\\0000": [{"name": "A", "active": [7]}, {"name": "B", "active": []}]}})",
       "no state 7"},
      {R"({"devices": {"ROOT\\ZQLYXDRV\\0000": [{"name": "A"}, {"name": "B", "active": []}]}})",
       "needs a \"name\" and an \"active\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    std::ofstream(state_, std::ios::trunc) << c.contents;
    EXPECT_NE(load(), 0);
    const std::string error = zqsim_last_error();
    EXPECT_NE(error.find(state_.string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    EXPECT_NE(error.find("remove it"), std::string::npos) << error;
    EXPECT_EQ(contentsOf(state_), c.contents);
  }
}

TEST_F(StateFileTest, AFileBrokenWhileInUseFailsReadsAndWrites) {
  ASSERT_EQ(load(), 0);
  ASSERT_TRUE(switchLight(1, 2).ok);
  std::ofstream(state_, std::ios::trunc) << "{\"devices\": ";
  HANDLE file = openInterface(kElementClass);
  const Reply read = control(file, 0x80012000, {1, 2, 0}, 8);
  CloseHandle(file);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.error, ERROR_FILE_CORRUPT);
  const Reply write = switchLight(0, 2);
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.error, ERROR_FILE_CORRUPT);
  EXPECT_EQ(contentsOf(state_), "{\"devices\": ");
  EXPECT_NE(machineReport()["stateFileProblem"].get<std::string>().find("not valid JSON"),
            std::string::npos);
}

// Folders that the machine creates are private, a new state file too, and a file keeps the mode
// that its user gave it across writes.
TEST_F(StateFileTest, NewFoldersArePrivateAndTheFileKeepsItsMode) {
  useStateFile(directory_ / "new" / "deeper" / "state.json");
  ASSERT_EQ(load(), 0) << zqsim_last_error();
  EXPECT_FALSE(fs::exists(directory_ / "new")) << "reading creates nothing";
  ASSERT_TRUE(switchLight(0, 1).ok);
  auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; };
  EXPECT_EQ(mode(directory_ / "new"), fs::perms::owner_all);
  EXPECT_EQ(mode(directory_ / "new" / "deeper"), fs::perms::owner_all);
  EXPECT_EQ(mode(state_), fs::perms::owner_read | fs::perms::owner_write);
  const fs::perms shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read;
  fs::permissions(state_, shared);
  ASSERT_TRUE(switchLight(0, 2).ok);
  EXPECT_EQ(mode(state_), shared);
  EXPECT_TRUE(leftovers().empty());
}

// A real folder that cannot be written: a read-only file system where this process may mount
// one, else a folder without write permission for a process that is not the superuser.
TEST_F(StateFileTest, AReadOnlyFolderFailsTheSwitchAndKeepsTheFile) {
  const fs::path folder = directory_ / "read-only";
  fs::create_directories(folder);
  const bool mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
  if (!mounted && geteuid() == 0)
    GTEST_SKIP() << "neither a mount nor permissions can make a folder read-only here";
  // Undone however the test ends; the machine may still hold its state file open.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> restore(
      &folder, mounted
                   ? [](const fs::path* path) { umount2(path->c_str(), MNT_DETACH); }
                   : [](const fs::path* path) { fs::permissions(*path, fs::perms::owner_all); });
  useStateFile(folder / "state.json");
  ASSERT_EQ(load(), 0);
  ASSERT_TRUE(switchLight(0, 1).ok);
  const std::string before = contentsOf(state_);
  if (mounted)
    ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  else
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  const Reply failed = switchLight(0, 2);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, mounted ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED);
  EXPECT_EQ(contentsOf(state_), before);
  ASSERT_EQ(load(), 0) << zqsim_last_error();
  EXPECT_EQ(activeStates(0), json::array({1})) << "reads still work";
}

}  // namespace
