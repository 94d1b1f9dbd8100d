// zqhost as an operator meets it on a shared machine: planted links and lock files, a lock held
// by a stopped writer, state files that are no files, full and read-only folders, a colour that a
// light lacks, a closed output. Each case: its exit code, its one line, and the state file's
// bytes before and after.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "MachineBuilder.h"
#include "TestSupport.h"
#include "ZqhostRunner.h"
#include "zqposix/UniqueResource.h"

using namespace zqtest;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

struct Case {
  const char* what;
  std::function<void()> plant;  // makes the situation
  std::vector<std::string>
      arguments;  // --machine machine.json is added unless one is named or ZQSIM_MACHINE is set
  int exitCode;
  std::string line;  // "" for none
  std::string outFile = "";
  bool switchesOff =
      false;  // the lights end off (a failure after the apply's first step), else the file is as it was
  int lines = -1;  // lines on standard error; -1: one when `line` is given, else none
  rlim_t fileSizeLimit =
      RLIM_INFINITY;  // for zqhost's run: writes past it fail, and SIGXFSZ would kill
  bool killedInFlock =
      false;  // zqhost is killed once it waits in flock (for the lock that the case holds)
};

// Runs zqhost and kills it with SIGKILL once it waits in flock(2); its exit code is then -1.
ZqhostRun runKilledInFlock(const fs::path& work, const std::vector<std::string>& arguments) {
  const pid_t child =
      startZqhost(arguments, (work / "zqhost.out").string(), (work / "zqhost.err").string());
  const std::string syscall = "/proc/" + std::to_string(child) + "/syscall";
  const std::string flockCall = std::to_string(SYS_flock) + " ";
  for (int i = 0; i < 1000 && readWholeFile(syscall).rfind(flockCall, 0) != 0; ++i) usleep(10000);
  EXPECT_EQ(readWholeFile(syscall).rfind(flockCall, 0), 0u) << "zqhost never waited for the lock";
  kill(child, SIGKILL);
  ZqhostRun run;
  run.exitCode = waitFor(child);
  run.err = readWholeFile(work / "zqhost.err");
  return run;
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs zqhost with the file-size limit given, restoring this process's own afterwards.
ZqhostRun runLimited(const fs::path& work, const std::vector<std::string>& arguments,
                     const std::string& outFile, rlim_t limit) {
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit lowered = saved;
  lowered.rlim_cur = limit;
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  ZqhostRun run = runZqhost(work, arguments, outFile);
  setrlimit(RLIMIT_FSIZE, &saved);
  return run;
}

// A file's bytes, or what it is when it is none.
std::string bytesOf(const fs::path& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "(missing)";
  return S_ISREG(info.st_mode) ? readWholeFile(path) : "(not a regular file)";
}

// Plants `path` as a link to `target`.
void link(const fs::path& target, const fs::path& path) {
  fs::remove(path);
  fs::create_symlink(target, path);
}

// Holds `path`'s lock as a stopped writer would, for as long as the object lives.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path)
      : descriptor_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_EQ(flock(descriptor_.get(), LOCK_EX), 0);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  zqposix::UniqueFd descriptor_;
};

class ZqhostOperator : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::temp_directory_path() / ("zqhost-operator-" + std::to_string(getpid()));
    fs::create_directories(work_);
    json twoColours = light("Dim", {1});
    twoColours["states"] = {"off", "green"};
    const json lights = {light("Power", {1}), light("Status", {2}), twoColours,
                         onOff("Buzzer", false)};
    std::ofstream(work_ / "machine.json") << machineOf({chassisDevice(lights)}).dump();
    // A chassis whose state file is larger than the messages that zqhost writes.
    json many = json::array({light("Power", {1})});
    for (int i = 0; i < 300; ++i) many.push_back(light("L" + std::to_string(i), {}));
    std::ofstream(work_ / "many.json") << machineOf({chassisDevice(many)}).dump();
    // The same chassis, whose driver fails the switch of Power to yellow: the apply has then
    // switched every light off.
    const json fault = {{"interface", "element"},
                        {"method", 1},
                        {"element", 0},
                        {"state", 2},
                        {"windowsError", 31}};
    std::ofstream(work_ / "faulty.json") << machineOf({chassisDevice(lights, fault)}).dump();
    std::ofstream(victim()) << "the victim";
  }
  void TearDown() override {
    undo();
    unsetenv("ZQSIM_STATE");
    unsetenv("ZQSIM_MACHINE");
    fs::remove_all(work_);
  }

  std::string file(const char* name) const { return (work_ / name).string(); }
  fs::path folder() const { return work_ / "state"; }
  fs::path state() const { return folder() / "state.json"; }
  fs::path victim() const { return work_ / "victim"; }
  void undo() {
    held_.reset();
    for (auto step = undo_.rbegin(); step != undo_.rend(); ++step) (*step)();
    undo_.clear();
  }

  // A private state folder whose file holds Power green, then the case's situation; then zqhost.
  void run(const Case& c) {
    SCOPED_TRACE(c.what);
    undo();
    unsetenv("ZQSIM_MACHINE");
    fs::remove_all(folder());
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::owner_all);
    setenv("ZQSIM_STATE", state().c_str(), 1);
    ASSERT_EQ(runZqhost(work_, {"set", "Power=green", "--machine", file("machine.json")}).exitCode,
              0);
    c.plant ? c.plant() : void();
    const char* stateNow = std::getenv("ZQSIM_STATE");
    const fs::path used = stateNow != nullptr ? stateNow : "";
    const std::string before = bytesOf(used);
    const std::vector<std::string> namesBefore = namesIn(folder());
    std::vector<std::string> arguments = c.arguments;
    if (std::getenv("ZQSIM_MACHINE") == nullptr &&
        std::find(arguments.begin(), arguments.end(), "--machine") == arguments.end())
      arguments.insert(arguments.end(), {"--machine", file("machine.json")});
    const ZqhostRun result = c.killedInFlock
                                 ? runKilledInFlock(work_, arguments)
                                 : runLimited(work_, arguments, c.outFile, c.fileSizeLimit);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE(result.err.find(c.line), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), c.lines >= 0     ? c.lines
                                                                      : c.line.empty() ? 0
                                                                                       : 1)
        << result.err;
    if (c.switchesOff) {
      const json after = statesInFile(file("machine.json"), used);
      ASSERT_TRUE(after.is_array()) << zqsim_last_error();
      for (const json& element : after) {
        if (element["name"] != "Buzzer") {
          EXPECT_EQ(element["active"], json::array()) << element.dump();
        }
      }
    } else {
      EXPECT_EQ(bytesOf(used), before);
    }
    EXPECT_EQ(readWholeFile(victim()), "the victim");
    EXPECT_EQ(namesIn(folder()), namesBefore) << "nothing is created or left behind";
    if (c.killedInFlock) {
      held_.reset();
      const ZqhostRun next =
          runZqhost(work_, {"show", "--json", "--machine", file("machine.json")});
      EXPECT_EQ(next.exitCode, 0) << next.err;
      EXPECT_NE(next.out.find(R"("name": "Power")"), std::string::npos)
          << "the next run reads the file";
    }
  }

  // Mounts a small file system of its own on the state folder, undone after the case.
  bool mountFolder() {
    if (mount("tmpfs", folder().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) return false;
    undo_.push_back([path = folder()] { umount2(path.c_str(), MNT_DETACH); });
    return true;
  }

  fs::path work_;
  std::unique_ptr<HeldLock> held_;
  std::vector<std::function<void()>> undo_;
};

TEST_F(ZqhostOperator, EachCaseGivesItsExitCodeItsOneLineAndTheStateFileAsItShouldBe) {
  const std::string lock = state().string() + ".lock", setLock = state().string() + ".set-lock";
  const Case cases[] = {
      {"a lock file planted as a link",
       [&] { link(victim(), lock); },
       {"set", "Power=yellow"},
       1,
       ".lock is a link; refused"},
      {"the set lock planted as a link",
       [&] { link(victim(), setLock); },
       {"set", "Power=yellow"},
       1,
       ".set-lock is a link; refused"},
      {"a lock file that is a folder",
       [&] { fs::remove(lock), fs::create_directory(lock); },
       {"set", "Power=yellow"},
       1,
       "cannot open the lock file"},
      {"a state folder that others can write",
       [&] { fs::permissions(folder(), fs::perms::all); },
       {"show"},
       1,
       "can be written by others (mode 0777); refused"},
      {"a lock held by a stopped writer",
       [&] { held_ = std::make_unique<HeldLock>(setLock); },
       {"set", "Power=yellow", "--wait", "1"},
       1,
       "for longer than 1 s (a stopped zqhost set?); nothing was switched",
       "",
       false,
       2},
      {"show beside a stopped writer",
       [&] { held_ = std::make_unique<HeldLock>(setLock); },
       {"show"},
       0,
       ""},
      {"a FIFO as the state file",
       [&] {
         mkfifo((folder() / "fifo").c_str(), 0600),
             setenv("ZQSIM_STATE", (folder() / "fifo").c_str(), 1);
       },
       {"show"},
       1,
       "fifo is not a regular file"},
      {"/dev/zero as the state file",
       [&] { setenv("ZQSIM_STATE", "/dev/zero", 1); },
       {"set", "Power=yellow"},
       1,
       "/dev/zero is not a regular file"},
      {"a folder as the state file",
       [&] {
         fs::create_directory(folder() / "dir"),
             setenv("ZQSIM_STATE", (folder() / "dir").c_str(), 1);
       },
       {"set", "Power=yellow"},
       1,
       "dir is a folder, not a file"},
      {"a state file too large",
       [&] { fs::resize_file(state(), 20 << 20); },
       {"show"},
       1,
       "holds 20971520 bytes; at most 16777216"},
      {"a missing ZQSIM_MACHINE",
       [&] { setenv("ZQSIM_MACHINE", file("missing.json").c_str(), 1); },
       {"set", "Power=yellow"},
       1,
       "ZQSIM_MACHINE: cannot use the machine description: " + file("missing.json") +
           " cannot be read"},
      {"a colour that the light lacks",
       nullptr,
       {"set", "Dim=yellow"},
       2,
       "Dim has no yellow state; the expert takes off, green for it. Nothing was switched."},
      {"an on/off element",
       nullptr,
       {"set", "Buzzer=on"},
       2,
       "Buzzer is an on/off element: on/off elements are read, not switched"},
      {"/dev/full as the output",
       nullptr,
       {"show"},
       1,
       "cannot write the output: No space left on device",
       "/dev/full"},
      {"a file-size limit below the size of the state file to be made",
       [&] { fs::remove(state()); },
       {"set", "Power=yellow", "--machine", file("many.json")},
       1,
       "cannot write the state file: File too large; the switch was not made",
       "",
       false,
       -1,
       400},
      // A switch of a light decides its bytes and is written without the lock; making the file
      // takes it.
      {"a set killed as it waits to make the state file",
       [&] {
         held_ = std::make_unique<HeldLock>(lock);
         fs::remove(state());
       },
       {"set", "Power=yellow"},
       -1,
       "",
       "",
       false,
       -1,
       RLIM_INFINITY,
       true},
      {"a set that fails part-way",
       nullptr,
       {"set", "Power=yellow", "--machine", file("faulty.json")},
       1,
       "switched before the failure: Power off, Status off, Dim off",
       "",
       true},
  };
  for (const Case& c : cases) run(c);
}

// Files of another user: a superuser plants them as that user would.
TEST_F(ZqhostOperator, FilesOfAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user here";
  const Case cases[] = {
      {"a lock file of another user",
       [&] { ASSERT_EQ(chown((state().string() + ".lock").c_str(), kOtherUser, kOtherUser), 0); },
       {"set", "Power=yellow"},
       1,
       ".lock belongs to another user (uid 65534); refused"},
      {"a set lock of another user",
       [&] {
         ASSERT_EQ(chown((state().string() + ".set-lock").c_str(), kOtherUser, kOtherUser), 0);
       },
       {"set", "Power=yellow"},
       1,
       ".set-lock belongs to another user (uid 65534); refused"},
      {"a state folder of another user",
       [&] { ASSERT_EQ(chown(folder().c_str(), kOtherUser, kOtherUser), 0); },
       {"show"},
       1,
       "belongs to another user (uid 65534); refused"},
      // Planted in a sticky shared folder as another user's, with a mode that lets everyone
      // write: neither read nor written, whatever the folder.
      {"a state file of another user in a sticky folder",
       [&] {
         fs::permissions(folder(), fs::perms::all | fs::perms::sticky_bit);
         ASSERT_EQ(chown(state().c_str(), kOtherUser, kOtherUser), 0);
         fs::permissions(state(), fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                      ~fs::perms::others_exec);
       },
       {"set", "Power=yellow"},
       1,
       "state.json belongs to another user (uid 65534); refused"},
  };
  for (const Case& c : cases) run(c);
}

// A full and a read-only file system under the state folder, where this process may mount one.
TEST_F(ZqhostOperator, FullAndReadOnlyFoldersFailTheSwitchInOneLine) {
  const fs::path probe = work_ / "probe";
  fs::create_directories(probe);
  if (mount("tmpfs", probe.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no file system can be mounted here";
  umount2(probe.c_str(), MNT_DETACH);
  auto freshFolder = [&] {
    ASSERT_TRUE(mountFolder());
    ASSERT_EQ(runZqhost(work_, {"set", "Power=green", "--machine", file("machine.json")}).exitCode,
              0);
  };
  const Case cases[] = {
      {"a full folder where the state file is to be made",
       [&] {
         freshFolder();
         fs::remove(state());
         std::ofstream filler(folder() / "filler");
         const std::string block(4096, 'x');
         while (filler << block && filler.flush()) {}
       },
       {"set", "Power=yellow"},
       1,
       "No space left on device; the switch was not made [E_FAIL (0x80004005)]; nothing was "
       "switched"},
      {"a read-only folder",
       [&] {
         freshFolder();
         ASSERT_EQ(mount(nullptr, folder().c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                         "size=64k,mode=0700"),
                   0);
       },
       {"set", "Power=yellow"},
       1,
       "Read-only file system"},
  };
  for (const Case& c : cases) run(c);
}

}  // namespace
