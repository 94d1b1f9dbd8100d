// Platform threads.
#include "zqxalt/thread.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {
namespace {

constexpr DWORD kThreadNameException = 0x406D1388u;

// The record a debugger reads from the thread-naming exception's three arguments.
struct ThreadNameInfo {
  DWORD type = 0x1000;
  DWORD padding = 0;
  const char* name;
  DWORD threadId;
  DWORD flags = 0;
};
static_assert(sizeof(ThreadNameInfo) == 24);

// Without a debugger nobody handles the naming exception: this handler takes it, as the usual
// structured handler around the raise would.
LONG CALLBACK ignoreThreadName(EXCEPTION_POINTERS* exception) {
  return exception->ExceptionRecord->ExceptionCode == kThreadNameException
             ? EXCEPTION_CONTINUE_EXECUTION
             : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void nameThreadForDebugger(DWORD threadId, const char* name) {
  ThreadNameInfo info{};
  info.type = 0x1000;
  info.name = name;
  info.threadId = threadId;
  PVOID handler = AddVectoredExceptionHandler(1, ignoreThreadName);
  if (handler == nullptr) return;  // unhandled, the raise would end the process
  RaiseException(kThreadNameException, 0, sizeof(info) / sizeof(ULONG_PTR),
                 reinterpret_cast<const ULONG_PTR*>(&info));
  RemoveVectoredExceptionHandler(handler);
}

unsigned WINAPI tThread::entry(void* self) {
  auto* thread = static_cast<tThread*>(self);
  thread->function_(thread->argument_);
  return 0;
}

void tThread::start(Function function, void* argument, const char* name, tStatus* status) {
  if (status->isError()) return;
  running_ = false;
  started_ = false;
  function_ = function;
  argument_ = argument;
  unsigned threadId = 0;
  const uintptr_t handle = _beginthreadex(nullptr, 0, &tThread::entry, this, 0, &threadId);
  if (handle == 0) {
    ZQ_SET_STATUS(status, kStatusInternalError);
    return;
  }
  handle_.reset(reinterpret_cast<HANDLE>(handle));
  id_ = threadId;
  started_ = true;
  if (GetThreadPriority(handle_.get()) != THREAD_PRIORITY_NORMAL)
    setPriority(THREAD_PRIORITY_NORMAL, status);
  nameThreadForDebugger(id_, name);
  // A thread that exists stays started, so that join still waits for it and closes its handle
  // even when a later step failed.
  running_ = !status->isError();
}

void tThread::setPriority(int priority, tStatus* status) {
  if (status->isError()) return;
  if (!started_) {
    ZQ_SET_STATUS(status, kStatusNotReady);
    return;
  }
  if (!SetThreadPriority(handle_.get(), priority)) ZQ_SET_STATUS(status, kStatusInternalError);
}

void tThread::join() {
  if (!started_) return;
  WaitForSingleObject(handle_.get(), INFINITE);
  running_ = false;
  handle_.reset();
  id_ = 0;
  started_ = false;
}

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
