// The stand-in's kernel objects: last error, handle checks, events, waits, threads, critical
// sections and the report of thread names and debug output.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "zqsim/zqsim.h"
#include "zqwinapi.h"

namespace {

// Exercises the Windows calls for thread state, handles, waiting, exceptions and locking, with
// real threads wherever the outcome depends on who calls. Several failure checks first set the
// last error to this sentinel, so that a code left by an earlier call cannot pass for the new one.
// Refusals are provoked with zqsim_fail_next, which takes a kind and a count, and the tests that
// use it hold a FaultGuard. Threads that share locals or a handle with their test are joined or
// waited for before those go away.
constexpr DWORD kSentinel = 0xDEADBEEF;

TEST(LastError, IsKeptPerThread) {
  SetLastError(42);
  DWORD other = 0;
  // Joining in the same statement orders the write of other before the checks below, so it needs
  // no lock.
  std::thread([&] {
    SetLastError(7);
    other = GetLastError();
  }).join();
  EXPECT_EQ(GetLastError(), 42u);
  EXPECT_EQ(other, 7u);
}

TEST(ThreadSlots, HoldOneValuePerThreadFromNullUntilFreed) {
  const DWORD first = TlsAlloc(), second = TlsAlloc();
  ASSERT_NE(first, TLS_OUT_OF_INDEXES);
  ASSERT_NE(second, TLS_OUT_OF_INDEXES);
  EXPECT_NE(first, second);
  int mine = 0, theirs = 0;
  // A null result alone cannot tell an empty slot from a failure, so an error is planted first to
  // prove that the read clears it.
  SetLastError(ERROR_INVALID_HANDLE);
  EXPECT_EQ(TlsGetValue(first), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // a null value read is a success
  ASSERT_TRUE(TlsSetValue(first, &mine));
  // The slot already holds &mine on the main thread; the new thread must still start from null,
  // and its own store must not show here after the join.
  std::thread other([&] {
    EXPECT_EQ(TlsGetValue(first), nullptr);
    ASSERT_TRUE(TlsSetValue(first, &theirs));
    EXPECT_EQ(TlsGetValue(first), &theirs);
  });
  other.join();
  EXPECT_EQ(TlsGetValue(first), &mine);
  EXPECT_EQ(TlsGetValue(second), nullptr);
  EXPECT_TRUE(TlsFree(first));
  EXPECT_TRUE(TlsFree(second));
}

TEST(Handles, UnknownOrClosedHandlesFailWithInvalidHandle) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(CloseHandle(event));

  // The first entry is the event closed above, a stale value that was once valid. Windows may hand
  // such a value out again, so no handle is created before the loop ends.
  const HANDLE bogus[] = {event, reinterpret_cast<HANDLE>(0x12345678), nullptr,
                          INVALID_HANDLE_VALUE};
  for (HANDLE handle : bogus) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(handle));
    SetLastError(kSentinel);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(kSentinel);
    EXPECT_FALSE(SetEvent(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(kSentinel);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST(Events, AutoResetReleasesOneWaitManualResetStaysSignalled) {
  struct Case {
    BOOL manualReset;
    DWORD secondWait;
  };
  for (const Case& c : {Case{FALSE, WAIT_TIMEOUT}, Case{TRUE, WAIT_OBJECT_0}}) {
    SCOPED_TRACE(c.manualReset);
    HANDLE event = CreateEventA(nullptr, c.manualReset, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // The wait before this one used up the signal of an auto-reset event, so this one times out; a
    // manual-reset event stays set until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
  }
}

TEST(Events, InitiallySignalledAndWakesAWaiter) {
  HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  // This wait takes the initial signal of the auto-reset event, so the waiter below can finish
  // only through SetEvent. Whether SetEvent comes before or after the waiter starts to wait does
  // not matter, as the signal is kept until a wait takes it.
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  std::thread waiter([&] { EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0); });
  SetEvent(event);
  waiter.join();
  CloseHandle(event);
}

TEST(Events, NamedOrRefusedCreationFails) {
  zqtest::FaultGuard guard;
  SetLastError(kSentinel);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "name"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  // The count of 2 covers the next two creations; the third must succeed without any reset.
  ASSERT_EQ(zqsim_fail_next("event", 2), 0);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NO_SYSTEM_RESOURCES);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
  HANDLE third = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(third, nullptr);
  CloseHandle(third);
  EXPECT_EQ(zqsim_fail_next("no such kind", 1), -1);
}

// Hands the argument back as the exit code, so a test can follow a number such as 77 through the
// thread and out of GetExitCodeThread.
unsigned WINAPI returnArgument(void* argument) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(argument));
}

TEST(Threads, RunWaitAndReportTheirExitCode) {
  unsigned id = 0;
  uintptr_t handle =
      _beginthreadex(nullptr, 0, returnArgument, reinterpret_cast<void*>(uintptr_t{77}), 0, &id);
  ASSERT_NE(handle, 0u);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  HANDLE thread = reinterpret_cast<HANDLE>(handle);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 77u);
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_FALSE(SetEvent(thread));
}

// Scattered ids, as Windows gives them: multiples of 4, unique among the threads that run, and
// not in the order of their creation.
TEST(Threads, ScatteredIdsAreUniqueMultiplesOfFourInNoOrder) {
  zqsim_set_scattered_thread_ids(1);
  constexpr int kThreads = 64;
  std::vector<HANDLE> threads;
  // Sized before the loop because each creation writes an id through a pointer to an element, and
  // growing the vector would move the elements.
  std::vector<unsigned> ids(kThreads);
  for (unsigned& id : ids)
    threads.push_back(
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, returnArgument, nullptr, 0, &id)));
  zqsim_set_scattered_thread_ids(0);
  int ascending = 0;
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(ids[i] % 4, 0u);
    EXPECT_NE(ids[i], 0u);
    if (i > 0 && ids[i] > ids[i - 1]) ++ascending;
  }
  EXPECT_EQ(std::set<unsigned>(ids.begin(), ids.end()).size(), ids.size());
  // Ids in creation order would give 63 ascending steps out of 63, and a random order about half
  // of them; the limit of 48 lies between.
  EXPECT_LT(ascending, kThreads * 3 / 4) << "ids in creation order";
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

TEST(Threads, PrioritiesAreCheckedAndKept) {
  zqtest::FaultGuard guard;
  HANDLE self = GetCurrentThread();
  EXPECT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_ABOVE_NORMAL));
  EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_ABOVE_NORMAL);
  SetLastError(kSentinel);
  // 5 is none of the THREAD_PRIORITY levels.
  EXPECT_FALSE(SetThreadPriority(self, 5));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  zqsim_fail_next("thread-priority", 1);
  EXPECT_FALSE(SetThreadPriority(self, THREAD_PRIORITY_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The single fault is used up, so the same call now succeeds, and it also puts the test thread
  // back to normal priority.
  EXPECT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_NORMAL));
  // Failure needs a value of its own here, as 0 is a valid priority, THREAD_PRIORITY_NORMAL.
  EXPECT_EQ(GetThreadPriority(reinterpret_cast<HANDLE>(0x4444)), THREAD_PRIORITY_ERROR_RETURN);
}

TEST(Threads, RefusedCreationReturnsZero) {
  zqtest::FaultGuard guard;
  zqsim_fail_next("thread", 1);
  errno = 0;
  EXPECT_EQ(_beginthreadex(nullptr, 0, returnArgument, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // The fault has been spent by the first call, so this failure comes from the null start function
  // and gives EINVAL instead of EAGAIN.
  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(errno, EINVAL);
}

// Passed to RaiseException as an array of three ULONG_PTR words. With 8-byte pointers the fields
// take 4 + 4 + 8 + 4 + 4 = 24 bytes, exactly three words, and the padding puts name on the second
// one. A change of the fields must keep that count right.
struct NamingRecord {
  DWORD type;
  DWORD padding;
  const char* name;
  DWORD threadId;
  DWORD flags;
};

// Continuing execution makes RaiseException return to its caller; any other exception code is
// passed on to the next handler.
LONG CALLBACK continueAfterNaming(EXCEPTION_POINTERS* exception) {
  return exception->ExceptionRecord->ExceptionCode == 0x406D1388 ? EXCEPTION_CONTINUE_EXECUTION
                                                                 : EXCEPTION_CONTINUE_SEARCH;
}

// The handler must be in place during the raise, since an unhandled one ends the process, and it
// is removed at once so that it does not swallow later raises.
void nameThread(DWORD id, const char* name) {
  NamingRecord record{0x1000, 0, name, id, 0};
  PVOID handler = AddVectoredExceptionHandler(1, continueAfterNaming);
  RaiseException(0x406D1388, 0, 3, reinterpret_cast<const ULONG_PTR*>(&record));
  EXPECT_EQ(RemoveVectoredExceptionHandler(handler), 1u);
}

// Global because waitAtGate ignores its argument: the event must exist before the thread starts
// and may be closed only after it has ended.
HANDLE gate = nullptr;
unsigned WINAPI waitAtGate(void*) {
  WaitForSingleObject(gate, INFINITE);
  return 0;
}

TEST(Threads, DebuggerNamingIsReportedWhileTheThreadRuns) {
  gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  unsigned id = 0;
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, waitAtGate, nullptr, 0, &id));
  ASSERT_NE(thread, nullptr);
  const std::string name = "zqlyxVexaExpert::Worker-test";
  nameThread(id, name.c_str());
  EXPECT_TRUE(zqtest::hasThreadName(name));

  SetEvent(gate);
  WaitForSingleObject(thread, INFINITE);
  EXPECT_FALSE(zqtest::hasThreadName(name)) << "names of ended threads leave the report";
  CloseHandle(thread);
  CloseHandle(gate);

  // An id of all ones stands for the calling thread.
  nameThread(0xFFFFFFFF, "caller");
  EXPECT_TRUE(zqtest::hasThreadName("caller"));
  nameThread(0x7FFFFFF0, "nobody");  // an unknown id is ignored
  EXPECT_FALSE(zqtest::hasThreadName("nobody"));
}

TEST(StructuredExceptions, AnUnhandledRaiseEndsTheProcess) {
  // The death check runs the statement in a child process and matches its error output, so the
  // test run itself survives the raise.
  EXPECT_DEATH(RaiseException(0x406D1388, 0, 0, nullptr), "unhandled exception 0x406D1388");
  EXPECT_EQ(RemoveVectoredExceptionHandler(reinterpret_cast<PVOID>(0x10)), 0u);
}

TEST(CriticalSections, AreReentrantAndExcludeOtherThreads) {
  zqtest::FaultGuard guard;
  CRITICAL_SECTION section;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 0));
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  // Starts as TRUE so that the first check proves that the attempt was made and refused. It has to
  // be made on another thread, because the holder would simply enter again.
  std::atomic<BOOL> otherGotIt{TRUE};
  std::thread([&] { otherGotIt = TryEnterCriticalSection(&section); }).join();
  EXPECT_FALSE(otherGotIt);
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  std::thread([&] {
    otherGotIt = TryEnterCriticalSection(&section);
    // A section must be left by the thread that entered it, and it must be free before it is
    // deleted below.
    if (otherGotIt) LeaveCriticalSection(&section);
  }).join();
  EXPECT_TRUE(otherGotIt);
  DeleteCriticalSection(&section);

  zqsim_fail_next("critical-section", 1);
  SetLastError(kSentinel);
  EXPECT_FALSE(InitializeCriticalSectionAndSpinCount(&section, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

// Threads that contend enter in turn: every increment made under the section survives (a lost
// exclusion loses counts), and every thread that slept on it is woken (a lost wake-up hangs).
TEST(CriticalSections, ContendingThreadsEnterInTurnAndAllGetThrough) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  constexpr int kThreads = 8, kRounds = 20000;
  uint64_t count = 0;  // guarded by the section only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        EnterCriticalSection(&section);
        EnterCriticalSection(&section);  // again, as the holder
        // The increment is split into a read and a later write, with a yield in some rounds, so
        // two threads inside at once would overwrite each other's result and leave the sum below 8
        // * 20000 = 160000.
        const uint64_t seen = count;
        if (i % 64 == 0) std::this_thread::yield();  // hold it a while, so that others sleep on it
        count = seen + 1;
        LeaveCriticalSection(&section);
        LeaveCriticalSection(&section);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(count, uint64_t{kThreads} * kRounds);
  DeleteCriticalSection(&section);
}

TEST(DebugOutput, IsRecordedInOrderAndCleared) {
  zqsim_set_quiet(1);
  zqsim_clear_log();
  OutputDebugStringA("first\n");
  OutputDebugStringA("second");
  auto report = zqtest::machineReport();
  EXPECT_EQ(report["debugOutput"], nlohmann::json::array({"first\n", "second"}));
  EXPECT_EQ(report["openHandles"], 0);
  zqsim_clear_log();
  EXPECT_TRUE(zqtest::machineReport()["debugOutput"].empty());
  zqsim_set_quiet(0);
}

}  // namespace
