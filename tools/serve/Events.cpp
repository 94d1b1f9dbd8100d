#include "Events.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "Resources.h"

namespace zqserve {

namespace {
constexpr size_t kQueuedPerSubscriber = 64;
constexpr auto kKeepAliveEvery = std::chrono::seconds(10);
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

Events::Events(Chassis& chassis, size_t mostSubscribers)
    : chassis_(chassis), mostSubscribers_(mostSubscribers) {
  chassis_.onChange([this](const Reading& reading) { publish(reading); });
  watcher_ = std::thread([this] { watch(); });
}

Events::~Events() {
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
  wake_.notify_all();
}

std::shared_ptr<Events::Subscriber> Events::subscribe() {
  std::lock_guard lock(mutex_);
  if (subscribers_.size() >= mostSubscribers_ || stopping_) return nullptr;
  subscribers_.push_back(std::make_shared<Subscriber>());
  wake_.notify_all();
  return subscribers_.back();
}

void Events::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, subscriber);
}

void Events::publish(const Reading&) {
  std::lock_guard lock(mutex_);
  const std::string message = "data: " + changeEvent(chassis_.id(), ++published_).dump() + "\n\n";
  for (const auto& subscriber : subscribers_) {
    std::function<void()> ready;
    {
      std::lock_guard own(subscriber->mutex_);
      ready = subscriber->queue(message);
    }
    if (ready) ready();
  }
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
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (subscribers_.empty()) {
      wake_.wait(lock);
      continue;
    }
    lock.unlock();
    try {
      chassis_.read();  // a changed reading publishes through onChange
    } catch (const std::exception& error) {
      std::cerr << "zqhost serve: reading the chassis for events failed: " << error.what() << "\n";
    }
    keepAlive();
    lock.lock();
    wake_.wait_for(lock, chassis_.freshness(), [&] { return stopping_; });
  }
}

}  // namespace zqserve
