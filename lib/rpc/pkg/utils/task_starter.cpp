#include "lib/rpc/pkg/utils/task_starter.h"

#include <memory>
#include <mutex>
#include <vector>

#include "lib/basekit/hostpool.h"
#include "lib/platform/worker.h"
#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/rpc/pkg/utils/profiler.h"
#include "lib/rpc/pkg/utils/worker_local.h"

namespace brisk::utils {
namespace {

std::mutex starterMu;  // start-up writes only; the lock keeps tests race-free

TaskStarterFunc& starter() {
  // Never destroyed: tasks may start while the process exits.
  static auto& fn = *new TaskStarterFunc(DefaultTaskStart);
  return fn;
}

// The recycling pool of info records. Never destroyed: pool workers may still
// hand records back while the process exits.
std::mutex& infoMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::vector<std::unique_ptr<Info>>& infoPool() {
  static auto* pool = new std::vector<std::unique_ptr<Info>>;
  return *pool;
}

void recycleInfo(Info* info) {
  if (info == nullptr || info == EmptyInfo()) return;
  info->RemoteService.clear();
  info->RemoteAddr.clear();
  std::lock_guard lock(infoMutex());
  infoPool().emplace_back(info);
}

// The text of a caught exception and a stack: the throw site for our own
// faults, the catch site otherwise.
std::pair<std::string, std::string> describeCurrent() {
  auto ex = std::current_exception();
  std::string stack = convoy::DescribeCurrentException().stack;
  return {basekit::hostpool::FaultText(ex), stack};
}

}  // namespace

void DefaultTaskStart(const convoy::Context& ctx, Task task) {
  basekit::hostpool::CtxHost(ctx, InheritWorker([ctx, task = std::move(task)] {
                               ProfilerTag(ctx);
                               struct Untag {
                                 const convoy::Context& c;
                                 ~Untag() { ProfilerUntag(c); }
                               } untag{ctx};
                               task();
                             }));
}

void TaskStarter(const convoy::Context& ctx, Task task) {
  TaskStarterFunc fn;
  {
    std::lock_guard lock(starterMu);
    fn = starter();
  }
  fn(ctx, std::move(task));
}

void SetTaskStarter(TaskStarterFunc fn) {
  std::lock_guard lock(starterMu);
  starter() = fn ? std::move(fn) : TaskStarterFunc(DefaultTaskStart);
}

Info* EmptyInfo() {
  static auto& empty = *new Info;  // never destroyed, like the starter
  return &empty;
}

Info* NewBasicInfo(std::string remoteService, std::string remoteAddr) {
  std::unique_ptr<Info> info;
  {
    std::lock_guard lock(infoMutex());
    if (!infoPool().empty()) {
      info = std::move(infoPool().back());
      infoPool().pop_back();
    }
  }
  if (!info) info = std::make_unique<Info>();
  info->RemoteService = std::move(remoteService);
  info->RemoteAddr = std::move(remoteAddr);
  return info.release();
}

void RecoverHostFuncWithInfo(const convoy::Context& ctx, Task task, Info* info) {
  if (info == nullptr) info = EmptyInfo();
  TaskStarter(ctx, [ctx, task = std::move(task), info] {
    try {
      task();
    } catch (...) {
      auto [what, stack] = describeCurrent();
      const std::string& svc = info->RemoteService.empty() ? std::string("unknown") : info->RemoteService;
      const std::string& addr = info->RemoteAddr.empty() ? std::string("unknown") : info->RemoteAddr;
      rpclog::CtxErrorf(ctx, "BRISK: panic happened, remoteService=%s remoteAddress=%s error=%v\nstack=%s", svc,
                        addr, what, stack);
    }
    recycleInfo(info);
  });
}

size_t internal::infoPoolSize() {
  std::lock_guard lock(infoMutex());
  return infoPool().size();
}

}  // namespace brisk::utils
