// The aggregation stores of the v3 client: one series (a `cursor`) per tag
// set of a metric, found or made on every emission, sent on every send pass
// and dropped after idling past the expiry. The default store spreads tag
// sets over 1024 shards by their hash; each shard holds at most `forceDrop`
// series. The map store keys series by their tag values.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/metrics/v3/reservoir.h"
#include "lib/metrics/v3/sender.h"
#include "lib/platform/error.h"

namespace metrics::v3 {

class metric;

// One series: the aggregates of one tag set.
class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual convoy::Error Emit(std::vector<Value> values) = 0;
  convoy::Error Emit1(Value first, std::vector<Value> more = {}) {
    more.insert(more.begin(), std::move(first));
    return Emit(std::move(more));
  }
  convoy::Error Emit2(Value first, Value second, std::vector<Value> more = {}) {
    more.insert(more.begin(), {std::move(first), std::move(second)});
    return Emit(std::move(more));
  }
};

class cursor : public Emitter, public std::enable_shared_from_this<cursor> {
 public:
  cursor(metric* m, std::vector<std::string> index);
  convoy::Error Emit(std::vector<Value> values) override;
  // Appends one entry per value of every aggregate; returns how many.
  size_t send(Buffer& b, int64_t nowNanos);
  void GC(int64_t thresholdNanos);
  bool IsExpired() const;

  queue values;
  const std::vector<std::string> index;
  std::string globalTagLiteral;
  std::string prefix;
  metric* const owner;
  std::atomic<uint32_t> gcCount{0};
};

// An emitter that holds one error.
class errorCursor : public Emitter {
 public:
  explicit errorCursor(convoy::Error err) : err_(std::move(err)) {}
  convoy::Error Emit(std::vector<Value>) override { return err_; }

 private:
  convoy::Error err_;
};

using Validator = std::function<convoy::Error(std::span<const std::string>)>;

class collector {
 public:
  virtual ~collector() = default;
  virtual void GC(int64_t nowNanos) = 0;
  virtual convoy::Result<std::shared_ptr<cursor>> Get(std::span<const std::string> tags) = 0;
  virtual void Send(int64_t nowNanos) = 0;
  virtual int64_t seriesCount() const = 0;
};

using Collector =
    std::function<std::unique_ptr<collector>(size_t d, metric* m, int64_t forceDrop, Validator validator)>;

// Packets stay below this size; a series goes out in the next packet when it
// would push the current one past it.
inline constexpr size_t kMaxPacket = 65535;
inline constexpr int kShards = 1024;

// Orders tag sets bytewise, position by position; looks up by span or vector.
struct tagSetLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};

// One shard: series by tag set, and the order in which they were made.
class kdTree : public collector {
 public:
  kdTree(size_t d, metric* m, int64_t forceDrop, Validator validator);
  void GC(int64_t nowNanos) override;
  convoy::Result<std::shared_ptr<cursor>> Get(std::span<const std::string> tags) override;
  void Send(int64_t nowNanos) override;
  int64_t seriesCount() const override { return nodeNum_.load(); }

 private:
  size_t d_;
  metric* metric_;
  int64_t forceDrop_;
  Validator validator_;
  std::atomic<int64_t> nodeNum_{0};
  std::atomic<bool> printed_{false};
  mutable std::shared_mutex mu_;
  std::map<std::vector<std::string>, std::shared_ptr<cursor>, tagSetLess> series_;
  std::vector<std::shared_ptr<cursor>> chain_;  // creation order; sent newest first
};

class shardingCollector : public collector {
 public:
  shardingCollector(size_t d, metric* m, int64_t forceDrop, Validator validator);
  void GC(int64_t nowNanos) override;
  convoy::Result<std::shared_ptr<cursor>> Get(std::span<const std::string> tags) override;
  void Send(int64_t nowNanos) override;
  int64_t seriesCount() const override;
  static size_t shardOf(std::span<const std::string> tags);

 private:
  std::vector<std::unique_ptr<kdTree>> shards_;
};

// Series keyed by their tag values (each with its length, so ("ab","c") and
// ("a","bc") stay apart); no limit and no expiry; one packet per series.
class mMap : public collector {
 public:
  mMap(metric* m, Validator validator) : metric_(m), validator_(std::move(validator)) {}
  void GC(int64_t) override {}
  convoy::Result<std::shared_ptr<cursor>> Get(std::span<const std::string> tags) override;
  void Send(int64_t nowNanos) override;
  int64_t seriesCount() const override { return nodeNum_.load(); }

 private:
  metric* metric_;
  Validator validator_;
  std::atomic<int64_t> nodeNum_{0};
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<cursor>> m_;
};

std::unique_ptr<collector> newShardingCollector(size_t d, metric* m, int64_t forceDrop, Validator validator);
std::unique_ptr<collector> newMap(size_t d, metric* m, int64_t forceDrop, Validator validator);

}  // namespace metrics::v3
