#include "lib/env/net_segment.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <set>

#include "lib/env/text.h"

namespace env {
namespace {

bool parsePrefix(std::string_view s, int maxBits, int* bits) {
  if (s.empty()) return false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > maxBits) return false;
  *bits = v;
  return true;
}

uint128 fromBytes16(const unsigned char* b) {
  uint128 v = 0;
  for (int i = 0; i < 16; ++i) v = (v << 8) | b[i];
  return v;
}

}  // namespace

bool parseCidr(std::string_view cidr, Ipv4Segment* out) {
  size_t slash = cidr.find('/');
  if (slash == std::string_view::npos) return false;
  std::string ip(cidr.substr(0, slash));
  int bits = 0;
  if (!parsePrefix(cidr.substr(slash + 1), 32, &bits)) return false;
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
  uint32_t addr = ntohl(a.s_addr);
  uint32_t hostMask = bits == 0 ? 0xffffffffu : (bits == 32 ? 0u : (0xffffffffu >> bits));
  out->start = addr & ~hostMask;
  out->end = out->start + hostMask;
  return true;
}

bool parseCidr(std::string_view cidr, Ipv6Segment* out) {
  size_t slash = cidr.find('/');
  if (slash == std::string_view::npos) return false;
  std::string ip(cidr.substr(0, slash));
  if (ip.find(':') == std::string::npos) return false;  // an IPv4 network
  int bits = 0;
  if (!parsePrefix(cidr.substr(slash + 1), 128, &bits)) return false;
  in6_addr a{};
  if (inet_pton(AF_INET6, ip.c_str(), &a) != 1) return false;
  uint128 addr = fromBytes16(a.s6_addr);
  uint128 hostMask = bits == 0 ? ~uint128(0) : (bits == 128 ? uint128(0) : (~uint128(0) >> bits));
  out->start = addr & ~hostMask;
  out->end = out->start + hostMask;
  return true;
}

template <typename Family>
std::vector<Segment<Family>> ReadSegments(const std::vector<std::string>& files) {
  std::vector<Segment<Family>> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string& f : files) {
    std::string content;
    if (!readFile(f, &content)) continue;
    for (const std::string& line : splitExact(content, '\n')) {
      std::vector<std::string> fields = splitExact(line, ' ');
      if (fields.size() != 2) continue;
      if (!seen.insert(fields[0]).second) continue;
      Segment<Family> s;
      if (!parseCidr(fields[0], &s)) continue;
      s.idc = fields[1];
      out.push_back(std::move(s));
    }
  }
  return out;
}

template std::vector<Segment<Ipv4>> ReadSegments<Ipv4>(const std::vector<std::string>&);
template std::vector<Segment<Ipv6>> ReadSegments<Ipv6>(const std::vector<std::string>&);

std::string LookupHost(std::string_view host, const SegmentTable<Ipv4>& v4, const SegmentTable<Ipv6>& v6) {
  std::string h(host);
  unsigned char bytes[16];
  size_t len = 0;
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, h.c_str(), &a4) == 1) {
    std::memcpy(bytes, &a4, 4);
    len = 4;
  } else if (inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
    std::memcpy(bytes, a6.s6_addr, 16);
    len = 16;
  } else {
    return "-";
  }
  if (h.find('.') != std::string::npos) {
    const unsigned char* b = len == 16 ? bytes + 12 : bytes;
    uint32_t addr = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return v4.Find(addr);
  }
  if (h.find(':') != std::string::npos && len == 16) return v6.Find(fromBytes16(bytes));
  return "-";
}

}  // namespace env
