// Tasks: units of work with value semantics, copied by clone at every hand-over.
#pragma once

#include <memory>
#include <utility>

namespace vexacpp {

class Task {
 public:
  virtual ~Task() = default;
  virtual Task* clone() const = 0;
  virtual void execute() = 0;
  // Runs the body and swallows whatever it throws; the failure is lost.
  virtual void runSafely() noexcept {
    try {
      execute();
    } catch (...) {}
  }
};

class NullTask final : public Task {
 public:
  Task* clone() const override { return new NullTask; }
  void execute() override {}
};

template <class F>
class FunctorTask final : public Task {
 public:
  explicit FunctorTask(F function) : function_(std::move(function)) {}
  Task* clone() const override { return new FunctorTask(function_); }
  void execute() override { function_(); }

 private:
  F function_;
};

// Owns one task, or stands for the null task when it owns none. A copy owns a clone.
class TaskHolder {
 public:
  TaskHolder() = default;
  explicit TaskHolder(Task* task) : task_(task) {}
  TaskHolder(const TaskHolder& other) : task_(other.task_ ? other.task_->clone() : nullptr) {}
  TaskHolder(TaskHolder&&) noexcept = default;
  TaskHolder& operator=(TaskHolder other) noexcept {
    std::swap(task_, other.task_);
    return *this;
  }

  Task& task() {
    if (task_) return *task_;
    return nullTask_;
  }
  const Task& task() const {
    if (task_) return *task_;
    return nullTask_;
  }

 private:
  std::unique_ptr<Task> task_;
  NullTask nullTask_;
};

}  // namespace vexacpp
