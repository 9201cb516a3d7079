// Pool: runs short tasks on pooled workers. A task goes to a worker waiting
// for work, or to a new worker (there is no upper bound); after a task a
// worker stays only while at most `maxIdle` workers live, and only for
// `maxIdleTime` without work. A fault in a task is logged with its stack and
// ends that worker; the pool goes on.
//
//   static brisk::wpool::Pool pool(128, std::chrono::seconds(60));
//   pool.HostCtx(ctx, [=] { result = call(ctx); done.TrySend(1); });
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "lib/platform/chan.h"
#include "lib/platform/clock.h"
#include "lib/platform/context.h"

namespace brisk::wpool {

using Task = std::function<void()>;

class Pool {
 public:
  Pool(int32_t maxIdle, convoy::Duration maxIdleTime);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Tells idle workers to end and waits until every worker has ended.
  ~Pool();

  // Runs the task on a worker and returns at once.
  void HostCtx(const convoy::Context& ctx, Task task);
  // Live workers.
  int32_t Size() const { return size_.load(); }

 private:
  void run(convoy::Context ctx, Task task);
  void workerExit();

  std::atomic<int32_t> size_{0};
  convoy::Chan<Task> tasks_{0};  // a hand-over succeeds only to a waiting worker
  const int32_t maxIdle_;
  const convoy::Duration maxIdleTime_;
  convoy::ContextWithCancel life_;
  std::mutex exitMu_;
  std::condition_variable exitCv_;
  int threads_ = 0;  // started and not yet finished, under exitMu_
};

}  // namespace brisk::wpool
