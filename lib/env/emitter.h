// The narrow metrics seam of the environment's own counters (identity tokens,
// the etcd key client): counters, stores and timers with a prefix and tags.
// The metrics client binds it; until then measurements go nowhere. Tests
// install a `RecordingEmitter`.
//
//   env::metrics::Default().EmitCounter("etcd.req", "get.count", 1, {{"lang", "cpp"}});
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/error.h"

namespace env::metrics {

struct Tag {
  std::string Name;
  std::string Value;
  bool operator==(const Tag&) const = default;
};
using Tags = std::vector<Tag>;

class Emitter {
 public:
  virtual ~Emitter() = default;
  // The metric sent is prefix + "." + name.
  virtual convoy::Error EmitCounter(std::string_view prefix, std::string_view name, double value, const Tags& tags) = 0;
  virtual convoy::Error EmitStore(std::string_view prefix, std::string_view name, double value, const Tags& tags) = 0;
  virtual convoy::Error EmitTimer(std::string_view prefix, std::string_view name, double value, const Tags& tags) = 0;
};

// The process-wide emitter (one that drops everything until one is set).
std::shared_ptr<Emitter> Default();
void SetDefault(std::shared_ptr<Emitter> e);

// Keeps every measurement, in order.
class RecordingEmitter final : public Emitter {
 public:
  struct Record {
    std::string kind;  // "counter", "store", "timer"
    std::string name;  // prefix + "." + name
    double value = 0;
    Tags tags;
  };
  convoy::Error EmitCounter(std::string_view p, std::string_view n, double v, const Tags& t) override {
    return add("counter", p, n, v, t);
  }
  convoy::Error EmitStore(std::string_view p, std::string_view n, double v, const Tags& t) override {
    return add("store", p, n, v, t);
  }
  convoy::Error EmitTimer(std::string_view p, std::string_view n, double v, const Tags& t) override {
    return add("timer", p, n, v, t);
  }
  std::vector<Record> All() const {
    std::lock_guard lk(mu_);
    return got_;
  }
  std::vector<Record> Named(std::string_view name) const {
    std::vector<Record> out;
    for (auto& r : All())
      if (r.name == name) out.push_back(r);
    return out;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    got_.clear();
  }

 private:
  convoy::Error add(const char* kind, std::string_view p, std::string_view n, double v, const Tags& t) {
    std::lock_guard lk(mu_);
    got_.push_back({kind, std::string(p) + "." + std::string(n), v, t});
    return {};
  }
  mutable std::mutex mu_;
  std::vector<Record> got_;
};

}  // namespace env::metrics
