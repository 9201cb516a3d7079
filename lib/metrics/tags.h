// Metric tags of the v1 client: the tag record and its validity rule, the tag
// string, the process-wide global tags and the per-client tag cache that builds
// each distinct list's final tag string once.
//
//   auto tags = metrics::Map2Tags({{"b", "1"}, {"a", "2"}});   // a=2, b=1
//   metrics::AddGlobalTag("dc", "lf");
//   metrics::tagCache cache;
//   metrics::TagEntry e = cache.GetOrCreate(tags, metrics::GlobalTagBytes());  // "a=2|b=1|dc=lf"
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/basekit/skipmap.h"
#include "lib/metrics/record.h"

namespace metrics {

struct T {
  std::string Name;
  std::string Value;
};

inline T Tag(std::string name, std::string value) { return T{std::move(name), std::move(value)}; }

// Sorted by name, then value (bytewise).
std::vector<T> Map2Tags(const std::map<std::string, std::string>& m);
std::vector<T> Map2Tags(const std::unordered_map<std::string, std::string>& m);

// 1 to 255 bytes, every byte below 0x80.
bool isValidString(std::string_view s);

// Appends the valid tags as name=value joined by "|" (a "|" first when the
// buffer is not empty). Nothing is escaped.
void appendTags(std::string& buf, std::span<const T> tags);

// The process's global tags, in order of addition, and their tag string.
class globalTags {
 public:
  // Replaces every tag of the name by one at the end.
  void AddTag(std::string name, std::string value);
  std::string Bytes() const;
  std::vector<T> List() const;
  // Runs fn(tag string) under the read lock.
  template <typename F>
  void withBytes(F&& fn) const {
    std::shared_lock lock(mu_);
    fn(std::string_view(tb_));
  }

 private:
  mutable std::shared_mutex mu_;
  std::vector<T> tags_;
  std::string tb_;
};

globalTags& GlobalTags();
void AddGlobalTag(std::string name, std::string value);
inline std::string GlobalTagBytes() { return GlobalTags().Bytes(); }

// Entries kept before a sweep cuts the cache back.
inline constexpr uint64_t kTagCacheSweepEvery = 16383;

class tagCache {
 public:
  // The shared entry of the list; built (with the global tag string) only by
  // the caller that stores it.
  TagEntry GetOrCreate(std::span<const T> tags, std::string_view global);
  TagEntry Get(std::string_view key) const;
  void Set(std::string_view key, TagEntry entry);
  int64_t Len() const { return m_.Len(); }
  uint64_t insertions() const { return setn_.load(std::memory_order_relaxed); }

 private:
  void sweep(bool all);

  basekit::skipmap::StringMap<TagEntry> m_;
  std::atomic<uint64_t> setn_{0};
};

// A measurement whose tag entry comes from the cache.
metricEntity MakeMetricEntity(tagCache& c, metricsType mt, std::string_view prefix, std::string name, int64_t ts,
                              double v, std::span<const T> tags);

}  // namespace metrics
