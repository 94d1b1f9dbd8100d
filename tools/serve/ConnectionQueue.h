// The server's connections, each on a thread of its own up to a limit: idle or slow connections
// then hold only their own thread, and a client that opens many of them leaves threads for others
// until the limit is reached; beyond it, connections wait for a thread in order.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zqserve {

class ConnectionQueue final : public httplib::TaskQueue {
 public:
  explicit ConnectionQueue(size_t mostThreads) : mostThreads_(mostThreads) {}
  ~ConnectionQueue() override { shutdown(); }

  void enqueue(std::function<void()> connection) override;
  // Runs what is queued, then ends every thread.
  void shutdown() override;

 private:
  void work();

  const size_t mostThreads_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> connections_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace zqserve
