// One v1 measurement and its MessagePack record: the kinds and their wire
// names, the exact value texts and the sizes the batch splitter relies on.
//
//   metrics::metricEntity e{metrics::kCounter, "svc", "req", 1, 0, entry};
//   std::string buf;
//   e.AppendTo(buf);                     // 46 bytes for tag string "op=put"
//   assert(buf.size() == e.MarshalSize());
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace metrics {

// Measurement kinds; the values are the ones the agent protocol was built on.
enum metricsType : int {
  kCounter = 0,
  kTimer = 1,
  kStore = 2,
  kTsStore = 3,
  kRateCounter = 4,
  kMeter = 5,
};

// The wire name ("counter", "timer", ..., "unknown").
std::string_view String(metricsType t);
// Counter kinds are summed before sending and batched apart from the rest.
bool IsCounter(metricsType t);

// The final tag string of one tag list (caller's tags, then global tags).
// Built once and shared; its identity is part of the aggregation and handle keys.
struct cachedTags {
  std::string tb;
};
using TagEntry = std::shared_ptr<const cachedTags>;

struct metricEntityKey {
  metricsType mt;
  std::string_view prefix;
  std::string_view name;
  const cachedTags* tags;
  bool operator==(const metricEntityKey&) const = default;
};

struct metricEntity {
  metricsType mt = kCounter;
  // Refers to the owning client's prefix, which lives as long as the process.
  std::string_view prefix;
  std::string name;
  double v = 0;
  int64_t ts = 0;  // Unix seconds, 0 for none
  TagEntry tagEntry;

  metricEntityKey Key() const { return {mt, prefix, name, tagEntry.get()}; }
  // Exactly the bytes AppendTo writes.
  size_t MarshalSize() const;
  void AppendTo(std::string& buf) const;
  // Encodes into `buf`, whose size must equal MarshalSize(); anything else is
  // a programming error and aborts with "buf size err".
  void MarshalTo(std::span<char> buf) const;
  // The full name: prefix "." name, or the name alone.
  std::string FullName() const;
};

using metricEntities = std::vector<metricEntity>;

// The value text: at most five fraction digits, truncated, no trailing zeros.
void appendFloat64(std::string& buf, double v);
size_t floatStrSize(double v);
void appendInt64(std::string& buf, int64_t v);
size_t int64StrSize(int64_t v);

// MessagePack in its 16-bit forms only.
void msgpackAppendArrayHeader(std::string& buf, uint16_t n);
void msgpackAppendStringHeader(std::string& buf, uint16_t n);
void msgpackAppendString(std::string& buf, std::string_view s);
inline size_t msgpackStringSize(size_t n) { return n + 3; }

}  // namespace metrics
