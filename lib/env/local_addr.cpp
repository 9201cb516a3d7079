#include "lib/env/local_addr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace env {
namespace {

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

IPBytes mapped(const uint8_t* v4) {
  IPBytes b(16);
  std::copy(kMappedPrefix, kMappedPrefix + 12, b.begin());
  std::copy(v4, v4 + 4, b.begin() + 12);
  return b;
}

}  // namespace

std::vector<InterfaceInfo> SystemInterfaces() {
  std::vector<InterfaceInfo> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    InterfaceInfo* info = nullptr;
    for (auto& i : out) {
      if (i.name == it->ifa_name) info = &i;
    }
    if (!info) {
      out.push_back(InterfaceInfo{it->ifa_name, (it->ifa_flags & IFF_UP) != 0, (it->ifa_flags & IFF_LOOPBACK) != 0, {}});
      info = &out.back();
    }
    if (!it->ifa_addr) continue;
    InterfaceInfo::Addr a;
    a.hasPrefix = it->ifa_netmask != nullptr;
    if (it->ifa_addr->sa_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
      a.ip = mapped(reinterpret_cast<const uint8_t*>(&sin->sin_addr));
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(it->ifa_addr);
      a.ip.assign(sin6->sin6_addr.s6_addr, sin6->sin6_addr.s6_addr + 16);
    } else {
      continue;
    }
    info->addrs.push_back(std::move(a));
  }
  freeifaddrs(list);
  return out;
}

std::optional<IPBytes> ParseIP(std::string_view text) {
  std::string t(text);
  in_addr a4{};
  if (inet_pton(AF_INET, t.c_str(), &a4) == 1) return mapped(reinterpret_cast<const uint8_t*>(&a4));
  in6_addr a6{};
  if (inet_pton(AF_INET6, t.c_str(), &a6) == 1) return IPBytes(a6.s6_addr, a6.s6_addr + 16);
  return std::nullopt;
}

bool IsV4IP(const IPBytes& ip) {
  if (ip.size() == 4) return true;
  return ip.size() == 16 && std::memcmp(ip.data(), kMappedPrefix, 12) == 0;
}

bool IsV6IP(const IPBytes& ip) { return ip.size() == 16 && std::memcmp(ip.data(), kMappedPrefix, 12) != 0; }

std::string IPString(const IPBytes& ip) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (IsV4IP(ip)) {
    const uint8_t* b = ip.data() + (ip.size() == 16 ? 12 : 0);
    inet_ntop(AF_INET, b, buf, sizeof buf);
  } else if (ip.size() == 16) {
    inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
  }
  return buf;
}

PrivateRanges::PrivateRanges(std::string operatorV6Block) {
  std::vector<std::string> cidrs = {"10.0.0.0/8", "fc00::/7", "fdbd::/16"};
  if (!operatorV6Block.empty()) cidrs.push_back(operatorV6Block);
  cidrs.insert(cidrs.end(), {"172.16.0.0/12", "192.168.0.0/16", "33.0.0.0/8"});
  for (const auto& c : cidrs) {
    size_t slash = c.find('/');
    if (slash == std::string::npos) continue;
    auto ip = ParseIP(c.substr(0, slash));
    if (!ip) continue;
    Net n{};
    n.v4 = IsV4IP(*ip) && c.find(':') == std::string::npos;
    std::memcpy(n.base.data(), ip->data(), 16);
    n.bits = std::stoi(c.substr(slash + 1)) + (n.v4 ? 96 : 0);
    nets_.push_back(n);
  }
}

bool PrivateRanges::inNet(const Net& n, const IPBytes& ip16) const {
  IPBytes ip = ip16;
  if (ip.size() == 4) ip = mapped(ip.data());
  if (ip.size() != 16) return false;
  // An IPv4 address is only inside IPv4 networks, and the other way round.
  if (n.v4 != IsV4IP(ip)) return false;
  for (int bit = 0; bit < n.bits; ++bit) {
    uint8_t m = uint8_t(0x80 >> (bit % 8));
    if ((ip[bit / 8] & m) != (n.base[bit / 8] & m)) return false;
  }
  return true;
}

bool PrivateRanges::Contains(const IPBytes& ip) const {
  for (const auto& n : nets_) {
    if (inNet(n, ip)) return true;
  }
  return false;
}

int PrivateRanges::RangeOf(const IPBytes& ip, size_t range) const {
  return range < nets_.size() && inNet(nets_[range], ip) ? static_cast<int>(range) : -1;
}

LocalAddrs ScanLocalAddrs(const std::vector<InterfaceInfo>& ifaces, const PrivateRanges& ranges) {
  LocalAddrs out;
  for (const auto& iface : ifaces) {
    if (!iface.up || iface.loopback || !iface.addrsListed) continue;
    for (const auto& a : iface.addrs) {
      if (!a.hasPrefix) continue;
      IPBytes ip = a.ip.size() == 4 ? mapped(a.ip.data()) : a.ip;
      if (ip.size() != 16) continue;
      bool loop = IsV4IP(ip) ? ip[12] == 127 : (std::all_of(ip.begin(), ip.end() - 1, [](uint8_t b) { return b == 0; }) && ip[15] == 1);
      if (loop) continue;
      if (!ranges.Contains(ip)) continue;
      out.all.push_back(ip);
      out.allText.push_back(IPString(ip));
    }
  }
  for (size_t r = 0; r < ranges.size() && !out.local; ++r) {
    for (size_t i = 0; i < out.all.size(); ++i) {
      if (ranges.RangeOf(out.all[i], r) >= 0) {
        out.local = out.all[i];
        out.localText = out.allText[i];
        break;
      }
    }
  }
  return out;
}

}  // namespace env
