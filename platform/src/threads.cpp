// Threads created the runtime library's way, their ids, priorities and exit codes.
#include "threads.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <mutex>

#include "../sim/fault_injection.h"
#include "handle_table.h"
#include "zqsim/zqsim.h"
#include "../sim/machine_log.h"

namespace zqplatform {
namespace {

std::atomic<DWORD> nextThreadId{0x1004};
std::atomic<bool> scatteredThreadIds{false};

// A bijection of the 30-bit numbers (odd multipliers and xor-shifts are each invertible modulo
// 2^30), so that scattered ids stay as unique as the counter that they come from.
DWORD scatter(DWORD counter) {
  constexpr DWORD kMask = (1u << 30) - 1;
  DWORD x = counter & kMask;
  x = (x * 0x9E3779B1u) & kMask;
  x ^= x >> 13;
  x = (x * 0x85EBCA77u) & kMask;
  x ^= x >> 16;
  return x;
}

// A new thread's id: ascending multiples of 4, or, when asked for, large multiples of 4 in no
// order as Windows gives them. Only a counter of 0, which comes after 2^30 threads, scatters to 0.
DWORD newThreadId() {
  const DWORD counter = nextThreadId.fetch_add(4) >> 2;
  if (!scatteredThreadIds.load(std::memory_order_relaxed)) return counter << 2;
  return scatter(counter) << 2;
}

class ThreadObject final : public Waitable {
 public:
  explicit ThreadObject(DWORD threadId) : Waitable(true, false), id(threadId) {}

  const DWORD id;
  pthread_t native{};
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
  std::atomic<DWORD> exitCode{STILL_ACTIVE};
};

// Threads that are running now, by id.
struct ThreadRegistry {
  std::mutex mutex;
  std::map<DWORD, std::weak_ptr<ThreadObject>> running;
};

ThreadRegistry& registry() {
  static ThreadRegistry* instance = new ThreadRegistry;
  return *instance;
}

void unregisterThread(DWORD id) {
  {
    std::lock_guard lock(registry().mutex);
    registry().running.erase(id);
  }
  machineLog().forgetThreadName(id);
}

// The calling thread's object. A plain pointer, so that a thread makes no thread-exit
// registration of the C library (which takes process memory) for it: a thread that the stand-in
// created points at its start block; one that it did not create gets an object on first use,
// which a thread-specific key's destructor ends with the thread.
thread_local const std::shared_ptr<ThreadObject>* currentThread = nullptr;

void endAdoptedThread(void* holder) {
  auto* object = static_cast<std::shared_ptr<ThreadObject>*>(holder);
  unregisterThread((*object)->id);
  delete object;
}

const std::shared_ptr<ThreadObject>& current() {
  if (currentThread == nullptr) {
    static pthread_key_t adopted;
    static const bool keyCreated = pthread_key_create(&adopted, endAdoptedThread) == 0;
    auto* holder = new std::shared_ptr<ThreadObject>(std::make_shared<ThreadObject>(newThreadId()));
    (*holder)->native = pthread_self();
    if (keyCreated) pthread_setspecific(adopted, holder);
    {
      std::lock_guard lock(registry().mutex);
      registry().running[(*holder)->id] = *holder;
    }
    currentThread = holder;
  }
  return *currentThread;
}

struct StartBlock {
  std::shared_ptr<ThreadObject> thread;
  _beginthreadex_proc_type start;
  void* argument;
};

void* threadMain(void* raw) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(raw));
  currentThread = &block->thread;
  unsigned code = block->start(block->argument);
  auto thread = std::move(block->thread);
  currentThread = nullptr;
  thread->exitCode.store(code);
  unregisterThread(thread->id);
  thread->signal();
  return nullptr;
}

const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

std::shared_ptr<ThreadObject> threadOf(HANDLE handle) {
  if (handle == kCurrentThreadPseudoHandle) return current();
  return lookupHandleAs<ThreadObject>(handle);
}

bool isValidPriority(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

}  // namespace

void nameThread(DWORD threadId, const std::string& name) {
  if (threadId == 0xFFFFFFFFu) threadId = current()->id;
  pthread_t native;
  {
    // `native` of a new thread is written under this lock by its creator.
    std::lock_guard lock(registry().mutex);
    auto found = registry().running.find(threadId);
    if (found == registry().running.end()) return;
    auto thread = found->second.lock();
    if (!thread) return;
    native = thread->native;
    machineLog().recordThreadName(threadId, name);
  }
  char shortName[16] = {};
  name.copy(shortName, sizeof(shortName) - 1);
  pthread_setname_np(native, shortName);
}

}  // namespace zqplatform

using namespace zqplatform;

uintptr_t _beginthreadex(void*, unsigned stackSize, _beginthreadex_proc_type start, void* argument,
                         unsigned initFlag, unsigned* threadId) {
  if (start == nullptr || initFlag != 0) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (takeInjectedFault(FaultKind::Thread)) {
    errno = EAGAIN;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto thread = std::make_shared<ThreadObject>(newThreadId());
  auto block = std::make_unique<StartBlock>(StartBlock{thread, start, argument});

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0)
    pthread_attr_setstacksize(&attributes,
                              stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize);

  int result;
  {
    // Held while the thread is created, so that nobody reads `native` before it is set; the new
    // thread takes this lock only when it ends.
    std::lock_guard lock(registry().mutex);
    result = pthread_create(&thread->native, &attributes, threadMain, block.get());
    if (result == 0) registry().running[thread->id] = thread;
  }
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    errno = EAGAIN;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  static_cast<void>(block.release());  // the running thread owns its start block now
  if (threadId != nullptr) *threadId = thread->id;
  return reinterpret_cast<uintptr_t>(insertHandle(std::move(thread)));
}

DWORD GetCurrentThreadId(void) { return current()->id; }

void zqsim_set_scattered_thread_ids(int on) {
  scatteredThreadIds.store(on != 0, std::memory_order_relaxed);
}

HANDLE GetCurrentThread(void) { return kCurrentThreadPseudoHandle; }

int GetThreadPriority(HANDLE handle) {
  auto thread = threadOf(handle);
  return thread ? thread->priority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
  auto thread = threadOf(handle);
  if (!thread) return FALSE;
  if (!isValidPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (takeInjectedFault(FaultKind::ThreadPriority)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  thread->priority.store(priority);
  return TRUE;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  auto thread = threadOf(handle);
  if (!thread) return FALSE;
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = thread->exitCode.load();
  return TRUE;
}
