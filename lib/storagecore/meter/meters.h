// Meters: the sliding-window statistics as exported variables. A `Counter`
// or `Storer` is a small handle (copies share the statistic); an `Observer`
// is a histogram with a scale divisor, used by reference.
//
//   meter::Counter hits = meter::NewCounter(1s, 60);
//   convoy::expvar::Publish("hits", std::make_shared<meter::Counter>(hits));
//   auto lat = meter::GlobalCreator()->NewObserver("latency", 0);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/platform/error.h"
#include "lib/platform/expvar/expvar.h"
#include "lib/storagecore/stats/counter.h"
#include "lib/storagecore/stats/sketch.h"

namespace storagecore::meter {

// A meter's JSON document under a metric name.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string Format(std::string_view metric) const = 0;
};

class Counter : public convoy::expvar::Var, public Formatter {
 public:
  explicit Counter(std::shared_ptr<stats::Counter> c) : c_(std::move(c)) {}
  void Add(int64_t amount) const { c_->Add(amount); }
  int64_t Sum() const { return c_->Sum(); }
  double Avg() const { return c_->Avg(); }
  double Rate() const { return c_->Rate(); }
  std::pair<int64_t, double> SumAndRate() const { return c_->SumAndRate(); }
  std::string Format(std::string_view metric) const override { return c_->Format(metric); }
  std::string MarshalJSON() const { return c_->MarshalJSON(); }
  std::string String() const override { return c_->String(); }

 private:
  std::shared_ptr<stats::Counter> c_;
};

class Storer : public convoy::expvar::Var, public Formatter {
 public:
  explicit Storer(std::shared_ptr<stats::Store> s) : s_(std::move(s)) {}
  void Set(int64_t v) const { s_->Set(v); }
  int64_t Current() const { return s_->Current(); }
  double Avg() const { return s_->Avg(); }
  std::string Format(std::string_view metric) const override { return s_->Format(metric); }
  std::string MarshalJSON() const { return s_->MarshalJSON(); }
  std::string String() const override { return s_->String(); }

 private:
  std::shared_ptr<stats::Store> s_;
};

class Observer : public convoy::expvar::Var, public Formatter {
 public:
  Observer(double scale, std::shared_ptr<stats::Histogram> h) : scale_(scale), h_(std::move(h)) {}
  void Add(double v) const { h_->Add(v); }
  double Avg() const { return h_->Avg(); }
  stats::Sum Sum() const { return h_->Sum(); }
  double Quantile(double q) const { return h_->Quantile(q); }
  std::pair<std::vector<double>, double> Quantiles(const std::vector<double>& qs) const { return h_->Quantiles(qs); }
  std::string Format(std::string_view metric) const override { return h_->Format(metric); }
  // Not synchronised: set before sharing the observer.
  void WithScale(double scale) { scale_ = scale; }
  double Scale(int64_t raw) const { return static_cast<double>(raw) / scale_; }
  // {"avg": 1.000,"pct50": …,"pct90": …,"pct95": …,"pct99": …}, unscaled.
  std::string String() const override;

 private:
  double scale_;
  std::shared_ptr<stats::Histogram> h_;
};

Counter NewCounter(int64_t interval, int64_t slots);
Storer NewStore(int64_t interval, int64_t slots);
// Fails with the sketch's error for invalid bounds or accuracy; scale 1000.
convoy::Result<std::shared_ptr<Observer>> NewObserver(int64_t interval, int64_t slots, int64_t min, int64_t max,
                                                      double accuracy);

class Creator {
 public:
  virtual ~Creator() = default;
  virtual Counter NewCounter(std::string_view name, uint8_t kind) = 0;
  virtual std::shared_ptr<Observer> NewObserver(std::string_view name, uint8_t kind) = 0;
  virtual Storer NewStore(std::string_view name, uint8_t kind) = 0;
};

// One-second slots, a minute of them; observers take 0..10000 (ten seconds
// in milliseconds) at 3 % accuracy. Name and kind are ignored.
class DefaultCreator : public Creator {
 public:
  Counter NewCounter(std::string_view name, uint8_t kind) override;
  std::shared_ptr<Observer> NewObserver(std::string_view name, uint8_t kind) override;
  Storer NewStore(std::string_view name, uint8_t kind) override;
};

// The process-wide creator, a `DefaultCreator` unless replaced.
Creator* GlobalCreator();
void SetGlobalCreator(Creator* c);

}  // namespace storagecore::meter
