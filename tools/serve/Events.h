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
#include "Metrics.h"
#include "Resources.h"
#include "ServePlatform.h"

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

  // Watches `chassis`: while anyone subscribes, reads it again as soon as the platform notices a
  // change (the state file, an LED's hardware change) and, where not every change is noticed, at
  // its freshness bound, so that changes made elsewhere (another process, the hardware) are sent
  // too. Counts in `metrics` each event queued for a subscriber and each lost with a subscriber
  // dropped for reading too slowly.
  Events(Chassis& chassis, size_t mostSubscribers, Metrics& metrics);
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;
  ~Events();

  // Nothing when there are as many subscribers as allowed. A subscriber that names the last event
  // it saw (Last-Event-ID) first receives what it missed from the history, or, when that is no
  // longer there, an EventBufferExceeded event and the history that is.
  std::shared_ptr<Subscriber> subscribe(const std::string& lastEventId = "");
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  // Ends every stream and takes no more subscribers: the service is stopping.
  void close();

  // Every event also goes to `deliver` (the event subscriptions), and the chassis is watched
  // while `wanted` says so even without a stream.
  void deliverTo(std::function<void(const nlohmann::json&)> deliver, std::function<bool()> wanted);
  // Sends an event of the caller's, numbered here (SubmitTestEvent): `make` builds it from its id.
  void publish(const std::function<nlohmann::json(const std::string& id)>& make);

 private:
  void publishChange(const Reading& before, const Reading& now);
  void queueAll(const std::string& message);
  void keepAlive();
  void watch();

  Chassis& chassis_;
  ChangeNotices notices_;
  const size_t mostSubscribers_;
  Metrics& metrics_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  // Event ids go on from the start time in milliseconds, so that ids of an earlier run of the
  // service are older than any of this one's.
  unsigned long long published_;
  std::deque<std::pair<unsigned long long, std::string>> history_;  // id, message as sent
  std::function<void(const nlohmann::json&)> deliver_;
  std::function<bool()> wanted_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace zqserve
