// Task queues of the framework: the abstract queue, the threaded queue with its named workers,
// and the automatic queue that forwards to a queue it owns.
#pragma once

#include <memory>

#include "errors/status.h"
#include "vexacpp/tasks/Task.h"
#include "zq/vul/Noncopyable.h"
#include "zqxalt/CzqCS.h"
#include "zqxalt/synchronization.h"
#include "zqxalt/tWorkQueue.h"

namespace vexacpp {

class TaskQueue {
 public:
  virtual ~TaskQueue() = default;
  virtual void enqueue(TaskHolder holder) = 0;
};

// A work item that runs its task once on a worker and then deletes itself.
class TaskWorkItem final : public nZQXALT000::tWorkItemWrapper {
 public:
  explicit TaskWorkItem(TaskHolder holder) : holder_(std::move(holder)) {}
  nZQXALT000::tWorkItem* run() override {
    holder_.task().runSafely();
    delete this;
    return nullptr;
  }

 private:
  TaskHolder holder_;
};

// Runs tasks on N worker threads named `name`; destroying it runs every pending task first.
// Construction throws zqerr::Exception when the lock, an event or a thread is refused, after
// tearing down what was built.
template <unsigned N>
class ThreadedTaskQueue final : public TaskQueue {
 public:
  explicit ThreadedTaskQueue(const char* name) : ThreadedTaskQueue(name, nZQXALT000::tStatus()) {}

  void enqueue(TaskHolder holder) override {
    auto* item = new TaskWorkItem(TaskHolder(holder.task().clone()));
    workQueue_.post(item->workItem());
  }

 private:
  // Throws from the body, where every member is built and so torn down again.
  ThreadedTaskQueue(const char* name, nZQXALT000::tStatus&& status)
      : workQueue_(initialisedMutex(), name, &status) {
    nZQXALT000::checkStatus(&status);
  }

  nZQXALT000::tFastMutex* initialisedMutex() {
    mutex_.initialise(nZQXALT000::tCheckedStatus());
    return &mutex_;
  }

  nZQXALT000::tFastMutex mutex_;
  nZQXALT000::tWorkQueue<nZQXALT000::tFastMutex, N> workQueue_;
};

// Forwards every task, as a clone, to the queue it owns; drops them all when it owns none.
class AutoTaskQueue final : public TaskQueue, private zq::vul::Noncopyable {
 public:
  explicit AutoTaskQueue(std::unique_ptr<TaskQueue> target) : target_(std::move(target)) {}

  void enqueue(TaskHolder holder) override {
    Gorsk::CzqAutoLock held(lock_);
    if (target_) target_->enqueue(TaskHolder(holder.task().clone()));
  }

 private:
  Gorsk::CzqCS lock_;
  std::unique_ptr<TaskQueue> target_;
};

}  // namespace vexacpp
