// How many connections are open, per source address and in all, so that one client, or many,
// cannot take every connection the service can hold.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace zqserve {

class ConnectionLimits {
 public:
  ConnectionLimits(size_t most, size_t mostPerAddress)
      : most_(most), mostPerAddress_(mostPerAddress) {}

  // Counts a new connection from `address`; false (and not counted) when either cap is reached.
  bool admit(const std::string& address);
  // Ends the count of one that admit() counted.
  void release(const std::string& address);
  size_t open();

 private:
  const size_t most_;
  const size_t mostPerAddress_;
  std::mutex mutex_;
  std::unordered_map<std::string, size_t> perAddress_;
  size_t open_ = 0;
};

}  // namespace zqserve
