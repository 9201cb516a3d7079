// Tickers and one-shot timers that deliver through a channel, on any Clock.
//
//   convoy::Ticker tick(clock, std::chrono::seconds(5));
//   convoy::Select sel;
//   sel.Recv(tick.C());
//   ...
//   tick.Stop();
//
//   auto timeout = convoy::After(clock, std::chrono::seconds(30));   // Chan<TimePoint>
//
// A ticker's channel holds at most one tick: a receiver that falls behind
// finds one tick waiting, and ticks missed meanwhile are dropped, never queued.
#pragma once

#include <memory>
#include <mutex>

#include "lib/platform/chan.h"
#include "lib/platform/clock.h"

namespace convoy {

class Ticker {
 public:
  // Ticks every `period` from now on `clock`. A non-positive period never ticks.
  Ticker(Clock& clock, Duration period) : st_(std::make_shared<State>(clock, period)) {
    if (period > Duration::zero()) schedule(st_, clock.Now() + period);
  }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  ~Ticker() { Stop(); }

  // The channel the ticks arrive on (each tick is the clock's time when it fired).
  const Chan<TimePoint>& C() const { return st_->ch; }

  // No tick is sent after this returns. The channel is not closed, so a
  // select waiting on it simply never fires.
  void Stop() {
    std::shared_ptr<Timer> t;
    {
      std::lock_guard lk(st_->mu);
      st_->stopped = true;
      t = std::move(st_->timer);
    }
    if (t) t->Stop();
  }

 private:
  struct State {
    State(Clock& c, Duration p) : clock(c), period(p), ch(1) {}
    Clock& clock;
    const Duration period;
    Chan<TimePoint> ch;
    std::mutex mu;  // held while firing, so Stop waits out a tick in progress
    bool stopped = false;
    std::shared_ptr<Timer> timer;
  };

  // Arms the tick due at `due`; the timer keeps the state alive, not the ticker.
  static void schedule(const std::shared_ptr<State>& st, TimePoint due) {
    std::weak_ptr<State> weak = st;
    auto t = st->clock.AfterFunc(due - st->clock.Now(), [weak, due] { fire(weak, due); });
    std::lock_guard lk(st->mu);
    if (st->stopped) {
      t->Stop();
      return;
    }
    st->timer = std::move(t);
  }

  static void fire(const std::weak_ptr<State>& weak, TimePoint due) {
    auto st = weak.lock();
    if (!st) return;
    TimePoint next;
    {
      std::lock_guard lk(st->mu);
      if (st->stopped) return;
      TimePoint now = st->clock.Now();
      (void)st->ch.TrySend(now);  // full: the receiver still has a tick; drop this one
      // Skip every tick missed while the clock jumped, staying on the original grid.
      next = due + st->period;
      if (next <= now) next += ((now - next) / st->period + 1) * st->period;
    }
    schedule(st, next);
  }

  std::shared_ptr<State> st_;
};

// A channel that receives the clock's time once, after `d`.
inline Chan<TimePoint> After(Clock& clock, Duration d) {
  Chan<TimePoint> ch(1);
  clock.AfterFunc(d, [ch, &clock] { (void)ch.TrySend(clock.Now()); });
  return ch;
}

}  // namespace convoy
