#include "lib/tidewheel/task_pool.h"

#include <thread>

#include "lib/platform/worker.h"

namespace tidewheel {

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
  bool start = false;
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(fn));
    if (idle_ >= static_cast<int32_t>(queue_.size())) {
      cv_.notify_one();
    } else if (workers_ < settings_.cap) {
      ++workers_;
      start = true;
    }
  }
  if (start) std::thread([this] { work(); }).detach();
}

void TaskPool::work() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = cv_.wait_for(lk, settings_.idleExpiry, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long
      continue;
    }
    auto fn = std::move(queue_.front());
    queue_.pop_front();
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
