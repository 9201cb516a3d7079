// The workers that run connection callbacks. Callbacks block (databases,
// locks), so a task never waits for a busy worker while the pool is below its
// cap: it starts a new one. Idle workers stay for a while to serve the next
// request without a thread start, then end. A worker that just ran out of
// work first keeps looking for the next task for a few microseconds: under a
// steady stream of short requests the next one is taken without putting a
// thread to sleep and waking it again, which costs the submitting poller a
// system call and the request a scheduler round trip. A fault (exception)
// escaping a task is reported with its stack and fails that task only.
//
//   tidewheel::TaskPool::Default().Submit(ctx, [conn] { conn->process(); });
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "lib/platform/context.h"

namespace tidewheel {

struct TaskPoolSettings {
  // Most workers at once; later tasks queue until one is free.
  int32_t cap = 10000;
  // How long an idle worker waits for work before it ends.
  std::chrono::milliseconds idleExpiry{10000};
  // How long a worker that ran out of work keeps looking before it sleeps,
  // and how many workers look at once (-1: half the processors, at most 8);
  // 0 for either turns looking off.
  std::chrono::microseconds spin{50};
  int32_t spinners = -1;
};

class TaskPool {
 public:
  explicit TaskPool(TaskPoolSettings s = {});
  // Waits for every worker to end (queued tasks run first).
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void Submit(const convoy::Context& ctx, std::function<void()> fn);

  int32_t Workers();
  int32_t IdleWorkers();

  // The pool of every connection's processing task (never destroyed).
  static TaskPool& Default();

 private:
  void work();

  TaskPoolSettings settings_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_;
  std::deque<std::function<void()>> queue_;
  std::atomic<size_t> queued_{0};  // queue_.size(), for looking workers (written under mu_)
  std::atomic<bool> stopping_{false};
  int32_t workers_ = 0;
  int32_t idle_ = 0;      // asleep, waiting for work
  int32_t spinning_ = 0;  // looking for work without the lock
};

}  // namespace tidewheel
