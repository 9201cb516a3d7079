// Monotonic instants: signed nanosecond counts with integer unit conversions.
// Tests replace the clock with a manual source.
//
//   timex::Instant t = timex::Now();
//   int64_t ms = timex::Now().Sub(t) / 1000000;
//   timex::ManualSource src(5'000'000'000);  auto prev = timex::SetSource(&src);
#pragma once

#include <atomic>
#include <cstdint>

namespace storagecore::timex {

class Instant {
 public:
  constexpr Instant() = default;
  constexpr explicit Instant(int64_t nanos) : v_(nanos) {}

  constexpr int64_t Nano() const { return v_; }
  constexpr int64_t Micro() const { return v_ / 1000; }
  constexpr int64_t Milli() const { return v_ / 1000000; }
  constexpr int64_t Second() const { return v_ / 1000000000; }
  constexpr int64_t Minute() const { return v_ / 60000000000; }
  constexpr int64_t Hour() const { return v_ / 3600000000000; }
  constexpr int64_t Day() const { return v_ / 86400000000000; }
  // Both wrap around on overflow instead of being undefined.
  constexpr int64_t Sub(Instant other) const {
    return static_cast<int64_t>(static_cast<uint64_t>(v_) - static_cast<uint64_t>(other.v_));
  }
  constexpr Instant Add(int64_t d) const {
    return Instant(static_cast<int64_t>(static_cast<uint64_t>(v_) + static_cast<uint64_t>(d)));
  }
  constexpr bool operator==(const Instant&) const = default;

 private:
  int64_t v_ = 0;
};

// Where NanoTime reads: the monotonic clock unless a source is installed.
class Source {
 public:
  virtual ~Source() = default;
  virtual int64_t NanoTime() const = 0;
};

// A source that moves only when told; for tests.
class ManualSource : public Source {
 public:
  explicit ManualSource(int64_t nanos = 0) : now_(nanos) {}
  int64_t NanoTime() const override { return now_.load(std::memory_order_acquire); }
  void Set(int64_t nanos) { now_.store(nanos, std::memory_order_release); }
  void Advance(int64_t d) { now_.fetch_add(d, std::memory_order_acq_rel); }

 private:
  std::atomic<int64_t> now_;
};

// Installs `s` (nullptr restores the monotonic clock); returns the previous one.
Source* SetSource(Source* s);

// The monotonic clock (or the installed source) now, in nanoseconds.
int64_t NanoTime();
inline Instant Now() { return Instant(NanoTime()); }

// The wall clock (or the installed wall source) in nanoseconds since the
// Unix epoch. Local token buckets are driven with it.
int64_t UnixNow();
// Installs `s` as the wall clock (nullptr restores the system clock);
// returns the previous one.
Source* SetWallSource(Source* s);

}  // namespace storagecore::timex
