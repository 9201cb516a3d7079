// A queue of one value with a non-blocking offer: the poller wakes a waiting
// reader or flush through it without ever blocking. A value offered while
// nobody waits stays queued; a second offer is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace tidewheel {

template <typename T>
class Trigger {
 public:
  // Stores the value unless one is already queued.
  void Offer(T v) {
    {
      std::lock_guard lk(mu_);
      if (value_) return;
      value_ = std::move(v);
    }
    cv_.notify_one();
  }
  // Waits for a value and takes it.
  T Take() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return value_.has_value(); });
    return takeLocked();
  }
  // Waits until the deadline; nothing when it passed first.
  std::optional<T> TakeUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_until(lk, deadline, [&] { return value_.has_value(); })) return std::nullopt;
    return takeLocked();
  }
  std::optional<T> TryTake() {
    std::lock_guard lk(mu_);
    if (!value_) return std::nullopt;
    return takeLocked();
  }

 private:
  T takeLocked() {
    T v = std::move(*value_);
    value_.reset();
    return v;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

}  // namespace tidewheel
