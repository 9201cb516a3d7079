#include "lib/tidewheel/net_addr.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>

namespace tidewheel {

std::string NetAddr::String() const {
  char ip[INET6_ADDRSTRLEN] = {};
  switch (ss.ss_family) {
    case AF_INET: {
      auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
      inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip);
      return std::string(ip) + ":" + std::to_string(ntohs(a->sin_port));
    }
    case AF_INET6: {
      auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
      inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof ip);
      std::string host(ip);
      if (a->sin6_scope_id != 0) {
        char name[IF_NAMESIZE] = {};
        if (if_indextoname(a->sin6_scope_id, name) != nullptr) host += std::string("%") + name;
      }
      return "[" + host + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    case AF_UNIX: {
      auto* a = reinterpret_cast<const sockaddr_un*>(&ss);
      size_t max = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
      return std::string(a->sun_path, strnlen(a->sun_path, std::min(max, sizeof a->sun_path)));
    }
  }
  return "";
}

int NetAddr::port() const {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

bool NetAddr::sameIPAndPort(const NetAddr& o) const {
  if (family() != o.family() || port() != o.port()) return false;
  if (family() == AF_INET) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr,
                       &reinterpret_cast<const sockaddr_in*>(&o.ss)->sin_addr, 4) == 0;
  }
  if (family() == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&o.ss)->sin6_addr, 16) == 0;
  }
  return false;
}

std::optional<NetAddr> sockaddrToAddr(const sockaddr* sa, socklen_t len) {
  if (sa == nullptr || len == 0 || len > sizeof(sockaddr_storage)) return std::nullopt;
  NetAddr a;
  switch (sa->sa_family) {
    case AF_INET:
    case AF_INET6: a.network = "tcp"; break;
    case AF_UNIX: a.network = "unix"; break;
    default: return std::nullopt;
  }
  std::memcpy(&a.ss, sa, len);
  a.len = len;
  return a;
}

std::optional<NetAddr> localAddrOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  return sockaddrToAddr(reinterpret_cast<sockaddr*>(&ss), len);
}

std::optional<NetAddr> peerAddrOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  return sockaddrToAddr(reinterpret_cast<sockaddr*>(&ss), len);
}

}  // namespace tidewheel
