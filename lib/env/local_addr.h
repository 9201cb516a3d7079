// The host's own private addresses, scanned once from its interfaces, and the
// one local address chosen from them by a fixed preference of ranges.
//
//   env::LocalAddrs addrs = env::ScanLocalAddrs(env::SystemInterfaces());
//   addrs.GetLocalIPStr();   // "10.2.3.4", "" when the host has no private address
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace env {

// An address in its 16-byte form (IPv4 as IPv4-mapped), or 4 bytes.
using IPBytes = std::vector<uint8_t>;

struct InterfaceInfo {
  std::string name;
  bool up = false;
  bool loopback = false;
  struct Addr {
    IPBytes ip;
    bool hasPrefix = true;  // a network address of the interface (not a peer/point address)
  };
  std::vector<Addr> addrs;
  bool addrsListed = true;  // false when the addresses could not be listed
};

// The interfaces of this host in the system's order; empty on failure.
std::vector<InterfaceInfo> SystemInterfaces();

// Parses an address text into its 16-byte form; nullopt when it does not parse.
std::optional<IPBytes> ParseIP(std::string_view text);
// The standard text: dotted decimal for IPv4 (mapped or not), shortest IPv6 form.
std::string IPString(const IPBytes& ip);

bool IsV4IP(const IPBytes& ip);
bool IsV6IP(const IPBytes& ip);

struct LocalAddrs {
  std::vector<IPBytes> all;          // GetAllLocalIP
  std::vector<std::string> allText;  // the same as text
  std::optional<IPBytes> local;      // GetLocalIP
  std::string localText;             // GetLocalIPStr

  const std::vector<IPBytes>& GetAllLocalIP() const { return all; }
  const std::optional<IPBytes>& GetLocalIP() const { return local; }
  const std::string& GetLocalIPStr() const { return localText; }
};

// The private ranges in preference order; `operatorV6Block` (a /40 CIDR, ""
// for none) sits between fdbd::/16 and 172.16.0.0/12.
class PrivateRanges {
 public:
  explicit PrivateRanges(std::string operatorV6Block = "");
  bool Contains(const IPBytes& ip) const;  // IsPrivateIP
  // The index of the first range holding ip, or -1.
  int RangeOf(const IPBytes& ip, size_t range) const;
  size_t size() const { return nets_.size(); }

 private:
  struct Net {
    bool v4;
    std::array<uint8_t, 16> base;
    int bits;
  };
  bool inNet(const Net& n, const IPBytes& ip) const;
  std::vector<Net> nets_;
};

LocalAddrs ScanLocalAddrs(const std::vector<InterfaceInfo>& ifaces, const PrivateRanges& ranges = PrivateRanges());

}  // namespace env
