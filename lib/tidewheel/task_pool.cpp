#include "lib/tidewheel/task_pool.h"

#include <algorithm>
#include <thread>

#include "lib/platform/worker.h"
#include "lib/tidewheel/look_gate.h"

namespace tidewheel {

TaskPool::TaskPool(TaskPoolSettings s) : settings_(s) {
  if (settings_.spinners < 0) {
    const int n = static_cast<int>(std::thread::hardware_concurrency()) / 2;
    settings_.spinners = std::clamp(n, 1, 8);
  }
}

TaskPool::~TaskPool() {
  std::unique_lock lk(mu_);
  stopping_ = true;
  cv_.notify_all();
  done_.wait(lk, [&] { return workers_ == 0; });
}

TaskPool& TaskPool::Default() {
  static TaskPool* p = new TaskPool();
  return *p;
}

void TaskPool::Submit(const convoy::Context& ctx, std::function<void()> fn) {
  (void)ctx;
  bool start = false, wake = false;
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(fn));
    const size_t queued = queue_.size();
    queued_.store(queued, std::memory_order_release);
    // Every looking worker takes one task (it decrements spinning_ under this
    // lock when it takes one), so the tasks beyond them need a sleeper or a
    // new worker.
    if (static_cast<size_t>(spinning_) >= queued) {
      // a looking worker takes it
    } else if (static_cast<size_t>(idle_ + spinning_) >= queued) {
      wake = true;
    } else if (workers_ < settings_.cap) {
      ++workers_;
      start = true;
    }
  }
  // Woken after the lock is let go, so the sleeper does not wake only to
  // wait for the lock the submitter still holds.
  if (wake) cv_.notify_one();
  if (start) std::thread([this] { work(); }).detach();
}


void TaskPool::work() {
  using SpinClock = std::chrono::steady_clock;
  std::unique_lock lk(mu_);
  bool looked = false;  // looked for work since the last task
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      if (!looked && settings_.spin.count() > 0 && spinning_ < settings_.spinners && LookingPays()) {
        looked = true;
        ++spinning_;
        lk.unlock();
        const auto until = SpinClock::now() + settings_.spin;
        while (queued_.load(std::memory_order_acquire) == 0 && !stopping_.load(std::memory_order_relaxed)) {
          // Yielding rather than pausing: on a busy machine the poller and
          // the peers need these processors more than a looking worker. The
          // clock is read after every yield, since there one yield can last
          // a whole time slice of another thread.
          const auto before = SpinClock::now();
          std::this_thread::yield();
          const auto after = SpinClock::now();
          YieldTook(after - before);
          if (after >= until) break;
        }
        lk.lock();
        --spinning_;
        continue;  // the queue decides, under the lock
      }
      ++idle_;
      bool woke = cv_.wait_for(lk, settings_.idleExpiry, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long
      continue;
    }
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    looked = false;
    lk.unlock();
    (void)convoy::RunGuarded("tidewheel connection task", fn);
    fn = nullptr;
    lk.lock();
  }
  --workers_;
  if (workers_ == 0) done_.notify_all();
}

int32_t TaskPool::Workers() {
  std::lock_guard lk(mu_);
  return workers_;
}

int32_t TaskPool::IdleWorkers() {
  std::lock_guard lk(mu_);
  return idle_;
}

}  // namespace tidewheel
