// Networks that event destinations may be in: a list of CIDR blocks, and the addresses that a
// destination's host stands for, so that a name is judged by where it leads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zqserve {

// IPv6, with IPv4 as ::ffff:a.b.c.d.
using Address = std::array<uint8_t, 16>;

// A numeric IPv4 or IPv6 address; false for anything else.
bool parseAddress(const std::string& text, Address& address);
// The addresses a host name or address stands for; empty when it cannot be resolved.
std::vector<Address> addressesOf(const std::string& host);

class NetworkList {
 public:
  // "10.0.0.0/8,::1/128,192.168.1.7"; throws std::invalid_argument naming a bad entry.
  static NetworkList parse(const std::string& text);
  bool empty() const { return blocks_.empty(); }
  bool contains(const Address& address) const;

 private:
  struct Block {
    Address base;
    unsigned bits;
  };
  std::vector<Block> blocks_;
};

}  // namespace zqserve
