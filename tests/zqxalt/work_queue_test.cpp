// The platform work queue and the framework's task queues on top of it.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"
#include "errors/Exception.h"
#include "vexacpp/tasks/TaskQueue.h"

using namespace nZQXALT000;
using vexacpp::FunctorTask;
using vexacpp::TaskHolder;

namespace {

// Wraps a lambda in a heap-allocated task and hands it to the holder. The lambdas here capture
// locals by reference, so those locals must outlive the queue.
template <class F>
TaskHolder taskOf(F function) {
  return TaskHolder(new FunctorTask<F>(std::move(function)));
}

// A manual-reset gate that tasks wait at until the test opens it.
struct Gate {
  // With manual reset, one open() releases all waiting threads and lets later waiters pass at
  // once, so two blocked workers need only one gate.
  Gate() : event(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Gate() { CloseHandle(event); }
  void open() { SetEvent(event); }
  void wait() { WaitForSingleObject(event, INFINITE); }
  HANDLE event;
};

TEST(WorkQueue, PostingAPendingItemAgainIsRefused) {
  tFastMutex mutex;
  // The mutex must be initialised before the queue is given its address, and it stays alive until
  // the queue is gone.
  mutex.initialise(tCheckedStatus());
  Gate gate;
  std::atomic<int> runs{0};
  tWorkItem blocker;
  blocker.context = &gate;
  blocker.run = [](tWorkItem* item) -> tWorkItem* {
    static_cast<Gate*>(item->context)->wait();
    return nullptr;
  };
  tWorkItem counted;
  counted.context = &runs;
  counted.run = [](tWorkItem* item) -> tWorkItem* {
    ++*static_cast<std::atomic<int>*>(item->context);
    return nullptr;
  };
  {
    // The queue has a single worker and lives in an inner scope, while the mutex and both items
    // are declared outside and outlive it.
    tWorkQueue<tFastMutex, 1> queue(&mutex, "zqlyxVexaExpert::PostTest", tCheckedStatus());
    EXPECT_TRUE(queue.post(&blocker));
    EXPECT_TRUE(queue.post(&counted));
    // The closed gate holds back the blocker and with it the only worker, so the counted item is
    // certain to be still pending at this point.
    EXPECT_FALSE(queue.post(&counted)) << "already pending";
    gate.open();
  }
  EXPECT_EQ(runs, 1);
  // Once it has run, the item is out of the queue's list again.
  EXPECT_FALSE(counted.links.isLinked());
}

TEST(ThreadedTaskQueue, DestructionRunsEveryPendingTask) {
  std::atomic<int> runs{0};
  Gate gate;
  {
    vexacpp::ThreadedTaskQueue<2> queue("zqlyxVexaExpert::Worker");
    // One blocking task for each of the two workers, so that the ten counted tasks pile up behind
    // them. The gate opens just before the queue is destroyed, which must then finish all ten.
    queue.enqueue(taskOf([&] { gate.wait(); }));
    queue.enqueue(taskOf([&] { gate.wait(); }));
    for (int i = 0; i < 10; ++i) queue.enqueue(taskOf([&] { ++runs; }));
    gate.open();
  }
  EXPECT_EQ(runs, 10);
}

TEST(ThreadedTaskQueue, ThrowingTasksDoNotStopTheWorker) {
  std::atomic<int> runs{0};
  {
    vexacpp::ThreadedTaskQueue<1> queue("zqlyxVexaExpert::Worker");
    // A long, a standard exception and a string literal cover three kinds of thrown value. The
    // last task can only run if the one worker survives them all.
    queue.enqueue(taskOf([] { throw 42L; }));
    queue.enqueue(taskOf([] { throw std::runtime_error("x"); }));
    queue.enqueue(taskOf([] { throw "anything"; }));
    queue.enqueue(taskOf([&] { ++runs; }));
  }
  EXPECT_EQ(runs, 1);
}

TEST(ThreadedTaskQueue, BothWorkersCarryTheQueuesName) {
  Gate gate;
  std::atomic<int> waiting{0};
  // Declared after the gate and the counter, so it is destroyed before them, while its tasks may
  // still be using both.
  vexacpp::ThreadedTaskQueue<2> queue("zqlyxVexaExpert::Worker");
  // Both workers busy at once shows that both exist; the report names both.
  auto report = zqtest::machineReport();
  // The names are counted right after construction, before any task is queued, so both threads
  // must already be registered by then.
  int named = 0;
  for (const auto& name : report["threadNames"]) named += name == "zqlyxVexaExpert::Worker";
  EXPECT_EQ(named, 2);
  queue.enqueue(taskOf([&] {
    ++waiting;
    gate.wait();
  }));
  queue.enqueue(taskOf([&] {
    ++waiting;
    gate.wait();
  }));
  while (waiting < 2) std::this_thread::yield();
  gate.open();
}

// A code of 0 means that the constructor must succeed. The last case arms no fault and shows that
// the refusals before it left nothing behind that prevents a new queue.
TEST(ThreadedTaskQueue, RefusedResourcesThrowAfterTearingDown) {
  zqtest::FaultGuard guard;
  struct Case {
    const char* kind;
    unsigned count;
    int32_t code;
  };
  const Case cases[] = {
      {"critical-section", 1, kStatusOutOfMemory},
      {"event", 1, kStatusInternalError},
      {"thread", 1, kStatusInternalError},  // the first worker never starts
      {"thread", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    zqsim_fail_next(c.kind, c.count);
    try {
      vexacpp::ThreadedTaskQueue<2> queue("zqlyxVexaExpert::Worker");
      // Reached only if the constructor did not throw, so it fails for each case that expects an
      // error code.
      EXPECT_EQ(c.code, 0);
    } catch (const zqerr::Exception& error) {
      EXPECT_EQ(error.code(), c.code);
    }
  }
}

TEST(ThreadedTaskQueue, ASecondWorkerThatFailsLeavesTheFirstToBeShutDown) {
  zqtest::FaultGuard guard;
  zqsim_fail_later("thread", 1, 1);  // the first worker starts, the second is refused
  try {
    vexacpp::ThreadedTaskQueue<2> queue("zqlyxVexaExpert::Worker");
    FAIL() << "no exception";
  } catch (const zqerr::Exception& error) {
    EXPECT_EQ(error.code(), kStatusInternalError);
  }
  const auto report = zqtest::machineReport();
  for (const auto& name : report["threadNames"])
    EXPECT_NE(name, "zqlyxVexaExpert::Worker") << "no worker is left";
}

// Without a target the task is dropped and never runs. With one it reaches the worker queue, whose
// destruction waits for it.
TEST(AutoTaskQueue, ForwardsClonesOrDropsWithoutATarget) {
  std::atomic<int> runs{0};
  {
    vexacpp::AutoTaskQueue dropping(nullptr);
    dropping.enqueue(taskOf([&] { ++runs; }));
  }
  EXPECT_EQ(runs, 0);
  {
    vexacpp::AutoTaskQueue forwarding(
        std::make_unique<vexacpp::ThreadedTaskQueue<2>>("zqlyxVexaExpert::Worker"));
    forwarding.enqueue(taskOf([&] { ++runs; }));
    // A holder without a task must be accepted; the count of 1 shows that the real task still ran.
    forwarding.enqueue(TaskHolder());  // the null task
  }
  EXPECT_EQ(runs, 1);
}

// Many producers; every task runs exactly once, and all before the queue is gone.
TEST(ThreadedTaskQueue, ManyProducersEveryTaskRunsExactlyOnce) {
  constexpr int kProducers = 8;
  constexpr int kTasksEach = 500;
  // One counter for each of the 8 * 500 = 4000 tasks. Producer 3 uses slot 3 * 500 + 7 = 1507 for
  // its task 7, so a lost or repeated task shows in its own slot.
  std::vector<std::atomic<int>> runs(kProducers * kTasksEach);
  {
    vexacpp::AutoTaskQueue queue(
        std::make_unique<vexacpp::ThreadedTaskQueue<2>>("zqlyxVexaExpert::Worker"));
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kTasksEach; ++i)
          queue.enqueue(taskOf([&runs, slot = p * kTasksEach + i] { ++runs[slot]; }));
      });
    }
    // All producers must be joined inside the scope, or they could still be adding tasks while the
    // queue is destroyed.
    for (auto& producer : producers) producer.join();
  }
  for (const auto& count : runs) ASSERT_EQ(count, 1);
}

}  // namespace
