#include "lib/rpc/pkg/warmup/warmup.h"

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "lib/platform/chan.h"
#include "lib/platform/context.h"
#include "lib/platform/sync.h"
#include "lib/rpc/pkg/rpclog/logger.h"
#include "lib/rpc/pkg/utils/task_starter.h"

namespace brisk::warmup {

namespace {

struct job {
  std::string network;
  std::string address;
  convoy::Error err;
};

// The job queue: a producer sends ConnNum jobs per address, then closes it.
// It gives up once the warm-up is over (`work` ended), so that it never
// waits for good on workers that all stopped early, and closes the queue
// on every way out.
convoy::Chan<job> split(const convoy::Context& work, const std::map<std::string, std::vector<std::string>>& targets,
                        int connNum, const std::shared_ptr<convoy::WaitGroup>& tasks) {
  convoy::Chan<job> jobs(0);
  (void)tasks->Add(1);
  utils::TaskStarter(convoy::Background(), [work, jobs, targets, connNum, tasks] {
    struct done {
      convoy::WaitGroup& wg;
      ~done() { (void)wg.Done(); }
    } d{*tasks};
    [&] {
      for (const auto& [network, addrs] : targets)
        for (const auto& addr : addrs)
          for (int i = 0; i < connNum; ++i)
            if (jobs.Send(work, job{network, addr, {}})) return;
    }();
    jobs.Close();
  });
  return jobs;
}

// Takes and drops whatever is sent on `ch` until it is closed.
void discard(const convoy::Chan<job>& ch) {
  while (ch.Recv(convoy::Background())) {
  }
}

// Connections obtained so far; none goes back to the pool before every
// worker has stopped, so that no job is served by another job's connection.
struct obtained {
  std::mutex mu;
  std::vector<remote::ConnPtr> conns;
};

// One worker: every job asks the pool for a connection of its own, which
// the worker keeps until it stops, on every way out.
void fire(const convoy::Context& control, const convoy::Chan<job>& jobs, const convoy::Chan<job>& errs,
          remote::ConnPool& pool, const remote::ConnOption& co, obtained& all) {
  struct keep {
    obtained& all;
    std::vector<remote::ConnPtr> conns;
    ~keep() {
      std::lock_guard lk(all.mu);
      for (auto& c : conns) all.conns.push_back(std::move(c));
    }
  } held{all, {}};
  for (;;) {
    auto j = jobs.Recv(control);
    if (!j) return;
    auto conn = pool.Get(control, j->network, j->address, co);
    if (!conn) {
      j->err = conn.error();
      (void)errs.Send(convoy::Background(), std::move(*j));
      continue;
    }
    held.conns.push_back(std::move(*conn));
  }
}

}  // namespace

convoy::Error PoolHelper::WarmUp(const PoolOption& po, remote::ConnPool& pool, const remote::ConnOption& co) const {
  const int workers = po.Parallel > 1 ? po.Parallel : 1;
  auto work = convoy::WithCancel(convoy::Background());
  auto control = convoy::WithCancel(work.ctx);
  convoy::Chan<job> errs(0);
  // The producer and, after an abort, the drain task; both are waited for
  // before WarmUp returns, so that nothing of the warm-up outlives it.
  auto tasks = std::make_shared<convoy::WaitGroup>();
  convoy::Chan<job> jobs = split(work.ctx, po.Targets, po.ConnNum, tasks);
  std::vector<job> bads;
  std::shared_mutex errLock;
  obtained all;
  const warmup::ErrorHandling mode = ErrorHandling;

  std::jthread watcher([&] {
    for (;;) {
      auto j = errs.Recv(control.ctx);
      if (!j) return;
      {
        std::unique_lock lk(errLock);
        bads.push_back(std::move(*j));
      }
      if (mode == AbortOnError) {
        control.cancel();
        // Whoever is still sending a failure or a job can finish.
        (void)tasks->Add(1);
        utils::TaskStarter(convoy::Background(), [errs, jobs, tasks] {
          discard(errs);
          discard(jobs);
          (void)tasks->Done();
        });
        return;
      }
    }
  });

  {
    std::vector<std::jthread> ws;
    ws.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i)
      ws.emplace_back([&] {
        try {
          fire(control.ctx, jobs, errs, pool, co, all);
        } catch (const std::exception& ex) {
          rpclog::Errorf("BRISK: warmup: unexpected error: %+v", std::string(ex.what()));
        } catch (...) {
          rpclog::Errorf("BRISK: warmup: unexpected error: %+v", std::string("unknown exception"));
        }
      });
  }  // every worker has stopped
  // The pool's own caps decide which of them it keeps.
  for (const auto& c : all.conns) (void)pool.Put(c);

  // report
  work.cancel();
  watcher.join();
  errs.Close();
  tasks->Wait();
  std::shared_lock lk(errLock);
  if (bads.empty() || mode == SilentErrors) return {};
  return bads.front().err;
}

}  // namespace brisk::warmup
