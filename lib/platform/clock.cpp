#include "lib/platform/clock.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <thread>

#include "lib/platform/context.h"

namespace convoy {

bool Clock::SleepFor(const Context& ctx, Duration d) {
  if (ctx.Done()) return false;
  if (d <= Duration::zero()) return true;
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
    bool ended = false;
  };
  auto w = std::make_shared<Waiter>();
  auto timer = AfterFunc(d, [w] {
    std::lock_guard lk(w->mu);
    w->fired = true;
    w->cv.notify_all();
  });
  auto reg = ctx.OnDone([w] {
    std::lock_guard lk(w->mu);
    w->ended = true;
    w->cv.notify_all();
  });
  std::unique_lock lk(w->mu);
  w->cv.wait(lk, [&] { return w->fired || w->ended; });
  bool fired = w->fired;
  lk.unlock();
  if (!fired) timer->Stop();
  return fired;
}

namespace {

// One owned thread that runs the real clock's timers in due order.
class RealClockImpl final : public Clock {
 public:
  RealClockImpl() : worker_([this](std::stop_token st) { loop(st); }) {}
  ~RealClockImpl() override {
    worker_.request_stop();
    {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    }
  }

  TimePoint Now() const override {
    return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
  }

  std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override {
    auto t = std::make_shared<RealTimer>();
    t->owner = this;
    std::lock_guard lk(mu_);
    t->key = {std::chrono::steady_clock::now() + std::max(d, Duration::zero()), ++seq_};
    queue_.emplace(t->key, Pending{std::move(fn), t.get()});
    // The timer thread sleeps until the earliest timer it knew of: only a
    // timer due before that needs to wake it. Most timers are deadlines that
    // are stopped before they fire; the thread is not woken when the one it
    // sleeps for goes, only to look again once its instant has passed.
    if (t->key.first < wakeAt_) cv_.notify_all();
    return t;
  }

 private:
  using Key = std::pair<std::chrono::steady_clock::time_point, uint64_t>;
  struct RealTimer;
  struct Pending {
    std::function<void()> fn;
    RealTimer* timer;
  };
  struct RealTimer final : Timer {
    RealClockImpl* owner = nullptr;
    Key key;
    bool Stop() override {
      std::lock_guard lk(owner->mu_);
      return owner->queue_.erase(key) > 0;
    }
  };

  void loop(std::stop_token st) {
    using SteadyClock = std::chrono::steady_clock;
    std::unique_lock lk(mu_);
    while (!st.stop_requested()) {
      if (!queue_.empty() && queue_.begin()->first.first <= SteadyClock::now()) {
        wakeAt_ = SteadyClock::time_point::min();  // awake: no one needs to wake it
        auto fn = std::move(queue_.begin()->second.fn);
        queue_.erase(queue_.begin());
        lk.unlock();
        fn();
        lk.lock();
        continue;
      }
      wakeAt_ = queue_.empty() ? SteadyClock::time_point::max() : queue_.begin()->first.first;
      auto earlier = [&] { return !queue_.empty() && queue_.begin()->first.first < wakeAt_; };
      if (wakeAt_ == SteadyClock::time_point::max())
        cv_.wait(lk, st, earlier);
      else
        cv_.wait_until(lk, st, wakeAt_, earlier);
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<Key, Pending> queue_;
  uint64_t seq_ = 0;
  // The instant the timer thread sleeps until (max: until a timer comes).
  std::chrono::steady_clock::time_point wakeAt_ = std::chrono::steady_clock::time_point::max();
  std::jthread worker_;
};

}  // namespace

Clock& RealClock() {
  // Never destroyed: timers are armed and stopped by threads (pools, tickers,
  // calls cut short) that may still run while the process exits.
  static RealClockImpl& clock = *new RealClockImpl;
  return clock;
}

struct ManualClock::Entry {
  TimePoint due;
  uint64_t seq;
  std::function<void()> fn;
  bool done = false;
};

class ManualClock::ManualTimer final : public Timer {
 public:
  ManualTimer(ManualClock* c, std::shared_ptr<Entry> e) : clock_(c), entry_(std::move(e)) {}
  bool Stop() override {
    std::lock_guard lk(clock_->mu_);
    if (entry_->done) return false;
    entry_->done = true;
    auto& v = clock_->entries_;
    v.erase(std::remove(v.begin(), v.end(), entry_), v.end());
    clock_->changed_.notify_all();
    return true;
  }

 private:
  ManualClock* clock_;
  std::shared_ptr<Entry> entry_;
};

ManualClock::ManualClock()
    : ManualClock(TimePoint(std::chrono::sys_days(std::chrono::year(2024) / 1 / 1))) {}
ManualClock::ManualClock(TimePoint start) : now_(start) {}
ManualClock::~ManualClock() = default;

TimePoint ManualClock::Now() const {
  std::lock_guard lk(mu_);
  return now_;
}

std::shared_ptr<Timer> ManualClock::AfterFunc(Duration d, std::function<void()> fn) {
  auto e = std::make_shared<Entry>();
  {
    std::lock_guard lk(mu_);
    e->due = now_ + std::max(d, Duration::zero());
    e->seq = ++seq_;
    e->fn = std::move(fn);
    entries_.push_back(e);
    changed_.notify_all();
  }
  auto t = std::make_shared<ManualTimer>(this, e);
  // A zero wait is due now: run it on the next Advance (even of zero).
  return t;
}

void ManualClock::Advance(Duration d) {
  {
    std::lock_guard lk(mu_);
    now_ += std::max(d, Duration::zero());
  }
  fireDue();
}

void ManualClock::Set(TimePoint t) {
  {
    std::lock_guard lk(mu_);
    now_ = t;
  }
  fireDue();
}

void ManualClock::fireDue() {
  for (;;) {
    std::shared_ptr<Entry> next;
    {
      std::lock_guard lk(mu_);
      auto it = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
        return a->due != b->due ? a->due < b->due : a->seq < b->seq;
      });
      if (it == entries_.end() || (*it)->due > now_) return;
      next = *it;
      next->done = true;
      entries_.erase(it);
      changed_.notify_all();
    }
    next->fn();
  }
}

size_t ManualClock::PendingTimers() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}

bool ManualClock::WaitForTimers(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return changed_.wait_for(lk, timeout, [&] { return entries_.size() >= n; });
}

}  // namespace convoy
