/*
 * Turns text and host names into 16-byte addresses and tests them against a list of prefix blocks.
 * IPv4 is put into its mapped IPv6 form at the point of entry, in parseAddress and addressesOf, so
 * the matching in contains knows a single layout. A list comes from NetworkList::parse, which
 * either takes the whole text or throws.
 */
#include "Networks.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace zqserve {

namespace {

Address mapped(const uint8_t (&v4)[4]) {
  Address address{};
  address[10] = address[11] = 0xff;
  std::memcpy(address.data() + 12, v4, 4);
  return address;
}

}  // namespace

bool parseAddress(const std::string& text, Address& address) {
  uint8_t v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
    address = mapped(v4);
    return true;
  }
  return inet_pton(AF_INET6, text.c_str(), address.data()) == 1;
}

std::vector<Address> addressesOf(const std::string& host) {
  std::vector<Address> found;
  addrinfo hints{};
  // Without a socket type, getaddrinfo may list an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return found;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      uint8_t v4[4];
      std::memcpy(v4, &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
      found.push_back(mapped(v4));
    } else if (entry->ai_family == AF_INET6) {
      Address address;
      std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr,
                  16);
      found.push_back(address);
    }
  }
  freeaddrinfo(list);
  return found;
}

NetworkList NetworkList::parse(const std::string& text) {
  NetworkList list;
  std::istringstream in(text);
  for (std::string entry; std::getline(in, entry, ',');) {
    const size_t slash = entry.find('/');
    Block block{};
    const std::string base = entry.substr(0, slash);
    if (!parseAddress(base, block.base))
      throw std::invalid_argument("\"" + entry + "\" is not an address or ADDRESS/BITS");
    const bool v4 = base.find(':') == std::string::npos;
    block.bits = 128;
    if (slash != std::string::npos) {
      // The limit of three digits comes before std::stoul, so a long number cannot overflow it and
      // throw std::out_of_range instead.
      const std::string bits = entry.substr(slash + 1);
      if (bits.empty() || bits.size() > 3 ||
          bits.find_first_not_of("0123456789") != std::string::npos ||
          std::stoul(bits) > (v4 ? 32u : 128u))
        throw std::invalid_argument("\"" + entry + "\" has a prefix length out of range");
      block.bits = static_cast<unsigned>(std::stoul(bits)) + (v4 ? 96 : 0);
    }
    list.blocks_.push_back(block);
  }
  if (list.blocks_.empty()) throw std::invalid_argument("the list of networks is empty");
  return list;
}

bool NetworkList::contains(const Address& address) const {
  for (const Block& block : blocks_) {
    unsigned bits = block.bits;
    bool inside = true;
    for (size_t i = 0; i < 16 && bits > 0 && inside; ++i) {
      const unsigned take = bits >= 8 ? 8 : bits;
      const uint8_t mask = static_cast<uint8_t>(0xff << (8 - take));
      inside = (address[i] & mask) == (block.base[i] & mask);
      bits -= take;
    }
    if (inside) return true;
  }
  return false;
}

}  // namespace zqserve
