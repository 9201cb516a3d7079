// MaxCounter (a count with a ceiling, for idle connections across peers) and
// AtomicInt (a plain atomic counter).
#pragma once

#include <atomic>
#include <cstdint>

namespace brisk::utils {

class MaxCounter {
 public:
  explicit MaxCounter(int64_t max) : max_(max) {}
  // Takes one unit; false (and the count unchanged) when that would pass the maximum.
  bool Inc() {
    if (now_.fetch_add(1) + 1 > max_) {
      now_.fetch_sub(1);
      return false;
    }
    return true;
  }
  void Dec() { now_.fetch_sub(1); }
  void DecN(int64_t n) { now_.fetch_sub(n); }
  int64_t Now() const { return now_.load(); }

 private:
  std::atomic<int64_t> now_{0};
  const int64_t max_;
};

class AtomicInt {
 public:
  void Inc() { v_.fetch_add(1); }
  void Dec() { v_.fetch_sub(1); }
  int32_t Value() const { return v_.load(); }

 private:
  std::atomic<int32_t> v_{0};
};

}  // namespace brisk::utils
