#include "lib/storagecore/stats/sliding.h"

#include <algorithm>
#include <cmath>

#include "lib/basekit/epoch.h"
#include "lib/platform/format.h"

namespace storagecore::stats {

namespace {

constexpr int64_t kMillisecond = 1000000;

void deleteBox(void* p) { delete static_cast<std::shared_ptr<Adder>*>(p); }

}  // namespace

stats::Sum SumOf(const std::vector<SnapAccumulator>& entries) {
  stats::Sum total;
  for (const auto& e : entries) {
    if (!e.Accumulator) continue;
    stats::Sum s = e.Accumulator->Sum();
    total.Sum += s.Sum;
    total.N += s.N;
  }
  return total;
}

std::string Float::MarshalJSON() const {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return convoy::Sprintf("%.2f", v);
}

Sliding::Sliding(Factory newAdder, int64_t interval, int64_t intervalNum)
    : newAdder_(std::move(newAdder)),
      interval_(std::max<int64_t>(interval, kMillisecond)),
      intervalNum_(std::max<int64_t>(intervalNum, 1)),
      slots_(std::make_unique<slot[]>(static_cast<size_t>(intervalNum_ + 1))) {}

Sliding::~Sliding() {
  for (int64_t i = 0; i <= intervalNum_; i++) delete slots_[static_cast<size_t>(i)].adder.load();
}

void Sliding::Add(timex::Instant now, double v) {
  const int64_t k = now.Nano() / interval_;
  const int64_t ivMs = interval_ / kMillisecond;
  slot& s = slots_[slotIndex(k)];
  int64_t u = s.updateAt.load(std::memory_order_acquire);
  if (k != u / ivMs) {
    // Only the task that claims the slot for this interval installs a fresh adder.
    if (s.updateAt.compare_exchange_strong(u, now.Milli(), std::memory_order_acq_rel)) {
      auto* box = new std::shared_ptr<Adder>(newAdder_());
      if (auto* old = s.adder.exchange(box, std::memory_order_acq_rel)) basekit::Retire(old, deleteBox);
    }
  }
  basekit::EpochGuard guard;
  if (auto* box = s.adder.load(std::memory_order_acquire)) (*box)->Add(v);
}

std::pair<std::vector<SnapAccumulator>, int64_t> Sliding::Snapshot(timex::Instant now, int64_t span) const {
  const int64_t k = now.Nano() / interval_;
  const int64_t nowMs = now.Milli();
  const int64_t ivMs = interval_ / kMillisecond;
  int64_t oldest = nowMs;
  int64_t count = intervalNum_;
  if (span > 0) {
    count = span / interval_ + (span % interval_ != 0 ? 1 : 0);
    count = std::min(count, intervalNum_);
  }
  std::vector<SnapAccumulator> entries;
  entries.reserve(static_cast<size_t>(count));
  basekit::EpochGuard guard;
  for (int64_t i = 0; i < count; i++) {
    const slot& s = slots_[slotIndex(k - i)];
    const int64_t u = s.updateAt.load(std::memory_order_acquire);
    if (k - u / ivMs > intervalNum_) {
      entries.push_back({nullptr, nowMs - i * ivMs});
      continue;
    }
    std::shared_ptr<const Accumulator> acc;
    if (auto* box = s.adder.load(std::memory_order_acquire)) acc = *box;
    entries.push_back({std::move(acc), u});
    oldest = std::min(oldest, u);
  }
  int64_t covered = (nowMs - oldest) * kMillisecond;
  if (covered < interval_) covered = interval_;
  return {std::move(entries), covered};
}

std::pair<stats::Sum, int64_t> Sliding::Sum(timex::Instant now, int64_t span) const {
  auto [entries, covered] = Snapshot(now, span);
  return {SumOf(entries), covered};
}

}  // namespace storagecore::stats
