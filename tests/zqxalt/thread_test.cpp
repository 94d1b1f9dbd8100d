// Platform threads: start, naming, priority and join.
#include <gtest/gtest.h>

#include <atomic>

#include "TestSupport.h"
#include "zqxalt/thread.h"

using namespace nZQXALT000;

namespace {

void increment(void* argument) { ++*static_cast<std::atomic<int>*>(argument); }

// Shared by waitForRelease and the naming test, which creates it before the thread starts and
// closes it only after the join.
HANDLE release = nullptr;
void waitForRelease(void*) { WaitForSingleObject(release, INFINITE); }

TEST(Thread, StartsRunsAndJoinsOnce) {
  std::atomic<int> runs{0};
  tThread thread;
  tStatus status;
  thread.start(increment, &runs, "zqlyxVexaExpert::Worker", &status);
  ASSERT_EQ(status.code, 0);
  EXPECT_TRUE(thread.isStarted());
  EXPECT_TRUE(thread.isRunning());
  EXPECT_NE(thread.id(), 0u);
  thread.join();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(thread.isStarted());
  EXPECT_FALSE(thread.isRunning());
  EXPECT_EQ(thread.id(), 0u);
  thread.join();  // the second join does nothing
}

TEST(Thread, IsNamedForDebuggersWhileItRuns) {
  // Manual-reset and not yet signalled, so the thread is still alive when its name is looked up.
  release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  tThread thread;
  tStatus status;
  thread.start(waitForRelease, nullptr, "zqlyxVexaExpert::NamingTest", &status);
  ASSERT_EQ(status.code, 0);
  EXPECT_TRUE(zqtest::hasThreadName("zqlyxVexaExpert::NamingTest"));
  SetEvent(release);
  thread.join();
  EXPECT_FALSE(zqtest::hasThreadName("zqlyxVexaExpert::NamingTest"));
  CloseHandle(release);
}

TEST(Thread, FailuresLeaveItNotStarted) {
  zqtest::FaultGuard guard;
  std::atomic<int> runs{0};
  tThread thread;

  tStatus status;
  // The status already holds an error, so start must neither run the function nor replace the
  // code.
  ZQ_SET_STATUS(&status, kStatusAccessDenied);
  thread.start(increment, &runs, "never", &status);
  EXPECT_FALSE(thread.isStarted());
  EXPECT_EQ(status.code, kStatusAccessDenied) << "the first error stays";

  // A fresh status is needed: the one above holds an error and would stop start before the
  // simulated refusal.
  tStatus refused;
  zqsim_fail_next("thread", 1);
  thread.start(increment, &runs, "refused", &refused);
  EXPECT_EQ(refused.code, kStatusInternalError);
  EXPECT_FALSE(thread.isStarted());
  // Joining a thread that never started must return; the zero count then shows that neither start
  // ran the function.
  thread.join();
  EXPECT_EQ(runs, 0);
}

TEST(Thread, PriorityOfAThreadNeverStartedIsNotReady) {
  zqtest::FaultGuard guard;
  tThread thread;
  tStatus status;
  thread.setPriority(THREAD_PRIORITY_NORMAL, &status);
  EXPECT_EQ(status.code, kStatusNotReady);

  std::atomic<int> runs{0};
  tStatus started;
  thread.start(increment, &runs, "priority", &started);
  // Set up after start so that it hits the priority call alone. The failure is reported, but the
  // thread still runs to its end.
  zqsim_fail_next("thread-priority", 1);
  thread.setPriority(THREAD_PRIORITY_NORMAL, &started);
  EXPECT_EQ(started.code, kStatusInternalError);
  thread.join();
  EXPECT_EQ(runs, 1);
}

}  // namespace
