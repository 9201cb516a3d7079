// A shared pointer that many threads read and some replace whole: a reader
// sees either the old or the new value, never a torn one.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace otel {

template <typename T>
class SharedSlot {
 public:
  std::shared_ptr<T> load() const {
    std::shared_lock lk(mu_);
    return v_;
  }
  void store(std::shared_ptr<T> v) {
    std::unique_lock lk(mu_);
    v_.swap(v);
  }
  // Stores `desired` when the slot still holds `expected`; else loads the current value into `expected`.
  bool compareExchange(std::shared_ptr<T>& expected, std::shared_ptr<T> desired) {
    std::unique_lock lk(mu_);
    if (v_ != expected) {
      expected = v_;
      return false;
    }
    v_.swap(desired);
    return true;
  }

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<T> v_;
};

}  // namespace otel
