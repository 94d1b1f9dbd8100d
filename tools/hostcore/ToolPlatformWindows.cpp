// zqhost on Windows: the module's own path, the user's mutex and the real machine only.
#include <io.h>

#include <stdexcept>

#include "ToolPlatform.h"

// After the Windows headers that ToolPlatform.h brings, on which it builds.
#include <sddl.h>

namespace zqhost {

namespace {

std::string windowsError(const std::string& what) {
  return what + " (Windows error " + std::to_string(GetLastError()) + ")";
}

// The user's SID as text ("S-1-5-21-..."), which names the user's lock on the computer.
std::string userSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    throw std::runtime_error(windowsError("cannot read this process's user"));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  char* sidText = nullptr;
  const bool known =
      size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sidText);
  CloseHandle(token);
  if (!known) throw std::runtime_error(windowsError("cannot read this process's user"));
  std::string result = sidText;
  LocalFree(sidText);
  return result;
}

}  // namespace

// A mutex in the global namespace whose name carries the user's SID, so that it is one lock on the
// computer for that user in every session; only that user may open it.
SwitchingLock::SwitchingLock(std::chrono::milliseconds wait,
                             const std::function<void(const std::string&)>& waiting) {
  const std::string sid = userSid();
  const std::string name = "Global\\zqhost-set-" + sid;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::string rights = "D:P(A;;GA;;;" + sid + ")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(rights.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    throw std::runtime_error(windowsError("cannot describe the access to the lock of zqhost set"));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE mutex = CreateMutexA(&attributes, FALSE, name.c_str());
  LocalFree(descriptor);
  if (mutex == nullptr && GetLastError() == ERROR_ACCESS_DENIED)
    throw std::runtime_error("the lock " + name +
                             " was made by another user, who may hold it; refused");
  if (mutex == nullptr) throw std::runtime_error(windowsError("cannot create the lock " + name));
  // A wait that the user would notice is announced; the usual turn of a moment is not.
  const DWORD total = static_cast<DWORD>(wait.count()), quiet = total < 250 ? total : 250;
  DWORD waited = WaitForSingleObject(mutex, quiet);
  if (waited == WAIT_TIMEOUT && total > quiet) {
    if (waiting)
      waiting("waiting up to " + std::to_string(total) +
              " ms for another writer of the lights to release " + name);
    waited = WaitForSingleObject(mutex, total - quiet);
  }
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    if (waited == WAIT_TIMEOUT)
      throw SwitchingLockBusy("another writer of the lights held " + name + " for longer than " +
                              std::to_string(wait.count()) +
                              " ms; nothing was switched, try again or raise --wait");
    throw std::runtime_error(windowsError("cannot wait for the lock " + name));
  }
  handle_ = mutex;
}

SwitchingLock::~SwitchingLock() {
  ReleaseMutex(handle_);
  CloseHandle(handle_);
}

std::string defaultPluginPath() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length == sizeof path) return "zqlyxVexaExpert.dll";
  const std::string self(path, length);
  return self.substr(0, self.find_last_of("\\/") + 1) + "zqlyxVexaExpert.dll";
}

bool printsToTerminal() { return _isatty(_fileno(stdout)) != 0; }

void useMachineDescription(const std::string& path) {
  if (!path.empty())
    throw std::runtime_error(
        "simulated machines exist in the Linux build only; this build talks to the real driver");
}

std::string takeStateProblem() { return ""; }

void prepareProcess() {}

namespace {

HANDLE stopEvent = nullptr;
volatile LONG stopCode = 0;

BOOL WINAPI askToStop(DWORD event) {
  InterlockedExchange(&stopCode, event == CTRL_C_EVENT ? 130 : 143);
  SetEvent(stopEvent);
  return TRUE;
}

}  // namespace

StopRequests::StopRequests() {
  stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (stopEvent == nullptr) throw std::runtime_error(windowsError("cannot create an event"));
  SetConsoleCtrlHandler(askToStop, TRUE);
}

StopRequests::~StopRequests() {
  SetConsoleCtrlHandler(askToStop, FALSE);
  CloseHandle(stopEvent);
  stopEvent = nullptr;
}

int StopRequests::wait(std::chrono::milliseconds wait) {
  WaitForSingleObject(stopEvent, static_cast<DWORD>(wait.count()));
  return static_cast<int>(InterlockedCompareExchange(&stopCode, 0, 0));
}

void useLedChassis() {
  throw std::runtime_error(
      "the LED class exists on Linux only; this build talks to the real driver");
}

}  // namespace zqhost
