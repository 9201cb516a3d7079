#include "lib/rpc/pkg/wpool/pool.h"

#include <thread>

#include "lib/basekit/hostpool.h"
#include "lib/platform/select.h"
#include "lib/platform/worker.h"
#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/rpc/pkg/utils/profiler.h"
#include "lib/rpc/pkg/utils/worker_local.h"

namespace brisk::wpool {
namespace {

// Runs one task between the profiler's tags; true when it completed.
bool runTask(const convoy::Context& ctx, const Task& task) {
  utils::ProfilerTag(ctx);
  try {
    task();
  } catch (...) {
    utils::ProfilerUntag(ctx);
    auto ex = std::current_exception();
    std::string stack = convoy::DescribeCurrentException().stack;
    rpclog::Errorf("panic in wpool: error=%v: stack=%s", basekit::hostpool::FaultText(ex), stack);
    return false;
  }
  utils::ProfilerUntag(ctx);
  return true;
}

}  // namespace

Pool::Pool(int32_t maxIdle, convoy::Duration maxIdleTime)
    : maxIdle_(maxIdle), maxIdleTime_(maxIdleTime), life_(convoy::WithCancel(convoy::Background())) {}

Pool::~Pool() {
  life_.cancel();
  std::unique_lock lock(exitMu_);
  exitCv_.wait(lock, [this] { return threads_ == 0; });
}

void Pool::HostCtx(const convoy::Context& ctx, Task task) {
  if (!tasks_.TrySend(task)) return;  // a waiting worker took it
  size_.fetch_add(1);
  {
    std::lock_guard lock(exitMu_);
    ++threads_;
  }
  // The worker is owned by the pool: the destructor waits for it to end.
  std::thread(utils::InheritWorker([this, ctx, task = std::move(task)]() mutable { run(ctx, std::move(task)); }))
      .detach();
}

void Pool::run(convoy::Context ctx, Task task) {
  bool ok = runTask(ctx, task);
  while (ok && size_.load() <= maxIdle_) {
    std::optional<Task> next;
    convoy::Select sel;
    sel.Recv(tasks_, &next);
    auto fired = sel.WaitFor(life_.ctx, maxIdleTime_);
    if (!fired || !next) break;  // idle too long, or the pool is closing
    ok = runTask(ctx, *next);   // later tasks run with the worker's first context
  }
  workerExit();
}

void Pool::workerExit() {
  size_.fetch_sub(1);
  std::lock_guard lock(exitMu_);
  --threads_;
  exitCv_.notify_all();
}

}  // namespace brisk::wpool
