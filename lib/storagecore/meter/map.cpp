#include "lib/storagecore/meter/map.h"

#include <algorithm>
#include <mutex>

#include "lib/platform/quote.h"

namespace storagecore::meter {

bool Map::Set(std::string_view key, VarPtr v) {
  if (m_.Load(key)) {
    m_.Store(key, std::move(v));
    return false;
  }
  auto [stored, loaded] = m_.LoadOrStore(key, v);
  (void)stored;
  if (!loaded) {
    addKey(key);
    size_.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }
  m_.Store(key, std::move(v));
  return false;
}

Map::VarPtr Map::Get(std::string_view key) const {
  auto v = m_.Load(key);
  return v ? *v : nullptr;
}

void Map::addKey(std::string_view key) {
  std::unique_lock lk(keysMu_);
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key,
                             [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
  if (it != keys_.end() && *it == key) return;
  keys_.insert(it, std::string(key));
}

void Map::Delete(std::string_view key) {
  std::unique_lock lk(keysMu_);
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key,
                             [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
  if (it == keys_.end() || *it != key) return;
  keys_.erase(it);
  m_.Delete(key);
  size_.fetch_sub(1, std::memory_order_acq_rel);
}

void Map::Do(const std::function<void(const std::string&, const VarPtr&)>& visit) const {
  std::shared_lock lk(keysMu_);
  for (const auto& k : keys_) visit(k, Get(k));
}

void Map::marshal(std::string& out, std::string_view prefix,
                  const std::function<void(std::string&, const convoy::expvar::Var&)>& value) const {
  out += '{';
  bool first = true;
  Do([&](const std::string& key, const VarPtr& v) {
    if (!first) out += ", ";
    first = false;
    std::string name = prefix.empty() ? key : std::string(prefix) + "." + key;
    convoy::AppendQuote(out, name);
    out += ": ";
    if (v) {
      value(out, *v);
    } else {
      out += "null";
    }
  });
  out += '}';
}

std::string Map::Format(std::string_view prefix) const {
  std::string out;
  out.reserve(512);
  marshal(out, prefix, [](std::string& o, const convoy::expvar::Var& v) {
    if (const auto* f = dynamic_cast<const Formatter*>(&v)) {
      o += f->Format("");
    } else {
      o += v.String();
    }
  });
  return out;
}

}  // namespace storagecore::meter
