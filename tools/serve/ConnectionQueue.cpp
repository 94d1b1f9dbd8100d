/*
 * Runs queued connections on worker threads, adding one when too few are idle and the limit
 * allows; shutdown lets the workers empty the queue before they end.
 */
#include "ConnectionQueue.h"

namespace zqserve {

void ConnectionQueue::enqueue(std::function<void()> connection) {
  std::lock_guard lock(mutex_);
  connections_.push_back(std::move(connection));
  if (!stopping_ && idle_ < connections_.size() && threads_.size() < mostThreads_) {
    threads_.emplace_back([this] { work(); });
    // Counted at once, because work subtracts one on taking a connection.
    ++idle_;
  }
  queued_.notify_one();
}

void ConnectionQueue::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [&] { return stopping_ || !connections_.empty(); });
    if (connections_.empty()) return;  // stopping
    std::function<void()> connection = std::move(connections_.front());
    connections_.pop_front();
    --idle_;
    lock.unlock();
    connection();
    lock.lock();
    ++idle_;
  }
}

void ConnectionQueue::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Taken out so that joining needs no lock; a second shutdown finds none.
    threads.swap(threads_);
  }
  queued_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace zqserve
