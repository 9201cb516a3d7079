// Net-segment tables: which data centre an address lies in. Lines "CIDR name"
// from a list of files are merged so that a narrower network overrides a wider
// one inside its own range, and lookups are a binary search.
//
//   auto segs = env::ReadSegments<env::Ipv4>({"/opt/tmp/consul_agent/netsegment"});
//   env::SegmentTable<env::Ipv4> table(env::MergeSegments(std::move(segs)));
//   table.Find(0x0a010203);   // "B", or "-" when no segment holds it
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace env {

using uint128 = unsigned __int128;

struct Ipv4 {
  using Addr = uint32_t;
};
struct Ipv6 {
  using Addr = uint128;
};

template <typename Family>
struct Segment {
  typename Family::Addr start = 0;
  typename Family::Addr end = 0;  // inclusive
  std::string idc;
  bool operator==(const Segment&) const = default;
};

using Ipv4Segment = Segment<Ipv4>;
using Ipv6Segment = Segment<Ipv6>;

// The network of a CIDR text of the family as a segment [network, broadcast];
// false when the text does not parse or is of the other family.
bool parseCidr(std::string_view cidr, Ipv4Segment* out);
bool parseCidr(std::string_view cidr, Ipv6Segment* out);

// The accepted segments of the files, in file then line order. A line is
// exactly "CIDR name" split at single spaces; the first line of a CIDR text wins.
template <typename Family>
std::vector<Segment<Family>> ReadSegments(const std::vector<std::string>& files);

// Sorted, overlap-resolved and coalesced table of the segments.
template <typename Family>
std::vector<Segment<Family>> MergeSegments(std::vector<Segment<Family>> segs) {
  using S = Segment<Family>;
  std::vector<S> out;
  if (segs.empty()) return out;
  std::stable_sort(segs.begin(), segs.end(), [](const S& a, const S& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end > b.end;
  });
  out.push_back(segs[0]);
  size_t i = 1, j = 0;
  while (i < segs.size()) {
    const S l = out[j];
    const S& c = segs[i];
    if (l.end < c.start) {
      if (j == out.size() - 1) {
        out.push_back(c);
        ++i;
      }
      ++j;
      continue;
    }
    std::vector<S> pieces;
    if (c.start != l.start) pieces.push_back(S{l.start, c.start - 1, l.idc});
    pieces.push_back(c);
    if (c.end < l.end) pieces.push_back(S{c.end + 1, l.end, l.idc});
    out.erase(out.begin() + j);
    out.insert(out.begin() + j, pieces.begin(), pieces.end());
    ++i;
  }
  std::vector<S> merged;
  for (S& s : out) {
    if (!merged.empty() && merged.back().idc == s.idc && s.start == merged.back().end + 1) {
      merged.back().end = s.end;
    } else {
      merged.push_back(std::move(s));
    }
  }
  return merged;
}

// A published table; lookups never change it.
template <typename Family>
class SegmentTable {
 public:
  SegmentTable() = default;
  explicit SegmentTable(std::vector<Segment<Family>> segs) : segs_(std::move(segs)) {}

  std::string Find(typename Family::Addr addr) const {
    auto it = std::lower_bound(segs_.begin(), segs_.end(), addr,
                               [](const Segment<Family>& s, typename Family::Addr a) { return s.end < a; });
    if (it == segs_.end() || it->start > addr) return "-";
    return it->idc;
  }
  const std::vector<Segment<Family>>& segments() const { return segs_; }

 private:
  std::vector<Segment<Family>> segs_;
};

// The host text as an address: "." in the text looks in the IPv4 table (an
// IPv4-mapped IPv6 text by its last four bytes), ":" in the IPv6 table; text
// that is not an address answers "-".
std::string LookupHost(std::string_view host, const SegmentTable<Ipv4>& v4, const SegmentTable<Ipv6>& v6);

}  // namespace env
