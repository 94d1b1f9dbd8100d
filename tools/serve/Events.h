// Subscribers of the event stream. Each has a bounded queue of its own, filled by whoever
// publishes and emptied by the subscriber's own connection, so a slow or dead subscriber delays
// nobody: when its queue is full it is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Chassis.h"
#include "ServePlatform.h"

namespace zqserve {

class Events {
 public:
  class Subscriber {
   public:
    // The next message, or nothing after `wait` (time for a keep-alive) or when dropped.
    std::optional<std::string> next(std::chrono::milliseconds wait);
    bool dropped();

   private:
    friend class Events;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::string> queue_;
    bool dropped_ = false;
  };

  // Watches `chassis`: while anyone subscribes, reads it again as soon as the platform notices a
  // change (the state file, an LED's hardware change) and, where not every change is noticed, at
  // its freshness bound, so that changes made elsewhere (another process, the hardware) are sent
  // too.
  explicit Events(Chassis& chassis, size_t mostSubscribers);
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;
  ~Events();

  // Nothing when there are as many subscribers as allowed.
  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  // Ends every stream and takes no more subscribers: the service is stopping.
  void close();

 private:
  void publish(const Reading& reading);
  void watch();

  Chassis& chassis_;
  ChangeNotices notices_;
  const size_t mostSubscribers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  unsigned long long published_ = 0;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace zqserve
