// A concurrent set of named meter variables that keeps its keys sorted and
// prints itself as one JSON object. Lookups and stores take no lock of the
// map's own; only the sorted key list is guarded.
//
//   meter::Map m;
//   m.Set("get", std::make_shared<meter::Counter>(meter::NewCounter(1s, 60)));
//   std::string json = m.Format("s3");      // {"s3.get": {...}}
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/basekit/skipmap.h"
#include "lib/platform/expvar/expvar.h"
#include "lib/storagecore/meter/meters.h"

namespace storagecore::meter {

class Map : public convoy::expvar::Var, public Formatter {
 public:
  using VarPtr = std::shared_ptr<convoy::expvar::Var>;

  // Stores `v` under `key` (null is allowed and prints null); true when the
  // key is new.
  bool Set(std::string_view key, VarPtr v);
  // The variable under `key`, or null.
  VarPtr Get(std::string_view key) const;
  // Every (key, variable) in key order. The visitor must not add a key to
  // this map (it would wait on the walk's own lock).
  void Do(const std::function<void(const std::string&, const VarPtr&)>& visit) const;
  int64_t Size() const { return size_.load(std::memory_order_acquire); }
  // Removes `key` when present.
  void Delete(std::string_view key);

  // {"prefix.key": value, ...}; meters print their documents, maps nest.
  std::string Format(std::string_view prefix) const override;
  std::string String() const override { return Format(""); }

  void marshal(std::string& out, std::string_view prefix,
               const std::function<void(std::string&, const convoy::expvar::Var&)>& value) const;

 private:
  void addKey(std::string_view key);

  basekit::skipmap::StringMap<VarPtr> m_;
  mutable std::shared_mutex keysMu_;
  std::vector<std::string> keys_;
  std::atomic<int64_t> size_{0};
};

}  // namespace storagecore::meter
