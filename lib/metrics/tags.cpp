#include "lib/metrics/tags.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "lib/env/stdlog.h"
#include "lib/platform/format.h"

namespace metrics {

bool isValidString(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  const char* p = s.data();
  size_t n = s.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ULL) return false;
    p += 8;
    n -= 8;
  }
  if (n >= 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    if (w & 0x80808080U) return false;
    p += 4;
    n -= 4;
  }
  for (; n; n--, p++) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

void appendTags(std::string& buf, std::span<const T> tags) {
  for (const T& t : tags) {
    if (!isValidString(t.Name) || !isValidString(t.Value)) continue;
    if (!buf.empty()) buf.push_back('|');
    buf.append(t.Name).push_back('=');
    buf.append(t.Value);
  }
}

std::vector<T> Map2Tags(const std::map<std::string, std::string>& m) {
  std::vector<T> out;
  out.reserve(m.size());
  for (const auto& [k, v] : m) out.push_back(T{k, v});
  // The map is already ordered by name; equal names cannot occur, so this is
  // the name-then-value order the tag string needs.
  return out;
}

std::vector<T> Map2Tags(const std::unordered_map<std::string, std::string>& m) {
  std::vector<T> out;
  out.reserve(m.size());
  for (const auto& [k, v] : m) out.push_back(T{k, v});
  std::sort(out.begin(), out.end(),
            [](const T& a, const T& b) { return a.Name != b.Name ? a.Name < b.Name : a.Value < b.Value; });
  return out;
}

void globalTags::AddTag(std::string name, std::string value) {
  std::unique_lock lock(mu_);
  size_t before = tags_.size();
  std::erase_if(tags_, [&](const T& t) { return t.Name == name; });
  if (tags_.size() != before) {
    tb_.clear();
    appendTags(tb_, tags_);
  }
  tags_.push_back(T{std::move(name), std::move(value)});
  appendTags(tb_, std::span<const T>(&tags_.back(), 1));
}

std::string globalTags::Bytes() const {
  std::shared_lock lock(mu_);
  return tb_;
}

std::vector<T> globalTags::List() const {
  std::shared_lock lock(mu_);
  return tags_;
}

globalTags& GlobalTags() {
  static globalTags g;
  return g;
}

void AddGlobalTag(std::string name, std::string value) { GlobalTags().AddTag(std::move(name), std::move(value)); }

TagEntry tagCache::GetOrCreate(std::span<const T> tags, std::string_view global) {
  thread_local std::string key;
  key.clear();
  if (key.capacity() < 512) key.reserve(512);
  appendTags(key, tags);
  auto [entry, loaded] = m_.LoadOrStoreLazy(key, [&] {
    auto e = std::make_shared<cachedTags>();
    e->tb.reserve(key.size() + global.size() + 1);
    e->tb.append(key);
    if (!global.empty()) {
      if (!key.empty()) e->tb.push_back('|');
      e->tb.append(global);
    }
    return TagEntry(std::move(e));
  });
  if (!loaded) {
    uint64_t n = setn_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (n % kTagCacheSweepEvery == 0) sweep(false);
  }
  return entry;
}

TagEntry tagCache::Get(std::string_view key) const {
  auto v = m_.Load(key);
  return v ? *v : TagEntry();
}

void tagCache::Set(std::string_view key, TagEntry entry) {
  uint64_t n = setn_.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (n % kTagCacheSweepEvery == 0) sweep(true);
  m_.Store(key, std::move(entry));
}

void tagCache::sweep(bool all) {
  std::vector<std::string> samples;
  m_.Range([&](const std::string& k, const TagEntry&) {
    m_.Delete(k);
    if (samples.size() < 3) samples.push_back(k);
    return all || m_.Len() > static_cast<int64_t>(kTagCacheSweepEvery);
  });
  env::StdLog(convoy::Sprintf("[WARN] basekit/metrics: too many tags. samples: %v", samples));
}

metricEntity MakeMetricEntity(tagCache& c, metricsType mt, std::string_view prefix, std::string name, int64_t ts,
                              double v, std::span<const T> tags) {
  metricEntity e;
  e.mt = mt;
  e.prefix = prefix;
  e.name = std::move(name);
  e.v = v;
  e.ts = ts;
  GlobalTags().withBytes([&](std::string_view global) { e.tagEntry = c.GetOrCreate(tags, global); });
  return e;
}

}  // namespace metrics
