#include "lib/storagecore/stats/sketch.h"

#include <cmath>
#include <limits>

#include "lib/platform/format.h"
#include "lib/storagecore/stats/clock.h"
#include "lib/storagecore/stats/json.h"

namespace storagecore::stats {

int64_t sketchIndex(double base, double v) {
  const double x = std::ceil(base * std::log(v));
  if (!(x > 0)) return 0;  // 0, NaN and values up to 1
  if (x >= 9223372036854775807.0) return INT64_MAX;
  return static_cast<int64_t>(x);
}

DDSketch::DDSketch(double minBound, double maxBound, double base, double gamma, size_t bins)
    : minBound_(minBound),
      maxBound_(maxBound),
      base_(base),
      gamma_(gamma),
      nbins_(bins),
      bins_(std::make_unique<std::atomic<int64_t>[]>(bins)) {
  for (size_t i = 0; i < bins; i++) bins_[i].store(0, std::memory_order_relaxed);
}

void DDSketch::Add(double v) {
  double c = v;
  if (c < minBound_) c = minBound_;
  if (c > maxBound_) c = maxBound_;
  int64_t i = c == 0 ? 0 : sketchIndex(base_, c);
  if (i < 0) i = 0;
  if (static_cast<uint64_t>(i) >= nbins_) i = static_cast<int64_t>(nbins_) - 1;  // NaN lands low, never outside
  bins_[static_cast<size_t>(i)].fetch_add(1, std::memory_order_relaxed);
  n_.fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(v, std::memory_order_relaxed);
}

stats::Sum DDSketch::Sum() const {
  const double s = sum_.load(std::memory_order_relaxed);
  return {s, n_.load(std::memory_order_relaxed)};
}

double DDSketch::Avg() const { return Sum().Avg(); }

double DDSketch::binValue(size_t i) const {
  return 2 * std::pow(gamma_, static_cast<double>(i)) / (gamma_ + 1);
}

double DDSketch::Quantile(double q) const {
  if (q > 1 || q < 0) return std::numeric_limits<double>::quiet_NaN();
  const int64_t n = n_.load(std::memory_order_relaxed);
  if (n == 0) return 0;
  const double rank = static_cast<double>(n - 1) * q;
  int64_t running = 0;
  size_t k = 0;
  for (size_t i = 0; i < nbins_ && static_cast<double>(running) <= rank; i++) {
    running += bin(i);
    k = i;
  }
  return binValue(k);
}

std::shared_ptr<DDSketch> DDSketch::clone() const {
  return std::make_shared<DDSketch>(minBound_, maxBound_, base_, gamma_, nbins_);
}

convoy::Result<std::shared_ptr<DDSketch>> NewDDSketch(int64_t min, int64_t max, double accuracy) {
  if (min < 0 || max <= 0 || min >= max) return std::unexpected(convoy::Errorf("DDSketch: invalid min %d or max %d", min, max));
  if (!(accuracy > 0 && accuracy < 1)) return std::unexpected(convoy::Errorf("DDSketch: invalid accuracy %f", accuracy));
  const double gamma = (1 + accuracy) / (1 - accuracy);
  const double base = 1 / std::log(gamma);
  const int64_t bins = sketchIndex(base, static_cast<double>(max)) + 1;
  return std::make_shared<DDSketch>(static_cast<double>(min), static_cast<double>(max), base, gamma,
                                    static_cast<size_t>(bins));
}

Histogram::Histogram(std::shared_ptr<DDSketch> base, int64_t interval, int64_t intervalNum)
    : base_(base), sliding_([base] { return base->clone(); }, interval, intervalNum) {}

convoy::Result<std::shared_ptr<Histogram>> NewHistogram(int64_t interval, int64_t intervalNum, int64_t min,
                                                        int64_t max, double accuracy) {
  CONVOY_ASSIGN_OR_RETURN(auto base, NewDDSketch(min, max, accuracy));
  return std::make_shared<Histogram>(std::move(base), interval, intervalNum);
}

void Histogram::Add(double v) { sliding_.Add(stats::Now(), v); }

stats::Sum Histogram::Sum() const { return sliding_.Sum(stats::Now(), 0).first; }

double Histogram::Avg() const { return Sum().Avg(); }

double Histogram::quantile(double q, const stats::Sum& total, const std::vector<SnapAccumulator>& entries) const {
  if (q > 1 || q < 0) return std::numeric_limits<double>::quiet_NaN();
  if (total.N <= 0) return 0;
  std::vector<const DDSketch*> sketches;
  for (const auto& e : entries) {
    if (auto* s = dynamic_cast<const DDSketch*>(e.Accumulator.get())) sketches.push_back(s);
  }
  const double rank = static_cast<double>(total.N - 1) * q;
  int64_t running = 0;
  size_t k = 0;
  for (size_t i = 0; i < base_->binCount() && static_cast<double>(running) <= rank; i++) {
    for (const auto* s : sketches) {
      if (i < s->binCount()) running += s->bin(i);
    }
    k = i;
  }
  return base_->binValue(k);
}

double Histogram::Quantile(double q) const {
  auto entries = sliding_.Snapshot(stats::Now(), 0).first;
  return quantile(q, SumOf(entries), entries);
}

std::pair<std::vector<double>, double> Histogram::Quantiles(const std::vector<double>& qs) const {
  auto entries = sliding_.Snapshot(stats::Now(), 0).first;
  const stats::Sum total = SumOf(entries);
  std::vector<double> out;
  out.reserve(qs.size());
  for (double q : qs) out.push_back(quantile(q, total, entries));
  return {std::move(out), total.Avg()};
}

std::string Histogram::Format(std::string_view metric) const {
  const timex::Instant now = stats::Now();
  auto entries = sliding_.Snapshot(now, 0).first;
  const stats::Sum total = SumOf(entries);
  std::vector<double> figures;
  auto num = [&figures](std::string& out, std::string_view key, double v) {
    figures.push_back(v);
    out += '"';
    out += key;
    out += "\":";
    out += Float{v}.MarshalJSON();
  };
  std::string out = "{";
  if (!metric.empty()) {
    out += "\"metric\":";
    appendJSONString(out, metric);
    out += ',';
  }
  num(out, "now", toSeconds(now.Milli()));
  out += ',';
  num(out, "avg", total.Avg());
  out += ',';
  num(out, "p50", quantile(0.5, total, entries));
  out += ',';
  num(out, "p90", quantile(0.9, total, entries));
  out += ',';
  num(out, "p99", quantile(0.99, total, entries));
  out += ",\"snapshot\":";
  if (entries.size() <= 1) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 1; i < entries.size(); i++) {
      const auto* s = dynamic_cast<const DDSketch*>(entries[i].Accumulator.get());
      if (i > 1) out += ',';
      out += '{';
      num(out, "u", toSeconds(entries[i].UpdatedAt));
      out += ',';
      num(out, "avg", s ? s->Avg() : 0);
      out += ',';
      num(out, "p50", s ? s->Quantile(0.5) : 0);
      out += ',';
      num(out, "p90", s ? s->Quantile(0.9) : 0);
      out += ',';
      num(out, "p99", s ? s->Quantile(0.99) : 0);
      out += '}';
    }
    out += ']';
  }
  out += '}';
  for (double f : figures) {
    if (!std::isfinite(f)) return {};
  }
  return out;
}

}  // namespace storagecore::stats
