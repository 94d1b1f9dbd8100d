// Private files, password input, the stop request and the listening socket on Windows. A private
// file has a protected access list that lets in its owner, this user, alone; one that also lets
// in the system or the administrators, who can read every file anyway, is private too.
#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <memory>
#include <stdexcept>

#include "ServePlatform.h"

namespace zqserve {

namespace {

// The code is this thread's last error at the moment of the throw, which is why writePrivateFile
// saves it while it deletes its temporary.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + " (Windows error " + std::to_string(GetLastError()) +
                           ")");
}

// This process's user, as a SID in a buffer of its own.
std::unique_ptr<char[]> currentUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    throw std::runtime_error("cannot read this process's user");
  DWORD size = 0;
  // The first call has no buffer and is expected to fail: it only fills in the size, which depends
  // on the length of the SID.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<char[]>(size);
  const BOOL read = GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
  CloseHandle(token);
  if (!read) throw std::runtime_error("cannot read this process's user");
  return buffer;
}

// Points into the buffer of `user`, so it is valid only as long as that buffer lives.
PSID sidOf(const std::unique_ptr<char[]>& user) {
  return reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
}

// Security attributes that give this user alone full access, inherited by nothing else.
class PrivateAttributes {
 public:
  PrivateAttributes() {
    const std::unique_ptr<char[]> user = currentUser();
    char* sid = nullptr;
    if (!ConvertSidToStringSidA(sidOf(user), &sid))
      throw std::runtime_error("cannot name this process's user");
    // D:P makes a protected list, one that takes over no entries from the folder above, and its
    // single entry allows full file access to this SID.
    const std::string sddl = std::string("D:P(A;;FA;;;") + sid + ")";
    LocalFree(sid);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor_, nullptr))
      throw std::runtime_error("cannot make a private security descriptor");
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
  }
  // A copy would free the same descriptor a second time.
  PrivateAttributes(const PrivateAttributes&) = delete;
  PrivateAttributes& operator=(const PrivateAttributes&) = delete;
  ~PrivateAttributes() { LocalFree(descriptor_); }
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// Calls itself for the parent first. For C:\a\b where only the drive exists it goes up to C:\a,
// then to C:, which ends the recursion, and then makes a and b in that order.
void makeFolders(const std::string& folder) {
  if (folder.empty() || fileExists(folder) || (folder.size() == 2 && folder[1] == ':')) return;
  makeFolders(folderOf(folder));
  PrivateAttributes attributes;
  // Another process may have made the folder since the check above, which is as good as having
  // made it here.
  if (!CreateDirectoryA(folder.c_str(), attributes.get()) && GetLastError() != ERROR_ALREADY_EXISTS)
    fail("cannot make the folder", folder);
}

// True only when the whole content was taken and flushed to the disk; writePrivateFile renames the
// file into place only after that.
bool writeAll(HANDLE file, const std::string& content) {
  DWORD written = 0;
  return WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
         written == content.size() && FlushFileBuffers(file);
}

// The owner, or an account that can read every file anyway (the system, the administrators).
bool privileged(PSID allowed, PSID owner) {
  return EqualSid(allowed, owner) || IsWellKnownSid(allowed, WinLocalSystemSid) ||
         IsWellKnownSid(allowed, WinBuiltinAdministratorsSid);
}

// Why the file's access list lets in someone besides its owner, this user; null when it does not.
const char* accessFault(HANDLE file) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // `owner` and `dacl` point into `descriptor`, so it is freed only after the loop; the faults are
  // literals and outlive it.
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return "has an access list that cannot be read";
  const std::unique_ptr<char[]> user = currentUser();
  const char* fault = nullptr;
  if (owner == nullptr || !EqualSid(owner, sidOf(user)))
    fault = "belongs to another user";
  else if (dacl == nullptr)
    fault = "can be read or written by everyone (it has no access list)";
  // A list without entries lets nobody in and so passes. The first plain allow entry for a SID
  // besides the owner, the system and the administrators ends the loop with a fault.
  for (DWORD i = 0; fault == nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)))
      fault = "has an access list that cannot be read";
    else if (header->AceType == ACCESS_ALLOWED_ACE_TYPE &&
             !privileged(
                 reinterpret_cast<PSID>(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart),
                 sidOf(user)))
      fault = "can be read or written by others (its access list lets in more than its owner)";
  }
  LocalFree(descriptor);
  return fault;
}

}  // namespace

// Takes either kind of slash: C:\x\f gives C:\x, and a bare name gives "." for the working
// directory.
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string defaultUsersPath() {
  const char* local = std::getenv("LOCALAPPDATA");
  return std::string(local != nullptr ? local : ".") + "\\zqhost\\zqhost-users";
}

// Folders count too, which makeFolders relies on; a path whose attributes cannot be read counts as
// missing.
bool fileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string readPrivateFile(const std::string& path) {
  // READ_CONTROL lets accessFault read the access list from the open handle, so the file that is
  // checked is the one that is read. The reparse-point flag opens a link itself and not its
  // target.
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot open", path);
  const char* fault =
      GetFileType(file) != FILE_TYPE_DISK ? "is not a regular file" : accessFault(file);
  if (fault != nullptr) {
    CloseHandle(file);
    throw std::runtime_error(path + " " + fault + "; refusing to use it");
  }
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    content.append(buffer, got);
  CloseHandle(file);
  return content;
}

void writePrivateFile(const std::string& path, const std::string& content) {
  makeFolders(folderOf(path));
  const std::string temporary = path + ".new";
  // A temporary left behind by an earlier run would make CREATE_NEW fail. Opening it instead would
  // not do, as the private attributes apply only to a file being created.
  DeleteFileA(temporary.c_str());
  PrivateAttributes attributes;
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, attributes.get(), CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot write", temporary);
  const bool written = writeAll(file, content);
  CloseHandle(file);
  if (!written || !MoveFileExA(temporary.c_str(), path.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // DeleteFileA may change the last error, and fail() is to report the one that stopped the
    // write.
    const DWORD error = GetLastError();
    DeleteFileA(temporary.c_str());
    SetLastError(error);
    fail("cannot write", path);
  }
}

bool createPrivateFile(const std::string& path, const std::string& content) {
  makeFolders(folderOf(path));
  PrivateAttributes attributes;
  // CREATE_NEW tests and creates in one step, so of two callers at once only one makes the file
  // and the other gets false.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, attributes.get(), CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_EXISTS) return false;
    fail("cannot write", path);
  }
  const bool written = writeAll(file, content);
  CloseHandle(file);
  if (!written) fail("cannot write", path);
  return true;
}

bool inputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::string readPassword(const std::string& prompt) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const bool console = GetConsoleMode(input, &mode) != 0;
  std::string line;
  if (!console) {
    if (!std::getline(std::cin, line)) throw std::runtime_error("no password on standard input");
    // A piped line that ends in CR LF can keep its CR, which would otherwise become part of the
    // password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  std::cerr << prompt << std::flush;
  // Without echo, and with Ctrl-C read as a character, so that a cancel restores the console.
  SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT |
                                                   ENABLE_PROCESSED_INPUT));
  bool read = false, cancelled = false;
  for (;;) {
    char c = 0;
    DWORD got = 0;
    if (!ReadConsoleA(input, &c, 1, &got, nullptr) || got != 1) break;
    if (c == 3) {
      cancelled = true;
      break;
    }
    if (c == '\r' || c == '\n') {
      read = true;
      break;
    }
    // With line input off the console edits nothing itself, so a backspace, character 8, is
    // applied here; on an empty line it does nothing.
    if (c == 8) {
      if (!line.empty()) line.pop_back();
      continue;
    }
    line += c;
  }
  // The mode is put back ahead of both throws below, so neither a cancel nor a failed read leaves
  // the console without echo.
  SetConsoleMode(input, mode);
  std::cerr << "\n";
  if (cancelled) throw PasswordCancelled{};
  if (!read) throw std::runtime_error("no password was typed");
  return line;
}

// Windows has no per-process limit on sockets to raise.
void raiseOpenFileLimit() {}

void releaseFreeMemory() { HeapCompact(GetProcessHeap(), 0); }

namespace {
HANDLE stopRequested = nullptr;  // one StopSignals per process

// Runs on a thread that the system makes, so it only sets the event and leaves the work to the
// waiter. TRUE marks the event as handled; otherwise the default handler would end the process on
// Ctrl-C.
BOOL WINAPI onConsoleControl(DWORD) {
  SetEvent(stopRequested);
  return TRUE;
}
}  // namespace

// The driver gives no notice of a change here: the service reads at its freshness bound.
struct ChangeNotices::Sources {
  std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
};

ChangeNotices::ChangeNotices() : sources_(std::make_unique<Sources>()) {}
ChangeNotices::~ChangeNotices() = default;
bool ChangeNotices::complete() const { return false; }
bool ChangeNotices::arm() { return false; }
void ChangeNotices::rest() {}

bool ChangeNotices::wait(std::chrono::milliseconds wait) {
  std::unique_lock lock(sources_->mutex);
  // The flag is tested before sleeping and after each wake, so an interrupt that came earlier ends
  // the wait at once and a stray wake-up does not.
  sources_->stopped.wait_for(lock, wait, [&] { return sources_->stopping; });
  return false;
}

void ChangeNotices::interrupt() {
  {
    // Without the mutex the flag could change between the waiter's test and its sleep, and the
    // notice would be missed.
    std::lock_guard lock(sources_->mutex);
    sources_->stopping = true;
  }
  sources_->stopped.notify_all();
}

StopSignals::StopSignals() {
  // The event is manual-reset and stays set, so a Ctrl-C that comes before then() has started the
  // waiter is still seen.
  stopRequested = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void StopSignals::then(std::function<void()> stop) {
  waiter_ = std::thread([stop = std::move(stop)] {
    WaitForSingleObject(stopRequested, INFINITE);
    stop();
  });
}

void StopSignals::end() {
  if (!waiter_.joinable()) return;
  SetEvent(stopRequested);  // ends its wait when no stop was asked for
  waiter_.join();
}

StopSignals::~StopSignals() {
  // The waiter and the handler both use the event, so the one is joined and the other removed
  // before it is closed.
  end();
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  CloseHandle(stopRequested);
}

}  // namespace zqserve
