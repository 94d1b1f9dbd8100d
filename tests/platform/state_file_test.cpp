// The state file under failing disks and bad contents: a failed write is reported and changes
// nothing, a file that is not whole or is another machine's is refused and left as it is.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "DeviceSupport.h"
#include "MachineBuilder.h"
#include "zqposix/UniqueResource.h"
#include "zqwinapi.h"

using namespace zqtest;
namespace fs = std::filesystem;

namespace {

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so comparisons of
// contents cannot tell a missing file from an empty one.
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
  // The machine is taken off the state file first, by unsetting the variable and loading an empty
  // one, and only then is the folder removed.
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

// The file is made (or replaced, when it is in the earlier format) through a temporary file; each
// step of that fails in turn, and so does a switch written in place.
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
  const std::string earlier =
      R"({"devices": {"ROOT\\ZQLYXDRV\\0000": [{"name": "A", "active": [1]}, {"name": "B", "active": []}]}})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    std::ofstream(state_, std::ios::trunc) << earlier;
    ASSERT_EQ(load(), 0) << zqsim_last_error();
    ASSERT_EQ(zqsim_fail_next(c.step, 1), 0);
    const Reply failed = switchLight(0, 2);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, c.error);
    EXPECT_EQ(contentsOf(state_), earlier) << "the file in place stays";
    EXPECT_EQ(activeStates(0), json::array({1})) << "the switch was undone";
    EXPECT_TRUE(leftovers().empty());
    ASSERT_EQ(load(), 0) << "another process reads the old states: " << zqsim_last_error();
    EXPECT_EQ(activeStates(0), json::array({1}));
  }
  ASSERT_TRUE(switchLight(0, 2).ok) << "the next write goes through";
  const std::string converted = contentsOf(state_);
  ASSERT_EQ(zqsim_fail_next("state-write", 1), 0);
  const Reply inPlace = switchLight(1, 1);
  EXPECT_FALSE(inPlace.ok);
  EXPECT_EQ(inPlace.error, ERROR_DISK_FULL);
  EXPECT_EQ(contentsOf(state_), converted);
  EXPECT_EQ(activeStates(1), json::array()) << "the switch in place was undone";
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(activeStates(0), json::array({2}));
}

// A file of each earlier format (the JSON of earlier builds, records packed one after another)
// is read as it is and replaced at the first switch by one of this layout, which keeps its
// states and lays each record within an 8-byte word (light C's moves from byte 70 to 72); after
// that a switch changes only its own element's bytes, in place.
TEST_F(StateFileTest, AnEarlierFileIsConvertedOnceAndASwitchChangesOnlyItsElement) {
  std::ofstream(description_, std::ios::trunc)
      << machineOf({chassisDevice({light("A"), light("B"), light("C")})}).dump();
  ASSERT_EQ(load(), 0) << zqsim_last_error();
  ASSERT_TRUE(switchLight(0, 0).ok);
  // The packed file of the same machine: the same header (its digest names the machine) but for
  // the magic and the size, A yellow, B green, C yellow.
  std::string packed = contentsOf(state_).substr(0, 64);
  packed.replace(0, 8, "ZQSTATE1");
  packed[24] = 73;
  packed += std::string("\0\0\1\0\1\0\0\0\1", 9);
  const std::string earlierJson =
      R"({"devices": {"ROOT\\ZQLYXDRV\\0000": [{"name": "A", "active": [2]}, {"name": "B", "active": [1]}, {"name": "C", "active": [2]}]}})";
  for (const std::string& earlier : {earlierJson, packed}) {
    SCOPED_TRACE(earlier.substr(0, 8));
    std::ofstream(state_, std::ios::trunc | std::ios::binary) << earlier;
    ASSERT_EQ(load(), 0) << zqsim_last_error();
    EXPECT_EQ(activeStates(0), json::array({2}));
    EXPECT_EQ(activeStates(1), json::array({1}));
    EXPECT_EQ(contentsOf(state_), earlier) << "reading changes nothing";
    ASSERT_TRUE(switchLight(1, 2).ok);
    const std::string converted = contentsOf(state_);
    EXPECT_EQ(converted.substr(0, 8), "ZQSTATE2");
    ASSERT_EQ(converted.size(), 75u);
    EXPECT_EQ(converted.substr(72), std::string("\0\0\1", 3)) << "C, yellow, in a word of its own";
    const auto inode = [&] {
      struct stat info;
      return stat(state_.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    const ino_t before = inode();
    ASSERT_TRUE(switchLight(0, 1).ok);
    const std::string after = contentsOf(state_);
    EXPECT_EQ(inode(), before) << "changed in place";
    ASSERT_EQ(after.size(), converted.size());
    size_t first = after.size(), last = 0;
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i] != converted[i]) first = std::min(first, i), last = i;
    EXPECT_LT(last - first, 3u) << "only light A's three state bytes differ";
    ASSERT_EQ(load(), 0) << zqsim_last_error();
    EXPECT_EQ(activeStates(0), json::array({1}));
    EXPECT_EQ(activeStates(1), json::array({2}));
    EXPECT_EQ(activeStates(2), json::array({2}));
  }
}

// Temporary files: one planted at a name the machine could have used is left as it is, and one
// that a dead process of the user left behind is removed at the next replacement.
TEST_F(StateFileTest, APlantedTemporaryIsLeftAloneAndADeadWritersIsRemoved) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const fs::path planted[] = {state_.string() + ".tmp", state_.string() + ".new",
                              state_.string() + ".tmp." + std::to_string(getpid()) + ".AAAAAA"};
  for (const fs::path& path : planted) std::ofstream(path) << "planted";
  const fs::path stale = state_.string() + ".tmp." + std::to_string(dead) + ".BBBBBB";
  std::ofstream(stale) << "stale";
  ASSERT_EQ(load(), 0);
  ASSERT_TRUE(switchLight(0, 1).ok);
  for (const fs::path& path : planted) EXPECT_EQ(contentsOf(path), "planted") << path;
  EXPECT_FALSE(fs::exists(stale));
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(activeStates(0), json::array({1}));
  for (const fs::path& path : planted) fs::remove(path);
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
      {"ZQST", "not whole"},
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

TEST_F(StateFileTest, AFixedFileNotWholeOrForeignIsRefusedAndLeftAsItIs) {
  ASSERT_EQ(load(), 0);
  ASSERT_TRUE(switchLight(0, 1).ok);
  const std::string good = contentsOf(state_);
  auto changed = [&](size_t at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    std::string contents;
    const char* problem;
  };
  const Case cases[] = {
      {good.substr(0, good.size() - 1), "not whole"},
      {good + '\0', "not whole"},
      {good.substr(0, 20), "ends within its header"},
      {changed(good.size() - 1, 7), "neither 0 nor 1"},
      {changed(9, 1), "header is damaged"},
      {changed(16, static_cast<char>(good[16] ^ 1)), "describes another machine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    std::ofstream(state_, std::ios::trunc | std::ios::binary) << c.contents;
    EXPECT_NE(load(), 0);
    const std::string error = zqsim_last_error();
    EXPECT_NE(error.find(state_.string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    EXPECT_NE(error.find("remove it"), std::string::npos) << error;
    EXPECT_EQ(contentsOf(state_), c.contents);
  }
}

// A file broken in place by someone else while it is in use: the first write after the tick of
// the coarse clock in which the machine last looked at the file finds it (a read that the change
// counters show unchanged is answered from what the machine holds), and from then on reads and
// writes fail until it is mended or removed.
TEST_F(StateFileTest, AFileBrokenWhileInUseFailsReadsAndWrites) {
  ASSERT_EQ(load(), 0);
  ASSERT_TRUE(switchLight(1, 2).ok);
  std::ofstream(state_, std::ios::trunc) << "{\"devices\": ";
  struct timespec tick {};
  clock_getres(CLOCK_MONOTONIC_COARSE, &tick);
  std::this_thread::sleep_for(
      2 * (std::chrono::seconds(tick.tv_sec) + std::chrono::nanoseconds(tick.tv_nsec)));
  const Reply write = switchLight(0, 2);
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.error, ERROR_FILE_CORRUPT);
  HANDLE file = openInterface(kElementClass);
  const Reply read = control(file, 0x80012000, {1, 2, 0}, 8);
  CloseHandle(file);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.error, ERROR_FILE_CORRUPT);
  EXPECT_EQ(contentsOf(state_), "{\"devices\": ");
  EXPECT_NE(machineReport()["stateFileProblem"].get<std::string>().find("not valid JSON"),
            std::string::npos);
}

// A file cut short by someone else while processes map it: an access past its end fails the
// request instead of ending the process with SIGBUS, and the file is left as it is. A fault
// outside the machine's mappings still ends a process as it would have.
TEST_F(StateFileTest, AFileCutShortWhileMappedFailsTheRequestAndTheProcessGoesOn) {
  ASSERT_EQ(load(), 0);
  HANDLE first = openInterface(kElementClass);
  ASSERT_TRUE(control(first, 0x80012004, {0, 1, 1, 0}, 4).ok);
  ASSERT_EQ(load(), 0) << "another process on the same file";
  ASSERT_TRUE(switchLight(1, 2).ok);
  fs::resize_file(state_, 0);
  // The first machine's counters tell that light B changed: it reads B's record in its mapping.
  const Reply read = control(first, 0x80012000, {1, 2, 0}, 8);
  CloseHandle(first);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.error, ERROR_FILE_CORRUPT);
  const Reply write = switchLight(0, 2);
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.error, ERROR_FILE_CORRUPT);
  EXPECT_EQ(fs::file_size(state_), 0u);

  const fs::path other = directory_ / "other";
  std::ofstream(other) << std::string(4096, 'x');
  const pid_t child = fork();
  if (child == 0) {
    const int descriptor = open(other.c_str(), O_RDWR);
    auto* bytes = static_cast<volatile char*>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0));
    if (bytes == MAP_FAILED || ftruncate(descriptor, 0) != 0) _exit(2);
    bytes[0] = 'y';
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "a fault in a mapping of its own ended the child";
  EXPECT_TRUE(!WIFSIGNALED(status) || WTERMSIG(status) == SIGBUS);
}

// A switch is a store into a mapping of the file, which inotify does not report. While a process
// listens for changes, a switch also writes the file so that a watch sees it, once until the
// listener takes its notice (a burst of switches wakes it once); a listener that lets go is no
// longer counted, and one that dies without saying so costs one notice at most.
TEST_F(StateFileTest, SwitchesAreAnnouncedWhileSomeProcessListens) {
  ASSERT_EQ(load(), 0);
  HANDLE writer = openInterface(kElementClass);  // another process on the same file
  const auto switchTo = [&](uint32_t element, uint32_t state) {
    return control(writer, 0x80012004, {element, state, 1, 0}, 4).ok;
  };
  ASSERT_TRUE(switchTo(0, 1));
  const zqposix::UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(inotify_add_watch(watch.get(), state_.c_str(), IN_MODIFY), 0);
  const auto noticed = [&] {
    alignas(inotify_event) char events[4096];
    bool any = false;
    while (::read(watch.get(), events, sizeof events) > 0) any = true;
    return any;
  };
  ASSERT_TRUE(switchTo(0, 2));
  EXPECT_FALSE(noticed()) << "no one listens";

  ASSERT_EQ(load(), 0);
  ASSERT_EQ(zqsim_listen_for_changes(1), 0) << zqsim_last_error();
  ASSERT_TRUE(switchTo(1, 1));
  EXPECT_TRUE(noticed());
  ASSERT_TRUE(switchTo(1, 2));
  EXPECT_FALSE(noticed()) << "the listener has a notice coming";
  zqsim_take_change_notice();
  ASSERT_TRUE(switchTo(1, 1));
  EXPECT_TRUE(noticed());
  zqsim_take_change_notice();
  ASSERT_EQ(zqsim_listen_for_changes(0), 0);
  ASSERT_TRUE(switchTo(1, 2));
  EXPECT_FALSE(noticed()) << "the listener let go";

  const pid_t child = fork();
  if (child == 0) _exit(load() == 0 && zqsim_listen_for_changes(1) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child listened and died";
  ASSERT_TRUE(switchTo(0, 1));
  noticed();
  ASSERT_TRUE(switchTo(0, 2));
  EXPECT_FALSE(noticed()) << "a listener that died costs one notice at most";
  ASSERT_EQ(zqsim_listen_for_changes(1), 0) << "a new listener, in a free slot or the dead one's";
  ASSERT_TRUE(switchTo(0, 1));
  EXPECT_TRUE(noticed());
  CloseHandle(writer);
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
  // A file system with a file open for writing cannot be made read-only: the machine lets go of
  // its file first, as the process that held it would end.
  loadMachine(machineOf({}));
  if (mounted)
    ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  else  // the file too, since a switch is written in place
    fs::permissions(state_, fs::perms::owner_read),
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_EQ(load(), 0) << zqsim_last_error();
  const Reply failed = switchLight(0, 2);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, mounted ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED);
  EXPECT_EQ(contentsOf(state_), before);
  ASSERT_EQ(load(), 0) << zqsim_last_error();
  EXPECT_EQ(activeStates(0), json::array({1})) << "reads still work";
}

}  // namespace
