#include "lib/rpc/pkg/utils/shared_ticker.h"

#include "lib/platform/select.h"
#include "lib/platform/sync.h"
#include "lib/platform/ticker.h"
#include "lib/rpc/pkg/utils/task_starter.h"
#include "lib/rpc/pkg/utils/worker_local.h"

namespace brisk::utils {

SharedTicker::SharedTicker(convoy::Duration interval, convoy::Clock* clock)
    : Interval(interval), clock_(clock ? *clock : convoy::RealClock()), life_(convoy::WithCancel(convoy::Background())) {}

SharedTicker::~SharedTicker() {
  life_.cancel();
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  workers.clear();  // joins
}

void SharedTicker::Add(const std::shared_ptr<TickerTask>& task) {
  if (!task) return;
  std::lock_guard lock(mu_);
  tasks_.insert(task);
  if (started_) return;
  started_ = true;
  std::erase_if(workers_, [](const Worker& w) { return w.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The ticker is made here rather than on the worker, so that a worker
  // started just before the process exits never arms a timer on a clock
  // that is going away.
  auto ticker = std::make_shared<convoy::Ticker>(clock_, Interval);
  workers_.push_back(Worker{done, std::jthread(InheritWorker([this, done, ticker] {
                                                 tick(*ticker);
                                                 // No timer of this worker outlives it, even if
                                                 // it lets its thread go below.
                                                 ticker->Stop();
                                                 done->store(true);
                                                 // A ticker that stopped lets its thread go: nobody would
                                                 // join it, as the ticker may live until the process ends.
                                                 std::lock_guard lk(mu_);
                                                 for (auto it = workers_.begin(); it != workers_.end(); ++it) {
                                                   if (it->done == done) {
                                                     it->thread.detach();
                                                     workers_.erase(it);
                                                     break;
                                                   }
                                                 }
                                               }))});
}

void SharedTicker::Delete(const std::shared_ptr<TickerTask>& task) {
  std::vector<Worker> stopping;
  {
    std::lock_guard lock(mu_);
    tasks_.erase(task);
    if (tasks_.empty() && started_) {
      // A stop already pending keeps the ticker as it is.
      if (!stopChan_.TrySend(1)) {
        started_ = false;
        stopping.swap(workers_);
      }
    }
  }
  // The stopped worker is joined here, outside the lock, so that no finished
  // thread is left behind for a ticker that lives until the process ends. A
  // delete made by a tick on the worker itself leaves it to the next start.
  for (auto& w : stopping) {
    if (w.thread.get_id() == std::this_thread::get_id()) {
      std::lock_guard lock(mu_);
      workers_.push_back(std::move(w));
    }
  }
  stopping.clear();  // joins
}

bool SharedTicker::Closed() {
  std::lock_guard lock(mu_);
  return !started_;
}

void SharedTicker::tick(const convoy::Ticker& ticker) {
  for (;;) {
    convoy::Select sel;
    int stopCase = sel.Recv(stopChan_);
    sel.Recv(ticker.C());
    auto fired = sel.Wait(life_.ctx);
    if (!fired || *fired == stopCase) return;

    convoy::WaitGroup wg;
    {
      std::lock_guard lock(mu_);
      for (const auto& t : tasks_) {
        (void)wg.Add(1);
        TaskStarter(convoy::Background(), [t, &wg] {
          struct Finish {
            convoy::WaitGroup& wg;
            ~Finish() { (void)wg.Done(); }
          } finish{wg};
          t->Tick();
        });
      }
    }
    (void)wg.Wait(convoy::Background());
  }
}

}  // namespace brisk::utils
