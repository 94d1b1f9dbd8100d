// The platform's locks and events.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestSupport.h"
#include "zqxalt/CzqCS.h"
#include "zqxalt/synchronization.h"

using namespace nZQXALT000;

namespace {

TEST(CzqCS, LockWaitsWhateverTheTimeoutAndIsReentrant) {
  Gorsk::CzqCS lock;
  // The same thread takes the lock three times, so three unlocks are needed before another thread
  // can enter.
  for (uint32_t timeout : {0u, 1u, INFINITE}) EXPECT_TRUE(lock.lock(timeout));
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EXPECT_TRUE(lock.lock(0));  // waits although the timeout is 0
    entered = true;
    lock.unlock();
  });
  for (int i = 0; i < 3; ++i) {
    // Checked before each unlock: after one or two of them the lock is still held, so the other
    // thread must not have entered yet.
    EXPECT_FALSE(entered);
    lock.unlock();
  }
  other.join();
  EXPECT_TRUE(entered);
  {
    Gorsk::CzqAutoLock held(lock);
    // The second guard nests on the same thread; the destructors undo both locks in reverse order.
    Gorsk::CzqAutoLock again(lock);
  }
}

TEST(FastMutex, InitialisesOrReportsOutOfMemory) {
  zqtest::FaultGuard guard;
  tFastMutex mutex;
  tStatus status;
  mutex.initialise(&status);
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(mutex.isInitialised());
  { tFastMutexGuard held(mutex); }
  mutex.destroy();
  EXPECT_FALSE(mutex.isInitialised());

  // Makes the next creation of a critical section fail, once.
  zqsim_fail_next("critical-section", 1);
  tFastMutex refused;
  refused.initialise(&status);
  EXPECT_EQ(status.code, kStatusOutOfMemory);
  EXPECT_FALSE(refused.isInitialised());
  refused.destroy();  // does nothing for a lock that never finished its initialisation
}

TEST(Event, CreateSetWaitCloseAndRefusal) {
  zqtest::FaultGuard guard;
  tEvent event;
  tStatus status;
  event.create(&status);
  ASSERT_TRUE(event.isCreated());
  event.set(&status);
  // The event has to be set first, as no other thread is there to end this wait.
  event.wait(&status);  // returns at once: the event was signalled
  EXPECT_EQ(status.code, 0);
  event.close();
  EXPECT_FALSE(event.isCreated());
  // Closing again is allowed and does nothing.
  event.close();

  zqsim_fail_next("event", 1);
  event.create(&status);
  EXPECT_EQ(status.code, kStatusInternalError);
  EXPECT_FALSE(event.isCreated());

  tStatus already;
  ZQ_SET_STATUS(&already, kStatusNotFound);
  tEvent skipped;
  skipped.create(&already);
  EXPECT_FALSE(skipped.isCreated()) << "nothing is done on a status that holds an error";
  EXPECT_EQ(already.code, kStatusNotFound);
}

TEST(Event, WaitOnAClosedEventFailsWithInvalidHandle) {
  tEvent event;
  tStatus status;
  event.create(&status);
  event.close();
  // The status still holds 0 from create, so this call is carried out and fails on the closed
  // handle.
  event.set(&status);
  EXPECT_EQ(status.code, kStatusSystemError) << "Windows error 6 is not in the table";
}

}  // namespace
