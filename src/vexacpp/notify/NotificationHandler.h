// Notification handlers: the asynchronous one packs a notification into a task for the worker
// threads; the synchronous one delivers it to the host's sink under its lock.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "com/ZQComObject.h"
#include "vexacpp/host/IqvSysExpert.h"
#include "vexacpp/tasks/TaskQueue.h"
#include "zqxalt/CzqCS.h"

namespace vexacpp {

class NotificationHandler {
 public:
  virtual ~NotificationHandler() = default;
  // The list form with a list of that one name, which is not made while no one listens.
  virtual void notify(ULONG kind, const std::string& itemName) {
    if (hasListener()) notify(kind, std::vector<std::string>{itemName});
  }
  virtual void notify(ULONG kind, const std::vector<std::string>& itemNames) = 0;
  virtual bool hasListener() = 0;
};

// Queues each notification as a task that calls the target on a worker; drops notifications
// with no names or no listener.
class AsyncNotificationHandler final : public NotificationHandler {
 public:
  AsyncNotificationHandler(NotificationHandler* target, TaskQueue* queue)
      : target_(target), queue_(queue) {}
  using NotificationHandler::notify;
  void notify(ULONG kind, const std::vector<std::string>& itemNames) override;
  bool hasListener() override { return target_->hasListener(); }

 private:
  NotificationHandler* target_;
  TaskQueue* queue_;
};

// Holds the host's sink and calls it, under its lock, with a fresh enumerator of the names.
class SyncNotificationHandler final : public NotificationHandler {
 public:
  SyncNotificationHandler() = default;
  ~SyncNotificationHandler() override = default;

  // The sender passed to the sink: the expert object's primary interface (not counted).
  void setSender(IUnknown* sender) { sender_ = sender; }
  // Replaces the sink (null clears it) under the lock, so a sink is never released mid-delivery.
  void setSink(IqvSysExpertPlugPlaySink* sink);
  void clearSink() { setSink(nullptr); }

  using NotificationHandler::notify;
  void notify(ULONG kind, const std::vector<std::string>& itemNames) override;
  // A hint read without the lock.
  bool hasListener() override { return listening_.load(std::memory_order_acquire); }

 private:
  Gorsk::CzqCS lock_;
  ZQComPtr<IqvSysExpertPlugPlaySink> sink_;
  std::atomic<bool> listening_{false};
  IUnknown* sender_ = nullptr;
};

// The task body of an asynchronous notification.
struct NotifyWorkItem {
  NotificationHandler* target;
  ULONG kind;
  std::vector<std::string> itemNames;
  void operator()() const { target->notify(kind, itemNames); }
};

}  // namespace vexacpp
