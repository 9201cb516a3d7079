// A worker pool: submitted functions run on background workers that are
// started on demand and end when the queue is empty. A fault (an exception)
// in a task is caught, handed to the pool's fault handler or logged, and the
// worker goes on with the next task.
//
//   basekit::hostpool::Host([] { refresh(); });          // the process-wide pool
//   auto pool = basekit::hostpool::NewPool("uploads", 8, basekit::hostpool::NewConfig());
//   pool->CtxHost(ctx, [job] { job.Run(); });
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "lib/platform/context.h"

namespace basekit::hostpool {

struct Config {
  // Queued tasks at or above which a submission may start another worker.
  int32_t ScaleThreshold = 1;
};

std::shared_ptr<Config> NewConfig();

// Called with the task's context and what the task threw.
using PanicHandler = std::function<void(const convoy::Context&, std::exception_ptr)>;

// The text form of a fault value: what() of a standard exception.
std::string FaultText(const std::exception_ptr& fault);

class Pool {
 public:
  virtual ~Pool() = default;
  virtual void CtxHost(const convoy::Context& ctx, std::function<void()> f) = 0;
  virtual void Host(std::function<void()> f) = 0;
  virtual std::string Name() const = 0;
  // Governs later submissions; running workers are not stopped.
  virtual void SetCap(int32_t cap) = 0;
  // Set before tasks are submitted.
  virtual void SetPanicHandler(PanicHandler h) = 0;
  virtual int32_t WorkerCount() const = 0;
};

// Destroying a pool waits for its queued and running tasks to finish.
std::unique_ptr<Pool> NewPool(std::string name, int32_t cap, std::shared_ptr<Config> config);

// The most workers the default pool runs at once; further tasks queue.
int32_t DefaultPoolCap();

// The process-wide pool "hostpool.DefaultPool".
Pool& DefaultPool();
void Host(std::function<void()> f);
void CtxHost(const convoy::Context& ctx, std::function<void()> f);

}  // namespace basekit::hostpool
