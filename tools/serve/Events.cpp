#include "Events.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Resources.h"
#include "ToolPlatform.h"

namespace zqserve {

namespace {
constexpr size_t kQueuedPerSubscriber = 64;
constexpr size_t kHistory = 64;  // events kept for a reconnect
constexpr auto kKeepAliveEvery = std::chrono::seconds(10);
// How long a read after a notice waits for the writers' lock before it reads anyway.
constexpr auto kWaitBehindWriters = std::chrono::milliseconds(2000);
// The shortest pause between the watcher's readings where changes come without notices.
constexpr auto kShortestWatch = std::chrono::milliseconds(10);
constexpr char kOpened[] = ": stream open\n\n";  // tells the client that it is subscribed
constexpr char kKeepAlive[] = ": keep-alive\n\n";
}  // namespace

Events::Subscriber::Subscriber()
    : queue_{std::string(kOpened)}, lastQueued_(std::chrono::steady_clock::now()) {}

std::optional<std::string> Events::Subscriber::take() {
  std::lock_guard lock(mutex_);
  if (dropped_) return std::nullopt;
  std::string joined;
  for (const std::string& message : queue_) joined += message;
  queue_.clear();
  return joined;
}

void Events::Subscriber::whenReady(std::function<void()> ready) {
  std::unique_lock lock(mutex_);
  if (dropped_ || !queue_.empty()) {
    lock.unlock();
    ready();
    return;
  }
  ready_ = std::move(ready);
}

std::function<void()> Events::Subscriber::queue(std::string message) {
  if (dropped_) return nullptr;
  if (queue_.size() >= kQueuedPerSubscriber) return drop();  // it reads too slowly; it ends
  queue_.push_back(std::move(message));
  lastQueued_ = std::chrono::steady_clock::now();
  return std::exchange(ready_, nullptr);
}

std::function<void()> Events::Subscriber::drop() {
  dropped_ = true;
  queue_.clear();
  return std::exchange(ready_, nullptr);
}

Events::Events(Chassis& chassis, size_t mostSubscribers, Metrics& metrics)
    : chassis_(chassis),
      mostSubscribers_(mostSubscribers),
      metrics_(metrics),
      published_(
          static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count())) {
  chassis_.onChange(
      [this](const Reading& before, const Reading& now) { publishChange(before, now); });
  watcher_ = std::thread([this] { watch(); });
}

Events::~Events() {
  // The callback captures this, so it goes first; close must come before join, or the watcher
  // would not end.
  chassis_.onChange(nullptr);
  close();
  watcher_.join();
}

void Events::close() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& subscriber : subscribers_) {
      std::function<void()> ready;
      {
        std::lock_guard own(subscriber->mutex_);
        ready = subscriber->drop();
      }
      if (ready) ready();
    }
  }
  notices_.interrupt();
  wake_.notify_all();
}

namespace {

std::string sseMessage(unsigned long long id, const nlohmann::json& event) {
  return "id: " + std::to_string(id) + "\ndata: " + event.dump() + "\n\n";
}

// A Last-Event-ID as a number; nothing when it is not one.
std::optional<unsigned long long> eventNumber(const std::string& text) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  try {
    return std::stoull(text);
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

}  // namespace

std::shared_ptr<Events::Subscriber> Events::subscribe(const std::string& lastEventId) {
  std::lock_guard lock(mutex_);
  if (subscribers_.size() >= mostSubscribers_ || stopping_) return nullptr;
  auto subscriber = std::make_shared<Subscriber>();
  if (!lastEventId.empty()) {
    const std::optional<unsigned long long> last = eventNumber(lastEventId);
    // Nothing was missed when the next event after it is still in the history, or none came.
    const bool whole =
        last && *last <= published_ &&
        (history_.empty() ? *last == published_ : *last + 1 >= history_.front().first);
    std::lock_guard own(subscriber->mutex_);
    if (!whole) subscriber->queue(sseMessage(published_, lostEvent(std::to_string(published_))));
    for (const auto& [id, message] : history_)
      if (!whole || id > *last) subscriber->queue(message);
  }
  subscribers_.push_back(subscriber);
  wake_.notify_all();
  return subscriber;
}

void Events::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, subscriber);
}

void Events::deliverTo(std::function<void(const nlohmann::json&)> deliver,
                       std::function<bool()> wanted) {
  std::lock_guard lock(mutex_);
  deliver_ = std::move(deliver);
  wanted_ = std::move(wanted);
  wake_.notify_all();
}

void Events::publishChange(const Reading& before, const Reading& now) {
  const std::vector<ElementChange> changes = changesBetween(before.elements, now.elements);
  publish([&](const std::string& id) { return changeEvent(chassis_.id(), id, changes); });
}

void Events::publish(const std::function<nlohmann::json(const std::string& id)>& make) {
  nlohmann::json event;
  std::function<void(const nlohmann::json&)> deliver;
  {
    std::lock_guard lock(mutex_);
    const unsigned long long id = ++published_;
    event = make(std::to_string(id));
    const std::string message = sseMessage(id, event);
    history_.emplace_back(id, message);
    if (history_.size() > kHistory) history_.pop_front();
    queueAll(message);
    deliver = deliver_;
  }
  if (deliver) deliver(event);
}

void Events::queueAll(const std::string& message) {
  for (const auto& subscriber : subscribers_) {
    std::function<void()> ready;
    {
      std::lock_guard own(subscriber->mutex_);
      if (subscriber->dropped_) continue;  // its stream has ended; it is about to unsubscribe
      ready = subscriber->queue(message);
      metrics_.countDelivery(!subscriber->dropped_);
    }
    if (ready) ready();
  }
  // A dropped subscriber's place is free at once, before its connection has ended.
  std::erase_if(subscribers_, [](const std::shared_ptr<Subscriber>& subscriber) {
    std::lock_guard own(subscriber->mutex_);
    return subscriber->dropped_;
  });
}

void Events::keepAlive() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  for (const auto& subscriber : subscribers_) {
    std::function<void()> ready;
    {
      std::lock_guard own(subscriber->mutex_);
      if (now - subscriber->lastQueued_ >= kKeepAliveEvery) ready = subscriber->queue(kKeepAlive);
    }
    if (ready) ready();
  }
}

void Events::watch() {
  Chassis::Clock::time_point noticed = Chassis::Clock::now();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (subscribers_.empty() && !(wanted_ && wanted_())) {
      // Nobody listens: the notices rest, so that writes to the state file cost no more than
      // they must. Subscriptions made later are noticed within a second.
      notices_.rest();
      wake_.wait_for(lock, std::chrono::seconds(1));
      continue;
    }
    lock.unlock();
    // Notices armed anew say nothing of what changed while they rested: the read is a new one.
    if (notices_.arm()) noticed = Chassis::Clock::now();
    try {
      // After a notice a writer may be amid an apply, which switches each light off before it
      // switches the asked state on: the read then waits its turn behind the writers, so that
      // an event tells what an apply left, never a step on its way.
      std::optional<zqhost::SwitchingLock> behindWriters;
      if (noticed != Chassis::Clock::time_point::min()) {
        try {
          behindWriters.emplace(kWaitBehindWriters);
        } catch (const std::runtime_error&) {
          // A writer that keeps the lock this long delays the event no further.
        }
      }
      chassis_.read(noticed);  // a changed reading publishes through onChange
    } catch (const std::exception& error) {
      std::cerr << "zqhost serve: reading the chassis for events failed: " << error.what() << "\n";
    }
    keepAlive();
    // Where every change is noticed, a read at a long interval only guards against a notice
    // lost. A reading after a notice must begin after it; one at the interval may be shared.
    // A bound of 0 (every GET reads) would make the watcher read without a pause.
    const std::chrono::milliseconds interval =
        notices_.complete() ? std::max(chassis_.freshness(), std::chrono::milliseconds(10000))
                            : std::max(chassis_.freshness(), kShortestWatch);
    const bool changed = notices_.wait(interval);
    noticed = changed ? Chassis::Clock::now() : Chassis::Clock::time_point::min();
    lock.lock();
  }
}

}  // namespace zqserve
