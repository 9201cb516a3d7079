// Injectable time: a clock interface that timers, tickers, sleeps and
// deadlines take, with the real clock and a manual clock for tests.
//
//   convoy::ManualClock clock;                        // starts at a fixed instant
//   auto timer = clock.AfterFunc(std::chrono::seconds(600), [&] { fired = true; });
//   clock.Advance(std::chrono::seconds(600));         // runs the callback here
//
// Timers fire on the clock's own thread (real clock) or inside `Advance` (manual
// clock); callbacks must be short and must not block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace convoy {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

class Context;

// A pending callback; `Stop` cancels it if it has not run yet.
class Timer {
 public:
  virtual ~Timer() = default;
  // Returns true when this call prevented the callback from running.
  virtual bool Stop() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The wall-clock time now.
  virtual TimePoint Now() const = 0;
  // Runs `fn` once after `d` (at once when d <= 0, but never inside this call).
  virtual std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) = 0;

  // Waits `d`, or less when `ctx` ends first; false when the context ended it.
  bool SleepFor(const Context& ctx, Duration d);
  // Time elapsed since `t`.
  Duration Since(TimePoint t) const { return Now() - t; }
};

// The process's real clock (system time; timers run on one owned thread).
Clock& RealClock();

// A clock that moves only when told; for tests.
class ManualClock : public Clock {
 public:
  // Starts at 2024-01-01T00:00:00Z unless given an instant.
  ManualClock();
  explicit ManualClock(TimePoint start);
  ~ManualClock() override;

  TimePoint Now() const override;
  std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override;

  // Moves time forward, running every timer that falls due, in due order.
  void Advance(Duration d);
  // Moves time to `t` (never backwards for timers: due ones fire).
  void Set(TimePoint t);
  // Number of timers waiting; lets tests wait until a worker is asleep.
  size_t PendingTimers() const;
  // Blocks until at least `n` timers are waiting (or `timeout` of real time passes).
  bool WaitForTimers(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Entry;
  class ManualTimer;
  void fireDue();

  mutable std::mutex mu_;
  mutable std::condition_variable_any changed_;
  TimePoint now_;
  uint64_t seq_ = 0;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace convoy
