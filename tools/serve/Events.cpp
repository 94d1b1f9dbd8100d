#include "Events.h"

#include <algorithm>
#include <iostream>

#include "Resources.h"

namespace zqserve {

namespace {
constexpr size_t kQueuedPerSubscriber = 64;
}

std::optional<std::string> Events::Subscriber::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, wait, [&] { return dropped_ || !queue_.empty(); });
  if (dropped_ || queue_.empty()) return std::nullopt;
  std::string message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

bool Events::Subscriber::dropped() {
  std::lock_guard lock(mutex_);
  return dropped_;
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
      std::lock_guard own(subscriber->mutex_);
      subscriber->dropped_ = true;
      subscriber->arrived_.notify_all();
    }
  }
  notices_.interrupt();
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
    std::lock_guard own(subscriber->mutex_);
    if (subscriber->queue_.size() >= kQueuedPerSubscriber) {
      subscriber->dropped_ = true;  // it reads too slowly; its stream ends
    } else {
      subscriber->queue_.push_back(message);
    }
    subscriber->arrived_.notify_all();
  }
}

void Events::watch() {
  // Where every change is noticed, a read at a long interval only guards against a notice lost.
  const std::chrono::milliseconds interval =
      notices_.complete() ? std::max(chassis_.freshness(), std::chrono::milliseconds(10000))
                          : chassis_.freshness();
  Chassis::Clock::time_point noticed = Chassis::Clock::now();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (subscribers_.empty()) {
      wake_.wait(lock);
      continue;
    }
    lock.unlock();
    try {
      chassis_.read(noticed);  // a changed reading publishes through onChange
    } catch (const std::exception& error) {
      std::cerr << "zqhost serve: reading the chassis for events failed: " << error.what() << "\n";
    }
    // A reading after a notice must begin after it; one at the interval may be shared.
    const bool changed = notices_.wait(interval);
    noticed = changed ? Chassis::Clock::now() : Chassis::Clock::time_point::min();
    lock.lock();
  }
}

}  // namespace zqserve
