// Socket addresses: a kernel address with the network it belongs to, and the
// conversions to and from its text form.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace tidewheel {

struct NetAddr {
  std::string network;  // "tcp", "tcp6", "unix", ...
  sockaddr_storage ss{};
  socklen_t len = 0;

  int family() const { return ss.ss_family; }
  // "127.0.0.1:8080", "[::1]:8080" or the socket path.
  std::string String() const;
  int port() const;
  bool sameIPAndPort(const NetAddr& o) const;
};

// The address of a kernel socket address (IPv4, IPv6 or Unix-domain); none for others.
std::optional<NetAddr> sockaddrToAddr(const sockaddr* sa, socklen_t len);
// getsockname / getpeername of a descriptor.
std::optional<NetAddr> localAddrOf(int fd);
std::optional<NetAddr> peerAddrOf(int fd);

}  // namespace tidewheel
