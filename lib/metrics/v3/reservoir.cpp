#include "lib/metrics/v3/reservoir.h"

#include <bit>
#include <cmath>

#include "lib/platform/format.h"
#include "lib/platform/worker.h"

namespace metrics::v3 {

namespace {

uint64_t bitsOf(double d) { return std::bit_cast<uint64_t>(d); }
double fromBits(uint64_t b) { return std::bit_cast<double>(b); }

void addFloat(std::atomic<uint64_t>& bits, double x) {
  uint64_t old = bits.load();
  while (!bits.compare_exchange_weak(old, bitsOf(fromBits(old) + x))) {
  }
}

}  // namespace

bool additionRes::merge(const Value& v) {
  if (v.suffix != suffix_) return false;
  if (v.value != 0) {
    value_.fetch_add(v.value);
  } else if (v.valuef != 0 || std::isnan(v.valuef)) {
    addFloat(valuefBits_, v.valuef);
  } else {
    vflag_.store(1);
  }
  return true;
}

std::vector<Value> additionRes::marshal(int64_t) {
  uint32_t one = 1;
  bool flag = vflag_.compare_exchange_strong(one, 0);
  int64_t i = value_.exchange(0);
  double f = fromBits(valuefBits_.exchange(bitsOf(0.0)));
  double total = f + static_cast<double>(i);
  if (total == 0 && !flag) return {};
  return {Value{suffix_, kind_, 0, total}};
}

idempotenceRes::idempotenceRes(std::string suffix, mType kind)
    : reservoir(std::move(suffix), kind), valueBits_(bitsOf(kNegInf)) {}

bool idempotenceRes::merge(const Value& v) {
  if (v.suffix != suffix_) return false;
  double x = v.valuef == kNegInf ? static_cast<double>(v.value) : v.valuef;
  valueBits_.store(bitsOf(x));
  return true;
}

std::vector<Value> idempotenceRes::marshal(int64_t) {
  double old = fromBits(valueBits_.exchange(bitsOf(kNegInf)));
  if (old == kNegInf) return {};
  return {Value{suffix_, kind_, 0, old}};
}

// ---- Histogram ---------------------------------------------------------------

void Histogram::Insert(double x) {
  if (!(x > 0)) return;
  std::shared_lock lock(mu_);
  count_.fetch_add(1);
  if (x < 9223372036854775808.0 && x == static_cast<double>(static_cast<int64_t>(x))) {
    sum_.fetch_add(static_cast<int64_t>(x));
  } else {
    addFloat(sumBits_, x);
  }
  std::lock_guard bl(binsMu_);
  for (bin& b : bins_) {
    if (!(b.mean < x)) {
      b.count++;
      b.sum += x;
      b.mean = b.sum / static_cast<double>(b.count);
      return;
    }
  }
  bins_.push_back(bin{1, x, x});
  if (bins_.size() > maxBins_) compress();
}

void Histogram::compress() {
  // The nearest adjacent pair merges; on ties the later pair.
  size_t best = 0;
  double gap = INFINITY;
  for (size_t i = 0; i + 1 < bins_.size(); i++) {
    double g = bins_[i + 1].mean - bins_[i].mean;
    if (g <= gap) {
      gap = g;
      best = i;
    }
  }
  bin& b = bins_[best];
  b.count += bins_[best + 1].count;
  b.sum += bins_[best + 1].sum;
  b.mean = b.sum / static_cast<double>(b.count);
  bins_.erase(bins_.begin() + static_cast<std::ptrdiff_t>(best) + 1);
}

double Histogram::bottomN(int64_t n) {
  std::lock_guard bl(binsMu_);
  int64_t running = 0;
  for (const bin& b : bins_) {
    running += b.count;
    if (running >= n) return b.mean;
  }
  return bins_.empty() ? 0 : bins_.back().mean;
}

double Histogram::Sum() const { return fromBits(sumBits_.load()) + static_cast<double>(sum_.load()); }
double Histogram::Avg() const {
  int64_t c = count_.load();
  return c == 0 ? 0 : Sum() / static_cast<double>(c);
}
double Histogram::Min() { return bottomN(1); }
double Histogram::Max() { return bottomN(count_.load()); }
double Histogram::Percentile(double p) {
  return bottomN(static_cast<int64_t>(std::ceil(p * static_cast<double>(count_.load()))));
}

void Histogram::Reset() {
  count_.store(0);
  sum_.store(0);
  sumBits_.store(bitsOf(0.0));
  std::lock_guard bl(binsMu_);
  bins_.clear();
}

size_t Histogram::bins() {
  std::lock_guard bl(binsMu_);
  return bins_.size();
}

windowHistogram::windowHistogram(std::string suffix, mType kind, int64_t nowNanos)
    : reservoir(std::move(suffix), kind), lastWindow_(nowNanos) {}

bool windowHistogram::merge(const Value& v) {
  if (v.suffix != suffix_) return false;
  h_.Insert(static_cast<double>(v.value) + v.valuef);
  return true;
}

std::vector<Value> windowHistogram::marshal(int64_t nowNanos) {
  if (h_.Count() == 0 || nowNanos - lastWindow_.load() < kWindowNanos) return {};
  lastWindow_.store(nowNanos);
  std::unique_lock lock(h_.lock());
  auto v = [&](const char* s, double x) { return Value{suffix_ + s, kStore, 0, x}; };
  std::vector<Value> out{v(".min", h_.Min()),
                         v(".max", h_.Max()),
                         v(".avg", h_.Avg()),
                         v(".sum", h_.Sum()),
                         v(".counter", static_cast<double>(h_.Count())),
                         v(".pct50", h_.Percentile(0.5)),
                         v(".pct90", h_.Percentile(0.9)),
                         v(".pct95", h_.Percentile(0.95)),
                         v(".pct99", h_.Percentile(0.99))};
  h_.Reset();
  return out;
}

std::unique_ptr<reservoir> newReservoir(const Value& v, int64_t nowNanos) {
  std::unique_ptr<reservoir> r;
  switch (v.kind) {
    case kCounter:
    case kRateCounter:
    case kMeter: r = std::make_unique<additionRes>(v.suffix, v.kind); break;
    case kStore: r = std::make_unique<idempotenceRes>(v.suffix, v.kind); break;
    case kTimer: r = std::make_unique<windowHistogram>(v.suffix, v.kind, nowNanos); break;
    default: convoy::ThrowFault("wrong metric type");
  }
  r->merge(v);
  return r;
}

// ---- qNode and queue --------------------------------------------------------------

bool qNode::merge(const Value& v) {
  if (!res_->merge(v)) return false;
  uint32_t two = 2;
  init_.compare_exchange_strong(two, 1);
  return true;
}

std::vector<Value> qNode::marshal(int64_t nowNanos) {
  uint32_t one = 1;
  if (init_.compare_exchange_strong(one, 2)) lastActiveTime_.store(nowNanos);
  return res_->marshal(nowNanos);
}

void queue::mergeOrInsert(const Value& v, int64_t nowNanos) {
  if (!v.suffix.empty() && !isValidString(v.suffix)) {
    convoy::ThrowFault(convoy::Sprintf("invalid metric name suffix: %s", v.suffix));
  }
  std::lock_guard lock(mu_);
  for (auto& n : nodes_) {
    if (n->merge(v)) return;
  }
  nodes_.push_back(std::make_shared<qNode>(newReservoir(v, nowNanos)));
}

std::vector<std::shared_ptr<qNode>> queue::nodes() const {
  std::lock_guard lock(mu_);
  return nodes_;
}

int queue::removeOlderThan(int64_t thresholdNanos) {
  std::lock_guard lock(mu_);
  size_t before = nodes_.size();
  std::erase_if(nodes_, [&](const std::shared_ptr<qNode>& n) {
    int64_t t = n->getLastActiveTime();
    return t != 0 && t < thresholdNanos;
  });
  return static_cast<int>(before - nodes_.size());
}

bool queue::empty() const {
  std::lock_guard lock(mu_);
  return nodes_.empty();
}

}  // namespace metrics::v3
