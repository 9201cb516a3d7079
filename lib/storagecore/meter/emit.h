// Meter emission: one update recorded in the in-process meters (split by the
// value of the metric's meter tag) and then sent on as a metrics value.
//
//   auto m = meterClient.NewMeterMetric("acquire.error", {"reason", "peer", "async"});
//   m->WithMeterPrefix("qgate")->WithMeterTag("peer");
//   auto e = m->WithTags({meter::Tag("reason", r), meter::Tag("peer", addr), meter::Tag("async", "true")});
//   (void)e.MeterEmit1(meter::IncrCounter(1));   // qgate.acquire.error.counter → {"$total": …, "<addr>": …}
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/platform/error.h"
#include "lib/platform/expvar/expvar.h"
#include "lib/storagecore/meter/meters.h"
#include "lib/storagecore/meter/metric.h"
#include "lib/storagecore/v3wrapper/wrapper.h"

namespace storagecore::meter {

using T = storagecore::metrics::Tag;

// A tag; an empty value becomes "-".
T Tag(std::string name, std::string value);

// Publishes `v` under `name` unless the name is taken (or `v` is null); true
// when it did.
bool PublishMeter(const std::string& name, std::shared_ptr<convoy::expvar::Var> v);

// One meter update and the metrics value for the same update.
struct Value {
  std::string suffix;
  uint8_t typ = 0;  // the metrics wrapper's kind codes
  Creator* creator = nullptr;
  int64_t meter = 0;
  v3wrapper::Value value;
};

struct Measurer {
  std::string suffix;
  // A counter update of `n`.
  Value IncrCounter(int64_t n) const;
};

Measurer WithSuffix(std::string suffix);
// A counter update of `n` with the suffix "counter".
Value IncrCounter(int64_t n);

// The most slots a split map takes ("$total" included); with a sub-tag, per
// nested map.
inline constexpr int64_t kMaxMeterKeys = 1000;
inline constexpr int64_t kMaxMeterSubKeys = 100;

class Emitter {
 public:
  Emitter(std::shared_ptr<const Metric> metric, std::vector<T> tags, v3wrapper::Emitter emitter)
      : metric_(std::move(metric)), tags_(std::move(tags)), emitter_(std::move(emitter)) {}

  // Records `v` in the meters, then emits its metrics value and returns the
  // emit's error.
  convoy::Error MeterEmit1(const Value& v) const;

  // The meter key: [prefix "."] name ["." suffix].
  std::string emitKey(const Value& v) const;

 private:
  std::string tagValue(const std::string& name) const;
  void emitWithTag(const Value& v, const std::string& key, const std::string& tag, const std::string& subTag) const;

  std::shared_ptr<const Metric> metric_;
  std::vector<T> tags_;
  v3wrapper::Emitter emitter_;
};

// The emitter of `metric` for `tags`.
Emitter WithTags(const std::shared_ptr<Metric>& metric, std::vector<T> tags);

}  // namespace storagecore::meter
