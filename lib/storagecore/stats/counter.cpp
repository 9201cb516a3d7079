#include "lib/storagecore/stats/counter.h"

#include <cmath>

#include "lib/platform/format.h"
#include "lib/storagecore/stats/clock.h"
#include "lib/storagecore/stats/json.h"

namespace storagecore::stats {

namespace {

double seconds(int64_t nanos) {
  return static_cast<double>(nanos / 1000000000) + static_cast<double>(nanos % 1000000000) / 1e9;
}

void appendFloat(std::string& out, double v) { out += Float{v}.MarshalJSON(); }

void appendMetric(std::string& out, std::string_view metric) {
  if (metric.empty()) return;
  out += "\"metric\":";
  appendJSONString(out, metric);
  out += ',';
}

}  // namespace

int64_t roundToInt64(double v) {
  const double r = std::round(v);
  if (std::isnan(r)) return 0;
  if (r >= 9223372036854775807.0) return INT64_MAX;
  if (r <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(r);
}

Counter::Counter(int64_t interval, int64_t intervalNum)
    : sliding_([] { return std::make_shared<AggAdder>(); }, interval, intervalNum) {}

void Counter::Add(int64_t amount) { sliding_.Add(stats::Now(), static_cast<double>(amount)); }

int64_t Counter::Sum() const { return roundToInt64(sliding_.Sum(stats::Now(), 0).first.Sum); }

double Counter::Avg() const { return sliding_.Sum(stats::Now(), 0).first.Avg(); }

double Counter::rate(timex::Instant now) const {
  auto [sum, covered] = sliding_.Sum(now, 0);
  return sum.Sum / seconds(covered);
}

std::pair<int64_t, double> Counter::SumAndRate() const {
  auto [sum, covered] = sliding_.Sum(stats::Now(), 0);
  return {roundToInt64(sum.Sum), sum.Sum / seconds(covered)};
}

std::string Counter::String() const {
  auto [sum, rate] = SumAndRate();
  return convoy::Sprintf("{\"sum\": %d, \"rate\": %.03f}", sum, rate);
}

std::string Counter::Format(std::string_view metric) const {
  const timex::Instant now = stats::Now();
  auto [entries, covered] = sliding_.Snapshot(now, 0);
  (void)covered;
  const double ivSec = seconds(sliding_.interval());
  std::vector<double> figures = {toSeconds(now.Milli()), rate(now)};
  std::string out = "{";
  appendMetric(out, metric);
  out += "\"now\":";
  appendFloat(out, figures[0]);
  out += ",\"rate\":";
  appendFloat(out, figures[1]);
  out += ",\"snapshot\":";
  if (entries.size() <= 1) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 1; i < entries.size(); i++) {
      const auto& e = entries[i];
      double r = 0;
      if (e.Accumulator) {
        stats::Sum s = e.Accumulator->Sum();
        if (s.N > 0) r = s.Sum / ivSec;
      }
      const double u = toSeconds(e.UpdatedAt);
      figures.push_back(u);
      figures.push_back(r);
      if (i > 1) out += ',';
      out += "{\"u\":";
      appendFloat(out, u);
      out += ",\"r\":";
      appendFloat(out, r);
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

Store::Store(int64_t interval, int64_t intervalNum)
    : sliding_([] { return std::make_shared<StoreAdder>(); }, interval, intervalNum) {}

void Store::Set(int64_t v) {
  curr_.store(v, std::memory_order_relaxed);
  sliding_.Add(stats::Now(), static_cast<double>(v));
}

double Store::avg(const std::vector<SnapAccumulator>& entries) {
  int64_t oldest = -1;
  for (int64_t i = static_cast<int64_t>(entries.size()) - 1; i >= 0; i--) {
    if (entries[static_cast<size_t>(i)].Accumulator) {
      oldest = i;
      break;
    }
  }
  if (oldest < 0) return 0;
  double total = 0, carried = 0;
  for (int64_t i = oldest; i >= 0; i--) {
    const auto& e = entries[static_cast<size_t>(i)];
    if (e.Accumulator) carried = e.Accumulator->Sum().Sum;
    total += carried;
  }
  return total / static_cast<double>(oldest + 1);
}

double Store::Avg() const { return avg(sliding_.Snapshot(stats::Now(), 0).first); }

std::string Store::String() const {
  return convoy::Sprintf("{\"value\": %d, \"avg\": %.03f}", Current(), Avg());
}

std::string Store::Format(std::string_view metric) const {
  const timex::Instant now = stats::Now();
  auto [entries, covered] = sliding_.Snapshot(now, 0);
  (void)covered;
  const double a = avg(entries);
  std::string out = "{";
  appendMetric(out, metric);
  out += "\"now\":";
  appendFloat(out, toSeconds(now.Milli()));
  out += ",\"value\":";
  out += std::to_string(Current());
  out += ",\"avg\":";
  appendFloat(out, a);
  out += ",\"snapshot\":";
  std::vector<double> figures = {a};
  std::string snaps;
  for (const auto& e : entries) {
    if (!e.Accumulator) continue;
    const double u = toSeconds(e.UpdatedAt);
    const double last = e.Accumulator->Sum().Sum;
    figures.push_back(u);
    snaps += snaps.empty() ? "[" : ",";
    snaps += "{\"u\":";
    appendFloat(snaps, u);
    snaps += ",\"v\":";
    // Truncated toward zero; a value beyond the 64-bit range saturates.
    snaps += std::to_string(std::isfinite(last) ? (std::trunc(last) >= 9223372036854775807.0 ? INT64_MAX
                                                   : std::trunc(last) <= -9223372036854775808.0
                                                       ? INT64_MIN
                                                       : static_cast<int64_t>(last))
                                                : 0);
    snaps += '}';
  }
  out += snaps.empty() ? "null" : snaps + "]";
  out += '}';
  for (double f : figures) {
    if (!std::isfinite(f)) return {};
  }
  return out;
}

}  // namespace storagecore::stats
