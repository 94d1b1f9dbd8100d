// A platform thread created the runtime library's way and named for debuggers.
#pragma once

#include "errors/status.h"
#include "zqwinapi.h"
#include "zqxalt/tUniqueHandle.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {

class tThread {
 public:
  using Function = void (*)(void* argument);

  tThread() = default;
  tThread(const tThread&) = delete;
  tThread& operator=(const tThread&) = delete;
  // A thread still started is joined, so that it never outlives what it works on.
  ~tThread() { join(); }

  // Creates the thread, which runs function(argument); makes its priority normal and names it
  // for debuggers. kStatusInternalError when the thread or its priority is refused.
  void start(Function function, void* argument, const char* name, tStatus* status);
  // kStatusNotReady for a thread that is not started; kStatusInternalError when refused.
  void setPriority(int priority, tStatus* status);
  // Waits for the thread to end and closes its handle; nothing when it is not started.
  void join();

  DWORD id() const { return id_; }
  bool isRunning() const { return running_; }
  bool isStarted() const { return started_; }

 private:
  static unsigned WINAPI entry(void* self);

  DWORD id_ = 0;
  void* argument_ = nullptr;
  Function function_ = nullptr;
  tKernelHandle handle_;
  bool running_ = false;
  bool started_ = false;
};

// Raises the debugger's thread-naming exception for the thread with this id; without a debugger
// it has no visible effect.
void nameThreadForDebugger(DWORD threadId, const char* name);

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
