// Values of the metrics v3 client and the measures that make them: a number
// of a kind under a name suffix.
//
//   v3::Value v = v3::WithSuffix("latency").Storef(2.5);
//   v3::Value r = v3::Incr(3);          // suffix "rate", rate counter
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "lib/metrics/v3/wire.h"

namespace metrics::v3 {

// One measured value. Either the number is in `value` (and `valuef` is 0, or
// negative infinity for a store), or it is in `valuef` and `value` is 0.
struct Value {
  std::string suffix;
  mType kind = kUnset;
  int64_t value = 0;
  double valuef = 0;
};

inline constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// A suffix waiting for its number; each operation gives the finished value.
class Measurer {
 public:
  explicit Measurer(std::string suffix) : suffix_(std::move(suffix)) {}
  Value Incr(int64_t n) const { return {suffix_, kRateCounter, n, 0}; }
  Value IncrCounter(int64_t n) const { return {suffix_, kCounter, n, 0}; }
  Value IncrCounterf(double x) const { return {suffix_, kCounter, 0, x}; }
  Value IncrMeter(int64_t n) const { return {suffix_, kMeter, n, 0}; }
  Value IncrMeterf(double x) const { return {suffix_, kMeter, 0, x}; }
  Value Incrf(double x) const { return {suffix_, kRateCounter, 0, x}; }
  Value Observe(int64_t n) const { return {suffix_, kTimer, n, 0}; }
  Value Observef(double x) const { return {suffix_, kTimer, 0, x}; }
  Value Store(int64_t n) const { return {suffix_, kStore, n, kNegInf}; }
  Value Storef(double x) const { return {suffix_, kStore, 0, x}; }

 private:
  std::string suffix_;
};

inline Measurer WithSuffix(std::string suffix) { return Measurer(std::move(suffix)); }
inline Value Incr(int64_t n) { return WithSuffix("rate").Incr(n); }
inline Value Store(int64_t n) { return WithSuffix("store").Store(n); }

}  // namespace metrics::v3
