// Notification handlers: queued on a worker, delivered under the handler's lock to the sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "TestSink.h"
#include "TestSupport.h"
#include "vexacpp/notify/NotificationHandler.h"

using namespace vexacpp;

namespace {

// A queue that keeps its tasks until the test runs them on a thread of its own.
class HeldQueue : public TaskQueue {
 public:
  // Tasks are moved in and none runs here, so a test can change the sink between queueing and
  // delivery.
  void enqueue(TaskHolder holder) override { tasks.push_back(std::move(holder)); }
  void runOnAnotherThread() {
    // The join makes this call return only after each task has run, so clearing the vector and
    // reading the sink afterwards need no further waiting.
    std::thread([this] {
      for (TaskHolder& holder : tasks) holder.task().runSafely();
    }).join();
    tasks.clear();
  }
  std::vector<TaskHolder> tasks;
};

// Members are built in the order declared, so `sync` and `queue` exist before `async` gets their
// addresses. `sender` comes last but is complete by the time the constructor body passes it on.
struct Handlers {
  Handlers() : async(&sync, &queue) { sync.setSender(&sender); }
  SyncNotificationHandler sync;
  HeldQueue queue;
  AsyncNotificationHandler async;
  zqtest::TestSink sender;  // stands for the expert object's primary interface
};

// The sink and the name list are both checked when notify is called: a task is queued only once a
// sink is set and the list has a name.
TEST(AsyncNotificationHandler, QueuesNothingForEmptyListsOrWithoutASink) {
  Handlers handlers;
  zqtest::TestSink sink;
  handlers.async.notify(3, "UserElements");
  EXPECT_TRUE(handlers.queue.tasks.empty()) << "no listener";
  handlers.sync.setSink(&sink);
  handlers.async.notify(3, std::vector<std::string>{});
  EXPECT_TRUE(handlers.queue.tasks.empty()) << "no names";
  handlers.async.notify(3, "UserElements");
  EXPECT_EQ(handlers.queue.tasks.size(), 1u);
  handlers.sync.clearSink();
}

// Each delivery must carry the full name list. Two tasks sharing one enumerator would leave the
// second with nothing to read. The reference count shows that the handler holds one reference from
// setSink until clearSink.
TEST(AsyncNotificationHandler, DeliversOnAnotherThreadWithAFreshEnumerator) {
  Handlers handlers;
  zqtest::TestSink sink;
  handlers.sync.setSink(&sink);
  EXPECT_EQ(sink.references, 1u);
  handlers.async.notify(3, "UserElements");
  handlers.async.notify(3, "UserElements");
  handlers.queue.runOnAnotherThread();
  const auto received = sink.notifications();
  ASSERT_EQ(received.size(), 2u) << "the same item twice is delivered twice";
  for (const auto& notification : received) {
    EXPECT_EQ(notification.kind, 3u);
    EXPECT_EQ(notification.names, (std::vector<std::string>{"UserElements"}));
    EXPECT_EQ(notification.sender, static_cast<IUnknown*>(&handlers.sender));
    EXPECT_NE(notification.threadId, GetCurrentThreadId());
  }
  handlers.sync.clearSink();
  EXPECT_EQ(sink.references, 0u);
}

TEST(AsyncNotificationHandler, TheSinkAtDeliveryTimeCounts) {
  Handlers handlers;
  zqtest::TestSink first, second;
  handlers.sync.setSink(&first);
  handlers.async.notify(3, "UserElements");
  // The task does not keep the sink that was set when it was queued. Replacing the sink also
  // releases the first one, whose count is back at 0 below.
  handlers.sync.setSink(&second);  // registered after queueing, before delivery
  handlers.queue.runOnAnotherThread();
  EXPECT_TRUE(first.notifications().empty());
  EXPECT_EQ(second.notifications().size(), 1u);
  EXPECT_EQ(first.references, 0u);

  handlers.async.notify(3, "UserElements");
  handlers.sync.clearSink();  // cleared in between: nothing is delivered
  // The task still runs but finds no sink, so the count stays at the 1 delivered earlier.
  handlers.queue.runOnAnotherThread();
  EXPECT_EQ(second.notifications().size(), 1u);
  EXPECT_EQ(second.references, 0u);
}

// One call with two names makes one notification holding both in order, and a failure code from
// the sink does not lead to a second call.
TEST(SyncNotificationHandler, AFailingSinkIsNotRetried) {
  Handlers handlers;
  zqtest::TestSink sink;
  sink.result = E_FAIL;
  handlers.sync.setSink(&sink);
  handlers.sync.notify(3, std::vector<std::string>{"A", "B"});
  ASSERT_EQ(sink.notifications().size(), 1u);
  EXPECT_EQ(sink.notifications()[0].names, (std::vector<std::string>{"A", "B"}));
  handlers.sync.clearSink();
}

TEST(SyncNotificationHandler, UnconvertibleNamesAreSwallowed) {
  Handlers handlers;
  zqtest::TestSink sink;
  handlers.sync.setSink(&sink);
  // The byte 0xFF never occurs in valid UTF-8, so the name cannot be converted. The notification
  // is dropped before the sink is called, and no exception reaches the caller.
  handlers.sync.notify(3, std::string("\xFF"));
  EXPECT_TRUE(sink.notifications().empty());
  handlers.sync.clearSink();
}

TEST(SyncNotificationHandler, ReleasesItsSinkWhenDestroyed) {
  zqtest::TestSink sink;
  {
    SyncNotificationHandler handler;
    handler.setSink(&sink);
    // Setting the same sink again must not add up references: the count stays 1, and the
    // destructor gives that one back without a clearSink.
    handler.setSink(&sink);
    EXPECT_EQ(sink.references, 1u);
  }
  EXPECT_EQ(sink.references, 0u);
}

// Producers notify through the real worker queue while the sink is set and cleared; every
// delivery finds a live sink, and the queue drains before it is gone.
TEST(NotificationHandlers, StressWithSinkChurn) {
  // The sink and `sync` live outside the inner block, so they are still there while the queue
  // finishes its tasks at the end of that block.
  zqtest::TestSink sink;
  SyncNotificationHandler sync;
  constexpr int kProducers = 4;
  constexpr int kNotifications = 200;
  {
    AutoTaskQueue queue(std::make_unique<ThreadedTaskQueue<2>>("zqlyxVexaExpert::Worker"));
    AsyncNotificationHandler async(&sync, &queue);
    sync.setSink(&sink);
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
      threads.emplace_back([&] {
        for (int i = 0; i < kNotifications; ++i) async.notify(3, "UserElements");
      });
    }
    threads.emplace_back([&] {
      // Each round clears first and sets second, so the loop ends with the sink registered, which
      // the final notification depends on.
      for (int i = 0; i < 100; ++i) {
        sync.clearSink();
        sync.setSink(&sink);
      }
    });
    for (auto& thread : threads) thread.join();
    async.notify(3, "last");  // the sink is set again: this one is delivered
  }
  sync.clearSink();
  const auto received = sink.notifications();
  // At most 4 * 200 + 1 = 801 can arrive. Fewer is normal, since notifications that meet a cleared
  // sink are dropped, so only "last" has an exact count.
  EXPECT_LE(received.size(), static_cast<size_t>(kProducers * kNotifications + 1));
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(std::count_if(received.begin(), received.end(),
                          [](const auto& n) { return n.names[0] == "last"; }),
            1);
  EXPECT_EQ(sink.references, 0u);
}

}  // namespace
