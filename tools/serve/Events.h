// Subscribers of the event stream. Each has a bounded queue of its own, filled by whoever
// publishes and emptied by the subscriber's own connection, so a slow or dead subscriber delays
// nobody: when its queue is full it is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Chassis.h"
#include "HttpMessage.h"

namespace zqserve {

class Events {
 public:
  // A subscriber's stream: a line that says it is open, then each change, and a comment line
  // when nothing was sent for a while so that idle connections stay known to be alive.
  class Subscriber final : public HttpStream {
   public:
    Subscriber();
    // What is queued, joined; nothing once the subscriber has been dropped.
    std::optional<std::string> take() override;
    void whenReady(std::function<void()> ready) override;

   private:
    friend class Events;
    // Called with the subscriber's lock held; the callback to run after letting go of it.
    std::function<void()> queue(std::string message);
    std::function<void()> drop();

    std::mutex mutex_;
    std::deque<std::string> queue_;
    std::function<void()> ready_;
    std::chrono::steady_clock::time_point lastQueued_;
    bool dropped_ = false;
  };

  // Watches `chassis`: while anyone subscribes, reads it at its freshness bound, so that changes
  // made elsewhere (another process, the hardware) are seen too.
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
  void keepAlive();
  void watch();

  Chassis& chassis_;
  const size_t mostSubscribers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  unsigned long long published_ = 0;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace zqserve
